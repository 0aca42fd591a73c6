// New table cells written in the font of the text around them. Qt makes a
// new cell's empty paragraph in the document's default font ("Sans Serif 9"
// on a Linux desktop), so what is typed into a table would not match the
// note; the cells take the character format the user was typing with.
#pragma once

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextTable>

namespace bp {

// Gives the empty cells of rows [first, first + count) of `table` the
// character format `format` (cells that hold text keep theirs).
inline void GiveCellsFormat(QTextTable* table, int first, int count,
                            const QTextCharFormat& format) {
  for (int row = first; row < first + count && row < table->rows(); ++row) {
    for (int column = 0; column < table->columns(); ++column) {
      QTextCursor cell = table->cellAt(row, column).firstCursorPosition();
      if (!cell.block().text().isEmpty()) continue;
      cell.setBlockCharFormat(format);
      cell.setCharFormat(format);
    }
  }
}

}  // namespace bp
