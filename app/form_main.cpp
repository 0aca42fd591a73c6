#include "app/form_main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontComboBox>
#include <QMenu>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include "app/artwork.h"
#include "app/autosave.h"
#include "app/calculator_dialog.h"
#include "app/click_label.h"
#include "app/command_line.h"
#include "app/command_set.h"
#include "app/dialog_title_fit.h"
#include "app/form_about.h"
#include "app/form_build_index.h"
#include "app/note_editor.h"
#include "app/note_panel.h"
#include "app/notebook_search.h"
#include "app/notebook_session.h"
#include "app/pass_dialog.h"
#include "app/tree_panel.h"
#include "app/window_placement.h"
#include "app/menu_bar_keys.h"
#include "app/item_navigator.h"
#include "app/menu_keys.h"
#include "engine/data_manager.h"
#include "engine/viza_dataset.h"
#include "platform/version.h"

namespace bp {

namespace {

constexpr int kStatusPanelWidths[3] = {120, 50, 50};
constexpr int kLeftPanelMinimum = 60;
constexpr int kRightPanelMinimum = 40;
constexpr int kBackgroundPictureSize = 96;
const QString kProgramSection = QStringLiteral("Program");
const QString kHomePageKey = QStringLiteral("HomePage");
const QString kAutosaveKey = QStringLiteral("Autosave");

QString Title() { return QString::fromLatin1(kProductTitle); }

// Addresses carry a scheme ("https://", "mailto:"); anything else is a file path.
bool IsAddress(const QString& target) {
  const QUrl url(target, QUrl::StrictMode);
  return url.isValid() && url.scheme().size() > 1 && !url.isLocalFile();
}

}  // namespace

TFormMain::TFormMain(const TAppPaths& paths, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent),
      paths_(paths),
      arguments_(arguments),
      trayProbe_(&QSystemTrayIcon::isSystemTrayAvailable),
      urlOpener_(&QDesktopServices::openUrl) {
  FormCreate();
}

TFormMain::~TFormMain() {
  // The navigator watches every event of the program, the editor's among
  // them: it goes before the editor, or it would look at an editor half
  // taken down.
  delete navigator_;
  // The panes use the commands and the session, which as earlier children of
  // the window would otherwise go first.
  delete noteEditor_;
  delete treePanel_;
}

void TFormMain::FormCreate() {
  setObjectName(QStringLiteral("FormMain"));
  firstActivation_ = true;
  setWindowIcon(ApplicationIcon());
  setEnabled(false);

  createActions();
  createMenus();
  createToolBars();
  createStatusBar();
  createPanels();
  createTray();
  createNotebookViews();

  // The data folder is where the file dialogs start; it may not exist yet.
  QDir().mkpath(paths_.dataDir);
  readSettings();
  UpdateReopenMenu();
  FocusEditor();

  // Without a home page the label is only the program's name, and nothing to click.
  if (homePage_.isEmpty()) {
    labelBackground_->setText(Title());
  } else {
    labelBackground_->setText(Title() + QLatin1Char('\n') + homePage_);
    labelBackground_->setToolTip(homePage_);
    labelBackground_->setCursor(Qt::PointingHandCursor);
  }
  commands_->Homepage->setVisible(!homePage_.isEmpty());

  const TCommands& c = *commands_;
  for (QMenu* menu : {c.FileMenu, c.ViewMenu, c.EditMenu, c.SearchMenu, c.ToolsMenu, c.AboutMenu,
                      c.TreeMenu, c.TabMenu, c.TrayMenu}) {
    GiveAccessKeys(menu);
    // Escape inside a menu closes it; note that, for the editor's sake.
    menu->installEventFilter(this);
  }
  rightPanel_->Editor()->installEventFilter(this);

  EnterClosedState();
  bars_.Menu->setEnabled(true);
  setEnabled(true);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (qobject_cast<QMenu*>(watched)) {
      // A menu opened from the focused menu bar returns there instead.
      if (key == Qt::Key_Escape && !menuBarKeys_->Active()) escapeLeftMenu_ = true;
    } else if (watched == rightPanel_->Editor()) {
      const bool swallow = key == Qt::Key_Escape && escapeLeftMenu_;
      escapeLeftMenu_ = false;
      if (swallow) return true;
    }
  } else if (event->type() == QEvent::MouseButtonPress && watched == rightPanel_->Editor()) {
    escapeLeftMenu_ = false;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormMain::createActions() {
  // The tray items trigger these same actions.
  commands_ = new TCommands(this);
  const TCommands& c = *commands_;
  connect(c.NewDatabase, &QAction::triggered, this, &TFormMain::NewNotebook);
  connect(c.DatabaseOpen, &QAction::triggered, this, &TFormMain::OpenNotebookFromDialog);
  // The menu is rebuilt by the reopen; let it finish with the clicked item first.
  connect(c.ReopenMenu, &QMenu::triggered, this, [this](QAction* entry) {
    const QString path = entry->data().toString();
    QMetaObject::invokeMethod(
        this, [this, path] { ReopenNotebook(path); }, Qt::QueuedConnection);
  });
  connect(c.AddNewTree, &QAction::triggered, this, &TFormMain::AddNewTree);
  connect(c.TreeOptions, &QAction::triggered, this, &TFormMain::TreeOptions);
  connect(c.DeleteTree, &QAction::triggered, this, &TFormMain::DeleteTree);
  connect(c.DatabaseClose, &QAction::triggered, this, &TFormMain::CloseNotebook);
  connect(c.Exit, &QAction::triggered, this, &TFormMain::ExitProgram);
  connect(c.Help, &QAction::triggered, this, &TFormMain::ShowHelp);
  connect(c.Homepage, &QAction::triggered, this, &TFormMain::OpenHomePage);
  connect(c.About, &QAction::triggered, this, &TFormMain::ShowAbout);
  connect(c.Calculator, &QAction::triggered, this, &TFormMain::ShowCalculator);
  connect(c.TrayShow, &QAction::triggered, this, &TFormMain::ShowFromTray);
  connect(c.Save, &QAction::triggered, this, &TFormMain::SaveNotebook);
  connect(c.NextTree, &QAction::triggered, this, [this] { StepTab(1); });
  connect(c.PreviousTree, &QAction::triggered, this, [this] { StepTab(-1); });
}

void TFormMain::createMenus() {
  connect(commands_->ViewMenu, &QMenu::aboutToShow, this, &TFormMain::CheckViewMenuItems);
}

void TFormMain::createToolBars() {
  bars_ = CreateToolBars(this, *commands_);
  menuBarKeys_ = new TMenuBarKeys(this, bars_.Menu);
  new TDialogTitleFit(this);
  // Each View item switches its own bar; the click has already set the check mark.
  for (size_t i = 0; i < bars_.Bars.size(); ++i) {
    connect(commands_->ViewToolBar[i], &QAction::triggered, bars_.Bars[i], &QWidget::setVisible);
  }
}

void TFormMain::createStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  for (int i = 0; i < 3; ++i) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    // At least the classic widths; wider when the text needs it.
    panel->setMinimumWidth(kStatusPanelWidths[i]);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setContentsMargins(3, 0, 3, 0);
    // Normal (not permanent) widgets: a hint shown by the status bar replaces all
    // three panels with one simple panel and gives them back when it goes.
    bar->addWidget(panel);
    statusPanels_[i] = panel;
  }
  // Panel 1: the notebook's item count; panel 2: its save state.
  // The save state follows the autosave, which keeps no signal for it: a
  // look twice a second costs nothing and never lags far behind.
  statusTimer_ = new QTimer(this);
  statusTimer_->setInterval(500);
  connect(statusTimer_, &QTimer::timeout, this, &TFormMain::UpdateStatus);
}

