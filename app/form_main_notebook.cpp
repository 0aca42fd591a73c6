// The notebook half of the main window: opening, creating and closing
// notebooks through TNotebookSession, the open state, the trees as tabs, and
// the wiring of the panes and helpers that work on the open notebook (tree
// panel, note editor, maintenance commands, autosave, export).
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <array>
#include <utility>

#include "app/autosave.h"
#include "app/command_line.h"
#include "app/command_set.h"
#include "app/form_build_index.h"
#include "app/form_item_properties.h"
#include "app/form_main.h"
#include "app/import_command.h"
#include "app/item_navigator.h"
#include "app/maintenance_commands.h"
#include "app/note_editor.h"
#include "app/note_panel.h"
#include "app/notebook_search.h"
#include "app/notebook_session.h"
#include "app/pass_dialog.h"
#include "app/plain_failure.h"
#include "app/status_progress.h"
#include "app/tree_images.h"
#include "app/tree_model.h"
#include "app/tree_panel.h"
#include "notes/notebook_trees.h"
#include "platform/codepage.h"
#include "platform/version.h"

namespace bp {

namespace {

// Drives one notebook session from the main window: the user's commands become calls on session_,
// and the session's signals come back to reshape the window. createNotebookViews has to run first,
// since it makes the session and the helpers that the other methods dereference. Opening passes
// through EnterClosedState to session_, whose opened and tabsChanged signals lead to
// EnterOpenState and LoadTabs. Commands that may replace tree nodes run inside WithTreeDetached.
// Shared flags decide what the handlers do: notebookOpen_, maintenanceRunning_ and
// tabSwitchesArmed_, the last of which tells a user's tab click from a change made in code.
QString Title() { return QString::fromLatin1(kProductTitle); }
// Every message box of the program has this one title.
QString BoxTitle() { return QString::fromLatin1(kProductName); }

// Titles are stored as code page bytes, so they are converted here before Qt shows them; passing
// the bytes straight to QString would misread letters outside ASCII.
QString Shown(const std::string& stored) {
  return QString::fromStdU16String(CodePageToUtf16(stored));
}

}  // namespace

// The order matters. The session comes first because the panel and the helpers take a reference to
// it, and createEditor runs before createAutosave and createSearch, which dereference noteEditor_.
// The navigator can come last although the search uses it, because the search's callback reads
// navigator_ only when it is called.
void TFormMain::createNotebookViews() {
  session_ = new TNotebookSession(this);
  session_->SetPasswordAsker(
      [this](const QString& title, const QString& label, const QString& previous) {
        return AskPassword(title, label, previous);
      });
  // Index rebuilding shows its small window; a protected table asks with the
  // password box.
  indexBuildWindow_ = std::make_unique<TIndexBuildWindow>(this);
  tablePassPrompt_ = std::make_unique<TTablePassPrompt>(this);
  // Both tables keep raw pointers to the window and the prompt, which this form owns through
  // unique_ptr, so those two must live as long as the tables can still open or rebuild.
  for (TVizaTable* table : {&session_->Notebook().TreeTable(), &session_->Notebook().TextTable()}) {
    table->IndexBuildView = indexBuildWindow_.get();
    table->SetPasswordPrompt(tablePassPrompt_.get());
  }

  treePanel_ = new TTreePanel(*session_, *commands_, leftPanel_);
  leftPanel_->layout()->addWidget(treePanel_);
  tree_ = treePanel_->View();

  pageCaption_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pageCaption_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { commands_->TabMenu->popup(pageCaption_->mapToGlobal(at)); });
  connect(pageCaption_, &QTabBar::currentChanged, this, &TFormMain::TabChanged);
  // The strip also sends double-clicks when it has no tabs, hence the count.
  connect(pageCaption_, &QTabBar::tabBarDoubleClicked, this, [this] {
    if (pageCaption_->count() > 0) TreeOptions();
  });

  createEditor();
  createMaintenance();
  createAutosave();
  createSearch();
  ConnectSession();
  navigator_ = new TItemNavigator(*this, *session_, *noteEditor_, *treePanel_, *commands_);
  bars_.TreeTools()->addSeparator();
  bars_.TreeTools()->addActions({navigator_->BackAction(), navigator_->ForwardAction()});
}

