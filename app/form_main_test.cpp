// The main window in its closed state, its settings across a restart, and the
// commands that work without a notebook.
#include "app/form_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/command_set.h"
#include "app/note_panel.h"
#include "app/window_placement.h"
#include "testing/temp_dir.h"

namespace bp {

// Catches the addresses the program hands to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  // Addresses in the order they were asked for. Tests read entries by index after asserting the
  // size, so a missing call ends the test instead of reading past the end.
  QList<QUrl> opened;

 public slots:
  // Must stay a slot of this name taking one QUrl: setUrlHandler() in the fixture finds it by the
  // string "Open" at run time, so a rename would still compile but record nothing.
  void Open(const QUrl& url) { opened << url; }
};

namespace {

// A part of the window by its object name; a missing one fails the test.
template <class T>
T* Part(const QObject* window, const char* name) {
  // findChild() searches the whole tree below the window and needs both the type and the name to
  // match, so a part that changed its class counts as missing too.
  T* found = window->findChild<T*>(QString::fromLatin1(name));
  // Throwing, rather than returning null, lets callers chain straight into the result; the test
  // framework catches the exception and reports the message as a failure.
  if (found == nullptr) throw std::runtime_error(std::string("the window has no ") + name);
  return found;
}
// Lets tests pass the pointer they get from Start() as it is; a unique_ptr does not convert to a
// raw pointer by itself.
template <class T>
T* Part(const std::unique_ptr<TFormMain>& window, const char* name) {
  return Part<T>(window.get(), name);
}

// The six command tool bars in the order of their View-menu items.
std::array<QToolBar*, 6> CommandBars(const std::unique_ptr<TFormMain>& window) {
  // The position counts: tests use the same index for Commands().ViewToolBar, so 1 is the font bar
  // and 3 the edit bar in both. Reordering one list without the other makes them compare the wrong
  // pairs.
  const char* names[] = {"tbTree", "tbFont", "tbText", "tbEdit", "tbTable", "tbParagraph"};
  std::array<QToolBar*, 6> bars{};
  for (int i = 0; i < 6; ++i) bars[i] = Part<QToolBar>(window, names[i]);
  return bars;
}

QLabel* Background(const std::unique_ptr<TFormMain>& window) {
  return Part<QLabel>(window, "LabelBackground");
}
QSystemTrayIcon* Tray(const std::unique_ptr<TFormMain>& window) {
  return Part<QSystemTrayIcon>(window, "ElTray");
}

// Runs `action`, which opens a modal dialog or a menu, and closes whatever pops up
// first. Returns the popup's object name and, for a message box, its text; both
// empty when nothing popped up.
std::pair<QString, QString> CloseWhatPopsUp(const std::function<void()>& action) {
  // Declared before the timer so that it outlives it: the timer's handler writes here by
  // reference.
  std::pair<QString, QString> seen;
  QTimer timer;
  timer.setInterval(10);
  // The action blocks in the event loop of its dialog or menu, and the timer ticks inside that
  // loop. It repeats until this function returns, so a popup that follows the first one is closed
  // as well, and its name then replaces the earlier one.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    // A menu is asked for first because it lies above a modal dialog; with both open, the menu has
    // to go before the dialog can.
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) popup = QApplication::activeModalWidget();
    // Nothing open yet: leave it to the next tick, 10 ms later.
    if (popup == nullptr) return;
    seen.first = popup->objectName();
    if (auto* box = qobject_cast<QMessageBox*>(popup)) seen.second = box->text();
    popup->close();
  });
  timer.start();
  action();
  // Runs what the action left queued while the timer and the result still exist.
  QApplication::processEvents();
  return seen;
}

