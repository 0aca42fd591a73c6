// The main window.
//
// States (see EnterClosedState):
//   closed  no notebook: only the background label with the program name (and
//           the home page, when one is set) shows; the "File " and "About "
//           buttons, Exit, the About menu and the tray menu are usable. Entered
//           at start, by Close and by FormClose.
//   open    a notebook is shown: tab strip, tree, note, every command. Entered
//           by EnterOpenState once TNotebookSession has opened a notebook.
// Every way out of the open state (Close, New, Open, Reopen, closing the window)
// passes through EnterClosedState, which saves the current note and tree first;
// when that save fails the window stays open, showing the error.
//
// The notebook itself lives in TNotebookSession; the window turns its signals
// into views (tabs, tree, note) and its prompts into dialogs. The notebook
// half of the window is in form_main_notebook.cpp.
//
// The window is assembled from createActions(), createMenus(), createToolBars(),
// createStatusBar(), createPanels() and readSettings(); panes and dialogs live in
// their own files. Each command has one handler of its own, named for what it
// does. Settings are read when the window is created and written when it closes
// (FormClose).
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_paths.h"
#include "app/ini_file.h"
#include "app/recent_list.h"
#include "app/tool_bars.h"

class QAction;
class QLabel;
class QSplitter;
class QSystemTrayIcon;
class QTabBar;
class QTreeView;
class QUrl;

namespace bp {

class TAutosave;
class TClickLabel;
class TCommands;
class TIndexBuildWindow;
class TItemNavigator;
class TMaintenanceCommands;
class TMenuBarKeys;
class TImportCommand;
class TNoteEditor;
class TNotebookSession;
class TNotePanel;
class TNotebookSearch;
class TStatusProgress;
class TTablePassPrompt;
class TTreePanel;

class TFormMain : public QMainWindow {
  Q_OBJECT

 public:
  // `arguments` as QCoreApplication::arguments() gives them.
  TFormMain(const TAppPaths& paths, const QStringList& arguments, QWidget* parent = nullptr);
  ~TFormMain() override;

  // False when the notebook's note and tree could not be saved: the window
  // then stays open and has shown the error.
  bool EnterClosedState();
  // After the session opened a notebook: shows it and enables what needs it.
  void EnterOpenState();
  // Open and Reopen: true when the notebook is shown.
  bool OpenNotebook(const QString& path);
  // New after its dialog: makes the file, then opens it.
  bool CreateNotebook(const QString& path);
  // open = a notebook is shown: enables everything that needs one.
  void SetNotebookCommandsEnabled(bool open);
  // true = the tree has the focus; false = the editor has it.
  void SetEditingCommandsEnabled(bool treeHasFocus);
  void FocusEditor();
  // Opens an address or a file with the desktop's default program. A file that
  // does not exist is not handed on and nothing is said; when the desktop has no
  // program for the target, a message says so.
  void GotoURL(const QString& target);
  // Progress of a long operation in the first status panel, as "45 %".
  void ShowProgress(double percentDone);

  // Whether the desktop offers a tray; asked at every minimise because a panel
  // with a tray can come and go while the program runs.
  void SetTrayProbe(std::function<bool()> probe) { trayProbe_ = std::move(probe); }
  // What hands targets to the desktop; false when nothing there opens it.
  void SetUrlOpener(std::function<bool(const QUrl&)> opener) { urlOpener_ = std::move(opener); }

