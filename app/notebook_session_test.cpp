/*
 * Tests the session against real notebook files in a temporary directory, watching its signals
 * with QSignalSpy. Tests about writing close the new notebook and open it again through
 * DiskThrough, which lets a FaultInjector count or refuse disk writes. The others cover refusals,
 * a journal from another notebook, the password prompt and a file held by another process. The
 * fixture makes a fresh session for each test and shuts the engine down after it.
 */
#include "app/notebook_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QStringList>

#include "container/huge_file.h"
#include "container/single_file_system.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "notes/body_loader.h"
#include "platform/file.h"
#include "testing/fault_file.h"
#include "testing/held_by_other_process.h"
#include "testing/notebook_files.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Every notebook file opened while this lives goes through `disk`.
class DiskThrough {
 public:
  // Swaps the opener for the whole process and keeps the one it replaced. Files already open are
  // not affected, so a notebook has to be opened after this is made. The lambda holds disk by
  // reference, so the injector must be declared first and outlive it.
  explicit DiskThrough(FaultInjector& disk)
      : previous_(SetPartFileOpener(
            [&disk](const std::string& path, const FileOpenOptions& options, int* error) {
              return disk.Wrap(OpenDiskFile(path, options, error));
            })) {}
  ~DiskThrough() { SetPartFileOpener(std::move(previous_)); }
  // A copy would put the previous opener back a second time, so copying is ruled out.
  DiskThrough(const DiskThrough&) = delete;
  DiskThrough& operator=(const DiskThrough&) = delete;

 private:
  PartFileOpener previous_;
};

class NotebookSessionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The session goes first, because its notebook may still be open and use the engine.
    session.reset();
    aaShutdownEngine();
  }
  QString Path(const char* name) { return QString::fromStdString(dir.Path(name)); }

  TempDir dir;
  std::unique_ptr<TNotebookSession> session = std::make_unique<TNotebookSession>();
};

TEST_F(NotebookSessionTest, NewOpensWithDefaultTreeAndSignalsTheViews) {
  QSignalSpy opened(session.get(), &TNotebookSession::opened);
  QSignalSpy tabs(session.get(), &TNotebookSession::tabsChanged);
  QSignalSpy closed(session.get(), &TNotebookSession::closed);
  ASSERT_TRUE(session->New(Path("a.bpn")));
  // New creates the file and then goes through Open, yet the views hear opened once.
  EXPECT_EQ(opened.count(), 1);
  EXPECT_GE(tabs.count(), 1);
  ASSERT_EQ(session->Trees().Tabs().size(), 1u);
  EXPECT_EQ(session->Trees().Tabs()[0].Title, "Default");
  EXPECT_EQ(session->Trees().Tree().GetFirst()->Data.Title, "My Notes");
  EXPECT_EQ(QString::fromStdString(session->CurrentNote().doc.PlainText()).left(6), "Date: ");

  // The title has a letter outside ASCII, so it must survive the conversion for storage and the
  // reopening below.
  ASSERT_TRUE(session->AddTree(QString::fromUtf8("Über"), 39));
  session->InsertItem(TInsertMode::kRoot, [](TNodeData& d) {
    d.Title = "second";
    return true;
  });
  session->Close();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(session->IsOpen());

  ASSERT_TRUE(session->Open(Path("a.bpn")));
  ASSERT_EQ(session->Trees().Tabs().size(), 2u);
  EXPECT_EQ(session->Trees().Tabs()[1].Title, "Über");
  ASSERT_TRUE(session->SwitchTab(1));
  // The inserted item and the one that came with the new tree. It also shows that AddTree had made
  // its tree active, since InsertItem works on the active one.
  EXPECT_EQ(session->Trees().Tree().TotalCount(), 2u);
}