// Gives each test a temporary folder of its own, so that settings written by one test cannot reach
// another. Within a test, a second Start() uses the same folders and so plays a restart of the
// program.
class FormMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = QString::fromStdString(dir_.Path("program"));
    configDir_ = QString::fromStdString(dir_.Path("config"));
    // Just the program folder is made here. The config folder is left to the window or to
    // WriteSettings(), which lets a test see what a first start creates.
    QDir().mkpath(programDir_);
    // Handlers hold for the whole process, so no browser opens during a test. TearDown() must list
    // the same schemes: one left behind would still point at urls_ of a fixture that is gone.
    for (const char* scheme : {"file", "https", "http"}) {
      QDesktopServices::setUrlHandler(scheme, &urls_, "Open");
    }
  }
  void TearDown() override {
    for (const char* scheme : {"file", "https", "http"}) QDesktopServices::unsetUrlHandler(scheme);
  }

  // Built afresh at each call from the same two folders, so windows started one after the other
  // share one settings file.
  TAppPaths Paths() const { return TAppPaths::InFolder(programDir_, configDir_); }
  QString SettingsFile() const { return Paths().SettingsFile(); }

  // The default is the program's name alone, as when started without a notebook. The window comes
  // back unshown; tests that check isVisible() or send keys to the active window show it
  // themselves.
  std::unique_ptr<TFormMain> Start(const QStringList& arguments = {"branchpad"}) {
    return std::make_unique<TFormMain>(Paths(), arguments);
  }
  // Closes the window as the user would, which writes the settings.
  static void Close(TFormMain& window) { ASSERT_TRUE(window.close()); }

  // Call it before Start(), since the settings are taken up when the window is built. The file is
  // closed on return, so its bytes are on disk by then. A failed assertion here leaves this helper
  // but does not stop the calling test.
  void WriteSettings(const QByteArray& bytes) {
    QDir().mkpath(configDir_);
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // First of the data members, hence destroyed last, after those that hold paths into it.
  TempDir dir_;
  QString programDir_;
  QString configDir_;
  UrlRecorder urls_;
};

TEST_F(FormMainTest, StartsClosedWithOnlyFileAndAboutUsable) {
  auto window = Start();
  // A child of an unshown window reports itself as not visible, so without this the checks for
  // hidden panels below would pass for no reason.
  window->show();
  EXPECT_EQ(window->windowTitle(), "Branchpad 1.0");
  EXPECT_EQ(Tray(window)->toolTip(), "Branchpad 1.0");
  EXPECT_TRUE(QDir(configDir_).exists("data"));

  // The blank at the end of each caption is part of the text compared.
  const std::pair<const char*, const char*> buttons[] = {{"btnFile", "File "},
                                                         {"btnView", "View "},
                                                         {"btnEdit", "Edit "},
                                                         {"btnTools", "Tools "},
                                                         {"btnAbout", "About "}};
  // The caption as shown, without the marker of its underlined letter.
  for (const auto& [button, caption] : buttons) {
    EXPECT_EQ(Part<QToolButton>(window, button)->text().remove('&'), caption);
  }
  EXPECT_TRUE(Part<QToolButton>(window, "btnFile")->isEnabled());
  EXPECT_TRUE(Part<QToolButton>(window, "btnAbout")->isEnabled());
  EXPECT_FALSE(Part<QToolButton>(window, "btnView")->isEnabled());
  EXPECT_FALSE(Part<QToolButton>(window, "btnEdit")->isEnabled());
  EXPECT_FALSE(Part<QToolButton>(window, "btnTools")->isEnabled());
  for (QToolBar* bar : CommandBars(window))
    EXPECT_FALSE(bar->isEnabled()) << bar->windowTitle().toStdString();

  const TCommands& c = window->Commands();
  for (QAction* usable :
       {c.Exit, c.Help, c.About, c.TrayHelp, c.TrayAbout, c.TrayCloseProgram, c.TrayShow}) {
    EXPECT_TRUE(usable->isEnabled()) << usable->objectName().toStdString();
  }
  EXPECT_FALSE(c.Homepage->isVisible());  // no home page set (HomePageIsASetting)
  for (QAction* usable : {c.NewDatabase, c.DatabaseOpen, c.TrayOpenDatabase}) {
    EXPECT_TRUE(usable->isEnabled()) << usable->objectName().toStdString();
  }
  EXPECT_FALSE(c.Reopen->isEnabled());  // nothing to reopen yet
  for (QAction* closed :
       {c.DatabaseClose, c.AddNewTree, c.TreeOptions, c.DeleteTree, c.DatabaseTools, c.SetPassword,
        c.Print, c.PrintPreview, c.QuickPrint, c.TrayCloseDatabase, c.Save}) {
    EXPECT_FALSE(closed->isEnabled()) << closed->objectName().toStdString();
  }

  EXPECT_TRUE(Background(window)->isVisible());
  EXPECT_EQ(Background(window)->text(), "Branchpad 1.0");  // no home page set
  EXPECT_FALSE(Part<QWidget>(window, "PanelLeft")->isVisible());
  EXPECT_FALSE(Part<TNotePanel>(window, "PanelRight")->isVisible());
  EXPECT_FALSE(Part<QSplitter>(window, "Splitter1")->isVisible());
  EXPECT_FALSE(Part<QTabBar>(window, "PageCaption")->isVisible());
  EXPECT_FALSE(window->TabSwitchesArmed());
}