void TFormMain::createSearch() {
  search_ = new TNotebookSearch(this, *session_, *commands_, *noteEditor_, statusBar());
  // A result is shown as a followed link is, so Back returns to where the
  // search started; one whose item is gone is said in the pane.
  search_->SetNavigator([this](std::int32_t text_id) {
    return navigator_->ItemOf(text_id) && navigator_->Follow(text_id);
  });
  // The index is built between the user's commands, never inside one that
  // lets events through while it holds the notebook.
  search_->SetBusy([this] {
    // Three states count as busy: a maintenance command, any modal dialog, and a long command that
    // shows its Cancel button. isHidden asks for the button's own state, so the answer does not
    // change when the whole window is off the screen.
    return maintenanceRunning_ || QApplication::activeModalWidget() != nullptr ||
           !progress_->CancelButton()->isHidden();
  });
}

void TFormMain::createAutosave() {
  autosave_ = new TAutosave(*session_, this);
  connect(noteEditor_->Editor(), &QTextEdit::textChanged, this, [this] {
    // Loading a note changes the text too, but is no edit.
    if (noteEditor_->IsEditing()) autosave_->Changed();
  });
  // Changes to the tree count as edits just as typing does. Once the notebook is closed there is
  // nothing left to write, so Forget drops what was pending.
  connect(treePanel_, &TTreePanel::treeModified, autosave_, &TAutosave::Changed);
  connect(session_, &TNotebookSession::closed, autosave_, &TAutosave::Forget);
  // Focus leaves the program, or the desktop session asks it to save.
  connect(qApp, &QGuiApplication::applicationStateChanged, autosave_,
          [this](Qt::ApplicationState state) {
            // Every state but active counts, so hidden and suspended save at once too, without
            // waiting for the idle pause.
            if (state != Qt::ApplicationActive) autosave_->SaveNow();
          });
  connect(qApp, &QGuiApplication::commitDataRequest, autosave_, [this] { autosave_->SaveNow(); });
}

void TFormMain::createEditor() {
  noteEditor_ = new TNoteEditor(session_, commands_, rightPanel_);
  rightPanel_->SetNoteEditor(noteEditor_);
  noteEditor_->SetFontBoxes(bars_.FontBox, bars_.SizeBox);
  // The editor's wish to be seen is only half the answer: without an open notebook the panel stays
  // hidden. During maintenance the signal is ignored, and EndMaintenance sets the panel from
  // IsNoteShown instead, so that it does not flicker as the note is unbound and bound again.
  connect(noteEditor_, &TNoteEditor::panelVisibilityChanged, this,
          [this](bool visible) {
            if (!maintenanceRunning_) rightPanel_->setVisible(visible && notebookOpen_);
          });
  connect(noteEditor_, &TNoteEditor::message, this, &TFormMain::ShowMessage);
  connect(noteEditor_, &TNoteEditor::errorOccurred, this, &TFormMain::ShowError);
}

void TFormMain::createMaintenance() {
  // Made before the maintenance and import commands because both take it by reference and report
  // their progress through the same status bar display.
  progress_ = new TStatusProgress(statusBar(), statusPanels_[0], this);
  maintenance_ =
      new TMaintenanceCommands(*session_, *progress_, BackupRoot(paths_), commands_, this);
  maintenance_->SetPasswordAsker(
      [this](const QString& title, const QString& label, const QString& previous) {
        return AskPassword(title, label, previous);
      });
  // A new password goes through AskNew, a separate form of the box from the one that asks for an
  // existing password.
  maintenance_->SetNewPasswordAsker(
      [this](const QString& title, const QString& label, const QString& previous) {
        return TPassDialog::AskNew(this, title, label, previous);
      });
  connect(maintenance_, &TMaintenanceCommands::started, this, &TFormMain::BeginMaintenance);
  connect(maintenance_, &TMaintenanceCommands::finished, this, &TFormMain::EndMaintenance);
  connect(maintenance_, &TMaintenanceCommands::message, this, &TFormMain::ShowMessage);
  connect(maintenance_, &TMaintenanceCommands::errorOccurred, this, &TFormMain::ShowError);

  connect(commands_->ExportNotebook, &QAction::triggered, this, &TFormMain::ExportNotebook);

  importCommand_ = new TImportCommand(*session_, *progress_, this);
  connect(importCommand_, &TImportCommand::message, this, &TFormMain::ShowMessage);
  connect(importCommand_, &TImportCommand::errorOccurred, this, &TFormMain::ShowError);
  connect(commands_->ImportFile, &QAction::triggered, this, &TFormMain::ImportFile);
  connect(commands_->ImportFolder, &QAction::triggered, this, &TFormMain::ImportFolder);
}