  // The commands, for the code that wires them and for tests. Widgets are found
  // by their object names.
  const TCommands& Commands() const { return *commands_; }
  TRecentList& RecentList() { return recent_; }
  // Empty unless options.ini names one ([Program] HomePage).
  const QString& HomePage() const { return homePage_; }
  const QString& CommandLineNotebook() const { return commandLineNotebook_; }
  QString CurrentNotebookPath() const { return currentNotebookPath_; }
  // Whether a change of the tab strip's current tab switches the session's
  // tree; off while tabs are rebuilt, created, deleted or the window closes,
  // so that the strip's own changes neither save nor load.
  bool TabSwitchesArmed() const { return tabSwitchesArmed_; }
  int LeftPanelWidth() const { return leftPanelWidth_; }
  TNotebookSession& Session() { return *session_; }
  TNoteEditor& NoteEditor() { return *noteEditor_; }
  TMaintenanceCommands& Maintenance() { return *maintenance_; }
  TAutosave& Autosave() { return *autosave_; }
  TItemNavigator& Navigator() { return *navigator_; }
  TNotebookSearch& Search() { return *search_; }
  bool MaintenanceRunning() const { return maintenanceRunning_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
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
  void UpdateReopenMenu();
  // Runs at the first activation of the window (or soon after it is first
  // shown): opens the notebook named on the command line.
  void FormActivate();
  // Leaves the closed state behind and writes the settings; run by closing the
  // window or by the end of the session. False when the notebook could not be
  // saved and stays open.
  bool FormClose();

  // The notebook half (form_main_notebook.cpp).
  void createNotebookViews();
  void ConnectSession();
  // The session reports the notebook closed: back to the background label.
  void ShowClosed();
  // Saves and closes the session's notebook, if one is open; false when it
  // could not be saved and stays open.
  bool CloseSession();
  // Runs a session command that replaces the shown tree's items with the tree
  // view kept away from them meanwhile: a message box shown halfway through
  // would otherwise let the view paint items that are gone.
  void WithTreeDetached(const std::function<void()>& command);
  std::optional<QString> AskPassword(const QString& title, const QString& label,
                                     const QString& previous);
  void ShowMessage(const QString& text);
  void ShowError(const QString& text);
  // File dialogs of New and Open; empty when cancelled.
  QString ChooseNotebook(bool forNew);
  void LoadTabs();
  void createEditor();
  void createMaintenance();
  void createAutosave();
  void createSearch();
  void TabChanged(int index);
  // The session made another tab active: the strip marks it.
  void SyncActiveTab(int index);
  // A maintenance command closes the notebook under the window and opens it
  // again: the window keeps showing it as it was, disabled for input, with
  // the progress and Cancel in the status bar.
  void BeginMaintenance();
  void EndMaintenance();
  // Tree mode of the properties exchange: icon and title; false when cancelled.
  bool AskTreeProperties(int& image, QString& title);

  // One handler per command.
  void NewNotebook();
  void OpenNotebookFromDialog();
  void ReopenNotebook(const QString& path);
  void AddNewTree();
  void TreeOptions();
  void DeleteTree();
  // File > "Export Notebook...": every tree into a folder of documents.
  void ExportNotebook();
  // File > Import: a file (CherryTree document, Markdown, text) or a folder.
  void ImportFile();
  void ImportFolder();
  void ImportFrom(const QString& source);
  void CloseNotebook();
  // Ctrl+S: the note and the tree written and flushed now; "Saved" shows.
  bool SaveNotebook();
  // Ctrl+Tab and Ctrl+Shift+Tab (and Ctrl+PgDn, Ctrl+PgUp): step through the
  // tabs, round at the ends.
  void StepTab(int step);
  // The item count and the save state in the status bar.
  void UpdateStatus();
  // Where the user was in the notebook, kept in the settings per notebook
  // and taken back at its next open.
  void RememberPlace();
  void ReturnToPlace();
  void ExitProgram();
  void ShowHelp();
  void OpenHomePage();
  void ShowAbout();
  void ShowCalculator();
  void CheckViewMenuItems();
  void MinimizeToTray();
  void ShowFromTray();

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
  bool maintenanceRunning_ = false;
  // A menu was closed by Escape: the next Escape leaves the menus, it is not
  // the editor's (which would throw the note's changes away).
  bool escapeLeftMenu_ = false;
  TMenuBarKeys* menuBarKeys_ = nullptr;
  bool tabSwitchesArmed_ = false;
  int leftPanelWidth_ = 0;
  std::function<bool()> trayProbe_;
  std::function<bool(const QUrl&)> urlOpener_;

  TCommands* commands_ = nullptr;  // owned by the window
  TToolBars bars_;
  QWidget* background_ = nullptr;  // holds the background label
  TClickLabel* labelBackground_ = nullptr;
  TNotebookSession* session_ = nullptr;  // owned by the window
  TTreePanel* treePanel_ = nullptr;
  TNoteEditor* noteEditor_ = nullptr;
  TStatusProgress* progress_ = nullptr;
  TMaintenanceCommands* maintenance_ = nullptr;
  TAutosave* autosave_ = nullptr;
  TItemNavigator* navigator_ = nullptr;  // owned by the window
  TNotebookSearch* search_ = nullptr;
  TImportCommand* importCommand_ = nullptr;
  std::unique_ptr<TIndexBuildWindow> indexBuildWindow_;
  std::unique_ptr<TTablePassPrompt> tablePassPrompt_;

  QTabBar* pageCaption_ = nullptr;
  QSplitter* splitter_ = nullptr;
  QWidget* leftPanel_ = nullptr;
  QTreeView* tree_ = nullptr;
  TNotePanel* rightPanel_ = nullptr;
  std::array<QLabel*, 3> statusPanels_{};
  class QTimer* statusTimer_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace bp
