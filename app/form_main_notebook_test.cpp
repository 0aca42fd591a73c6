// The main window with a notebook: New, Open, Close and Reopen through their
// dialogs, the password box, the held-notebook refusal, trees as tabs, and the
// notebook on disk passing the same check as `bpn check` after each step.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_paths.h"
#include "app/autosave.h"
#include "app/command_set.h"
#include "app/form_build_index.h"
#include "app/form_item_properties.h"
#include "app/form_main.h"
#include "app/form_main_test_fixture.h"
#include "app/modal_answers_test_util.h"
#include "app/note_panel.h"
#include "app/notebook_session.h"
#include "app/pass_dialog.h"
#include "container/single_file_system.h"
#include "engine/database.h"
#include "engine/table_check.h"
#include "notes/notebook_rows.h"
#include "platform/file.h"
#include "testing/held_by_other_process.h"
#include "testing/notebook_files.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using namespace bp::test;

// Types `text` into the password box after noting what it started with.
TStep TypePassword(const QString& text, QStringList* startedWith) {
  return [=](QWidget* w) {
    auto* dialog = qobject_cast<TPassDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    *startedWith << dialog->Edit()->text();
    dialog->Edit()->setText(text);
    if (dialog->ConfirmEdit()) dialog->ConfirmEdit()->setText(text);
    dialog->accept();
  };
}

TStep Cancel() {
  return [](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); };
}

// What `bpn check` reports for the notebook: every table opened read-only
// and checked. Empty when it is sound.
std::vector<std::string> CheckNotebook(const QString& notebook) {
  std::vector<std::string> names;
  std::vector<std::string> problems = CheckNotebookTables(notebook.toStdString(), &names);
  if (names.size() != 2) problems.push_back("tables: " + std::to_string(names.size()));
  return problems;
}

class FormMainNotebookTest : public FormMainFixture {
 protected:
  bool IsClosed() const {
    return window_->windowTitle() == "Branchpad 1.0" && !Tabs()->isVisible() &&
           window_->findChild<QLabel*>("LabelBackground")->isVisible();
  }

  // File > New through its dialog.
  QStringList New(const QString& path) {
    return Answer([&] { Commands().NewDatabase->trigger(); }, {ChooseFile(path)});
  }
  QStringList Open(const QString& path, std::vector<TStep> more = {}) {
    more.insert(more.begin(), ChooseFile(path));
    return Answer([&] { Commands().DatabaseOpen->trigger(); }, std::move(more));
  }
  // The notebook as it is on disk once closed passes the check; it is opened
  // again when it was open (on its first tab).
  void ExpectSound(const QString& path, const char* step) {
    const bool wasOpen = window_->Session().IsOpen();
    if (wasOpen) Commands().DatabaseClose->trigger();
    EXPECT_EQ(CheckNotebook(path), std::vector<std::string>{}) << step;
    if (wasOpen) {
      EXPECT_EQ(Answer([&] { window_->OpenNotebook(path); }), QStringList{}) << step;
      ASSERT_TRUE(window_->Session().IsOpen()) << step;
    }
  }
  // Insert Child / Root / After through the tree's command and the
  // properties dialog.
  void AddItem(QAction* insert, const char* title) {
    EXPECT_EQ(Answer([&] { insert->trigger(); }, {TypeTitle(title)}),
              QStringList{"Form_Item_Properties"});
  }
};