TEST_F(FormMainTest, CommandMapHasTheCaptionsTagsAndShortcuts) {
  auto window = Start();
  const TCommands& c = window->Commands();
  // The tag is what the action carries in data(). An action without data also reads as 0 there, so
  // a row with tag 0 does not tell the two apart.
  struct Row {
    QAction* action;
    const char* caption;
    int tag;
    QKeySequence shortcut;
  };
  // Tags are unique within a group but not across them: New, Add New Tree and Compact Database are
  // all 1. A tray item has the tag of the command it stands for, such as 10 for both Exit and
  // Close Program. Empty braces mean the action must have no shortcut.
  const Row rows[] = {
      {c.NewDatabase, "New", 1, QKeySequence("Ctrl+N")},
      {c.DatabaseOpen, "Open", 2, QKeySequence("Ctrl+O")},
      {c.DatabaseClose, "Close", 3, QKeySequence("Ctrl+W")},
      {c.Exit, "Exit", 10, QKeySequence("Alt+X")},
      {c.AddNewTree, "Add New Tree", 1, {}},
      {c.TreeOptions, "Tree Options", 2, {}},
      {c.DeleteTree, "Delete Tree", 3, {}},
      {c.CompactDatabase, "Compact Database", 1, {}},
      {c.RepairDatabase, "Repair Database", 2, {}},
      {c.MakeBackup, "Make Backup", 3, {}},
      {c.SetPassword, "Set Password...", 0, {}},
      {c.DeletePassword, "Delete Password...", 0, {}},
      {c.InsertAfter, "Insert After", 3, QKeySequence("Insert")},
      {c.InsertRootItem, "Insert Root Item", 2, QKeySequence("Shift+Insert")},
      {c.InsertChildItem, "Insert Child Item", 1, QKeySequence("Ctrl+Insert")},
      {c.ItemProperties, "Item Properties", 0, QKeySequence("F2")},
      {c.DeleteItem, "Delete Item", 0, QKeySequence("Delete")},
      {c.MoveUp, "Move Up", 1, QKeySequence("Shift+Up")},
      {c.MoveDown, "Move Down", 2, QKeySequence("Shift+Down")},
      {c.Calculator, "Calculator", 0, {}},
      {c.Calendar, "Calendar (Show/Hide)", 0, {}},
      {c.ClipboardViewer, "Clipboard Viewer (Show/Hide)", 0, {}},
      {c.Help, "Help", 1, QKeySequence("F1")},
      {c.Homepage, "Branchpad Homepage", 2, {}},
      {c.About, "About", 3, {}},
      {c.InsertDateTime, "Date and Time", 4, {}},
      {c.InsertDate, "Date", 1, {}},
      {c.InsertTime, "Time", 2, {}},
      {c.TrayHelp, "Help", 1, {}},
      {c.TrayAbout, "About", 3, {}},
      {c.TrayCloseProgram, "Close Program", 10, {}},
      {c.TrayCloseDatabase, "Close Database", 3, {}},
      {c.TrayOpenDatabase, "Open Database", 2, {}},
      {c.TrayShow, "Show", 0, {}},
      {c.Style[0], "Style 1", 0, QKeySequence("Ctrl+1")},
      {c.Style[4], "Style 5", 0, QKeySequence("Ctrl+5")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caption);
    // Access keys ("E&xit") underline a letter; the caption is the same.
    EXPECT_EQ(row.action->text().remove('&'), row.caption);
    EXPECT_EQ(row.action->data().toInt(), row.tag);
    EXPECT_EQ(row.action->shortcut(), row.shortcut);
  }
  const char* views[] = {"Tree tools", "Font options",  "Text options",
                         "Edit",       "Table options", "Paragraph options"};
  // Tags count from 1 while the array counts from 0: "Tree tools" at index 0 has tag 1, "Paragraph
  // options" at index 5 has tag 6. The bar's own window title must equal the menu caption.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(c.ViewToolBar[i]->text().remove('&'), views[i]);
    EXPECT_EQ(c.ViewToolBar[i]->data().toInt(), i + 1);
    EXPECT_EQ(CommandBars(window)[i]->windowTitle(), views[i]);
  }
  QStringList tray;
  for (QAction* a : c.TrayMenu->actions()) {
    // Separators are left out so that the comparison below checks the order of the real items.
    if (!a->isSeparator()) tray << a->text().remove('&');
  }
  EXPECT_EQ(tray, QStringList({"Help", "About", "Close Program", "Close Database", "Open Database",
                               "Show"}));
  // Asked of the menu's action, because a QMenu that is not open is invisible in any case.
  EXPECT_FALSE(c.TextStyleMenu->menuAction()->isVisible());
}