void TFormMain::createPanels() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("ClientArea"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pageCaption_ = new QTabBar(central);
  pageCaption_->setObjectName(QStringLiteral("PageCaption"));
  pageCaption_->setDocumentMode(true);
  pageCaption_->setExpanding(false);

  leftPanel_ = new QWidget(central);
  leftPanel_->setObjectName(QStringLiteral("PanelLeft"));
  leftPanel_->setMinimumWidth(kLeftPanelMinimum);
  auto* leftLayout = new QVBoxLayout(leftPanel_);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  // The tree panel joins this layout once the session exists
  // (createNotebookViews).

  rightPanel_ = new TNotePanel(central);
  rightPanel_->setMinimumWidth(kRightPanelMinimum);
  connect(commands_->Calendar, &QAction::triggered, rightPanel_, &TNotePanel::ToggleCalendar);
  connect(commands_->ClipboardViewer, &QAction::triggered, rightPanel_,
          &TNotePanel::ToggleClipboardViewer);

  splitter_ = new QSplitter(Qt::Horizontal, central);
  splitter_->setObjectName(QStringLiteral("Splitter1"));
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(leftPanel_);
  splitter_->addWidget(rightPanel_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    // A hidden panel reports width 0; keep the last width it really had.
    const int width = splitter_->sizes().value(0);
    if (!leftPanel_->isHidden() && width > 0) leftPanelWidth_ = width;
  });

  // The closed state's client area: the product picture over the label with the
  // program name and home page.
  background_ = new QWidget(central);
  background_->setObjectName(QStringLiteral("PanelBackground"));
  background_->setAutoFillBackground(true);
  QPalette quiet = background_->palette();
  quiet.setColor(QPalette::Window, quiet.color(QPalette::Active, QPalette::Base));
  quiet.setColor(QPalette::WindowText, quiet.color(QPalette::Active, QPalette::Dark));
  background_->setPalette(quiet);
  auto* picture = new QLabel(background_);
  picture->setPixmap(ProductPicture(kBackgroundPictureSize));
  picture->setAlignment(Qt::AlignCenter);
  labelBackground_ = new TClickLabel(background_);
  labelBackground_->setObjectName(QStringLiteral("LabelBackground"));
  labelBackground_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QFont big = labelBackground_->font();
  big.setPointSizeF(big.pointSizeF() * 1.4);
  labelBackground_->setFont(big);
  connect(labelBackground_, &TClickLabel::clicked, this, [this] { GotoURL(homePage_); });
  auto* backgroundLayout = new QVBoxLayout(background_);
  backgroundLayout->addStretch(2);
  backgroundLayout->addWidget(picture);
  backgroundLayout->addWidget(labelBackground_);
  backgroundLayout->addStretch(3);

  layout->addWidget(pageCaption_);
  layout->addWidget(splitter_, 1);
  layout->addWidget(background_, 1);
  setCentralWidget(central);

  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == tree_) SetEditingCommandsEnabled(true);
    if (now == rightPanel_->Editor()) SetEditingCommandsEnabled(false);
  });
  // A session that ends quits the program without closing the window first.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    if (!settingsWritten_) FormClose();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    // Coming back to the program, typing goes on where it left off.
    if (s == Qt::ApplicationActive) FocusEditor();
  });
}