TEST_F(FormMainNotebookTest, NewNotebookOpensWithDefaultTreeAndItsFirstNote) {
  const QString path = Path("first.bpn");
  EXPECT_EQ(New(path), QStringList{"SaveDialog"});
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(window_->windowTitle(), "Branchpad 1.0  Database: \"first.bpn\"");
  EXPECT_EQ(TabTitles(), QStringList{"Default"});
  EXPECT_EQ(Items(), QStringList{"My Notes"});
  EXPECT_TRUE(Tree()->currentIndex().isValid());
  EXPECT_TRUE(Note()->isVisible());
  EXPECT_TRUE(Note()->isReadOnly());
  EXPECT_TRUE(Note()->toPlainText().startsWith("Date: ")) << Note()->toPlainText().toStdString();
  EXPECT_TRUE(Note()->toPlainText().contains(" Time:"));
  EXPECT_TRUE(window_->TabSwitchesArmed());
  for (QAction* enabled : {Commands().DatabaseClose, Commands().AddNewTree, Commands().TreeOptions,
                           Commands().DeleteTree, Commands().SetPassword, Commands().Reopen}) {
    EXPECT_TRUE(enabled->isEnabled()) << enabled->objectName().toStdString();
  }
  EXPECT_EQ(window_->RecentList().Entries(), QStringList{path});
  ExpectSound(path, "new");

  // New on an existing name closes the open notebook and refuses the name.
  QString refusal;
  EXPECT_EQ(Answer([&] { Commands().NewDatabase->trigger(); },
                   {ChooseFile(path), Press(QMessageBox::Ok, &refusal)}),
            (QStringList{"SaveDialog", "MessageBox"}));
  EXPECT_EQ(refusal, "File exists: " + path + " Please select new database name!");
  EXPECT_TRUE(IsClosed());
}

TEST_F(FormMainNotebookTest, TreesAndItemsSurviveSwitchingClosingAndReopening) {
  const QString path = Path("trees.bpn");
  New(path);
  AddItem(Commands().InsertChildItem, "child of My Notes");
  AddItem(Commands().InsertRootItem, "second root");
  ExpectSound(path, "items");

  EXPECT_EQ(Answer([&] { Commands().AddNewTree->trigger(); }, {TypeTitle("Work")}),
            QStringList{"Form_Item_Properties"});
  EXPECT_EQ(TabTitles(), (QStringList{"Default", "Work"}));
  EXPECT_EQ(Tabs()->currentIndex(), 1);
  EXPECT_EQ(Items(), QStringList{"My Notes"});
  AddItem(Commands().InsertAfter, "plans");
  ExpectSound(path, "new tree");
  // Opened again where it was left.
  EXPECT_EQ(Tabs()->currentIndex(), 1);
  ClickTab(0);
  EXPECT_EQ(Items(), (QStringList{"My Notes", " child of My Notes", "second root"}));
  ClickTab(1);
  EXPECT_EQ(Items(), (QStringList{"My Notes", "plans"}));

  // The strip's context menu is the tab menu.
  emit Tabs()->customContextMenuRequested(Tabs()->tabRect(0).center());
  EXPECT_TRUE(Commands().TabMenu->isVisible());
  Commands().TabMenu->close();

  // Cancelling Add New Tree changes nothing.
  Answer([&] { Commands().AddNewTree->trigger(); }, {Cancel()});
  EXPECT_EQ(TabTitles(), (QStringList{"Default", "Work"}));

  // A double-click on the strip is Tree Options.
  Answer([&] { QTest::mouseDClick(Tabs(), Qt::LeftButton, {}, Tabs()->tabRect(1).center()); },
         {TypeTitle("Work 2026")});
  EXPECT_EQ(TabTitles(), (QStringList{"Default", "Work 2026"}));

  ClickTab(0);
  EXPECT_EQ(Items(), (QStringList{"My Notes", " child of My Notes", "second root"}));
  EXPECT_EQ(Tree()->currentIndex().data().toString(), "My Notes");
  ClickTab(1);
  EXPECT_EQ(Items(), (QStringList{"My Notes", "plans"}));

  // Another item's note is shown when it is focused.
  Tree()->setCurrentIndex(Tree()->model()->index(1, 0));
  EXPECT_EQ(Note()->toPlainText(), "");
  Tree()->setCurrentIndex(Tree()->model()->index(0, 0));
  EXPECT_TRUE(Note()->toPlainText().startsWith("Date: "));

  Commands().DatabaseClose->trigger();
  EXPECT_TRUE(IsClosed());
  ExpectSound(path, "close");

  // Reopen from the recent list.
  ASSERT_EQ(Commands().ReopenMenu->actions().size(), 1);
  Answer([&] {
    Commands().ReopenMenu->actions().first()->trigger();
    QApplication::processEvents();
  });
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(TabTitles(), (QStringList{"Default", "Work 2026"}));
  // On the tab left at the close.
  EXPECT_EQ(Tabs()->currentIndex(), 1);
  EXPECT_EQ(Items(), (QStringList{"My Notes", "plans"}));
  ClickTab(0);
  EXPECT_EQ(Items(), (QStringList{"My Notes", " child of My Notes", "second root"}));
  ExpectSound(path, "reopen");
}

