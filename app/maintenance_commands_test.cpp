/*
 * Runs the notebook maintenance commands against real notebook files in a temporary folder and
 * checks what the user is left with. The fixture builds a small notebook, remembers its content as
 * text and focuses a nested item. Tests then run compact, repair, password, backup or export, read
 * the results from signal spies and a scripted progress object, and compare content and focus with
 * the starting state. Commands and tests share one session, so an item focused by a helper or a
 * password set by one step is what the next step starts from. Two further groups, which need no
 * notebook, cover the choice of backup folder and the status bar progress display.
 */
#include "app/maintenance_commands.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>

#include "app/command_set.h"
#include "app/status_progress.h"
#include "engine/database.h"
#include "notes/body_loader.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Records what the commands report; cancels at the step the test names.
class ScriptedProgress : public TMaintenanceProgress {
 public:
  void Begin() override { ++begun; }
  // Returning true asks the running command to stop. With `cancel_at_step` at 0 the answer stays
  // false; with 1 the first call already returns true, and because of `>=` later calls would too.
  bool Step(double percent) override {
    steps.push_back(percent);
    return cancel_at_step > 0 && static_cast<int>(steps.size()) >= cancel_at_step;
  }
  void End(bool clear) override { ended.push_back(clear); }

  int begun = 0;
  std::vector<double> steps;
  std::vector<bool> ended;
  int cancel_at_step = 0;
};