// Saving what did not change costs nothing: no write and no sync, whether the
// user only looked at notes, saved twice, or closed the notebook.
TEST_F(NotebookSessionTest, WhatDidNotChangeIsNeverWritten) {
  ASSERT_TRUE(session->New(Path("a.bpn")));
  // Closed so that the Open below goes through the injector.
  session->Close();
  FaultInjector disk;
  const DiskThrough through(disk);
  ASSERT_TRUE(session->Open(Path("a.bpn")));
  TTreeNode* first = session->Trees().Tree().GetFirst();
  TTreeNode* second = session->InsertItem(TInsertMode::kRoot, [](TNodeData& d) {
    d.Title = "second";
    return true;
  });
  ASSERT_NE(second, nullptr);
  // Writes the inserted item now, so that the costs measured below start from a notebook with
  // nothing left to save.
  ASSERT_TRUE(session->Save());

  // What an editor would hand over: `typed` once, then nothing.
  std::optional<std::string> typed;
  session->Note().SetEditSource([&typed]() -> std::optional<TDocument> {
    if (!typed) return std::nullopt;
    // The exchange empties typed, so one change is handed over once; asked again, the source
    // answers nullopt, which means unchanged.
    const std::string text = *std::exchange(typed, std::nullopt);
    return LoadNoteBody(std::vector<std::uint8_t>(text.begin(), text.end())).doc;
  });
  QSignalSpy saved(session.get(), &TNotebookSession::noteSaved);
  // Writes and flushes must both be present or both be absent: a sync without a write is also a
  // cost. Setting an empty plan restarts the counts for the next step.
  const auto expect_costs = [&](bool writes, const char* step) {
    EXPECT_EQ(disk.Writes() > 0, writes) << step;
    EXPECT_EQ(disk.Flushes() > 0, writes) << step;
    disk.SetPlan({});
  };
  disk.SetPlan({});
  ASSERT_TRUE(session->Save());
  expect_costs(false, "a save after a save");
  // Each move of the focus runs the session's store of the note being left, which must find
  // nothing to write.
  session->FocusItem(first);
  session->FocusItem(second);
  ASSERT_TRUE(session->Save());
  expect_costs(false, "notes only looked at");
  EXPECT_EQ(saved.count(), 0);

  typed = "typed";
  // The session takes no edit by itself: BeginEdit opens the note for editing, and the Save that
  // follows asks the source for the text.
  EXPECT_TRUE(session->Note().BeginEdit());
  ASSERT_TRUE(session->Save());
  expect_costs(true, "a changed note");
  ASSERT_EQ(saved.count(), 1);
  // The inserted item has the focus, so its note is the one named by the signal.
  EXPECT_EQ(saved[0][0].value<std::int32_t>(), second->Data.TextID);
  EXPECT_FALSE(session->Note().Editing()) << "stored: read-only until the next change";
  ASSERT_TRUE(session->Save());
  expect_costs(false, "the same note saved again");

  // Touches the tree's title and image but no note, so the save has to notice a change outside the
  // text.
  session->SetTreeOptions(7, "Renamed");
  ASSERT_TRUE(session->Save());
  expect_costs(true, "a renamed tree");

  // Closing the engine's tables writes headers of its own; what must not
  // change is a row: every insert, update and delete bumps a table's counter.
  const auto counters = [&] {
    return std::pair(session->Notebook().TextTable().DataManager()->ChangeCounter(),
                     session->Notebook().TreeTable().DataManager()->ChangeCounter());
  };
  auto before = counters();
  session->Close();
  ASSERT_TRUE(session->Open(Path("a.bpn")));
  EXPECT_EQ(counters(), before) << "closing wrote a note or a tree that did not change";
  // Moving the focus marks other items selected in the stored tree, but
  // leaves the note only looked at alone.
  before = counters();
  // Moves the focus away from where it was, so the tree table may change here; that is why the
  // check below compares the first counter, the one of the text table.
  session->FocusItem(session->Trees().Tree().GetFirst()->NextSibling());
  session->Close();
  ASSERT_TRUE(session->Open(Path("a.bpn")));
  EXPECT_EQ(counters().first, before.first) << "closing wrote the note only looked at";
  // Still the one save of "typed": none of the later saves, moves and closes stored a note.
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(session->Trees().Tabs()[0].Title, "Renamed");
  session->FocusItem(session->Trees().Tree().GetFirst()->NextSibling());
  // Read after reopening, so the text comes from the stored row and not from the session's memory.
  EXPECT_EQ(session->CurrentNote().doc.PlainText(), "typed");
}