TEST_F(FormMainNotebookTest, TypedNotesSurviveFocusChangesTabSwitchesAndMaintenance) {
  const QString path = Path("edits.bpn");
  New(path);
  AddItem(Commands().InsertRootItem, "second");
  Note()->setFocus();
  QTest::keyClicks(Note(), "typed in second");
  // Focusing another item writes the note being left.
  Tree()->setCurrentIndex(Tree()->model()->index(0, 0));
  EXPECT_TRUE(Note()->toPlainText().startsWith("Date: "));
  Tree()->setCurrentIndex(Tree()->model()->index(1, 0));
  EXPECT_EQ(Note()->toPlainText(), "typed in second");

  // A tab switch writes it too: type, add a tree, come back.
  Note()->moveCursor(QTextCursor::End);
  QTest::keyClicks(Note(), ", more");
  Answer([&] { Commands().AddNewTree->trigger(); }, {TypeTitle("Other")});
  ClickTab(0);
  Tree()->setCurrentIndex(Tree()->model()->index(1, 0));
  EXPECT_EQ(Note()->toPlainText(), "typed in second, more");

  // Compact closes and reopens the notebook on the same item; an edit made
  // just before is kept.
  Note()->moveCursor(QTextCursor::End);
  QTest::keyClicks(Note(), "!");
  EXPECT_EQ(Answer([&] { Commands().CompactDatabase->trigger(); }), QStringList{"MessageBox"});
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(TabTitles(), (QStringList{"Default", "Other"}));
  EXPECT_EQ(Tree()->currentIndex().data().toString(), "second");
  EXPECT_EQ(Note()->toPlainText(), "typed in second, more!");

  // Closing the notebook writes the last edit.
  Note()->moveCursor(QTextCursor::End);
  QTest::keyClicks(Note(), "?");
  ExpectSound(path, "edits");
  Tree()->setCurrentIndex(Tree()->model()->index(1, 0));
  EXPECT_EQ(Note()->toPlainText(), "typed in second, more!?");
}

// Every command a menu of the window shows does something once a notebook is
// open and the note has the focus: its action is connected.
TEST_F(FormMainNotebookTest, NoCommandShownInAMenuIsUnconnected) {
  New(Path("menus.bpn"));
  Note()->setFocus();
  QApplication::processEvents();
  QStringList unconnected;
  const QMetaMethod triggered = QMetaMethod::fromSignal(&QAction::triggered);
  const QMetaMethod toggled = QMetaMethod::fromSignal(&QAction::toggled);
  // isSignalConnected is protected; a pointer to it taken through a derived
  // class may be called on any object.
  struct TPeek : QObject {
    using QObject::isSignalConnected;
  };
  const auto connected = &TPeek::isSignalConnected;
  int seen = 0;
  for (const QMenu* menu : window_->findChildren<QMenu*>()) {
    for (QAction* action : menu->actions()) {
      if (action->isSeparator() || !action->isVisible() || action->menu() != nullptr) continue;
      ++seen;
      if (!(action->*connected)(triggered) && !(action->*connected)(toggled))
        unconnected << menu->title().remove('&') + " > " + action->text().remove('&');
    }
  }
  // The menus were found at all (the File, Edit, tree and tab menus at least).
  EXPECT_GT(seen, 40);
  EXPECT_EQ(unconnected, QStringList{});
}

// The first item's note as another program would find it in a copy of the
// file taken now, while the window still holds the notebook.
QString NoteOnDisk(const QString& path, const QString& copy) {
  QFile::remove(copy);
  if (!QFile::copy(path, copy)) return "(no copy)";
  TNotebookSession reader;
  if (!reader.Open(copy)) return "(cannot open)";
  const QString text = QString::fromStdString(reader.CurrentNote().doc.PlainText());
  reader.Close();
  return text;
}

