#include "app/command_set.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QWidget>
#include <utility>

#include "app/artwork.h"

namespace bp {

// The window is the parent of this object, and this object is the parent of the actions made by
// Make and StandIn, so deleting the window frees them all.
TCommands::TCommands(QWidget* window) : QObject(window), window_(window) {
  setObjectName(QStringLiteral("Commands"));
  CreateActions();
  CreateMenus();
}

// The tag goes into the action's data and is not unique: New, Add New Tree and Help all carry 1.
// Code that reads it must know which group of commands it is dealing with.
QAction* TCommands::Make(const char* name, const QString& caption, int tag, const QString& hint,
                         const QKeySequence& shortcut) {
  auto* action = new QAction(caption, this);
  action->setObjectName(QString::fromLatin1(name));
  action->setData(tag);
  action->setStatusTip(hint);
  if (!shortcut.isEmpty()) {
    action->setShortcut(shortcut);
    // Qt delivers a shortcut through a widget that holds the action. Adding it to the window makes
    // the key work even if the command is in no menu.
    window_->addAction(action);
  }
  return action;
}

// Commands made with an icon get tag 0 and no key. One that needs a tag or a key besides its icon
// goes through the other overload and has the icon set afterwards, as AddNewTree does.
QAction* TCommands::Make(const char* name, const QString& caption, TToolIcon icon,
                         const QString& hint) {
  QAction* action = Make(name, caption, 0, hint);
  action->setIcon(ToolIcon(icon));
  return action;
}

QAction* TCommands::StandIn(const char* name, const QString& caption, QAction* command) {
  auto* item = new QAction(caption, this);
  item->setObjectName(QString::fromLatin1(name));
  item->setData(command->data());
  item->setStatusTip(command->statusTip());
  const auto follow = [item, command] {
    item->setEnabled(command->isEnabled());
    item->setVisible(command->isVisible());
  };
  // The changed signal reports later changes only, so the present state has to be copied once by
  // hand.
  follow();
  // With the item as context, the connection ends when the item is deleted and the lambda cannot
  // reach a dead item.
  connect(command, &QAction::changed, item, follow);
  connect(item, &QAction::triggered, command, &QAction::trigger);
  return item;
}

void TCommands::CreateActions() {
  QStyle* style = QApplication::style();

  NewDatabase = Make("NewDatabase", tr("New"), 1, tr("Create a new notebook"),
                     QKeySequence(Qt::CTRL | Qt::Key_N));
  // New and Open take their pictures from the current widget style, so they match the desktop's
  // own file icons.
  NewDatabase->setIcon(style->standardIcon(QStyle::SP_FileIcon));
  DatabaseOpen = Make("DatabaseOpen", tr("Open"), 2, tr("Open a notebook"),
                      QKeySequence(Qt::CTRL | Qt::Key_O));
  DatabaseOpen->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
  DatabaseClose = Make("DatabaseClose", tr("Close"), 3, tr("Close the notebook"),
                       QKeySequence(Qt::CTRL | Qt::Key_W));
  Save = Make("Save", tr("Save"), 0, tr("Write the note and the tree to the notebook now"),
              QKeySequence(Qt::CTRL | Qt::Key_S));
  AddNewTree = Make("AddNewTree", tr("Add New Tree"), 1, tr("Add a new tree to the notebook"));
  AddNewTree->setIcon(ToolIcon(TToolIcon::AddTree));
  TreeOptions =
      Make("TreeOptions", tr("Tree Options"), 2, tr("Rename the tree or change its icon"));
  DeleteTree = Make("DeleteTree", tr("Delete Tree"), 3, tr("Delete the tree with all its items"));
  CompactDatabase = Make("CompactDatabase", tr("Compact Database"), 1,
                         tr("Reclaim the unused space of the notebook file"));
  RepairDatabase = Make("RepairDatabase", tr("Repair Database"), 2,
                        tr("Check the notebook and repair what is damaged"));
  MakeBackup =
      Make("MakeBackup", tr("Make Backup"), 3, tr("Copy the notebook into the Backup folder"));
  SetPassword =
      Make("SetPassword", tr("Set Password..."), 0, tr("Protect the notebook by a password"));
  DeletePassword =
      Make("DeletePassword", tr("Delete Password..."), 0, tr("Remove the password protection"));
  DatabaseInformation = Make("DatabaseInformation", tr("Database Information"), 0,
                             tr("Show the notebook's file, size, protection and contents"));
  ExportNotebook = Make("ExportNotebook", tr("Export Notebook..."), 0,
                        tr("Write every tree into a folder of HTML, Markdown or text files"));
  ImportFile = Make("ImportFile", tr("File (CherryTree, Markdown, Text)..."), 0,
                    tr("Bring in a CherryTree document or a Markdown or text file"));
  ImportFolder = Make("ImportFolder", tr("Folder of Markdown and Text Files..."), 0,
                      tr("Bring in a folder: sub-folders and files become items"));
  Print = Make("Print", tr("Print..."), 0, tr("Print the note"));
  PrintPreview = Make("PrintPreview", tr("Print Preview"), 0, tr("Show how the note will print"));
  QuickPrint =
      Make("QuickPrint", tr("Quick Print"), 0, tr("Print the note on the default printer"));
  // The key passed here is set again together with Ctrl+Q just below. Passing it still matters: it
  // is what makes Make add the action to the window, and both keys depend on that.
  Exit = Make("Exit", tr("E&xit"), 10, tr("Close the program"), QKeySequence(Qt::ALT | Qt::Key_X));
  // Alt+X is the program's own; Ctrl+Q is what every other desktop program uses.
  Exit->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_X), QKeySequence(Qt::CTRL | Qt::Key_Q)});

  // Names and tags count from 1 while the array counts from 0: ViewToolBar[0] is named
  // ViewToolBar1 and has tag 1. The loop reads six entries of kToolBarCaptions, so the two must
  // change together.
  for (int i = 0; i < 6; ++i) {
    const QString caption = tr(kToolBarCaptions[i]);
    ViewToolBar[i] = Make(qPrintable(QStringLiteral("ViewToolBar%1").arg(i + 1)), caption, i + 1,
                          tr("Show or hide the \"%1\" tool bar").arg(caption));
    // Made checkable first, since a tick means nothing on a plain action. The tick is set before
    // other code can connect to the action, so this starting state reaches no handler.
    ViewToolBar[i]->setCheckable(true);
    ViewToolBar[i]->setChecked(true);
  }

  NextTree = Make("NextTree", tr("Next Tree"), 0, tr("Show the tree of the next tab"));
  // Two alternatives for the same command, so whichever of them the platform or a focused control
  // does not claim remains usable.
  NextTree->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Tab),
                          QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
  PreviousTree = Make("PreviousTree", tr("Previous Tree"), 0,
                      tr("Show the tree of the previous tab"));
  // Qt usually reports Shift+Tab as Key_Backtab rather than as Key_Tab with Shift, so both forms
  // are listed.
  PreviousTree->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                              QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
  for (QAction* action : {NextTree, PreviousTree}) {
    // Wherever the focus is, as a tabbed window's keys are.
    action->setShortcutContext(Qt::WindowShortcut);
    // Make was given no key for these two and therefore did not attach them to the window.
    window_->addAction(action);
  }

  // The edit commands made with an icon have no key yet; the two tables below assign the keys,
  // because editing and searching need different shortcut contexts.
  Undo = Make("Undo", tr("Undo"), TToolIcon::Undo, tr("Undo the last change"));
  Redo = Make("Redo", tr("Redo"), TToolIcon::Redo, tr("Redo the change undone last"));
  Cut = Make("Cut", tr("Cut"), TToolIcon::Cut, tr("Move the selection to the clipboard"));
  Copy = Make("Copy", tr("Copy"), TToolIcon::Copy, tr("Copy the selection to the clipboard"));
  Paste = Make("Paste", tr("Paste"), TToolIcon::Paste, tr("Insert the clipboard contents"));
  PasteSpecial = Make("PasteSpecial", tr("Paste Special..."), 0,
                      tr("Insert the clipboard contents in a chosen format"));
  SelectAll = Make("SelectAll", tr("Select All"), 0, tr("Select the whole note"));
  Find = Make("Find", tr("Find..."), TToolIcon::Find, tr("Find text in the note"));
  FindNext = Make("FindNext", tr("Find Next"), 0, tr("Find the next occurrence"));
  Replace = Make("Replace", tr("Replace..."), TToolIcon::Replace, tr("Replace text in the note"));
  // The text editor handles these keys itself while it has the focus. The menu
  // shows them all the same; as widget shortcuts they never take the keys away
  // from the controls that have their own meaning for them (tree, font boxes).
  const std::pair<QAction*, QKeySequence::StandardKey> editorKeys[] = {
      {Undo, QKeySequence::Undo},   {Redo, QKeySequence::Redo},
      {Cut, QKeySequence::Cut},     {Copy, QKeySequence::Copy},
      {Paste, QKeySequence::Paste}, {SelectAll, QKeySequence::SelectAll}};
  for (const auto& [action, key] : editorKeys) {
    // Only the first key: the others (Shift+Insert, Ctrl+Insert) are tree commands'.
    action->setShortcut(QKeySequence(key));
    // In this context a key fires only while a widget that holds the action has the focus. For the
    // same reason these actions are not added to the window, unlike the search commands.
    action->setShortcutContext(Qt::WidgetShortcut);
  }
  // Searching belongs to the window: these keys are its own wherever the focus is.
  const std::pair<QAction*, QKeySequence::StandardKey> searchKeys[] = {
      {Find, QKeySequence::Find},
      {FindNext, QKeySequence::FindNext},
      {Replace, QKeySequence::Replace}};
  for (const auto& [action, key] : searchKeys) {
    // Takes every key the platform lists for the command, where the editing commands above keep
    // just the first.
    action->setShortcuts(key);
    // Done for Replace even when the platform gives it no key, so that the Ctrl+H set afterwards
    // works in the whole window too.
    window_->addAction(action);
  }
  // Some desktops have no key for Replace; Ctrl+H is the one most programs use.
  if (Replace->shortcut().isEmpty()) Replace->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  InsertDateTime =
      Make("InsertDateTime", tr("Date and Time"), 4, tr("Insert the current date and time"));
  InsertDate = Make("InsertDate", tr("Date"), 1, tr("Insert the current date"));
  InsertTime = Make("InsertTime", tr("Time"), 2, tr("Insert the current time"));

  TextColor = Make("TextColor", tr("Text Color..."), TToolIcon::TextColor,
                   tr("Change the colour of the selected text"));
  BackColor = Make("BackColor", tr("Text Background Color..."), TToolIcon::BackColor,
                   tr("Change the background colour of the selected text"));
  Bold = Make("Bold", tr("Bold"), TToolIcon::Bold, tr("Bold text"));
  Italic = Make("Italic", tr("Italic"), TToolIcon::Italic, tr("Italic text"));
  Underline = Make("Underline", tr("Underline"), TToolIcon::Underline, tr("Underlined text"));
  AllCaps = Make("AllCaps", tr("All Capitals"), TToolIcon::AllCaps, tr("Show text in capitals"));
  GrowFont = Make("GrowFont", tr("Grow Font"), TToolIcon::GrowFont, tr("Font one point larger"));
  ShrinkFont =
      Make("ShrinkFont", tr("Shrink Font"), TToolIcon::ShrinkFont, tr("Font one point smaller"));
  // Among the formatting commands these four carry an on/off state; alignment, lists, indents and
  // line spacing are plain actions.
  for (QAction* a : {Bold, Italic, Underline, AllCaps}) a->setCheckable(true);
  AlignLeft = Make("AlignLeft", tr("Align Left"), TToolIcon::AlignLeft, tr("Align to the left"));
  AlignCenter = Make("AlignCenter", tr("Center"), TToolIcon::AlignCenter, tr("Centre the lines"));
  AlignRight =
      Make("AlignRight", tr("Align Right"), TToolIcon::AlignRight, tr("Align to the right"));
  Justify = Make("Justify", tr("Justify"), TToolIcon::Justify, tr("Align to both sides"));
  Bullets = Make("Bullets", tr("Bullets"), TToolIcon::Bullets, tr("Bulleted list"));
  Numbering = Make("Numbering", tr("Numbering"), TToolIcon::Numbering, tr("Numbered list"));
  Indent = Make("Indent", tr("Increase Indent"), TToolIcon::Indent, tr("Indent the paragraph"));
  Outdent = Make("Outdent", tr("Decrease Indent"), TToolIcon::Outdent, tr("Outdent the paragraph"));
  Spacing100 =
      Make("Spacing100", tr("Line Spacing 100%"), TToolIcon::Spacing100, tr("Single line spacing"));
  Spacing150 = Make("Spacing150", tr("Line Spacing 150%"), TToolIcon::Spacing150,
                    tr("One and a half line spacing"));
  InsertTable =
      Make("InsertTable", tr("Insert Table..."), TToolIcon::InsertTable, tr("Insert a table"));
  RowBelow = Make("RowBelow", tr("Insert Row Below"), TToolIcon::RowBelow, tr("Add a row below"));
  ColumnRight = Make("ColumnRight", tr("Insert Column Right"), TToolIcon::ColumnRight,
                     tr("Add a column on the right"));
  DeleteRows = Make("DeleteRows", tr("Delete Rows"), TToolIcon::DeleteRows, tr("Delete the rows"));
  DeleteColumns = Make("DeleteColumns", tr("Delete Columns"), TToolIcon::DeleteColumns,
                       tr("Delete the columns"));
  MergeCells = Make("MergeCells", tr("Merge Cells"), TToolIcon::MergeCells, tr("Merge the cells"));
  SplitCells =
      Make("SplitCells", tr("Split Cells..."), TToolIcon::SplitCells, tr("Split the cell"));
  GridLines =
      Make("GridLines", tr("Grid Lines"), TToolIcon::GridLines, tr("Show table grid lines"));
  // Grid lines are a setting that is on or off, unlike the other table commands, which each carry
  // out one change.
  GridLines->setCheckable(true);
  // Pass i = 2 gives the name Style_03, the caption "Style 3" and the key Ctrl+3; the sum works
  // because Qt numbers the digit keys consecutively. No menu built here lists these actions, so
  // their keys work through the window, to which Make adds them.
  for (int i = 0; i < 5; ++i) {
    Style[i] = Make(qPrintable(QStringLiteral("Style_%1").arg(i + 1, 2, 10, QLatin1Char('0'))),
                    tr("Style %1").arg(i + 1), 0, {},
                    QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)));
  }

  FindInNotebook = Make("FindInNotebook", tr("Find in Notebook"), 0,
                        tr("Search every note and title of the notebook"),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
  // The menu names F3 without taking it from Find Next.
  NextMatch = Make("NextMatch", tr("Next Match") + QStringLiteral("\tF3"), 0,
                   tr("Go to the next match of the search in the note"));
  PreviousMatch = Make("PreviousMatch", tr("Previous Match"), 0,
                       tr("Go to the previous match of the search in the note"));
  PreviousMatch->setShortcuts(QKeySequence::FindPrevious);
  // The keys were set after Make had returned, so the action has to be added to the window here.
  window_->addAction(PreviousMatch);

  Calculator = Make("Calculator", tr("Calculator"), 0, tr("Show the calculator"));
  // The calendar and the clipboard viewer are not checkable, so unlike the tool bars their menu
  // entries show no tick for the current state.
  Calendar = Make("Calendar", tr("Calendar (Show/Hide)"), 0, tr("Show or hide the calendar"));
  ClipboardViewer = Make("ClipboardViewer", tr("Clipboard Viewer (Show/Hide)"), 0,
                         tr("Show or hide the clipboard contents"));

  Help = Make("Help", tr("Help"), 1, tr("Show the help"), QKeySequence(Qt::Key_F1));
  Help->setIcon(ToolIcon(TToolIcon::Help));
  Homepage = Make("Homepage", tr("Branchpad Homepage"), 2, tr("Visit the Branchpad home page"));
  About = Make("About", tr("About"), 3, tr("Version and home page of the program"));

  // The Insert key alone, with Shift and with Ctrl selects one of the three places for a new item.
  // A new key for another command must avoid all three, since Qt triggers neither of two active
  // commands that share a key.
  InsertAfter = Make("InsertAfter", tr("Insert After"), 3,
                     tr("Insert an item after the focused one"), QKeySequence(Qt::Key_Insert));
  // The icon text is what a tool button shows, so the wording there can differ from the menu: the
  // root item command reads "Insert Root Item" in a menu and "New Root Item" on a button.
  InsertAfter->setIconText(tr("Insert after"));
  InsertAfter->setIcon(ToolIcon(TToolIcon::InsertAfter));
  InsertRootItem =
      Make("InsertRootItem", tr("Insert Root Item"), 2, tr("Insert an item at the top level"),
           QKeySequence(Qt::SHIFT | Qt::Key_Insert));
  InsertRootItem->setIconText(tr("New Root Item"));
  InsertRootItem->setIcon(ToolIcon(TToolIcon::NewRoot));
  InsertChildItem =
      Make("InsertChildItem", tr("Insert Child Item"), 1,
           tr("Insert an item below the focused one"), QKeySequence(Qt::CTRL | Qt::Key_Insert));
  InsertChildItem->setIconText(tr("Insert as Child"));
  InsertChildItem->setIcon(ToolIcon(TToolIcon::InsertChild));
  ItemProperties =
      Make("ItemProperties", tr("Item Properties"), 0,
           tr("Change the title, icon and colour of the item"), QKeySequence(Qt::Key_F2));
  ItemProperties->setIconText(tr("Item Options"));
  ItemProperties->setIcon(ToolIcon(TToolIcon::ItemOptions));
  // The key belongs to the whole window, but a focused editable text field claims Delete before
  // shortcuts are tried, so typing there still deletes characters. Elsewhere in the window the key
  // triggers this command while it is enabled.
  DeleteItem = Make("DeleteItem", tr("Delete Item"), 0, tr("Delete the item with its children"),
                    QKeySequence(Qt::Key_Delete));
  DeleteItem->setIcon(ToolIcon(TToolIcon::DeleteItem));
  MoveUp = Make("MoveUp", tr("Move Up"), 1, tr("Move the item up"),
                QKeySequence(Qt::SHIFT | Qt::Key_Up));
  MoveDown = Make("MoveDown", tr("Move Down"), 2, tr("Move the item down"),
                  QKeySequence(Qt::SHIFT | Qt::Key_Down));

  // StandIn reads its command at once, so these lines must come after the commands they stand for.
  // They exist for the wording: DatabaseClose reads "Close" in the File menu, where the context is
  // plain, and "Close Database" in the tray.
  TrayHelp = StandIn("TrayHelp", tr("Help"), Help);
  TrayAbout = StandIn("TrayAbout", tr("About"), About);
  TrayCloseProgram = StandIn("TrayCloseProgram", tr("Close Program"), Exit);
  TrayCloseDatabase = StandIn("TrayCloseDatabase", tr("Close Database"), DatabaseClose);
  TrayOpenDatabase = StandIn("TrayOpenDatabase", tr("Open Database"), DatabaseOpen);
  TrayShow = Make("TrayShow", tr("Show"), 0, tr("Show the window again"));
}