TEST_F(FormMainTest, SettingsAreWrittenAtCloseAndRestoredAtStart) {
  {
    // The inner block destroys this window before the second one starts, so whatever the second
    // one knows must have come from the settings file.
    auto window = Start();
    // Added oldest first; the list is expected back with the newest first, which shows that its
    // order is kept as well as its entries.
    window->RecentList().Add("/notes/Older.bpn");
    window->RecentList().Add("/notes/Newer.bpn");
    window->setGeometry(40, 30, 700, 500);
    window->show();
    // Hidden so that the restart has something other than the default to restore; tbEdit stays
    // shown as the counterpart.
    Part<QToolBar>(window, "tbTable")->hide();
    Close(*window);
  }
  QFile file(SettingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readLine(), ";Automatically generated file. DO NOT MODIFY!!!\n");
  file.close();

  auto window = Start();
  EXPECT_EQ(window->RecentList().Entries(), QStringList({"/notes/Newer.bpn", "/notes/Older.bpn"}));
  const QList<QAction*> reopen = window->Commands().ReopenMenu->actions();
  ASSERT_EQ(reopen.size(), 2);
  EXPECT_EQ(reopen[0]->data().toString(), "/notes/Newer.bpn");
  EXPECT_EQ(window->geometry(), QRect(40, 30, 700, 500));
  // isHidden() and not isVisible(): this second window is not shown, so isVisible() would be false
  // for both bars.
  EXPECT_TRUE(Part<QToolBar>(window, "tbTable")->isHidden());
  EXPECT_FALSE(Part<QToolBar>(window, "tbEdit")->isHidden());
}

TEST_F(FormMainTest, ToolBarRowsAndLeftPanelWidthSurviveARestart) {
  // Keyed by object name because the bars of the second window are different objects.
  std::map<QString, QPoint> saved;
  {
    auto window = Start();
    window->resize(900, 500);
    // One row holding Table options before Paragraph options, Edit alone below.
    QToolBar* edit = Part<QToolBar>(window, "tbEdit");
    QToolBar* table = Part<QToolBar>(window, "tbTable");
    // Taking a bar out of the window also hides it, which is why both are shown again after they
    // have been added back.
    window->removeToolBar(edit);
    window->removeToolBar(table);
    window->addToolBarBreak();
    window->addToolBar(table);
    window->addToolBar(edit);
    edit->show();
    table->show();
    // The panels show only with a notebook open; show them as opening would.
    auto* splitter = Part<QSplitter>(window, "Splitter1");
    Part<QWidget>(window, "PanelLeft")->show();
    Part<QWidget>(window, "PanelRight")->show();
    splitter->show();
    window->show();
    // Lets the layout settle first: the sizes set next are shared out over the splitter's real
    // width, and the bar positions read further down are those of the laid out window.
    QApplication::processEvents();
    splitter->setSizes({210, 600});
    // setSizes() does not send this signal, which belongs to a moved handle, so it is sent by hand
    // to let the window learn the new width. Handle 1 is the one between the left and the right
    // panel.
    emit splitter->splitterMoved(210, 1);
    for (QToolBar* bar : CommandBars(window)) saved[bar->objectName()] = bar->pos();
    Close(*window);
  }
  auto window = Start();
  EXPECT_EQ(window->LeftPanelWidth(), 210);
  window->show();
  // Positions are final only after the layout has run, as in the first window.
  QApplication::processEvents();
  for (QToolBar* bar : CommandBars(window)) {
    EXPECT_EQ(bar->pos(), saved[bar->objectName()]) << bar->objectName().toStdString();
  }
}