TEST_F(FormMainNotebookTest, AutosaveWritesTheNoteAfterAPauseOrWhenTheFocusLeaves) {
  const QString path = Path("auto.bpn");
  const QString copy = Path("copy.bpn");
  New(path);
  Note()->setFocus();
  QTest::keyClicks(Note(), "paused ");
  EXPECT_FALSE(NoteOnDisk(path, copy).startsWith("paused"));
  QTest::qWait(TAutosave::kIdleMs + 300);
  EXPECT_TRUE(NoteOnDisk(path, copy).startsWith("paused Date: "));

  QTest::keyClicks(Note(), "left ");
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(NoteOnDisk(path, copy).startsWith("paused left Date: "));

  // Switched off: only the usual moments write.
  window_->Autosave().SetEnabled(false);
  QTest::keyClicks(Note(), "kept ");
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  QTest::qWait(TAutosave::kIdleMs + 300);
  EXPECT_TRUE(NoteOnDisk(path, copy).startsWith("paused left Date: "));
  Commands().DatabaseClose->trigger();
  EXPECT_TRUE(NoteOnDisk(path, copy).startsWith("paused left kept Date: "));
}

TEST_F(FormMainNotebookTest, AutosaveWritesTypingThatNeverPausesOnceItsFirstChangeIsOld) {
  const QString path = Path("steady.bpn");
  const QString copy = Path("copy.bpn");
  New(path);
  window_->Autosave().SetIntervals(200, 600);
  Note()->setFocus();
  // A key every 50 ms: the pause never comes.
  QElapsedTimer clock;
  clock.start();
  QString typed;
  while (clock.elapsed() < 1000) {
    const QChar key = QChar(static_cast<char16_t>(u'a' + typed.size() % 26));
    QTest::keyClicks(Note(), QString(key));
    typed += key;
    QTest::qWait(50);
  }
  const QString saved = NoteOnDisk(path, copy);
  const QString head = saved.left(saved.indexOf("Date: "));
  EXPECT_TRUE(typed.startsWith(head));
  EXPECT_GE(head.size(), 4) << "saved: " << saved.toStdString();
}

// The first tree's stored stream, read or replaced by a table object of its own.
std::vector<std::uint8_t> FirstTreeStream(const QString& notebook,
                                          const std::vector<std::uint8_t>* replace = nullptr) {
  TVizaTable t;
  t.SetDatabaseFileName(notebook.toStdString());
  t.SetTableName("TREE");
  t.Open();
  t.First();
  if (replace) {
    t.Edit();
    WriteBlobField(t, "TREE", *replace, 1);
    t.Post();
  }
  return ReadBlobField(t, "TREE");
}

TEST_F(FormMainNotebookTest, DamagedFirstTreeIsReportedAtOpenAndNeverSavedOver) {
  const QString path = Path("damaged.bpn");
  New(path);
  AddItem(Commands().InsertChildItem, "child");
  AddItem(Commands().InsertRootItem, "second root");
  Commands().DatabaseClose->trigger();
  std::vector<std::uint8_t> damaged = FirstTreeStream(path);
  damaged.resize(damaged.size() / 2);
  FirstTreeStream(path, &damaged);

  QString told;
  EXPECT_EQ(Open(path, {Press(QMessageBox::Ok, &told)}), (QStringList{"OpenDialog", "MessageBox"}));
  EXPECT_EQ(told, "Can not load tree.");
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(TabTitles(), QStringList{"Default"});
  // A save and a close write the note but leave the stream for a repair.
  if (Note()->isVisible()) {
    Note()->setFocus();
    QTest::keyClicks(Note(), "kept ");
  }
  EXPECT_TRUE(window_->Session().Save());
  Commands().DatabaseClose->trigger();
  EXPECT_TRUE(IsClosed());
  EXPECT_EQ(FirstTreeStream(path), damaged);
}

