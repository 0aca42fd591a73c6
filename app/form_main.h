// The main window.
//
// States (see EnterClosedState):
//   closed  no notebook: only the background label with the program name and home
//           page shows; the "File " and "About " buttons, Exit, the About menu and
//           the tray menu are usable. Entered at start and by FormClose.
//   open    a notebook is shown: tab strip, tree, editor, every command. Entered
//           once notebooks can be opened; until then New, Open and Reopen stay
//           visible but disabled.
//
// The window is assembled from createActions(), createMenus(), createToolBars(),
// createStatusBar(), createPanels() and readSettings(); panes and dialogs live in
// their own files. Settings are read when the window is created and written when
// it closes (FormClose).
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "app/app_paths.h"
#include "app/ini_file.h"
#include "app/recent_list.h"
#include "app/tool_bars.h"

class QLabel;
class QSplitter;
class QSystemTrayIcon;
class QTabBar;
class QTreeView;

namespace bp {

class TClickLabel;
class TCommands;
class TNotePanel;

class TFormMain : public QMainWindow {
  Q_OBJECT

 public:
  // The home page until options.ini names another ([Program] HomePage).
  static constexpr const char* kDefaultHomePage = "https://branchpad.example.org";
  static constexpr int kTabGuardSuspended = 5;
  static constexpr int kTabGuardArmed = 99;

  // `arguments` as QCoreApplication::arguments() gives them.
  TFormMain(const TAppPaths& paths, const QStringList& arguments, QWidget* parent = nullptr);
  ~TFormMain() override;

  void EnterClosedState();
  // true = no notebook: disables everything that needs one.
  void SetNotebookCommandsEnabled(bool closed);
  // true = the tree has the focus; false = the editor has it.
  void SetEditingCommandsEnabled(bool treeHasFocus);
  void FocusEditor();
  // Opens an address or a file with the desktop's default program. A file that
  // does not exist is not handed on; no failure is reported.
  void GotoURL(const QString& target);

  // Command handlers, by the tag of the command that ran them.
  void Newdatabase1Click(int tag);
  void Help1Click(int tag);
  void MTreeOptionsClick(int tag, bool checked);
  void PM_VIEWPopup();
  void calculatorClick();
  void CalendarClick();
  void ClipboardViewer2Click();
  void LabelBackgroundClick();

  // Progress of long operations in the first status panel, as "45 %".
  void MainDBProgress(double percentDone);
  void RVOfficeConverter1Converting(int percentDone);

  // Minimising to the tray and back.
  void AppMinimize();
  void Show1Click();
  // Whether the desktop offers a tray; asked at every minimise because a panel
  // with a tray can come and go while the program runs.
  void SetTrayProbe(std::function<bool()> probe) { trayProbe_ = std::move(probe); }

  // Runs at the first activation of the window: notes the notebook named on the
  // command line.
  void FormActivate();
  // Writes the settings; run by closing the window.
  void FormClose();

  // Parts of the window, for the code that fills them and for tests.
  const TAppPaths& Paths() const { return paths_; }
  const TCommands& Commands() const { return *commands_; }
  const TToolBars& ToolBars() const { return bars_; }
  TRecentList& RecentList() { return recent_; }
  // Rebuilds the Reopen submenu from the recent list.
  void UpdateReopenMenu();
  const QString& HomePage() const { return homePage_; }
  const QString& CommandLineNotebook() const { return commandLineNotebook_; }
  QString CurrentNotebookPath() const { return currentNotebookPath_; }
  bool IsNotebookOpen() const { return notebookOpen_; }
  int TabChangeGuard() const { return tabChangeGuard_; }
  int LeftPanelWidth() const { return leftPanelWidth_; }
  QLabel* LabelBackground() const;
  QLabel* StatusPanel(int index) const { return statusPanels_.at(index); }
  TNotePanel* RightPanel() const { return rightPanel_; }
  QWidget* LeftPanel() const { return leftPanel_; }
  QSplitter* Splitter() const { return splitter_; }
  QTabBar* PageCaption() const { return pageCaption_; }
  QTreeView* Tree() const { return tree_; }
  QSystemTrayIcon* Tray() const { return tray_; }

 protected:
  bool event(QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void createActions();
  void createMenus();
  void createToolBars();
  void createStatusBar();
  void createPanels();
  void createTray();
  void readSettings();
  void writeSettings();
  void ShowProgress(int percent);
  void ElTrayClick(int reason);
  void TREEEnter();
  void EDITOREnter();

  TAppPaths paths_;
  QStringList arguments_;
  TIniFile ini_;
  TRecentList recent_;
  QString homePage_;
  QString currentNotebookPath_;
  QString commandLineNotebook_;
  bool firstActivation_ = false;
  bool notebookOpen_ = false;
  bool settingsWritten_ = false;  // by FormClose
  int tabChangeGuard_ = kTabGuardSuspended;
  int leftPanelWidth_ = 0;
  std::function<bool()> trayProbe_;

  TCommands* commands_ = nullptr;  // owned by the window
  TToolBars bars_;
  QWidget* background_ = nullptr;  // holds the background label
  TClickLabel* labelBackground_ = nullptr;
  QTabBar* pageCaption_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* leftPanel_ = nullptr;
  QTreeView* tree_ = nullptr;
  TNotePanel* rightPanel_ = nullptr;
  std::array<QLabel*, 3> statusPanels_{};
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace bp