// Holds a notebook of two trees, the commands working on it, and records of what they asked and
// reported. Tests queue replies in `answers` before a command that asks for a password.
class MaintenanceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<TNotebookSession>();
    commands = std::make_unique<TMaintenanceCommands>(*session, progress,
                                                      QString::fromStdString(dir.Path("backup")));
    // Stands in for the password box. Replies are taken from the front of the queue, and an empty
    // queue counts as a cancelled box, so an unexpected question neither blocks the test nor
    // supplies a password.
    commands->SetPasswordAsker([this](const QString& title, const QString& label,
                                      const QString& previous) -> std::optional<QString> {
      asked.push_back({title, label, previous});
      if (answers.empty()) return std::nullopt;
      std::optional<QString> answer = answers.front();
      answers.pop_front();
      return answer;
    });
    // The spies must be connected before a command runs, since they record only what is emitted
    // afterwards. In the tests, `value(0).value(0)` is the first argument of the first recorded
    // signal.
    messages = std::make_unique<QSignalSpy>(commands.get(), &TMaintenanceCommands::message);
    errors = std::make_unique<QSignalSpy>(commands.get(), &TMaintenanceCommands::errorOccurred);

    // Two trees; the second holds a nested item, so the place to come back to
    // is neither the first tab nor a top-level item.
    ASSERT_TRUE(session->New(path));
    AddItem(TInsertMode::kRoot, "Plans", "plan text");
    AddItem(TInsertMode::kChild, "Step one", "first step");
    ASSERT_TRUE(session->AddTree("Work", 5));
    AddItem(TInsertMode::kRoot, "Meetings", "every monday");
    AddItem(TInsertMode::kChild, "Minutes", std::string(5000, 'm'));  // spans several pages
    // Inserted after Minutes, which is current at this point, so Agenda becomes the second child
    // of Meetings.
    AddItem(TInsertMode::kAfter, "Agenda", "points");
    // Taking the snapshot walks through the tabs, so the tab and item the tests start from are set
    // only after it.
    before = Snapshot();
    session->SwitchTab(1);
    FocusAgenda();
  }
  // The commands refer to the session, so they go first; the engine is shut down only once the
  // session has been destroyed.
  void TearDown() override {
    commands.reset();
    session.reset();
    aaShutdownEngine();
  }

  // Relies on the inserted item becoming the current one, because the note is written to the
  // current body. A failed ASSERT here leaves only this helper, and the calling test continues.
  void AddItem(TInsertMode mode, const std::string& title, const std::string& note) {
    ASSERT_TRUE(session->InsertItem(mode, [title](TNodeData& d) {
      d.Title = title;
      return true;
    }));
    ASSERT_TRUE(session->Trees().Notes().WriteCurrentBody(BytesOf(note)));
  }

  // What an editor would hold and not yet have handed over.
  void Typed(const std::string& note) {
    // The source is called later, after this function has returned, so it keeps its own copy of
    // the text and builds a fresh document on each call.
    session->Note().SetEditSource(
        [note] { return std::optional<TDocument>(LoadNoteBody(BytesOf(note)).doc); });
  }

  // Needs the Work tab to be active. Top-level index 0 is the item a new tree starts with, so
  // Meetings is 1, and under it Minutes is 0 and Agenda 1.
  void FocusAgenda() { session->FocusItem(session->Trees().Tree().Root()->Child(1)->Child(1)); }

  // Every item of every tree with its stored note, item by item.
  std::vector<std::string> Snapshot() {
    // Entries read like "Work/Meetings/Agenda: points", so a moved, renamed, lost or altered item
    // makes the comparison fail. The walk leaves the last tab active, and callers that care about
    // the place must restore it.
    std::vector<std::string> items;
    TNotebookTrees& trees = session->Trees();
    for (int tab = 0; tab < static_cast<int>(trees.Tabs().size()); ++tab) {
      EXPECT_TRUE(session->SwitchTab(tab));
      for (const TTreeNode* n = trees.Tree().GetFirst(); n; n = trees.Tree().GetNext(n)) {
        // Read by the item's note ID instead of through the current note, so the stored row is
        // compared and the focus does not matter.
        const Bytes body = trees.Notes().ReadNote(n->Data.TextID);
        std::string where = n->Data.Title;
        // Climbs from the item towards the root, putting each parent's title in front; the root
        // itself is left out.
        for (const TTreeNode* p = n->Parent(); p && p != trees.Tree().Root(); p = p->Parent())
          where = p->Data.Title + "/" + where;
        items.push_back(trees.Tabs()[tab].Title + "/" + where + ": " +
                        std::string(body.begin(), body.end()));
      }
    }
    return items;
  }

  // The window is back on Work / Meetings / Agenda with its note.
  void ExpectBackInPlace(const std::string& note = "points") {
    // The ASSERTs guard the pointer use below them, but end only this helper when they fail.
    ASSERT_TRUE(session->IsOpen());
    EXPECT_EQ(session->Trees().ActiveTab(), 1);
    const TTreeNode* focused = session->Trees().Tree().FocusedNode();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->Data.Title, "Agenda");
    EXPECT_EQ(session->CurrentNote().doc.PlainText(), note);
  }

  struct Asked {
    QString title, label, previous;
  };

  // Declared first because the initializer of `path` uses it, and members are initialized in order
  // of declaration. It is also destroyed last, after the objects that use files inside it.
  TempDir dir;
  QString path = QString::fromStdString(dir.Path("notes.bpn"));
  ScriptedProgress progress;
  std::unique_ptr<TNotebookSession> session;
  std::unique_ptr<TMaintenanceCommands> commands;
  std::unique_ptr<QSignalSpy> messages, errors;
  std::deque<std::optional<QString>> answers;
  std::vector<Asked> asked;
  std::vector<std::string> before;
};

// Asks a separate database object about the file by name, giving no password, so the answer does
// not come from the session under test.
bool FileEncrypted(const QString& path) {
  TVizaDatabase probe;
  probe.SetDatabaseName("PROBE");
  probe.SetDatabaseFileName(path.toStdString());
  return probe.Encrypted();
}

