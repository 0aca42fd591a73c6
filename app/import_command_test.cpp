/*
 * These tests run the import command against a real notebook file and a folder of thirty small
 * Markdown notes in a temporary directory. The fixture supplies a scripted progress object that
 * records what the command reports and can ask it to stop, while two signal spies catch its
 * messages and errors. The cases cover import as a new tree, a cancel during reading, and import
 * under the focused item. The last two also reopen the notebook, so they check what was saved as
 * well as what is in memory.
 */
#include "app/import_command.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "notes/notebook_items.h"
#include "platform/codepage.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

class ScriptedProgress : public TMaintenanceProgress {
 public:
  void Begin() override { ++begun; }
  // Returns true to ask for a cancel. With cancel_at_step at 5, calls one to four return false and
  // every later call returns true; the default 0 never cancels.
  bool Step(double percent) override {
    steps.push_back(percent);
    return cancel_at_step > 0 && static_cast<int>(steps.size()) >= cancel_at_step;
  }
  void End(bool) override { ++ended; }
  int begun = 0, ended = 0, cancel_at_step = 0;
  std::vector<double> steps;
};

class ImportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.New(QString::fromStdString(dir.Path("n.bpn"))));
    std::filesystem::create_directories(dir.Path("Folder"));
    for (int i = 1; i <= 30; ++i)
      std::ofstream(dir.Path("Folder/note " + std::to_string(i) + ".md").c_str())
          << "# Note " << i << "\n";
  }
  std::vector<std::string> Tabs() {
    std::vector<std::string> out;
    for (const TTreeTab& t : session.Trees().Tabs()) out.push_back(CodePageToUtf8(t.Title));
    return out;
  }
  TempDir dir;
  TNotebookSession session;
  ScriptedProgress progress;
  // Declared after session and progress because it keeps references to both, and before the spies,
  // which attach to it.
  TImportCommand command{session, progress};
  QSignalSpy messages{&command, &TImportCommand::message};
  QSignalSpy errors{&command, &TImportCommand::errorOccurred};
};

TEST_F(ImportCommandTest, ImportShowsTheNewTreeAndReportsIt) {
  const std::optional<QString> report =
      command.Run(QString::fromStdString(dir.Path("Folder")), false);
  ASSERT_TRUE(report) << (errors.isEmpty() ? "" : errors[0][0].toString().toStdString());
  EXPECT_TRUE(report->contains("Imported 1 tree, 30 items"));
  EXPECT_TRUE(report->endsWith("New tree: Folder\n"));
  EXPECT_EQ(Tabs(), (std::vector<std::string>{"Default", "Folder"}));
  EXPECT_EQ(session.Trees().ActiveTab(), 1);
  // The title comes from the file name "note 1.md", while the body text checked next comes from
  // its "# Note 1" heading.
  EXPECT_EQ(session.Trees().Tree().FocusedNode()->Data.Title, "note 1");
  EXPECT_EQ(session.CurrentNote().doc.PlainText(), "Note 1");
  EXPECT_EQ(progress.begun, 1);
  EXPECT_EQ(progress.ended, 1);
  // Writing fills the last 15 points of the bar: 85 + 100 * 15 / 100 = 100.
  EXPECT_DOUBLE_EQ(progress.steps.back(), 100.0);
}

TEST_F(ImportCommandTest, CancelWhileReadingLeavesTheNotebookAsItWas) {
  progress.cancel_at_step = 5;
  EXPECT_FALSE(command.Run(QString::fromStdString(dir.Path("Folder")), false));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0][0].toString().contains("cancelled"));
  EXPECT_EQ(Tabs(), std::vector<std::string>{"Default"});
  // Reopening shows that the file on disk has no trace of the import either.
  session.Close();
  ASSERT_TRUE(session.Open(QString::fromStdString(dir.Path("n.bpn"))));
  EXPECT_EQ(Tabs(), std::vector<std::string>{"Default"});
}

TEST_F(ImportCommandTest, UnderTheFocusedItemAddsOneItemHoldingTheSource) {
  ASSERT_TRUE(command.Run(QString::fromStdString(dir.Path("Folder")), true));
  TTreeNode* first = session.Trees().Tree().GetFirst();
  ASSERT_EQ(first->ChildCount(), 1u);
  EXPECT_EQ(first->Child(0)->Data.Title, "Folder");
  EXPECT_EQ(first->Child(0)->ChildCount(), 30u);
  EXPECT_EQ(session.Trees().Tree().FocusedNode(), first->Child(0));
  session.Close();
  ASSERT_TRUE(session.Open(QString::fromStdString(dir.Path("n.bpn"))));
  EXPECT_EQ(session.Trees().Tree().GetFirst()->Child(0)->ChildCount(), 30u);
}

}  // namespace
}  // namespace bp