void TFormMain::ConnectSession() {
  connect(session_, &TNotebookSession::opened, this, &TFormMain::EnterOpenState);
  connect(session_, &TNotebookSession::closed, this, &TFormMain::ShowClosed);
  connect(session_, &TNotebookSession::tabsChanged, this, &TFormMain::LoadTabs);
  connect(session_, &TNotebookSession::activeTabChanged, this, &TFormMain::SyncActiveTab);
  connect(session_, &TNotebookSession::message, this, &TFormMain::ShowMessage);
  connect(session_, &TNotebookSession::errorOccurred, this, &TFormMain::ShowError);
}

// Returns true when there is nothing to close, so callers may use it without asking first. False
// means the session refused, and the notebook must then be treated as still open.
bool TFormMain::CloseSession() {
  if (!session_ || !session_->IsOpen()) return true;
  // The place has to be read while the session is still open; OpenNotebook goes back to it through
  // ReturnToPlace.
  RememberPlace();
  bool closed = false;
  WithTreeDetached([&] { closed = session_->Close(); });
  return closed;
}

// The model lets go of the tree while the command runs, because the command may free or rebuild
// nodes and a dialog or event it lets through could repaint the view from them. The same TNodeTree
// pointer is put back afterwards, so a command may change the contents of that object but must not
// destroy it. Reset comes last, when the model has its tree again.
void TFormMain::WithTreeDetached(const std::function<void()>& command) {
  TTreeModel* model = treePanel_->Model();
  TNodeTree* tree = model->Tree();
  model->SetTree(nullptr);
  command();
  model->SetTree(tree);
  treePanel_->Reset();
}

// Returns false both when the current notebook could not be closed and when the new one did not
// open. In the first case currentNotebookPath_ is left as it was.
bool TFormMain::OpenNotebook(const QString& path) {
  if (!EnterClosedState()) return false;
  // Set before the open rather than after it, because ShowError uses this path and an error may
  // arrive while Open is still running.
  currentNotebookPath_ = path;
  if (!session_->Open(path)) return false;
  ReturnToPlace();
  return true;
}

bool TFormMain::CreateNotebook(const QString& path) {
  if (!EnterClosedState()) return false;
  currentNotebookPath_ = path;
  return session_->New(path);
}

void TFormMain::EnterOpenState() {
  statusPanels_[0]->clear();
  splitter_->show();
  leftPanel_->show();
  notebookOpen_ = true;
  // The note was bound while the notebook opened, before the window showed it.
  rightPanel_->setVisible(noteEditor_->IsNoteShown());
  // Opened again by a maintenance command: EndMaintenance enables.
  if (!maintenanceRunning_) {
    SetNotebookCommandsEnabled(true);
    commands_->SetPassword->setEnabled(true);
  }
  background_->hide();
  // From here on a change of the current tab is taken as the user's. LoadTabs disarms this again
  // while it refills the strip.
  tabSwitchesArmed_ = true;
  currentNotebookPath_ = session_->Path();
  // For a file first.bpn the title ends in: Database: "first.bpn". Only the file name is shown,
  // and the tray tip repeats the same text.
  setWindowTitle(Title() + tr("  Database: ") + QLatin1Char('"') +
                 QFileInfo(currentNotebookPath_).fileName() + QLatin1Char('"'));
  tray_->setToolTip(windowTitle());
  // Added only once the session has opened, so a path picked in the dialog that fails to open does
  // not enter the list from here.
  recent_.Add(currentNotebookPath_);
  UpdateReopenMenu();
  statusTimer_->start();
  UpdateStatus();
  // The tabs, the tree and the note arrive right after this from the session.
  QMetaObject::invokeMethod(this, &TFormMain::FocusEditor, Qt::QueuedConnection);
}