TEST_F(MaintenanceCommandsTest, EveryCommandKeepsEveryNoteAndReopensOnTheSameItem) {
  // Compact and repair say what they did.
  static constexpr const char* kCompacted = "The notebook was compacted.\nSize before: ";
  static constexpr const char* kRepaired = "The notebook was checked and repaired.";
  // One command with its expected outcome. The cases run in order on the same notebook, each
  // starting from the password state the previous one left.
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::optional<QString> new_password;  // answer of the password box
    const char* message;                  // how the information box starts
    bool encrypted_after;
  };
  const Case cases[] = {
      {"compact", [&] { return commands->CompactDatabase(); }, {}, kCompacted, false},
      {"repair", [&] { return commands->RepairDatabase(); }, {}, kRepaired, false},
      {"set password", [&] { return commands->SetPassword(); }, QString("s3cret"),
       kPasswordSetMessage, true},
      {"compact protected", [&] { return commands->CompactDatabase(); }, {}, kCompacted, true},
      {"change password", [&] { return commands->SetPassword(); }, QString("other"),
       kPasswordSetMessage, true},
      {"delete password",
       [&] { return commands->DeletePassword(); },
       {},
       kPasswordRemovedMessage,
       false},
      // Nothing to remove: said plainly, and nothing changes.
      {"delete again", [&] { return commands->DeletePassword(); }, {}, kNoPasswordMessage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    messages->clear();
    // Queued only for the cases that set a password; in the others a question would find the queue
    // empty and be answered as cancelled.
    if (c.new_password) answers.push_back(c.new_password);
    ASSERT_TRUE(c.run());
    EXPECT_EQ(errors->count(), 0) << errors->value(0).value(0).toString().toStdString();
    ASSERT_EQ(messages->count(), c.message ? 1 : 0);
    if (c.message) {
      EXPECT_TRUE(messages->value(0).value(0).toString().startsWith(c.message))
          << messages->value(0).value(0).toString().toStdString();
    }
    ExpectBackInPlace();
    EXPECT_EQ(FileEncrypted(path), c.encrypted_after);
    EXPECT_EQ(Snapshot(), before);
    // The snapshot moved away from Agenda, so the starting place is restored; otherwise the next
    // case could not show that its command comes back there.
    session->SwitchTab(1);
    FocusAgenda();
  }
  // The password box started with the password in force each time.
  ASSERT_EQ(asked.size(), 2u);
  // Named by the notebook's file, which the user knows.
  EXPECT_EQ(asked[0].title, "Set new password for database \"notes.bpn\" authentification");
  EXPECT_EQ(asked[0].label, "Enter new password: ");
  EXPECT_EQ(asked[0].previous, "");
  // The password from the third case is still the one in force after the compact that ran between
  // the two questions.
  EXPECT_EQ(asked[1].previous, "s3cret");
  // Compact and repair report progress, and clear it when done.
  EXPECT_FALSE(progress.steps.empty());
  // The first entry belongs to compact, the first command in the table.
  EXPECT_EQ(progress.ended.front(), true);
}