// A save the disk refuses keeps the edit in the session, where the window
// still shows it, and so does the close that follows (the engine takes no
// more writes until the notebook is opened again).
TEST_F(NotebookSessionTest, AnEditTheDiskRefusedStaysWithTheSession) {
  ASSERT_TRUE(session->New(Path("a.bpn")));
  session->Close();
  FaultInjector disk;
  const DiskThrough through(disk);
  ASSERT_TRUE(session->Open(Path("a.bpn")));
  // The source gives its text once. Whatever the session still has after the failed save is
  // therefore its own staged copy, not a second answer from the editor.
  bool handed = false;
  session->Note().SetEditSource([&handed]() -> std::optional<TDocument> {
    if (std::exchange(handed, true)) return std::nullopt;
    const std::string text = "kept through a failure";
    return LoadNoteBody(std::vector<std::uint8_t>(text.begin(), text.end())).doc;
  });
  QSignalSpy errors(session.get(), &TNotebookSession::errorOccurred);
  QSignalSpy saved(session.get(), &TNotebookSession::noteSaved);
  ASSERT_TRUE(session->Note().BeginEdit());
  // The first write from here on fails, which is the one the Save below makes.
  disk.SetPlan({.fail_write_no = 1});
  EXPECT_FALSE(session->Save());
  // The failed Save does not count as a failed Close, so this is the first one: it reports the
  // error, keeps the notebook open and returns false.
  EXPECT_FALSE(session->Close());
  // One error from Save and one from Close.
  EXPECT_EQ(errors.count(), 2);
  EXPECT_EQ(saved.count(), 0);
  EXPECT_TRUE(session->IsOpen());
  EXPECT_TRUE(session->Note().HasStaged());
  EXPECT_EQ(session->CurrentNote().doc.PlainText(), "kept through a failure");
  // Now the flag of the failed Close is set, so the session closes without saving and returns
  // true.
  EXPECT_TRUE(session->Close()) << "the second close gives up";
}

TEST_F(NotebookSessionTest, RefusalsAndErrorsAreSignalledNotThrown) {
  QSignalSpy messages(session.get(), &TNotebookSession::message);
  QSignalSpy errors(session.get(), &TNotebookSession::errorOccurred);
  ASSERT_TRUE(session->New(Path("a.bpn")));
  // A new notebook has a single tree, so this meets the refusal of the last one.
  EXPECT_FALSE(session->DeleteTree());
  EXPECT_FALSE(session->New(Path("a.bpn")));
  EXPECT_FALSE(session->IsOpen());  // New closes first, even when refused
  EXPECT_FALSE(session->Open(Path("missing.bpn")));
  // The two refusals arrive as messages, in the order of the calls. The missing file is the one
  // engine error and is counted apart below.
  ASSERT_EQ(messages.count(), 2);
  EXPECT_EQ(messages[0][0].toString(), "You can not delete last TREE from database.");
  EXPECT_TRUE(messages[1][0].toString().startsWith("File exists: "));
  EXPECT_EQ(errors.count(), 1);
  EXPECT_FALSE(session->IsOpen());
}