void TFormMain::LoadTabs() {
  // Filling the strip makes QTabBar send currentChanged by itself. With two tabs and the second
  // active, adding the first tab already reports index 0, and an armed TabChanged would switch the
  // session to the wrong tree before setCurrentIndex(1) is reached.
  tabSwitchesArmed_ = false;
  while (pageCaption_->count() > 0) pageCaption_->removeTab(0);
  if (session_->IsOpen()) {
    for (const TTreeTab& tab : session_->Trees().Tabs()) {
      const int i = pageCaption_->addTab(TreeImage(tab.Image), Shown(tab.Title));
      pageCaption_->setTabData(i, tab.Id);
    }
    pageCaption_->setCurrentIndex(session_->Trees().ActiveTab());
  }
  pageCaption_->update();
  // After a close the strip stays disarmed until EnterOpenState arms it.
  if (notebookOpen_) tabSwitchesArmed_ = true;
}

// QTabBar reports -1 when its last tab goes, which is no tab to switch to.
void TFormMain::TabChanged(int index) {
  if (!tabSwitchesArmed_ || index < 0 || !session_->IsOpen()) return;
  WithTreeDetached([&] { session_->SwitchTab(index); });
}

void TFormMain::SyncActiveTab(int index) {
  if (index < 0 || index >= pageCaption_->count() || pageCaption_->currentIndex() == index) return;
  // The session has already switched, so the strip only follows it. The former value is put back
  // rather than true, because this may run while LoadTabs or a closed window has switches
  // disarmed.
  const bool armed = std::exchange(tabSwitchesArmed_, false);
  pageCaption_->setCurrentIndex(index);
  tabSwitchesArmed_ = armed;
}

void TFormMain::BeginMaintenance() {
  maintenanceRunning_ = true;
  // Qt keeps override cursors on a stack, so each started signal needs its finished signal, where
  // EndMaintenance takes this one off.
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  // Greyed once, then held as it is: the tree and the note are emptied while
  // the file is worked on and must not be seen so.
  centralWidget()->setEnabled(false);
  for (QToolBar* bar : bars_.Bars) bar->setEnabled(false);
  bars_.Menu->setEnabled(false);
  // repaint draws the greyed state at once; update would only queue it, and the queued paint would
  // be lost when updates are switched off on the next line.
  centralWidget()->repaint();
  centralWidget()->setUpdatesEnabled(false);
}

void TFormMain::EndMaintenance() {
  // Cleared first, so that handlers set off by the steps below no longer hold back as they do
  // during maintenance.
  maintenanceRunning_ = false;
  centralWidget()->setUpdatesEnabled(true);
  centralWidget()->setEnabled(true);
  bars_.Menu->setEnabled(true);
  QGuiApplication::restoreOverrideCursor();
  if (!session_->IsOpen()) {
    // Not opened again (its password box cancelled): the closed state.
    ShowClosed();
    return;
  }
  SetNotebookCommandsEnabled(true);
  commands_->SetPassword->setEnabled(true);
  rightPanel_->setVisible(noteEditor_->IsNoteShown());
  SetEditingCommandsEnabled(!rightPanel_->isVisible());
  FocusEditor();
}

// The box starts with the text in previous: after a refused "secrte" the next box opens with
// "secrte", ready to be corrected.
std::optional<QString> TFormMain::AskPassword(const QString& title, const QString& label,
                                              const QString& previous) {
  return TPassDialog::Ask(this, title, label, previous);
}

void TFormMain::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::Information, BoxTitle(), text, QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.exec();
}