void TFormMain::createTray() {
  tray_ = new QSystemTrayIcon(ApplicationIcon(), this);
  tray_->setObjectName(QStringLiteral("ElTray"));
  tray_->setToolTip(Title());
  tray_->setContextMenu(commands_->TrayMenu);
  // A left click brings the window back; the right button opens the menu.
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger) ShowFromTray();
  });
}

void TFormMain::readSettings() {
  // A missing or unreadable file leaves the contents empty: every value below
  // then takes its default.
  ini_.Load(paths_.SettingsFile());
  recent_.Load(ini_);
  homePage_ = ini_.ReadString(kProgramSection, kHomePageKey).trimmed();
  autosave_->SetEnabled(ini_.ReadBool(kProgramSection, kAutosaveKey, true));
  const TWindowPlacement placement = TWindowPlacement::Read(ini_);
  placement.ApplyTo(this);
  leftPanelWidth_ = placement.leftPanelWidth > 0 ? placement.leftPanelWidth
                                                 : TWindowPlacement::DefaultLeftPanelWidth(width());
  splitter_->setSizes({leftPanelWidth_, std::max(kRightPanelMinimum, width() - leftPanelWidth_)});
  RestoreToolBarLayout(this, bars_, ini_);
  if (!placement.activeControl.isEmpty()) {
    if (QWidget* focus = findChild<QWidget*>(placement.activeControl)) focus->setFocus();
  }
}

void TFormMain::writeSettings() {
  recent_.Save(ini_);
  ini_.WriteString(kProgramSection, kHomePageKey, homePage_);
  ini_.WriteBool(kProgramSection, kAutosaveKey, autosave_->Enabled());
  TWindowPlacement placement = TWindowPlacement::Of(this);
  placement.leftPanelWidth = leftPanelWidth_;
  placement.Write(ini_);
  SaveToolBarLayout(bars_, ini_);
  QDir().mkpath(paths_.configDir);
  if (!ini_.Save(paths_.SettingsFile())) {
    qWarning("Branchpad: could not write %s", qPrintable(paths_.SettingsFile()));
  }
}

bool TFormMain::EnterClosedState() {
  tabSwitchesArmed_ = false;
  // Saves the current note and tree; the session's closed signal comes back
  // to ShowClosed.
  if (!CloseSession()) {
    tabSwitchesArmed_ = true;
    return false;
  }
  ShowClosed();
  return true;
}