// While alive, the process cannot make files longer than `bytes`: a write
// past that fails as on a full disk (its signal ignored).
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(FormMainNotebookTest, FailedSaveAtCloseKeepsTheNotebookOpenWithTheError) {
  const QString path = Path("full.bpn");
  New(path);
  window_->Autosave().SetEnabled(false);
  Note()->setFocus();
  QTest::keyClicks(Note(), "start ");
  // Text that does not compress much, so that it needs new pages.
  QString typed;
  std::uint32_t seed = 7;
  for (int i = 0; i < 100000; ++i) {
    seed = seed * 1103515245 + 12345;
    typed += QChar(u'a' + (seed >> 16) % 26);
  }
  Note()->textCursor().insertText(typed);
  const QString shown = Note()->toPlainText();

  QString error;
  QString again;
  {
    TFileSizeLimit full(static_cast<rlim_t>(QFileInfo(path).size()));
    // Closing the window meets the same refusal as Close.
    EXPECT_EQ(Answer([&] { EXPECT_FALSE(window_->close()); }, {Press(QMessageBox::Ok, &error)}),
              QStringList{"ErrorBox"});
    EXPECT_TRUE(error.endsWith(QString::fromUtf8(kNotClosedMessage))) << error.toStdString();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_TRUE(window_->Session().IsOpen());
    EXPECT_FALSE(IsClosed());
    EXPECT_TRUE(Commands().DatabaseClose->isEnabled());
    EXPECT_EQ(Note()->toPlainText(), shown);

    // Closed again while the disk is still full: the error once more, and the
    // notebook is closed without what could not be written.
    EXPECT_EQ(
        Answer([&] { Commands().DatabaseClose->trigger(); }, {Press(QMessageBox::Ok, &again)}),
        QStringList{"ErrorBox"});
  }
  EXPECT_FALSE(again.contains(QString::fromUtf8(kNotClosedMessage)));
  EXPECT_TRUE(IsClosed());
  EXPECT_FALSE(window_->Session().IsOpen());
  // The half-written change is undone at the next open; the notebook is
  // sound and holds the note as it was last saved.
  TNotebookSession reader;
  QObject::connect(&reader, &TNotebookSession::errorOccurred,
                   [](const QString& e) { ADD_FAILURE() << e.toStdString(); });
  ASSERT_TRUE(reader.Open(path));
  const std::string kept = reader.CurrentNote().doc.PlainText();
  EXPECT_TRUE(kept.starts_with("Date: ")) << kept.substr(0, 40);
  reader.Close();
  EXPECT_EQ(CheckNotebook(path), std::vector<std::string>{});
}

// Whether a program holds the notebook open for writing.
bool Held(const QString& path) {
  return OpenDiskFile(path.toStdString(), fmOpenReadWrite | fmShareDenyWrite) == nullptr;
}

TEST_F(FormMainNotebookTest, TheProgramToldToEndClosesItsNotebookAsExitDoes) {
  const QString path = Path("term.bpn");
  New(path);
  Commands().DatabaseClose->trigger();
  const QString profile = QString::fromStdString(dir_.Path("term-profile"));
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert(kConfigDirVariable, profile);
  program.setProcessEnvironment(environment);
  program.start(QStringLiteral(BP_BRANCHPAD_EXECUTABLE), {path});
  ASSERT_TRUE(program.waitForStarted());
  for (int i = 0; i < 200 && !Held(path); ++i) QTest::qWait(50);
  ASSERT_TRUE(Held(path)) << "the program did not open the notebook";
  program.terminate();  // SIGTERM
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
  // FormClose ran: the settings hold the notebook in the recent list.
  QFile settings(profile + "/options.ini");
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_TRUE(settings.readAll().contains(path.toUtf8()));
  EXPECT_EQ(CheckNotebook(path), std::vector<std::string>{});
}

TEST_F(FormMainNotebookTest, ExportNotebookWritesEveryTreeInTheChosenFormat) {
  New(Path("export.bpn"));
  AddItem(Commands().InsertChildItem, "inner");
  const QString folder = Path("exported");
  QDir().mkpath(folder);
  QAction* exportNotebook = window_->findChild<QAction*>("ExportNotebook");
  ASSERT_NE(exportNotebook, nullptr);
  EXPECT_TRUE(exportNotebook->isEnabled());
  QString summary;
  const TStep markdown = [](QWidget* w) {
    auto* ask = qobject_cast<QInputDialog*>(w);
    ASSERT_NE(ask, nullptr);
    ask->setTextValue("Markdown");
    ask->accept();
  };
  EXPECT_EQ(Answer([&] { exportNotebook->trigger(); },
                   {markdown, ChooseFile(folder), Press(QMessageBox::Ok, &summary)}),
            (QStringList{"ExportFormat", "ExportFolder", "MessageBox"}));
  EXPECT_TRUE(summary.startsWith("1 trees and 2 items exported."));
  EXPECT_TRUE(QFile::exists(folder + "/index.md"));
  EXPECT_TRUE(QFile::exists(folder + "/Default/My Notes.md"));
  EXPECT_TRUE(QFile::exists(folder + "/Default/My Notes/inner.md"));
  Commands().DatabaseClose->trigger();
  EXPECT_FALSE(exportNotebook->isEnabled());
}