TEST_F(FormMainTest, MissingOrGarbageSettingsGiveDefaults) {
  // The second entry gives its length because it starts with a zero byte, where a plain C string
  // would end. The third has a usable size but a position far off the screen, and the default size
  // is expected all the same.
  const QByteArray files[] = {
      {},  // no file at all
      QByteArray("\x00\x01\xfe\xff[OpenDatabase\nCount=x\n[FormMain]\nWidth=-5\nHeight=abc\n", 48),
      "[FormMain]\nLeft=-30000\nTop=-30000\nWidth=800\nHeight=600\nLeftPanelWidth=-4\n"
      "[ToolBar.tbEdit]\nLeft=1\n",
  };
  for (const QByteArray& bytes : files) {
    SCOPED_TRACE(bytes.toStdString());
    // Tells "no file" from a file with contents. That case has to come first, since a file written
    // by a later round stays in the folder for the rounds after it.
    if (!bytes.isNull()) WriteSettings(bytes);
    auto window = Start();
    EXPECT_TRUE(window->RecentList().IsEmpty());
    EXPECT_TRUE(window->HomePage().isEmpty());
    EXPECT_EQ(window->size(), ComfortableWindowSize(window->screen()->availableGeometry().size()));
    // A fifth of the window, but not less than 146: a width of 900 gives 180, while 700 would give
    // 140 and so becomes 146.
    EXPECT_EQ(window->LeftPanelWidth(), std::max(146, window->width() / 5));
    for (QToolBar* bar : CommandBars(window)) EXPECT_FALSE(bar->isHidden());
  }
}

TEST_F(FormMainTest, HomePageIsASetting) {
  WriteSettings("[Program]\nHomePage=https://notes.example.net/\n");
  auto window = Start();
  EXPECT_EQ(Background(window)->text(), "Branchpad 1.0\nhttps://notes.example.net/");
  EXPECT_TRUE(window->Commands().Homepage->isVisible());
  EXPECT_TRUE(window->Commands().Homepage->isEnabled());
  QTest::mouseClick(Background(window), Qt::LeftButton);
  window->Commands().Homepage->trigger();
  // One address from the click on the background, one from the command; both ways must lead to the
  // same page.
  ASSERT_EQ(urls_.opened.size(), 2);
  EXPECT_EQ(urls_.opened[0], QUrl("https://notes.example.net/"));
  EXPECT_EQ(urls_.opened[1], QUrl("https://notes.example.net/"));
  Close(*window);
  // Read with a separate reader from the file itself, to show that closing the window writes the
  // home page back instead of dropping it.
  TIniFile ini;
  ini.Load(SettingsFile());
  EXPECT_EQ(ini.ReadString("Program", "HomePage"), "https://notes.example.net/");
}

TEST_F(FormMainTest, HelpOpensTheShippedPageAndIgnoresAMissingOne) {
  auto window = Start();
  window->Commands().Help->trigger();
  EXPECT_TRUE(urls_.opened.isEmpty());  // no help page beside the program

  // An empty file is enough, since the command looks for the page's existence and not its
  // contents.
  QFile page(QDir(programDir_).filePath("Branchpad.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  window->Commands().Help->trigger();
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0], QUrl::fromLocalFile(page.fileName()));

  window->GotoURL(QUrl::fromLocalFile(page.fileName()).toString());
  ASSERT_EQ(urls_.opened.size(), 2);
  EXPECT_EQ(urls_.opened[1], QUrl::fromLocalFile(page.fileName()));

  // The same missing file is given once as a bare path and once as a file address, then an empty
  // text; the count must stay at 2 throughout.
  const QString missing = QDir(programDir_).filePath("nothing-here.html");
  window->GotoURL(missing);
  window->GotoURL(QUrl::fromLocalFile(missing).toString());
  window->GotoURL("");
  EXPECT_EQ(urls_.opened.size(), 2);
}