// Entries appear in the order they are added. Top-level menus are children of the window, and
// sub-menus are children of the menu that created them. An action may sit in several menus and
// looks the same in each, so disabling it once is enough.
void TCommands::CreateMenus() {
  FileMenu = new QMenu(tr("File"), window_);
  FileMenu->setObjectName(QStringLiteral("PM_FILE"));
  FileMenu->addAction(NewDatabase);
  FileMenu->addAction(DatabaseOpen);
  ReopenMenu = FileMenu->addMenu(tr("Reopen"));
  ReopenMenu->setObjectName(QStringLiteral("Reopen"));
  // The menu action is the entry that opens the sub-menu. Keeping it apart from the menu lets the
  // entry be disabled or hidden like any command. The Reopen list itself gets no entries here.
  Reopen = ReopenMenu->menuAction();
  Reopen->setObjectName(QStringLiteral("ReopenItem"));
  Reopen->setStatusTip(tr("Open one of the notebooks used last"));
  FileMenu->addAction(DatabaseClose);
  FileMenu->addAction(Save);
  FileMenu->addSeparator();
  FileMenu->addAction(AddNewTree);
  FileMenu->addAction(TreeOptions);
  FileMenu->addAction(DeleteTree);
  FileMenu->addSeparator();
  FileMenu->addAction(ExportNotebook);
  ImportMenu = FileMenu->addMenu(tr("Import"));
  ImportMenu->setObjectName(QStringLiteral("ImportMenu"));
  // The same pairing as for Reopen: ImportMenu is the list, Import the entry in the File menu that
  // opens it.
  Import = ImportMenu->menuAction();
  Import->setObjectName(QStringLiteral("ImportItem"));
  ImportMenu->addActions({ImportFile, ImportFolder});
  DatabaseToolsMenu = FileMenu->addMenu(tr("Database tools"));
  DatabaseToolsMenu->setObjectName(QStringLiteral("Databasetools"));
  DatabaseTools = DatabaseToolsMenu->menuAction();
  // This name differs from the sub-menu's name just above by one capital letter. Qt compares
  // object names with regard to case, so a lookup has to spell the one it wants exactly.
  DatabaseTools->setObjectName(QStringLiteral("DatabaseTools"));
  DatabaseToolsMenu->addAction(CompactDatabase);
  DatabaseToolsMenu->addAction(RepairDatabase);
  DatabaseToolsMenu->addAction(MakeBackup);
  DatabaseToolsMenu->addSeparator();
  DatabaseToolsMenu->addAction(SetPassword);
  DatabaseToolsMenu->addAction(DeletePassword);
  DatabaseToolsMenu->addSeparator();
  DatabaseToolsMenu->addAction(DatabaseInformation);
  FileMenu->addSeparator();
  FileMenu->addAction(Print);
  FileMenu->addAction(PrintPreview);
  FileMenu->addAction(QuickPrint);
  FileMenu->addSeparator();
  FileMenu->addAction(Exit);

  ViewMenu = new QMenu(tr("View"), window_);
  ViewMenu->setObjectName(QStringLiteral("PM_VIEW"));
  // Adds the entries in array order, so their order in the menu matches the numbers in their names
  // and tags.
  for (QAction* action : ViewToolBar) ViewMenu->addAction(action);
  ViewMenu->addSeparator();
  ViewMenu->addActions({NextTree, PreviousTree});

  EditMenu = new QMenu(tr("Edit"), window_);
  EditMenu->setObjectName(QStringLiteral("PM_EDIT"));
  EditMenu->addActions({Undo, Redo});
  EditMenu->addSeparator();
  EditMenu->addActions({Cut, Copy, Paste, PasteSpecial});
  EditMenu->addSeparator();
  EditMenu->addAction(SelectAll);
  EditMenu->addSeparator();
  EditMenu->addActions({Find, FindNext, Replace});
  EditMenu->addSeparator();
  // This sub-menu is reached through InsertMenu alone; no separate pointer to its entry is kept,
  // unlike Reopen and Import.
  InsertMenu = EditMenu->addMenu(tr("Insert"));
  InsertMenu->setObjectName(QStringLiteral("Insert1"));
  InsertMenu->addActions({InsertDateTime, InsertDate, InsertTime});
  TextStyleMenu = EditMenu->addMenu(tr("Text Style"));
  TextStyleMenu->setObjectName(QStringLiteral("TextStyle1"));
  for (const QString& caption : {tr("Caption Big"), tr("Caption Middle"), tr("Default text"),
                                 tr("Source code"), tr("Comment text")}) {
    TextStyleMenu->addAction(caption);
  }
  TextStyleMenu->menuAction()->setVisible(false);

  SearchMenu = new QMenu(tr("Search"), window_);
  SearchMenu->setObjectName(QStringLiteral("PM_SEARCH"));
  SearchMenu->addAction(FindInNotebook);
  SearchMenu->addSeparator();
  SearchMenu->addActions({NextMatch, PreviousMatch});

  ToolsMenu = new QMenu(tr("Tools"), window_);
  ToolsMenu->setObjectName(QStringLiteral("PM_TOOLS"));
  ToolsMenu->addActions({Calculator, Calendar, ClipboardViewer});

  AboutMenu = new QMenu(tr("About"), window_);
  AboutMenu->setObjectName(QStringLiteral("PM_ABOUT"));
  AboutMenu->addActions({Help, Homepage});
  AboutMenu->addSeparator();
  AboutMenu->addAction(About);

  TreeMenu = new QMenu(tr("Tree"), window_);
  TreeMenu->setObjectName(QStringLiteral("PM_TREE"));
  // The tree commands appear in none of the other menus built here. Their keys do not depend on
  // this menu being opened, since Make added them to the window.
  TreeMenu->addActions({InsertAfter, InsertRootItem, InsertChildItem});
  TreeMenu->addSeparator();
  TreeMenu->addActions({ItemProperties, DeleteItem});
  TreeMenu->addSeparator();
  TreeMenu->addActions({MoveUp, MoveDown});

  TabMenu = new QMenu(tr("Trees"), window_);
  TabMenu->setObjectName(QStringLiteral("PM_TABS"));
  // The same three actions as in the File menu, not copies, so a change to their state or caption
  // shows in both places.
  TabMenu->addActions({AddNewTree, TreeOptions, DeleteTree});

  // Needs no title, which would matter only in a menu bar or as a sub-menu. The window is its
  // parent purely for ownership.
  TrayMenu = new QMenu(window_);
  TrayMenu->setObjectName(QStringLiteral("PM_TRAY"));
  TrayMenu->addActions({TrayHelp, TrayAbout});
  TrayMenu->addSeparator();
  TrayMenu->addActions({TrayCloseProgram, TrayCloseDatabase, TrayOpenDatabase});
  TrayMenu->addSeparator();
  TrayMenu->addAction(TrayShow);
}

}  // namespace bp