void TFormMain::ShowClosed() {
  tabSwitchesArmed_ = false;
  // A maintenance command has the notebook closed only for a moment; the
  // window goes on showing it (EndMaintenance decides if it stays closed).
  if (maintenanceRunning_) return;
  background_->show();
  SetNotebookCommandsEnabled(false);
  commands_->SetPassword->setEnabled(false);
  rightPanel_->hide();
  leftPanel_->hide();
  splitter_->hide();
  search_->HidePane();
  notebookOpen_ = false;
  while (pageCaption_->count() > 0) pageCaption_->removeTab(0);
  rightPanel_->Editor()->clear();
  statusPanels_[0]->clear();
  statusTimer_->stop();
  UpdateStatus();
  setWindowTitle(Title());
  tray_->setToolTip(windowTitle());
}

void TFormMain::SetNotebookCommandsEnabled(bool open) {
  for (QToolBar* bar : bars_.Bars) bar->setEnabled(open);
  bars_.ViewButton->setEnabled(open);
  bars_.EditButton->setEnabled(open);
  bars_.SearchButton->setEnabled(open);
  bars_.ToolsButton->setEnabled(open);
  pageCaption_->setVisible(open);
  const TCommands& c = *commands_;
  // Save has nothing to write without a notebook.
  for (QAction* action :
       {c.DatabaseClose, c.AddNewTree, c.TreeOptions, c.DeleteTree, c.Print, c.PrintPreview,
        c.QuickPrint, c.DatabaseTools, c.Save, c.ExportNotebook, c.Import, c.ImportFile,
        c.ImportFolder, c.FindInNotebook}) {
    action->setEnabled(open);
  }
  c.NewDatabase->setEnabled(true);
  c.DatabaseOpen->setEnabled(true);
  c.Reopen->setEnabled(!recent_.IsEmpty());
  const QPalette::ColorRole face = open ? QPalette::Base : QPalette::Button;
  for (QWidget* box :
       {static_cast<QWidget*>(bars_.FontBox), static_cast<QWidget*>(bars_.SizeBox)}) {
    QPalette colours = box->palette();
    colours.setColor(QPalette::Base, QApplication::palette().color(face));
    box->setPalette(colours);
  }
}

void TFormMain::SetEditingCommandsEnabled(bool treeHasFocus) {
  const bool editorHasFocus = !treeHasFocus;
  for (QToolBar* bar : {bars_.TextOptions(), bars_.FontOptions(), bars_.ParagraphOptions(),
                        bars_.TableOptions(), bars_.Edit()}) {
    bar->setEnabled(editorHasFocus);
  }
  bars_.EditButton->setEnabled(editorHasFocus && notebookOpen_);
  bars_.TreeTools()->setEnabled(tree_->currentIndex().isValid());
}

void TFormMain::FocusEditor() {
  QTextEdit* editor = rightPanel_->Editor();
  if (editor && editor->isVisible() && editor->isEnabled() &&
      editor->focusPolicy() != Qt::NoFocus) {
    editor->setFocus();
  }
}

void TFormMain::GotoURL(const QString& target) {
  if (target.trimmed().isEmpty()) return;
  QUrl url(target, QUrl::StrictMode);
  if (!IsAddress(target)) {
    // The desktop's opener reports a missing file in a window of its own; a
    // missing help file should simply do nothing.
    const QString path = url.isLocalFile() ? url.toLocalFile() : target;
    if (!QFileInfo::exists(path)) return;
    url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  }
  // Without this the click would seem to do nothing at all.
  if (!urlOpener_(url)) {
    QMessageBox::information(
        this, QString::fromLatin1(kProductName),
        tr("This desktop has no program that opens\n%1").arg(url.toDisplayString()));
  }
}

void TFormMain::CloseNotebook() { EnterClosedState(); }

bool TFormMain::SaveNotebook() {
  if (!session_->IsOpen() || maintenanceRunning_) return false;
  const bool ok = session_->Save();
  if (ok) autosave_->Forget();
  UpdateStatus();
  return ok;
}

void TFormMain::StepTab(int step) {
  const int count = pageCaption_->count();
  if (!session_->IsOpen() || maintenanceRunning_ || count < 2) return;
  // TabChanged does the switch, as for a click.
  pageCaption_->setCurrentIndex((pageCaption_->currentIndex() + step + count) % count);
}

void TFormMain::UpdateStatus() {
  if (!notebookOpen_ || maintenanceRunning_ || !session_->IsOpen()) {
    statusPanels_[1]->clear();
    statusPanels_[2]->clear();
    return;
  }
  std::int32_t items = 0;
  if (TVizaDataManager* texts = session_->Notebook().TextTable().DataManager())
    items = texts->RecordCount();
  statusPanels_[1]->setText(items == 1 ? tr("1 item") : tr("%1 items").arg(items));
  const bool unsaved =
      autosave_->Pending() || noteEditor_->IsModified() || session_->Note().HasStaged();
  statusPanels_[2]->setText(unsaved ? tr("Unsaved changes") : tr("Saved"));
}