TEST_F(FormMainTest, ViewMenuFollowsAndSwitchesTheToolBars) {
  auto window = Start();
  const TCommands& c = window->Commands();
  QToolBar* font = Part<QToolBar>(window, "tbFont");
  font->hide();  // hidden by other means than the menu
  // Sent by hand because this is the moment the check marks are brought up to date; opening the
  // real menu is not needed for it.
  emit c.ViewMenu->aboutToShow();
  EXPECT_FALSE(c.ViewToolBar[1]->isChecked());
  EXPECT_TRUE(c.ViewToolBar[0]->isChecked());

  c.ViewToolBar[1]->trigger();  // checks the item and shows the bar
  EXPECT_TRUE(c.ViewToolBar[1]->isChecked());
  EXPECT_FALSE(font->isHidden());
  // Item 3 is the edit bar and was checked by the refresh above, so triggering it unchecks it and
  // hides the bar.
  c.ViewToolBar[3]->trigger();
  EXPECT_TRUE(Part<QToolBar>(window, "tbEdit")->isHidden());
}

TEST_F(FormMainTest, EditingToolBarsFollowTheFocus) {
  auto window = Start();
  QToolBar* editing[] = {Part<QToolBar>(window, "tbText"), Part<QToolBar>(window, "tbFont"),
                         Part<QToolBar>(window, "tbParagraph"), Part<QToolBar>(window, "tbTable"),
                         Part<QToolBar>(window, "tbEdit")};
  // Mind the direction: false makes these five bars usable, true makes them unusable. The Edit
  // button and the tree bar depend on further conditions and stay disabled here.
  window->SetEditingCommandsEnabled(false);  // the editor has the focus
  for (QToolBar* bar : editing) EXPECT_TRUE(bar->isEnabled()) << bar->objectName().toStdString();
  EXPECT_FALSE(Part<QToolButton>(window, "btnEdit")->isEnabled());  // no notebook connected
  EXPECT_FALSE(Part<QToolBar>(window, "tbTree")->isEnabled());      // no focused node
  window->SetEditingCommandsEnabled(true);                          // the tree has it
  for (QToolBar* bar : editing) EXPECT_FALSE(bar->isEnabled()) << bar->objectName().toStdString();
}

TEST_F(FormMainTest, ProgressShowsAWholePercentage) {
  auto window = Start();
  const int widths[] = {120, 50, 50};
  const char* panels[] = {"StatusPanel0", "StatusPanel1", "StatusPanel2"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Part<QLabel>(window, panels[i])->width(), widths[i]);
  QLabel* first = Part<QLabel>(window, panels[0]);
  // Rounded to the nearest whole number: 44.6 becomes 45, where cutting off would give 44, and 0.4
  // becomes 0.
  window->ShowProgress(44.6);
  EXPECT_EQ(first->text(), "45 %");
  window->ShowProgress(0.4);
  EXPECT_EQ(first->text(), "0 %");
  window->ShowProgress(100);
  EXPECT_EQ(first->text(), "100 %");
}