void TFormMain::ShowError(const QString& text) {
  const QString password = QString::fromStdString(session_->Notebook().Database().Password());
  QMessageBox box(QMessageBox::Critical, BoxTitle(),
                  WithPlainFirstLine(text, currentNotebookPath_, password), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("ErrorBox"));
  box.exec();
}

// Returns an empty string when the dialog is cancelled, which callers take as nothing to do.
QString TFormMain::ChooseNotebook(bool forNew) {
  QFileDialog dialog(this);
  dialog.setObjectName(forNew ? QStringLiteral("SaveDialog") : QStringLiteral("OpenDialog"));
  dialog.setNameFilter(Title() + QStringLiteral(" (*") + QLatin1String(kNotebookExtension) +
                       QLatin1Char(')'));
  // The filter needs the extension right behind the star, while the suffix is given without its
  // first character.
  dialog.setDefaultSuffix(QString::fromLatin1(kNotebookExtension).mid(1));
  dialog.setDirectory(paths_.dataDir);
  if (forNew) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // An existing name is refused with its own message rather than replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().constFirst();
}

void TFormMain::NewNotebook() {
  // The open notebook is saved and closed even when the dialog is cancelled.
  if (!EnterClosedState()) return;
  const QString path = ChooseNotebook(true);
  if (path.isEmpty()) return;
  CreateNotebook(path);
}

// Unlike NewNotebook, this asks before closing anything, so a cancelled dialog leaves the open
// notebook untouched.
void TFormMain::OpenNotebookFromDialog() {
  const QString path = ChooseNotebook(false);
  if (path.isEmpty()) return;
  OpenNotebook(path);
}

void TFormMain::ReopenNotebook(const QString& path) {
  // An entry whose file is gone just leaves the list.
  recent_.Remove(path);
  if (QFileInfo::exists(path)) {
    // Put back before the open, so an entry whose file exists is kept even if its password box is
    // cancelled or the open fails.
    recent_.Add(path);
    OpenNotebook(path);
  }
  UpdateReopenMenu();
}

// image and title go in as the starting values and come back edited. A negative ImageIndex stands
// for a cancelled dialog, and then both are left unchanged.
bool TFormMain::AskTreeProperties(int& image, QString& title) {
  // Trees have no row colour; the dialog hides it in tree mode.
  const TItemExchange edited =
      TForm_Item_Properties::Run(this, TPropertiesMode::kTree, {image, 0, title});
  if (edited.ImageIndex < 0) return false;
  image = edited.ImageIndex;
  title = edited.Title;
  return true;
}

void TFormMain::AddNewTree() {
  int image = kTreeTabImage;
  QString title = tr("New Tree");
  if (!AskTreeProperties(image, title)) return;
  // The dialog is already closed here, so the tree is detached only for the change itself.
  WithTreeDetached([&] { session_->AddTree(title, image); });
}

void TFormMain::TreeOptions() {
  const TTreeTab* tab = session_->IsOpen() ? session_->Trees().ActiveTreeTab() : nullptr;
  if (!tab) return;
  // Picture and title are copied out before the dialog runs, and the edited copies are handed back
  // to the session. The nodes stay as they are, so the tree need not be detached.
  int image = tab->Image;
  QString title = Shown(tab->Title);
  if (!AskTreeProperties(image, title)) return;
  session_->SetTreeOptions(image, title);
}