namespace {
const QString kPlaceSection = QStringLiteral("FocusedItem");
// A path as a settings key: the characters the file's syntax uses are escaped.
QString PlaceKey(const QString& path) {
  return QString::fromLatin1(QUrl::toPercentEncoding(path, "/ ._-~+,()"));
}
}  // namespace

void TFormMain::RememberPlace() {
  if (!session_->IsOpen()) return;
  ini_.WriteString(kPlaceSection, PlaceKey(session_->Path()),
                   session_->CurrentPlace().ToText());
}

void TFormMain::ReturnToPlace() {
  if (!session_->IsOpen()) return;
  const TNotebookPlace place =
      TNotebookPlace::FromText(ini_.ReadString(kPlaceSection, PlaceKey(session_->Path())));
  if (place.tab < 0) return;
  WithTreeDetached([&] { session_->GoTo(place); });
}

void TFormMain::ExitProgram() {
  // Also ends the program when the window sits hidden in the tray.
  if (close()) QCoreApplication::quit();
}

void TFormMain::ShowHelp() {
  GotoURL(paths_.HelpFile());
  FocusEditor();
}

void TFormMain::OpenHomePage() {
  GotoURL(homePage_);
  FocusEditor();
}

void TFormMain::ShowAbout() {
  TFormAbout about(
      homePage_, [this](const QString& url) { GotoURL(url); }, this);
  about.exec();
  FocusEditor();
}

void TFormMain::ShowCalculator() {
  TCalculatorDialog dialog(this);
  dialog.exec();
}

void TFormMain::CheckViewMenuItems() {
  // A bar can also be closed from its own context menu; the menu shows what is.
  for (size_t i = 0; i < bars_.Bars.size(); ++i) {
    commands_->ViewToolBar[i]->setChecked(!bars_.Bars[i]->isHidden());
  }
}

void TFormMain::ShowProgress(double percentDone) {
  statusPanels_[0]->setText(QString::number(qRound(percentDone)) + QStringLiteral(" %"));
  // Long operations run on this thread; paint now or the text never shows.
  statusBar()->repaint();
}

void TFormMain::MinimizeToTray() {
  if (!trayProbe_ || !trayProbe_()) return;  // no tray: an ordinary minimised window
  tray_->show();
  // Hiding from inside the state change confuses some window managers; do it
  // once the change is through.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (isMinimized()) hide();
      },
      Qt::QueuedConnection);
}

void TFormMain::ShowFromTray() {
  tray_->hide();
  showNormal();
  raise();
  activateWindow();
}

void TFormMain::UpdateReopenMenu() {
  QMenu* menu = commands_->ReopenMenu;
  menu->clear();
  int number = 1;
  for (const QString& path : recent_.Entries()) {
    QString caption = QDir::toNativeSeparators(path);
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (number < 10) caption = QStringLiteral("&%1 %2").arg(number).arg(caption);
    menu->addAction(caption)->setData(path);
    ++number;
  }
  commands_->Reopen->setEnabled(!recent_.IsEmpty());
}

void TFormMain::FormActivate() {
  if (!firstActivation_) return;
  firstActivation_ = false;
  commandLineNotebook_ = NotebookArgument(arguments_);
  if (commandLineNotebook_.isEmpty()) return;
  // Opened once the activation is through: the password box must not pop up
  // from inside the window system's activation.
  QMetaObject::invokeMethod(
      this, [this] { OpenNotebook(commandLineNotebook_); }, Qt::QueuedConnection);
}

bool TFormMain::FormClose() {
  if (!EnterClosedState()) return false;
  tray_->hide();
  writeSettings();
  settingsWritten_ = true;
  return true;
}

bool TFormMain::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  // A desktop that keeps new windows from taking the focus (or has no window
  // manager at all) may never activate this one; the notebook named on the
  // command line is opened once the window is up anyway.
  if (event->type() == QEvent::Show && firstActivation_) {
    QMetaObject::invokeMethod(this, &TFormMain::FormActivate, Qt::QueuedConnection);
  }
  return QMainWindow::event(event);
}

void TFormMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) MinimizeToTray();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // A notebook that could not be saved keeps the window, as Close does.
  if (FormClose()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace bp