// The window's rebuilds on a notebook opened through a symbolic link: the
// link stays, the notebook it names is rebuilt and stays 0600.
TEST_F(MaintenanceCommandsTest, RebuildsKeepTheLinkAndTheMode) {
  // Closed first so that the file can be moved aside. The old path then becomes a link to the
  // moved file, and the session is opened again through that same path.
  session->Close();
  const std::string link = path.toStdString();
  const std::string real = dir.Path("real.bpn");
  ASSERT_TRUE(RenameDiskFile(link, real));
  ASSERT_TRUE(SetDiskFileMode(real, 0600));
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(session->Open(path));
  struct Case {
    const char* name;
    std::function<bool()> run;
    std::optional<QString> new_password;
  };
  const Case cases[] = {
      {"compact", [&] { return commands->CompactDatabase(); }, {}},
      {"repair", [&] { return commands->RepairDatabase(); }, {}},
      {"set password", [&] { return commands->SetPassword(); }, QString("s3cret")},
      {"delete password", [&] { return commands->DeletePassword(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.new_password) answers.push_back(c.new_password);
    ASSERT_TRUE(c.run());
    EXPECT_EQ(errors->count(), 0);
    // `is_symlink` looks at the link itself, so a rebuild that put an ordinary file in its place
    // would fail here even with all notes intact.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(DiskFileMode(real), 0600);
    // Nothing by this name may remain beside the real notebook after a command.
    EXPECT_FALSE(FileExists(real + "_new"));
    EXPECT_EQ(Snapshot(), before);
  }
  // The table ends by deleting the password it set, so the file is plain again.
  EXPECT_FALSE(FileEncrypted(QString::fromStdString(real)));
}

TEST_F(MaintenanceCommandsTest, RepairShowsWhatItMovedAndTheNoteComesBackUnderRecoveredItems) {
  // A note row that no tree names, as a damaged tree stream leaves behind.
  const std::int32_t id =
      session->Trees().Notes().InsertNote(BytesOf("Stray thought\nstill here"));
  ASSERT_TRUE(commands->RepairDatabase());
  EXPECT_EQ(errors->count(), 0);
  ASSERT_EQ(messages->count(), 1);
  // The title quoted in the report is the first line of the note, without the text after the line
  // break.
  EXPECT_NE(messages->value(0).value(0).toString().indexOf(
                "1 note(s) moved to \"Recovered items\": \"Stray thought\" (ID " +
                QString::number(id) + ")"),
            -1)
      << messages->value(0).value(0).toString().toStdString();
  // The report speaks of tables, not of the files the engine keeps them in.
  const QString report = messages->value(0).value(0).toString();
  // The first alternative catches file names such as "notes.dat"; the second catches table and
  // column pairs such as "TNotes.Body - ".
  EXPECT_FALSE(report.contains(QRegularExpression(R"(\.(dat|idx|bif|bdf)\b|\bT[A-Z]\w+\.\w+ - )")))
      << report.toStdString();
  const auto& tabs = session->Trees().Tabs();
  // The two trees of the fixture keep their places and the recovered one is appended as the third.
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[2].Title, "Recovered items");
  ASSERT_TRUE(session->SwitchTab(2));
  const TTreeNode* node = session->Trees().Tree().GetFirst();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Data.Title, "Stray thought");
  // The new item points to the ID the note was inserted with, which is also the one the report
  // names.
  EXPECT_EQ(node->Data.TextID, id);
}

// No reply is queued, so the asker returns nothing. The command has to return before progress
// begins and without any message or error.
TEST_F(MaintenanceCommandsTest, NothingHappensWhenThePasswordBoxIsCancelled) {
  EXPECT_FALSE(commands->SetPassword());  // the box is cancelled
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(progress.begun, 0);
  ExpectBackInPlace();  // never closed
  EXPECT_EQ(messages->count() + errors->count(), 0);
}

TEST_F(MaintenanceCommandsTest, CancelledCompactReportsTheLogAndReopens) {
  // The editor's text not yet in its row is written first.
  Typed("typed just now");
  // The very first progress step asks to stop, so the compact cannot run to its end.
  progress.cancel_at_step = 1;
  EXPECT_FALSE(commands->CompactDatabase());
  ASSERT_EQ(errors->count(), 1);
  EXPECT_TRUE(errors->value(0).value(0).toString().startsWith("Error: "));
  // "Error: " is 7 characters long, so a greater size means that some log text follows the prefix.
  EXPECT_GT(errors->value(0).value(0).toString().size(), 7);
  ASSERT_TRUE(session->IsOpen());
  EXPECT_EQ(session->Trees().Tree().FocusedNode()->Data.Title, "Agenda");
  EXPECT_EQ(session->CurrentNote().doc.PlainText(), "typed just now");
}

