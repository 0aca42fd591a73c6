// The main window in its closed state, its settings across a restart, and the
// commands that work without a notebook.
#include "app/form_main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <memory>

#include "app/command_set.h"
#include "app/note_panel.h"
#include "testing/temp_dir.h"

namespace bp {

// Catches the addresses the program hands to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened << url; }
};

namespace {

class FormMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programDir_ = QString::fromStdString(dir_.Path("program"));
    configDir_ = QString::fromStdString(dir_.Path("config"));
    QDir().mkpath(programDir_);
    for (const char* scheme : {"file", "https", "http"}) {
      QDesktopServices::setUrlHandler(scheme, &urls_, "Open");
    }
  }
  void TearDown() override {
    for (const char* scheme : {"file", "https", "http"}) QDesktopServices::unsetUrlHandler(scheme);
  }

  TAppPaths Paths() const { return TAppPaths::InFolder(programDir_, configDir_); }
  QString SettingsFile() const { return Paths().SettingsFile(); }

  std::unique_ptr<TFormMain> Start(const QStringList& arguments = {"branchpad"}) {
    return std::make_unique<TFormMain>(Paths(), arguments);
  }
  // Closes the window as the user would, which writes the settings.
  static void Close(TFormMain& window) { ASSERT_TRUE(window.close()); }

  void WriteSettings(const QByteArray& bytes) {
    QDir().mkpath(configDir_);
    QFile file(SettingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  TempDir dir_;
  QString programDir_;
  QString configDir_;
  UrlRecorder urls_;
};

TEST_F(FormMainTest, StartsClosedWithOnlyFileAndAboutUsable) {
  auto window = Start();
  window->show();
  EXPECT_EQ(window->windowTitle(), "Branchpad 1.0");
  EXPECT_EQ(window->Tray()->toolTip(), "Branchpad 1.0");
  EXPECT_TRUE(QDir(configDir_).exists("data"));

  const TToolBars& bars = window->ToolBars();
  const std::pair<QToolButton*, const char*> buttons[] = {{bars.FileButton, "File "},
                                                          {bars.ViewButton, "View "},
                                                          {bars.EditButton, "Edit "},
                                                          {bars.ToolsButton, "Tools "},
                                                          {bars.AboutButton, "About "}};
  for (const auto& [button, caption] : buttons) EXPECT_EQ(button->text(), caption);
  EXPECT_TRUE(bars.FileButton->isEnabled());
  EXPECT_TRUE(bars.AboutButton->isEnabled());
  EXPECT_FALSE(bars.ViewButton->isEnabled());
  EXPECT_FALSE(bars.EditButton->isEnabled());
  EXPECT_FALSE(bars.ToolsButton->isEnabled());
  for (QToolBar* bar : bars.Bars)
    EXPECT_FALSE(bar->isEnabled()) << bar->windowTitle().toStdString();

  const TCommands& c = window->Commands();
  for (QAction* usable : {c.Exit, c.Help, c.Homepage, c.About, c.TrayHelp, c.TrayAbout,
                          c.TrayCloseProgram, c.TrayShow}) {
    EXPECT_TRUE(usable->isEnabled()) << usable->objectName().toStdString();
  }
  // Shown in the File menu, but they wait for the notebook layer.
  for (QAction* waiting : {c.NewDatabase, c.DatabaseOpen, c.Reopen, c.TrayOpenDatabase}) {
    EXPECT_TRUE(waiting->isVisible()) << waiting->objectName().toStdString();
    EXPECT_FALSE(waiting->isEnabled()) << waiting->objectName().toStdString();
  }
  for (QAction* closed :
       {c.DatabaseClose, c.AddNewTree, c.TreeOptions, c.DeleteTree, c.DatabaseTools, c.SetPassword,
        c.Print, c.PrintPreview, c.QuickPrint, c.TrayCloseDatabase}) {
    EXPECT_FALSE(closed->isEnabled()) << closed->objectName().toStdString();
  }

  EXPECT_TRUE(window->LabelBackground()->isVisible());
  EXPECT_EQ(window->LabelBackground()->text(), "Branchpad 1.0\nhttps://branchpad.example.org");
  EXPECT_FALSE(window->LeftPanel()->isVisible());
  EXPECT_FALSE(window->RightPanel()->isVisible());
  EXPECT_FALSE(window->Splitter()->isVisible());
  EXPECT_FALSE(window->PageCaption()->isVisible());
  EXPECT_EQ(window->TabChangeGuard(), TFormMain::kTabGuardSuspended);
}

TEST_F(FormMainTest, CommandMapHasTheCaptionsTagsAndShortcuts) {
  auto window = Start();
  const TCommands& c = window->Commands();
  struct Row {
    QAction* action;
    const char* caption;
    int tag;
    QKeySequence shortcut;
  };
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
    EXPECT_EQ(row.action->text(), row.caption);
    EXPECT_EQ(TCommands::Tag(row.action), row.tag);
    EXPECT_EQ(row.action->shortcut(), row.shortcut);
  }
  const char* views[] = {"Tree tools", "Font options",  "Text options",
                         "Edit",       "Table options", "Paragraph options"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(c.ViewToolBar[i]->text(), views[i]);
    EXPECT_EQ(TCommands::Tag(c.ViewToolBar[i]), i + 1);
    EXPECT_EQ(window->ToolBars().Bars[i]->windowTitle(), views[i]);
  }
  QStringList tray;
  for (QAction* a : c.TrayMenu->actions()) {
    if (!a->isSeparator()) tray << a->text();
  }
  EXPECT_EQ(tray, QStringList({"Help", "About", "Close Program", "Close Database", "Open Database",
                               "Show"}));
  EXPECT_FALSE(c.ToolsOptions->isVisible());
  EXPECT_FALSE(c.TextStyleMenu->menuAction()->isVisible());
  EXPECT_FALSE(c.DatabaseInformation->isVisible());
}