TEST_F(FormMainTest, MinimisesToTheTrayAndBack) {
  auto window = Start();
  // Stands in for the question whether the desktop has a tray, so the result does not depend on
  // the machine. It must be set before the window is minimised.
  window->SetTrayProbe([] { return true; });
  window->show();
  EXPECT_FALSE(Tray(window)->isVisible());
  window->showMinimized();
  // The window reacts to the change of state through events, so they have to run before the
  // checks.
  QApplication::processEvents();
  EXPECT_TRUE(Tray(window)->isVisible());
  EXPECT_FALSE(window->isVisible());

  window->Commands().TrayShow->trigger();
  EXPECT_FALSE(Tray(window)->isVisible());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(FormMainTest, WithoutATrayMinimisingIsOrdinary) {
  auto window = Start();
  window->SetTrayProbe([] { return false; });
  window->show();
  window->showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(Tray(window)->isVisible());
  // Qt counts a minimised window as visible. Visible and minimised together tell this case from
  // the one where the window was hidden in favour of the tray icon.
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
}

TEST_F(FormMainTest, CommandLineArgumentOtherThanANotebookIsIgnored) {
  auto window = Start({"branchpad", "/home/u/readme.txt"});
  // Sent by hand so that the window gets its activation without being shown. Queued events run
  // afterwards, so a delayed attempt to open the file would show up in the checks.
  QEvent event(QEvent::WindowActivate);
  QCoreApplication::sendEvent(window.get(), &event);
  QApplication::processEvents();
  EXPECT_TRUE(window->CommandLineNotebook().isEmpty());
  EXPECT_TRUE(window->CurrentNotebookPath().isEmpty());
  EXPECT_EQ(window->windowTitle(), "Branchpad 1.0");
}

TEST_F(FormMainTest, ExitClosesTheWindowAndSavesTheSettings) {
  auto window = Start();
  window->show();
  window->Commands().Exit->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(QFile::exists(SettingsFile()));
}

TEST_F(FormMainTest, TrayItemsStandInForTheFileAndAboutCommands) {
  auto window = Start();
  window->show();
  const TCommands& c = window->Commands();
  // TrayShow is not among the pairs, as it has no counterpart in the window's menus.
  const std::pair<QAction*, QAction*> pairs[] = {{c.TrayHelp, c.Help},
                                                 {c.TrayAbout, c.About},
                                                 {c.TrayCloseProgram, c.Exit},
                                                 {c.TrayCloseDatabase, c.DatabaseClose},
                                                 {c.TrayOpenDatabase, c.DatabaseOpen}};
  // They follow their commands whichever state enables them.
  for (bool open : {true, false}) {
    window->SetNotebookCommandsEnabled(open);
    for (const auto& [item, command] : pairs) {
      SCOPED_TRACE(item->objectName().toStdString());
      EXPECT_EQ(item->isEnabled(), command->isEnabled());
      EXPECT_EQ(item->isVisible(), command->isVisible());
    }
  }

  // Switches the commands on again after the loop left them off; a disabled action ignores
  // trigger(). No notebook is opened for this.
  window->SetNotebookCommandsEnabled(true);
  c.TrayCloseDatabase->trigger();  // runs Close: back to the closed state
  EXPECT_FALSE(c.DatabaseClose->isEnabled());
  EXPECT_FALSE(c.TrayCloseDatabase->isEnabled());

  QFile page(QDir(programDir_).filePath("Branchpad.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  c.TrayHelp->trigger();
  EXPECT_EQ(urls_.opened, QList<QUrl>({QUrl::fromLocalFile(page.fileName())}));

  // The box is modal and would hold the test up for good, so it is opened through the helper that
  // closes it.
  const auto about = CloseWhatPopsUp([&] { c.TrayAbout->trigger(); });
  EXPECT_EQ(about.first, "FormAbout");

  // Comes last because it closes the window the other steps need.
  c.TrayCloseProgram->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(QFile::exists(SettingsFile()));
}

TEST_F(FormMainTest, AltAndTheUnderlinedLetterOpenTheMenuButtonsMenus) {
  auto window = Start();
  window->show();
  window->activateWindow();
  // Keys are matched against shortcuts of the active window, so sending them earlier would make
  // the result depend on timing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  struct Case {
    Qt::Key letter;
    const char* menu;  // empty: the button is disabled without a notebook
  };
  const Case cases[] = {
      {Qt::Key_F, "PM_FILE"}, {Qt::Key_A, "PM_ABOUT"}, {Qt::Key_V, ""},
      {Qt::Key_E, ""},        {Qt::Key_T, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.menu);
    // The previous button keeps its pressed look for 100 ms; leave a wide
    // margin, since a loaded machine may run that timer late.
    QTest::qWait(400);
    const auto shown =
        CloseWhatPopsUp([&] { QTest::keyClick(window.get(), c.letter, Qt::AltModifier); });
    // For a disabled button nothing may open, so the name must come back empty.
    EXPECT_EQ(shown.first, c.menu);
  }
  // The same Alt+T that opened nothing in the loop must now open the menu, which shows that the
  // button's state made the difference and not the key.
  window->SetNotebookCommandsEnabled(true);
  const auto tools =
      CloseWhatPopsUp([&] { QTest::keyClick(window.get(), Qt::Key_T, Qt::AltModifier); });
  EXPECT_EQ(tools.first, "PM_TOOLS");
}

TEST_F(FormMainTest, EditMenuShowsTheUsualShortcutsAndCtrlQExits) {
  auto window = Start();
  const TCommands& c = window->Commands();
  const std::pair<QAction*, QKeySequence::StandardKey> keys[] = {
      {c.Undo, QKeySequence::Undo},   {c.Redo, QKeySequence::Redo},
      {c.Cut, QKeySequence::Cut},     {c.Copy, QKeySequence::Copy},
      {c.Paste, QKeySequence::Paste}, {c.SelectAll, QKeySequence::SelectAll},
      {c.Find, QKeySequence::Find},   {c.FindNext, QKeySequence::FindNext},
  };
  for (const auto& [action, key] : keys) {
    SCOPED_TRACE(action->text().toStdString());
    EXPECT_TRUE(c.EditMenu->actions().contains(action));
    EXPECT_EQ(action->shortcut(), QKeySequence(key));
    // On a desktop without a binding for the key both sides above would be empty and equal; this
    // rules that out.
    EXPECT_FALSE(action->shortcut().isEmpty());
  }
  // The desktop's Replace key, or Ctrl+H where it has none.
  const QList<QKeySequence> replace = QKeySequence::keyBindings(QKeySequence::Replace);
  EXPECT_EQ(c.Replace->shortcut(), replace.isEmpty() ? QKeySequence("Ctrl+H") : replace.front());
  // The editor's own keys stay with whichever control has the focus, and Paste
  // does not take Shift+Insert from "Insert Root Item".
  EXPECT_EQ(c.Copy->shortcutContext(), Qt::WidgetShortcut);
  EXPECT_EQ(c.Paste->shortcuts().size(), 1);

  // Looked up in the whole list because Ctrl+Q is an additional key: shortcut() gives the first
  // one, which is Alt+X.
  EXPECT_TRUE(c.Exit->shortcuts().contains(QKeySequence("Ctrl+Q")));
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(QFile::exists(SettingsFile()));
}

TEST_F(FormMainTest, HelpAndHomePageSaySoWhenTheDesktopCannotOpenThem) {
  WriteSettings("[Program]\nHomePage=https://notes.example.net/\n");
  auto window = Start();
  QList<QUrl> asked;
  // Takes the place of the desktop and reports failure each time, while noting what it was asked
  // to open. The window should then name the address in a message box.
  window->SetUrlOpener([&](const QUrl& url) {
    asked << url;
    return false;
  });
  const auto home = CloseWhatPopsUp([&] { window->Commands().Homepage->trigger(); });
  EXPECT_EQ(asked, QList<QUrl>({QUrl("https://notes.example.net/")}));
  EXPECT_TRUE(home.second.contains("https://notes.example.net/")) << home.second.toStdString();

  // A missing help page is nothing to open: no message for it.
  const auto missing = CloseWhatPopsUp([&] { window->Commands().Help->trigger(); });
  EXPECT_TRUE(missing.first.isEmpty());
  // Still the one call from the home page: for a missing help page the opener is not even asked.
  EXPECT_EQ(asked.size(), 1);

  QFile page(QDir(programDir_).filePath("Branchpad.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  const auto help = CloseWhatPopsUp([&] { window->Commands().Help->trigger(); });
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(help.second.contains(QUrl::fromLocalFile(page.fileName()).toDisplayString()))
      << help.second.toStdString();
}

TEST_F(FormMainTest, WithoutAHomePageThereIsNoLinkAndNoHomepageCommand) {
  // A value of blanks alone must count as no home page, just like a missing entry.
  WriteSettings("[Program]\nHomePage=  \n");
  auto window = Start();
  window->show();
  EXPECT_TRUE(window->HomePage().isEmpty());
  EXPECT_FALSE(window->Commands().Homepage->isVisible());
  EXPECT_EQ(Background(window)->text(), "Branchpad 1.0");
  EXPECT_NE(Background(window)->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(Background(window), Qt::LeftButton);
  EXPECT_TRUE(urls_.opened.isEmpty());

  // Starts with a text that matches neither outcome, so the last check fails if the dialog was not
  // there to be looked at.
  QString link = "not looked at";
  const auto about = CloseWhatPopsUp([&] {
    // Queued before the dialog opens, it runs in the dialog's own event loop. Being due at once,
    // it comes ahead of the 10 ms timer that closes the dialog, so the label is examined while its
    // window is still shown.
    QTimer::singleShot(0, [&] {
      if (auto* box = QApplication::activeModalWidget()) {
        link = Part<QLabel>(box, "label_homepage")->isVisible() ? "shown" : "hidden";
      }
    });
    window->Commands().About->trigger();
  });
  EXPECT_EQ(about.first, "FormAbout");
  EXPECT_EQ(link, "hidden");
}

}  // namespace
}  // namespace bp

#include "form_main_test.moc"