TEST_F(MaintenanceCommandsTest, BackupsOfOneMinuteReplaceEachOther) {
  FakeClock clock;
  // 3 February 2026, 09:05:10 local time.
  clock.SetNow(*SystemTimeToFileTime(SystemTime{2026, 2, 3, 9, 5, 10, 0, 0}));
  ScopedClock scoped(clock);
  // The folder name holds the abbreviated month, which depends on the locale, so it is formatted
  // here instead of written out. `tm_mon` counts from 0, making 1 February; in the C locale the
  // folder is "2026_Feb".
  std::tm february{};
  february.tm_mon = 1;
  char month[32];
  std::strftime(month, sizeof month, "%b", &february);
  const QString expected =
      QString::fromStdString(dir.Path("backup/2026_") + month + "/03_09-05_notes.bpn");

  EXPECT_EQ(commands->MakeBackup(), expected);
  ASSERT_EQ(messages->count(), 1);
  EXPECT_EQ(messages->value(0).value(0).toString(), "Backup file: " + expected);
  ExpectBackInPlace();

  ASSERT_TRUE(session->Trees().Notes().WriteCurrentBody(BytesOf("changed in the same minute")));
  // 09:05:10 plus 40 seconds is 09:05:50, still the same minute, so the file name comes out the
  // same and the earlier backup is replaced.
  clock.AdvanceMs(40'000);
  EXPECT_EQ(commands->MakeBackup(), expected);
  EXPECT_EQ(QDir(QFileInfo(expected).path()).entryList(QDir::Files).size(), 1);

  // The backup holds the second state.
  TNotebookSession copy;
  // A second session opens the backup while the first keeps the original open, so the text checked
  // below comes from the backup file.
  ASSERT_TRUE(copy.Open(expected));
  copy.SwitchTab(1);
  copy.FocusItem(copy.Trees().Tree().Root()->Child(1)->Child(1));
  EXPECT_EQ(copy.CurrentNote().doc.PlainText(), "changed in the same minute");
  copy.Close();

  // A folder that cannot be made: reported with the target, notebook reopened.
  commands->SetBackupRoot(path + "/inside-a-file");
  // The backup root now lies below the notebook file itself, where no folder can be created. An
  // empty result marks the failure.
  EXPECT_TRUE(commands->MakeBackup().isEmpty());
  ASSERT_EQ(errors->count(), 1);
  EXPECT_TRUE(errors->value(0).value(0).toString().startsWith("Can not create Backup:" + path));
  ExpectBackInPlace("changed in the same minute");
}

TEST_F(MaintenanceCommandsTest, TheDatabaseToolsActionsRunTheCommands) {
  QWidget window;
  TCommands actions(&window);
  // A second commands object on the same session, this time given the actions, so that triggering
  // them is what runs the commands.
  TMaintenanceCommands wired(*session, progress, QString::fromStdString(dir.Path("wired")),
                             &actions);
  QSignalSpy shown(&wired, &TMaintenanceCommands::message);
  actions.CompactDatabase->trigger();
  actions.RepairDatabase->trigger();
  // Counted before the other two actions are triggered, so the two endings belong to compact and
  // repair.
  EXPECT_EQ(progress.ended.size(), 2u);
  actions.MakeBackup->trigger();
  actions.DeletePassword->trigger();
  ASSERT_EQ(shown.count(), 4);
  EXPECT_TRUE(shown[0][0].toString().startsWith("The notebook was compacted."));
  EXPECT_TRUE(shown[1][0].toString().startsWith("The notebook was checked and repaired."));
  EXPECT_TRUE(shown[2][0].toString().startsWith("Backup file: " +
                                                QString::fromStdString(dir.Path("wired/"))));
  // The notebook has no password, so the action answers with a message, the fourth in the order of
  // triggering.
  EXPECT_EQ(shown[3][0].toString(), kNoPasswordMessage);
  ExpectBackInPlace();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(MaintenanceCommandsTest, DatabaseInformationTellsWhatTheNotebookIsWithoutClosingIt) {
  QWidget window;
  TCommands actions(&window);
  // The backup folder is left empty because this test makes no backup.
  TMaintenanceCommands wired(*session, progress, QString(), &actions);
  QSignalSpy shown(&wired, &TMaintenanceCommands::message);
  actions.DatabaseInformation->trigger();
  ASSERT_EQ(shown.count(), 1);
  const QStringList lines = shown[0][0].toString().split('\n');
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[0], "Notebook: " + path);
  EXPECT_TRUE(lines[1].startsWith("Size: ")) << lines[1].toStdString();
  EXPECT_EQ(lines[2], "Password: no");
  EXPECT_EQ(lines[3], "Trees: 2");
  // The fixture adds five items, and each of the two trees brings one of its own: 5 + 2 = 7.
  EXPECT_EQ(lines[4], "Items: 7");
  ExpectBackInPlace();
  EXPECT_EQ(progress.begun, 0);
}

// In the first case both folders are the same and the backups go directly into it. In the second
// the result is built on the third path, not on the program or settings folder.
TEST(BackupRootTest, BesideThePortableDataFolderElseInsideTheDataFolder) {
  EXPECT_EQ(BackupRoot(TAppPaths::InFolder("/opt/bp", "/opt/bp")), "/opt/bp/Backup");
  EXPECT_EQ(
      BackupRoot(TAppPaths{"/usr/bin", "/home/u/.config/Branchpad", "/home/u/Documents/Branchpad"}),
      "/home/u/Documents/Branchpad/Backup");
}

TEST_F(MaintenanceCommandsTest, ExportWhileOpenLeavesTheNotebookWorking) {
  Typed("unsaved agenda");
  const QString out = QString::fromStdString(dir.Path("export"));
  const auto summary = commands->ExportNotebook(out, TExportFormat::kText);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->trees, 2u);
  EXPECT_EQ(summary->items, 7u);
  // The export mirrors the notebook: a folder for the tree, one for the parent item, and a text
  // file named after the item.
  std::ifstream agenda(dir.Path("export/Work/Meetings/Agenda.txt"));
  std::string text;
  std::getline(agenda, text);
  EXPECT_EQ(text, "unsaved agenda");
  ExpectBackInPlace("unsaved agenda");

  // The session goes on as before.
  AddItem(TInsertMode::kRoot, "After export", "still fine");
  // Closing and opening again shows that the item added after the export reached the file and not
  // just the session's memory.
  session->Close();
  ASSERT_TRUE(session->Open(path));
  ASSERT_TRUE(session->SwitchTab(1));
  EXPECT_EQ(session->Trees().Tree().Root()->LastChild()->Data.Title, "After export");

  // A path below the notebook file cannot be a folder, so the export fails. The spy counts from
  // the start of the test, so one error also means the first export reported none.
  EXPECT_FALSE(commands->ExportNotebook(path + "/not-a-folder", TExportFormat::kHtml));
  EXPECT_EQ(errors->count(), 1);
}