TEST_F(FormMainTest, SettingsAreWrittenAtCloseAndRestoredAtStart) {
  {
    auto window = Start();
    window->RecentList().Add("/notes/Older.bpn");
    window->RecentList().Add("/notes/Newer.bpn");
    window->setGeometry(40, 30, 700, 500);
    window->show();
    window->ToolBars().TableOptions()->hide();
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
  EXPECT_TRUE(window->ToolBars().TableOptions()->isHidden());
  EXPECT_FALSE(window->ToolBars().Edit()->isHidden());
}

TEST_F(FormMainTest, ToolBarRowsAndLeftPanelWidthSurviveARestart) {
  std::map<QString, QPoint> saved;
  {
    auto window = Start();
    window->resize(900, 500);
    // One row holding Table options before Paragraph options, Edit alone below.
    const TToolBars& bars = window->ToolBars();
    window->removeToolBar(bars.Edit());
    window->removeToolBar(bars.TableOptions());
    window->addToolBarBreak();
    window->addToolBar(bars.TableOptions());
    window->addToolBar(bars.Edit());
    bars.Edit()->show();
    bars.TableOptions()->show();
    // The panels show only with a notebook open; show them as opening would.
    window->LeftPanel()->show();
    window->RightPanel()->show();
    window->Splitter()->show();
    window->show();
    QApplication::processEvents();
    window->Splitter()->setSizes({210, 600});
    emit window->Splitter()->splitterMoved(210, 1);
    for (QToolBar* bar : bars.Bars) saved[bar->objectName()] = bar->pos();
    Close(*window);
  }
  auto window = Start();
  EXPECT_EQ(window->LeftPanelWidth(), 210);
  window->show();
  QApplication::processEvents();
  for (QToolBar* bar : window->ToolBars().Bars) {
    EXPECT_EQ(bar->pos(), saved[bar->objectName()]) << bar->objectName().toStdString();
  }
}

TEST_F(FormMainTest, MissingOrGarbageSettingsGiveDefaults) {
  const QByteArray files[] = {
      {},  // no file at all
      QByteArray("\x00\x01\xfe\xff[OpenDatabase\nCount=x\n[FormMain]\nWidth=-5\nHeight=abc\n", 48),
      "[FormMain]\nLeft=-30000\nTop=-30000\nWidth=800\nHeight=600\nLeftPanelWidth=-4\n"
      "[ToolBar.tbEdit]\nLeft=1\n",
  };
  for (const QByteArray& bytes : files) {
    SCOPED_TRACE(bytes.toStdString());
    if (!bytes.isNull()) WriteSettings(bytes);
    auto window = Start();
    EXPECT_TRUE(window->RecentList().IsEmpty());
    EXPECT_EQ(window->HomePage(), "https://branchpad.example.org");
    EXPECT_EQ(window->size(), QSize(669, 474));
    EXPECT_EQ(window->LeftPanelWidth(), 146);
    for (QToolBar* bar : window->ToolBars().Bars) EXPECT_FALSE(bar->isHidden());
  }
}

TEST_F(FormMainTest, HomePageIsASetting) {
  WriteSettings("[Program]\nHomePage=https://notes.example.net/\n");
  auto window = Start();
  EXPECT_EQ(window->LabelBackground()->text(), "Branchpad 1.0\nhttps://notes.example.net/");
  QTest::mouseClick(window->LabelBackground(), Qt::LeftButton);
  window->Help1Click(2);
  ASSERT_EQ(urls_.opened.size(), 2);
  EXPECT_EQ(urls_.opened[0], QUrl("https://notes.example.net/"));
  EXPECT_EQ(urls_.opened[1], QUrl("https://notes.example.net/"));
  Close(*window);
  TIniFile ini;
  ini.Load(SettingsFile());
  EXPECT_EQ(ini.ReadString("Program", "HomePage"), "https://notes.example.net/");
}

TEST_F(FormMainTest, HelpOpensTheShippedPageAndIgnoresAMissingOne) {
  auto window = Start();
  window->Help1Click(1);
  EXPECT_TRUE(urls_.opened.isEmpty());  // no help page beside the program

  QFile page(QDir(programDir_).filePath("Branchpad.html"));
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  window->Help1Click(1);
  ASSERT_EQ(urls_.opened.size(), 1);
  EXPECT_EQ(urls_.opened[0], QUrl::fromLocalFile(page.fileName()));

  window->GotoURL(QUrl::fromLocalFile(page.fileName()).toString());
  ASSERT_EQ(urls_.opened.size(), 2);
  EXPECT_EQ(urls_.opened[1], QUrl::fromLocalFile(page.fileName()));

  const QString missing = QDir(programDir_).filePath("nothing-here.html");
  window->GotoURL(missing);
  window->GotoURL(QUrl::fromLocalFile(missing).toString());
  window->GotoURL("");
  EXPECT_EQ(urls_.opened.size(), 2);
}

TEST_F(FormMainTest, ViewMenuFollowsAndSwitchesTheToolBars) {
  auto window = Start();
  const TCommands& c = window->Commands();
  QToolBar* font = window->ToolBars().FontOptions();
  font->hide();  // hidden by other means than the menu
  window->PM_VIEWPopup();
  EXPECT_FALSE(c.ViewToolBar[1]->isChecked());
  EXPECT_TRUE(c.ViewToolBar[0]->isChecked());

  c.ViewToolBar[1]->trigger();  // checks the item and shows the bar
  EXPECT_TRUE(c.ViewToolBar[1]->isChecked());
  EXPECT_FALSE(font->isHidden());
  c.ViewToolBar[3]->trigger();
  EXPECT_TRUE(window->ToolBars().Edit()->isHidden());
}

TEST_F(FormMainTest, EditingToolBarsFollowTheFocus) {
  auto window = Start();
  const TToolBars& bars = window->ToolBars();
  QToolBar* editing[] = {bars.TextOptions(), bars.FontOptions(), bars.ParagraphOptions(),
                         bars.TableOptions(), bars.Edit()};
  window->SetEditingCommandsEnabled(false);  // the editor has the focus
  for (QToolBar* bar : editing) EXPECT_TRUE(bar->isEnabled()) << bar->objectName().toStdString();
  EXPECT_FALSE(bars.EditButton->isEnabled());   // no notebook connected
  EXPECT_FALSE(bars.TreeTools()->isEnabled());  // no focused node
  window->SetEditingCommandsEnabled(true);      // the tree has it
  for (QToolBar* bar : editing) EXPECT_FALSE(bar->isEnabled()) << bar->objectName().toStdString();
}

TEST_F(FormMainTest, ProgressShowsAWholePercentage) {
  auto window = Start();
  const int widths[] = {120, 50, 50};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(window->StatusPanel(i)->width(), widths[i]);
  window->MainDBProgress(44.6);
  EXPECT_EQ(window->StatusPanel(0)->text(), "45 %");
  window->MainDBProgress(0.4);
  EXPECT_EQ(window->StatusPanel(0)->text(), "0 %");
  window->RVOfficeConverter1Converting(100);
  EXPECT_EQ(window->StatusPanel(0)->text(), "100 %");
}

TEST_F(FormMainTest, MinimisesToTheTrayAndBack) {
  auto window = Start();
  window->SetTrayProbe([] { return true; });
  window->show();
  EXPECT_FALSE(window->Tray()->isVisible());
  window->showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(window->Tray()->isVisible());
  EXPECT_FALSE(window->isVisible());

  window->Commands().TrayShow->trigger();
  EXPECT_FALSE(window->Tray()->isVisible());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(FormMainTest, WithoutATrayMinimisingIsOrdinary) {
  auto window = Start();
  window->SetTrayProbe([] { return false; });
  window->show();
  window->showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(window->Tray()->isVisible());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
}

TEST_F(FormMainTest, CommandLineNotebookIsKeptAtTheFirstActivationOnly) {
  auto window = Start({"branchpad", "/home/u/Work.BPN"});
  EXPECT_TRUE(window->CommandLineNotebook().isEmpty());
  window->FormActivate();
  EXPECT_EQ(window->CommandLineNotebook(), "/home/u/Work.BPN");
  EXPECT_TRUE(window->CurrentNotebookPath().isEmpty());  // nothing was opened

  auto other = Start({"branchpad", "/home/u/readme.txt"});
  other->FormActivate();
  EXPECT_TRUE(other->CommandLineNotebook().isEmpty());
}

TEST_F(FormMainTest, ExitClosesTheWindowAndSavesTheSettings) {
  auto window = Start();
  window->show();
  window->Commands().Exit->trigger();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(QFile::exists(SettingsFile()));
}

}  // namespace
}  // namespace bp

#include "form_main_test.moc"