TEST_F(FormMainNotebookTest, DeleteTreeAsksFirstAndRefusesTheLastTree) {
  const QString path = Path("delete.bpn");
  New(path);
  QString text;
  EXPECT_EQ(Answer([&] { Commands().DeleteTree->trigger(); }, {Press(QMessageBox::Ok, &text)}),
            QStringList{"MessageBox"});
  EXPECT_EQ(text, "You can not delete last TREE from database.");

  Answer([&] { Commands().AddNewTree->trigger(); }, {TypeTitle("Spare")});
  AddItem(Commands().InsertChildItem, "spare child");
  Answer([&] { Commands().DeleteTree->trigger(); }, {Press(QMessageBox::No, &text)});
  EXPECT_EQ(text, "Do you really want to delete TREE?");
  EXPECT_EQ(TabTitles(), (QStringList{"Default", "Spare"}));

  Answer([&] { Commands().DeleteTree->trigger(); }, {Press(QMessageBox::Yes)});
  EXPECT_EQ(TabTitles(), QStringList{"Default"});
  EXPECT_EQ(Items(), QStringList{"My Notes"});
  ExpectSound(path, "delete");
  // Only the first tree's one note is left.
  TNotebook& notebook = window_->Session().Notebook();
  notebook.TextTable().SetFiltered(false);
  notebook.TextTable().Open();
  EXPECT_EQ(notebook.TextTable().RecordCount(), 1);
}

TEST_F(FormMainNotebookTest, WrongPasswordIsAskedAgainWithThePreviousText) {
  const QString path = Path("locked.bpn");
  MakeProtectedNotebook(path.toStdString(), "secret");
  aaShutdownEngine();

  QStringList startedWith;
  EXPECT_EQ(Open(path, {Cancel()}), (QStringList{"OpenDialog", "PassDialog"}));
  EXPECT_TRUE(IsClosed());

  const QStringList seen =
      Open(path, {TypePassword("secrte", &startedWith), TypePassword("secret", &startedWith)});
  // No message between the attempts.
  EXPECT_EQ(seen, (QStringList{"OpenDialog", "PassDialog", "PassDialog"}));
  EXPECT_EQ(startedWith, (QStringList{"", "secrte"}));
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(TabTitles(), QStringList{"Default"});
  EXPECT_EQ(Items(), QStringList{"My Notes"});
  Commands().DatabaseClose->trigger();
  EXPECT_TRUE(IsClosed());
}

TEST_F(FormMainNotebookTest, PasswordSetFromTheWindowIsAskedAtTheNextOpen) {
  const QString path = Path("protect.bpn");
  New(path);
  QStringList startedWith;
  QString done;
  EXPECT_EQ(Answer([&] { Commands().SetPassword->trigger(); },
                   {TypePassword("pw", &startedWith), Press(QMessageBox::Ok, &done)}),
            (QStringList{"PassDialog", "MessageBox"}));
  EXPECT_EQ(done, "New password was set successfully.");
  ASSERT_TRUE(window_->Session().IsOpen());  // back on the notebook
  Commands().DatabaseClose->trigger();

  EXPECT_EQ(Open(path, {TypePassword("pw", &startedWith)}),
            (QStringList{"OpenDialog", "PassDialog"}));
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(Items(), QStringList{"My Notes"});
}