TEST(StatusProgressTest, ShowsThePercentageAndOnlyTheCancelButtonTakesInput) {
  QMainWindow window;
  auto* panel = new QLabel;
  window.statusBar()->addWidget(panel);
  auto* edit = new QLineEdit;
  window.setCentralWidget(edit);
  window.show();
  TStatusProgress progress(window.statusBar(), panel);
  // `isVisibleTo` asks whether the button itself is hidden within the window, whatever the state
  // of the window on screen.
  EXPECT_FALSE(progress.CancelButton()->isVisibleTo(&window));

  progress.Begin();
  EXPECT_TRUE(progress.CancelButton()->isVisibleTo(&window));
  EXPECT_FALSE(progress.Step(44.6));
  // The percentage is shown rounded: 44.6 becomes 45.
  EXPECT_EQ(panel->text(), "45 %");
  QTest::keyClicks(edit, "typed");
  EXPECT_EQ(edit->text(), "");  // swallowed while the notebook is closed
  QTest::mouseClick(progress.CancelButton(), Qt::LeftButton);
  // The click only records the wish to stop; the running command learns of it from the return
  // value of its next step.
  EXPECT_TRUE(progress.Step(50));
  progress.End(false);
  // Ending without clearing leaves the last percentage on the panel, while ending with true, as
  // below, empties it.
  EXPECT_EQ(panel->text(), "50 %");
  EXPECT_FALSE(progress.CancelButton()->isVisibleTo(&window));

  QTest::keyClicks(edit, "typed");
  EXPECT_EQ(edit->text(), "typed");
  progress.Begin();
  EXPECT_FALSE(progress.Step(1));  // a new operation starts uncancelled
  progress.End(true);
  EXPECT_EQ(panel->text(), "");
}

}  // namespace
}  // namespace bp