// Another notebook's unfinished change beside this one is set aside, not
// applied, and the window is told in one sentence; the notebook opens as it was.
TEST_F(NotebookSessionTest, AForeignJournalIsSetAsideAndTold) {
  ASSERT_TRUE(session->New(Path("other.bpn")));
  session->Close();
  ASSERT_TRUE(session->New(Path("a.bpn")));
  // A second tree marks this notebook's own content, so the end of the test can tell that nothing
  // foreign was applied.
  ASSERT_TRUE(session->AddTree("Mine", 5));
  session->Close();
  {
    // Works on the container directly, below the session, to hold a write group open while its
    // journal is on disk.
    auto fs = TESingleFileSystem::Open(dir.Path("other.bpn"), TContainerOptions{});
    fs->BeginWriteGroup();
    const std::string bulk(200000, 'x');
    const std::int32_t h = fs->FileOpen("\\bulk", fmCreate);
    ASSERT_GE(h, 0);
    fs->FileWrite(h, bulk.data(), static_cast<std::int32_t>(bulk.size()));
    fs->FileClose(h);
    // The copy is taken before the group ends, so the journal beside a.bpn describes a change
    // still under way, and one of another file. The group in other.bpn then ends normally.
    ASSERT_TRUE(CopyDiskFile(dir.Path("other.bpn-journal"), dir.Path("a.bpn-journal"), false));
    ASSERT_TRUE(fs->EndWriteGroup());
  }
  QSignalSpy messages(session.get(), &TNotebookSession::message);
  ASSERT_TRUE(session->Open(Path("a.bpn")));
  // Exactly one message also means that the tree loaded, as a tree that cannot be loaded would add
  // its own.
  ASSERT_EQ(messages.count(), 1);
  // Checks the start of the new name only; what follows the last hyphen is left open.
  EXPECT_TRUE(messages[0][0].toString().contains("was set aside as a.bpn-journal.foreign-"))
      << messages[0][0].toString().toStdString();
  ASSERT_EQ(session->Trees().Tabs().size(), 2u);
  EXPECT_EQ(session->Trees().Tabs()[1].Title, "Mine");
  EXPECT_FALSE(FileExists(dir.Path("a.bpn-journal")));
}

TEST_F(NotebookSessionTest, PasswordIsAskedAgainWithThePreviousText) {
  const std::string path = dir.Path("locked.bpn");
  MakeProtectedNotebook(path, "pw");
  aaShutdownEngine();
  QStringList shown;
  // Taken from the front, one for each prompt: the wrong password first, then the right one.
  QStringList answers = {"nope", "pw"};
  session->SetPasswordAsker(
      [&](const QString& title, const QString& label, const QString& previous) {
        EXPECT_EQ(title, "Database \"" + QString::fromStdString(path) + "\" authentification");
        EXPECT_EQ(label, "Enter password: ");
        shown << previous;
        return std::optional<QString>(answers.takeFirst());
      });
  QSignalSpy messages(session.get(), &TNotebookSession::message);
  ASSERT_TRUE(session->Open(QString::fromStdString(path)));
  // Two prompts in all: the first has no previous text, the second gets back the "nope" that was
  // refused.
  EXPECT_EQ(shown, (QStringList{"", "nope"}));
  EXPECT_EQ(messages.count(), 0);  // no message for a wrong password
  EXPECT_EQ(session->Trees().Tree().GetFirst()->Data.Title, "My Notes");
}

TEST_F(NotebookSessionTest, HeldNotebookShowsThePathOnItsOwnLineAndStaysClosed) {
  ASSERT_TRUE(session->New(Path("held.bpn")));
  // The session has to let go of the file before another process can hold it.
  session->Close();
  THeldByOtherProcess other(dir.Path("held.bpn"));
  ASSERT_TRUE(other.held());
  QSignalSpy messages(session.get(), &TNotebookSession::message);
  EXPECT_FALSE(session->Open(Path("held.bpn")));
  other.Release();
  // A held file is told through message, by way of the session's ShowMessage, and Open returns
  // false.
  ASSERT_EQ(messages.count(), 1);
  EXPECT_EQ(messages[0][0].toString(),
            "The File is used by other application. \n\r" + Path("held.bpn"));
  EXPECT_FALSE(session->IsOpen());
}

}  // namespace
}  // namespace bp