TEST_F(FormMainNotebookTest, HeldOrMissingNotebooksAreRefusedAndTheWindowStaysClosed) {
  const QString path = Path("held.bpn");
  New(path);
  Commands().DatabaseClose->trigger();
  {
    THeldByOtherProcess other(path.toStdString());
    ASSERT_TRUE(other.held());
    QString text;
    EXPECT_EQ(Open(path, {Press(QMessageBox::Ok, &text)}),
              (QStringList{"OpenDialog", "MessageBox"}));
    EXPECT_EQ(text, "The File is used by other application. \n\r" + path);
    EXPECT_TRUE(IsClosed());
    EXPECT_FALSE(window_->Session().IsOpen());
  }

  // A missing file: the engine's own error in the error box.
  QString error;
  Answer([&] { window_->OpenNotebook(Path("gone.bpn")); }, {Press(QMessageBox::Ok, &error)});
  EXPECT_FALSE(error.isEmpty());
  EXPECT_TRUE(IsClosed());

  // A Reopen entry whose file is gone leaves the list without a word.
  window_->RecentList().Add(Path("gone.bpn"));
  Answer([&] { window_->OpenNotebook(path); });
  ASSERT_TRUE(window_->Session().IsOpen());
  const QList<QAction*> entries = Commands().ReopenMenu->actions();
  ASSERT_EQ(entries.size(), 2);
  ASSERT_EQ(entries[0]->data().toString(), Path("gone.bpn"));
  EXPECT_EQ(Answer([&] {
              entries[0]->trigger();
              QApplication::processEvents();
            }),
            QStringList{});
  EXPECT_EQ(window_->RecentList().Entries(), QStringList{path});
  EXPECT_TRUE(window_->Session().IsOpen());
}

// Notes what the index-building window shows while it is up.
class BuildWindowWatch : public QObject {
 public:
  BuildWindowWatch() { qApp->installEventFilter(this); }
  ~BuildWindowWatch() override { qApp->removeEventFilter(this); }
  QStringList tables, captions;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* form = qobject_cast<TFormBuildIndex*>(watched))
        tables << form->TableLabel()->text();
    }
    if (event->type() == QEvent::Paint) {
      if (auto* gauge = qobject_cast<TTETGauge*>(watched)) {
        if (captions.isEmpty() || captions.last() != gauge->Caption()) captions << gauge->Caption();
      }
    }
    return false;
  }
};

TEST_F(FormMainNotebookTest, IndexRebuildAtOpenShowsItsWindowAndTheNotebookOpens) {
  const QString path = Path("index.bpn");
  New(path);
  Commands().DatabaseClose->trigger();
  {
    // An index file the engine cannot use is rebuilt when the table opens.
    TContainerOptions options;
    auto container = TESingleFileSystem::Open(path.toStdString(), options);
    const std::int32_t h = container->FileOpen("TEXT.idx", 2);
    ASSERT_GE(h, 0);
    const std::uint8_t junk[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(container->FileWrite(h, junk, 8), 8);
    container->FileClose(h);
  }
  BuildWindowWatch watch;
  EXPECT_EQ(Answer([&] { window_->OpenNotebook(path); }), QStringList{});
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(watch.tables, QStringList{"TEXT"});
  ASSERT_FALSE(watch.captions.isEmpty());
  EXPECT_EQ(watch.captions.first(), "TETGauge");
  EXPECT_EQ(watch.captions.last(), "100/100");
  EXPECT_EQ(window_->findChild<TFormBuildIndex*>(), nullptr);
  EXPECT_EQ(Items(), QStringList{"My Notes"});
  ExpectSound(path, "rebuilt");
}

TEST_F(FormMainNotebookTest, CommandLineNotebookOpensAtTheFirstActivation) {
  // The extension is compared in lower case.
  const QString path = Path("Work.BPN");
  New(path);
  Commands().DatabaseClose->trigger();
  window_.reset();
  const QString folder = QString::fromStdString(dir_.Path("profile"));
  window_ = std::make_unique<TFormMain>(TAppPaths::InFolder(folder, folder),
                                        QStringList{"branchpad", path});
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(window_.get(), &activate);
  QApplication::processEvents();
  ASSERT_TRUE(window_->Session().IsOpen());
  EXPECT_EQ(window_->windowTitle(), "Branchpad 1.0  Database: \"Work.BPN\"");
  QCoreApplication::sendEvent(window_.get(), &activate);
  QApplication::processEvents();
  EXPECT_TRUE(window_->Session().IsOpen());
}

}  // namespace
}  // namespace bp
