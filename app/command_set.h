// Every command of the main window as a QAction, and the menus that hold them.
//
// Each action keeps its number within its menu as data (New 1, Open 2, Close 3,
// Exit 10; Help 1, home page 2, About 3; and so on). Only the tree panel reads
// it back: its insert commands pass it on as the insert mode (Insert Child Item
// 1, Insert Root Item 2, Insert After 3) and Move Up 1 / Move Down 2 share one
// handler. Every other action has a handler of its own.
//
// The tray menu shows some File and About commands under captions of its own
// ("Close Program" for Exit). Its items stand in for those commands: triggering one
// triggers the command, and it is enabled and shown exactly when the command is,
// so the window only ever deals with the command itself.
//
// This class only builds; the main window connects the handlers and decides what
// is enabled. Editing and formatting commands belong to the note editor, which
// wires them when it binds a note.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <array>

class QAction;
class QMenu;
class QWidget;

namespace bp {

enum class TToolIcon;

class TCommands : public QObject {
  Q_OBJECT

 public:
  // Menus are children of `window`, and every action with a shortcut is added to
  // it so the shortcut works while the window is active.
  explicit TCommands(QWidget* window);

  // File menu.
  QAction* NewDatabase;
  QAction* DatabaseOpen;
  QAction* DatabaseClose;
  // Ctrl+S: the note and the tree written now.
  QAction* Save;
  QMenu* ReopenMenu;
  QAction* Reopen;  // the menu's own item
  QAction* AddNewTree;
  QAction* TreeOptions;
  QAction* DeleteTree;
  QMenu* DatabaseToolsMenu;
  QAction* DatabaseTools;
  QAction* CompactDatabase;
  QAction* RepairDatabase;
  QAction* MakeBackup;
  QAction* SetPassword;
  QAction* DeletePassword;
  // What the notebook is: its file, size, protection, trees and items.
  QAction* DatabaseInformation;
  // Every tree into a folder of documents.
  QAction* ExportNotebook;
  // The Import submenu: a file (or a folder) becomes new trees.
  QMenu* ImportMenu;
  QAction* Import;  // the submenu's own item
  QAction* ImportFile;
  QAction* ImportFolder;
  QAction* Print;
  QAction* PrintPreview;
  QAction* QuickPrint;
  QAction* Exit;

  // View menu: the tool bars, tags 1 to 6 in the order of kToolBarCaptions.
  std::array<QAction*, 6> ViewToolBar;
  // The next and the previous tab (Ctrl+Tab, Ctrl+PgDown; Ctrl+Shift+Tab,
  // Ctrl+PgUp).
  QAction* NextTree;
  QAction* PreviousTree;

  // Edit menu, which is also the editor's context menu.
  QAction* Undo;
  QAction* Redo;
  QAction* Cut;
  QAction* Copy;
  QAction* Paste;
  QAction* PasteSpecial;
  QAction* SelectAll;
  QAction* Find;
  QAction* FindNext;
  QAction* Replace;
  QMenu* InsertMenu;
  QAction* InsertDateTime;
  QAction* InsertDate;
  QAction* InsertTime;
  QMenu* TextStyleMenu;  // kept invisible

  // Formatting commands of the tool bars.
  QAction* TextColor;
  QAction* BackColor;
  QAction* Bold;
  QAction* Italic;
  QAction* Underline;
  QAction* AllCaps;
  QAction* GrowFont;
  QAction* ShrinkFont;
  QAction* AlignLeft;
  QAction* AlignCenter;
  QAction* AlignRight;
  QAction* Justify;
  QAction* Bullets;
  QAction* Numbering;
  QAction* Indent;
  QAction* Outdent;
  QAction* Spacing100;
  QAction* Spacing150;
  QAction* InsertTable;
  QAction* RowBelow;
  QAction* ColumnRight;
  QAction* DeleteRows;
  QAction* DeleteColumns;
  QAction* MergeCells;
  QAction* SplitCells;
  QAction* GridLines;
  // Ctrl+1 .. Ctrl+5: give the selection one of the named text styles of the
  // hidden Text Style menu (the editor wires them).
  std::array<QAction*, 5> Style;

  // Search menu. Ctrl+Shift+F shows the notebook search; the match commands
  // step through the matches it marked in the note (F3 is Find Next's key,
  // which steps them while they are marked).
  QAction* FindInNotebook;
  QAction* NextMatch;
  QAction* PreviousMatch;

  // Tools menu.
  QAction* Calculator;
  QAction* Calendar;
  QAction* ClipboardViewer;

  // About menu.
  QAction* Help;
  QAction* Homepage;
  QAction* About;

  // Tree menu (the tree's context menu) and its tool bar.
  QAction* InsertAfter;
  QAction* InsertRootItem;
  QAction* InsertChildItem;
  QAction* ItemProperties;
  QAction* DeleteItem;
  QAction* MoveUp;
  QAction* MoveDown;

  // Tray menu: stand-ins for Help, About, Exit, Close and Open, and its own Show.
  QAction* TrayHelp;
  QAction* TrayAbout;
  QAction* TrayCloseProgram;
  QAction* TrayCloseDatabase;
  QAction* TrayOpenDatabase;
  QAction* TrayShow;

  QMenu* FileMenu;
  QMenu* ViewMenu;
  QMenu* EditMenu;
  QMenu* SearchMenu;
  QMenu* ToolsMenu;
  QMenu* AboutMenu;
  QMenu* TreeMenu;
  QMenu* TabMenu;
  QMenu* TrayMenu;

 private:
  QAction* Make(const char* name, const QString& caption, int tag = 0, const QString& hint = {},
                const QKeySequence& shortcut = {});
  QAction* Make(const char* name, const QString& caption, TToolIcon icon, const QString& hint);
  QAction* StandIn(const char* name, const QString& caption, QAction* command);
  void CreateActions();
  void CreateMenus();

  QWidget* window_;
};

// Captions of the six tool bars, in the order of their View-menu tags 1 to 6.
inline constexpr std::array<const char*, 6> kToolBarCaptions = {
    "Tree tools", "Font options", "Text options", "Edit", "Table options", "Paragraph options"};

}  // namespace bp