void TFormMain::ExportNotebook() {
  if (!session_->IsOpen()) return;
  QStringList formats;
  for (const TExportFormatInfo& f : ExportFormats()) formats << tr(f.name);
  QInputDialog ask(this);
  ask.setObjectName(QStringLiteral("ExportFormat"));
  ask.setWindowTitle(tr("Export Notebook"));
  ask.setLabelText(tr("Format:"));
  ask.setComboBoxItems(formats);
  if (ask.exec() != QDialog::Accepted) return;
  // The names were listed in the order of ExportFormats(), so a position in one is a position in
  // the other: the second name gives 1 and thus ExportFormats()[1]. Text that is not in the list
  // gives -1, which is raised to 0, the first format.
  const qsizetype chosen = std::max<qsizetype>(0, formats.indexOf(ask.textValue()));
  const TExportFormat format = ExportFormats()[static_cast<std::size_t>(chosen)].format;

  QFileDialog folder(this);
  folder.setObjectName(QStringLiteral("ExportFolder"));
  folder.setWindowTitle(tr("Export Notebook into"));
  folder.setFileMode(QFileDialog::Directory);
  folder.setOption(QFileDialog::ShowDirsOnly);
  folder.setDirectory(paths_.dataDir);
  if (folder.exec() != QDialog::Accepted || folder.selectedFiles().isEmpty()) return;

  const std::optional<TExportSummary> done =
      maintenance_->ExportNotebook(folder.selectedFiles().constFirst(), format);
  if (!done) return;  // the error box has said why
  // The file path is filled in last, so a percent sign and digit inside it cannot be taken for one
  // of the markers.
  ShowMessage(tr("%1 trees and %2 items exported.\n%3")
                  .arg(done->trees)
                  .arg(done->items)
                  .arg(QString::fromStdString(done->index_file)));
}

void TFormMain::ImportFile() {
  if (!session_->IsOpen()) return;
  QFileDialog pick(this);
  pick.setObjectName(QStringLiteral("ImportFileDialog"));
  pick.setWindowTitle(tr("Import"));
  pick.setFileMode(QFileDialog::ExistingFile);
  pick.setNameFilters(
      {tr("Notes (*.ctb *.ctd *.ctz *.ctx *.md *.markdown *.txt)"), tr("All files (*)")});
  if (pick.exec() != QDialog::Accepted || pick.selectedFiles().isEmpty()) return;
  ImportFrom(pick.selectedFiles().constFirst());
}

void TFormMain::ImportFolder() {
  if (!session_->IsOpen()) return;
  QFileDialog pick(this);
  pick.setObjectName(QStringLiteral("ImportFolderDialog"));
  pick.setWindowTitle(tr("Import Folder"));
  pick.setFileMode(QFileDialog::Directory);
  pick.setOption(QFileDialog::ShowDirsOnly);
  if (pick.exec() != QDialog::Accepted || pick.selectedFiles().isEmpty()) return;
  ImportFrom(pick.selectedFiles().constFirst());
}

void TFormMain::ImportFrom(const QString& source) {
  bool under = false;
  // Without a focused item there is nothing to import under, so the question is skipped and the
  // notes become a new tree.
  if (session_->Trees().Tree().FocusedNode()) {
    const QStringList places = {tr("As a new tree"), tr("Under the selected item")};
    QInputDialog ask(this);
    ask.setObjectName(QStringLiteral("ImportPlace"));
    ask.setWindowTitle(tr("Import"));
    ask.setLabelText(tr("Put the imported notes:"));
    ask.setComboBoxItems(places);
    if (ask.exec() != QDialog::Accepted) return;
    // Compared with the same translated string that was offered, so the choice holds in any
    // language.
    under = ask.textValue() == places[1];
  }
  std::optional<QString> report;
  WithTreeDetached([&] { report = importCommand_->Run(source, under); });
  // An empty report brings up no message box, while a report is shown only after the tree is
  // attached again, so the result is visible behind the box.
  if (report) ShowMessage(*report);
}

void TFormMain::DeleteTree() {
  if (!session_->IsOpen()) return;
  // The last tree may not go, so the refusal comes before the question and nothing is asked in
  // vain.
  if (session_->Trees().Tabs().size() <= 1) {
    ShowMessage(QString::fromUtf8(kDeleteLastTreeMessage));
    return;
  }
  QMessageBox confirm(QMessageBox::Question, BoxTitle(), QString::fromUtf8(kConfirmDeleteTreeMessage),
                      QMessageBox::Yes | QMessageBox::No, this);
  confirm.setObjectName(QStringLiteral("ConfirmBox"));
  // Enter alone means No; the tree is deleted only after an explicit Yes.
  confirm.setDefaultButton(QMessageBox::No);
  if (confirm.exec() != QMessageBox::Yes) return;
  WithTreeDetached([this] { session_->DeleteTree(); });
}

}  // namespace bp
