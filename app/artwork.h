// The program's pictures, painted in code so that they stay sharp at any size and
// need no image files: the product picture (about box, window and tray icon) and
// the small tool-bar icons.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace bp {

enum class TToolIcon {
  AddTree,
  InsertChild,
  NewRoot,
  InsertAfter,
  ItemOptions,
  DeleteItem,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  Find,
  Replace,
  TextColor,
  BackColor,
  Bold,
  Italic,
  Underline,
  AllCaps,
  GrowFont,
  ShrinkFont,
  AlignLeft,
  AlignCenter,
  AlignRight,
  Justify,
  Bullets,
  Numbering,
  Indent,
  Outdent,
  Spacing100,
  Spacing150,
  InsertTable,
  RowBelow,
  ColumnRight,
  DeleteRows,
  DeleteColumns,
  MergeCells,
  SplitCells,
  GridLines,
  Help,
};

// A notebook with a branching tree on its page, `size` pixels square.
QPixmap ProductPicture(int size);
// The product picture at the usual icon sizes.
QIcon ApplicationIcon();
QIcon ToolIcon(TToolIcon icon);

}  // namespace bp
