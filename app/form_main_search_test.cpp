// Find in Notebook in the real window: the pane opened by its key, results as
// the user types, a result opened in its own tab with its matches marked in
// the note, F3 and Shift+F3 through them, Escape back to the note, a query the
// index cannot read, and the index built in the background.
//
// The answers come from a scripted source that names the test notebook's
// real items, so what is checked is the window's part: asking, showing,
// going to the item and marking.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <memory>

#include "app/app_paths.h"
#include "app/command_set.h"
#include "app/form_main.h"
#include "app/item_navigator.h"
#include "app/modal_answers_test_util.h"
#include "app/note_editor.h"
#include "app/note_panel.h"
#include "app/notebook_search.h"
#include "app/notebook_session.h"
#include "app/search_highlight.h"
#include "app/search_indexer.h"
#include "app/search_pane.h"
#include "engine/database.h"
#include "notes/notebook_items.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

const QString kHarbourNote = "The harbour wall.\nBoats in the Harbour at dawn.\nHARBOUR lights";

// What the scripted index knows; the test changes it while the window runs.
struct TIndexState {
  std::int32_t tree_id = 0;
  std::int32_t text_id = 0;
  bool complete = true;
  int done = 0;
  int total = 40;
  int steps = 0;
  bool held = false;  // steps make no progress
};

class TScriptedIndex : public TSearchSource {
 public:
  explicit TScriptedIndex(TIndexState& state) : state_(state) {}

  TSearchAnswer Search(std::string_view query, const TSearchScope&, std::size_t) override {
    TSearchAnswer answer;
    answer.complete = state_.complete;
    if (query.find('"') != std::string_view::npos) {
      answer.error = "The phrase has no closing quote.";
      return answer;
    }
    if (query != "harbour") return answer;
    TSearchHit hit;
    hit.tree_id = state_.tree_id;
    hit.text_id = state_.text_id;
    hit.tree = "Sea";
    hit.path = {"Coast"};
    hit.title = "Harbour";
    hit.excerpt = "The \x02harbour\x03 wall.";
    answer.hits = {hit};
    answer.total = 1;
    answer.terms = {"harbour"};
    return answer;
  }
  bool Complete() override { return state_.complete; }
  TIndexProgress RebuildStep(std::chrono::milliseconds) override {
    ++state_.steps;
    if (!state_.held) state_.done = std::min(state_.done + 1, state_.total);
    if (state_.done == state_.total) state_.complete = true;
    return {static_cast<std::size_t>(state_.done), static_cast<std::size_t>(state_.total),
            state_.complete};
  }

 private:
  TIndexState& state_;
};

std::vector<std::uint8_t> Bytes(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return {utf8.begin(), utf8.end()};
}

class FormMainSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString folder = QString::fromStdString(dir_.Path("profile"));
    QDir().mkpath(folder);
    window_ =
        std::make_unique<TFormMain>(TAppPaths::InFolder(folder, folder), QStringList{"branchpad"});
    window_->Search().SetSourceFactory(
        [this](TNotebookSession&) { return std::make_unique<TScriptedIndex>(index_); });
    window_->show();
    window_->NoteEditor().SetTextAsker([this](const QString&, const QString&, QString&) {
      ++findAsked_;
      return false;
    });

    // Two trees; the item searched for sits one level down in the second.
    path_ = QString::fromStdString(dir_.Path("sea.bpn"));
    ASSERT_TRUE(window_->CreateNotebook(path_));
    TNotebookSession& session = window_->Session();
    AddItem(TInsertMode::kRoot, "Shopping", "apples and pears");
    ASSERT_TRUE(session.AddTree("Sea", 5));
    AddItem(TInsertMode::kRoot, "Coast", "rocks");
    AddItem(TInsertMode::kChild, "Harbour", kHarbourNote);
    index_.tree_id = session.Trees().Tabs()[1].Id;
    index_.text_id = session.Trees().Tree().FocusedNode()->Data.TextID;
    ClickTab(0);
    ASSERT_EQ(Tabs()->currentIndex(), 0);

    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  void TearDown() override {
    window_.reset();
    aaShutdownEngine();
  }

  void AddItem(TInsertMode mode, const char* title, const QString& note) {
    TNotebookSession& session = window_->Session();
    ASSERT_TRUE(session.InsertItem(mode, [title](TNodeData& d) {
      d.Title = title;
      return true;
    }));
    ASSERT_TRUE(session.Trees().Notes().WriteCurrentBody(Bytes(note)));
  }
  void ClickTab(int index) {
    QTest::mouseClick(Tabs(), Qt::LeftButton, {}, Tabs()->tabRect(index).center());
  }

  QTabBar* Tabs() const { return window_->findChild<QTabBar*>("PageCaption"); }
  QTreeView* Tree() const { return window_->findChild<QTreeView*>("TREE"); }
  QTextEdit* Note() const { return window_->findChild<TNotePanel*>("PanelRight")->Editor(); }
  TNotebookSearch& Search() const { return window_->Search(); }
  TSearchPane* Pane() const { return Search().Pane(); }
  const TCommands& Commands() const { return window_->Commands(); }

  // Ctrl+Shift+F, then the query typed and answered.
  void Find(const QString& query) {
    QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(Search().Dock()->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), Pane()->Query());
    QTest::keyClicks(Pane()->Query(), query);
    QTRY_COMPARE(Pane()->AnsweredQuery(), query);
  }
  void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
  }

  TempDir dir_;
  TIndexState index_;
  QString path_;
  int findAsked_ = 0;
  std::unique_ptr<TFormMain> window_;
};

TEST_F(FormMainSearchTest, EnterOpensTheItemInItsTabWithEveryMatchMarkedAndF3StepsThem) {
  EXPECT_TRUE(window_->findChild<QToolButton*>("btnSearch")->isEnabled());
  Find("harbour");
  ASSERT_EQ(Pane()->Results()->count(), 1);
  EXPECT_EQ(Pane()->Count()->text(), "1 result");

  Key(Qt::Key_Return);
  EXPECT_EQ(Tabs()->currentIndex(), 1);
  EXPECT_EQ(Tree()->currentIndex().data().toString(), "Harbour");
  EXPECT_EQ(Tree()->currentIndex().parent().data().toString(), "Coast");
  EXPECT_TRUE(Tree()->isExpanded(Tree()->currentIndex().parent()));
  ASSERT_EQ(Note()->toPlainText(), kHarbourNote);
  const TSearchHighlight& marks = *Search().Highlight();
  ASSERT_EQ(marks.Count(), 3);
  const std::vector<TMatchRange> ranges = marks.Matches();
  EXPECT_EQ(Note()->textCursor().position(), kHarbourNote.indexOf("harbour"));
  EXPECT_EQ(Note()->extraSelections().size(), 3);
  // The pane keeps the keys, for the next result.
  EXPECT_EQ(QApplication::focusWidget(), Pane()->Query());

  // F3 and Shift+F3 go round the note's matches, wherever the focus is.
  std::vector<int> visited;
  for (Qt::KeyboardModifiers modifiers :
       {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{},
        Qt::KeyboardModifiers{Qt::ShiftModifier}}) {
    Key(Qt::Key_F3, modifiers);
    visited.push_back(marks.Current());
  }
  EXPECT_EQ(visited, (std::vector<int>{1, 2, 0, 2}));
  EXPECT_EQ(Note()->textCursor().position(), ranges[2].begin);
  EXPECT_EQ(findAsked_, 0);

  // Escape goes back to the note, which keeps its marks.
  Key(Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), Note());
  Key(Qt::Key_F3);
  EXPECT_EQ(marks.Current(), 0);
  EXPECT_TRUE(Commands().PreviousMatch->isEnabled());

  // Another item shown: the marks go, and F3 is Find Next again.
  Tree()->setCurrentIndex(Tree()->currentIndex().parent());
  EXPECT_EQ(Note()->toPlainText(), "rocks");
  EXPECT_FALSE(marks.Active());
  EXPECT_FALSE(Commands().PreviousMatch->isEnabled());
  Key(Qt::Key_F3);
  EXPECT_EQ(findAsked_, 1);
}

TEST_F(FormMainSearchTest, MarksOutliveEditsAndBackReturnsToWhereTheSearchStarted) {
  const QString before = Tree()->currentIndex().data().toString();
  Find("harbour");
  Key(Qt::Key_Return);
  ASSERT_EQ(Search().Highlight()->Count(), 3);

  // Typing at the end of the note, past the pause after which the window
  // looks at the note's links again: the marks stay where they were.
  Note()->setFocus();
  Note()->moveCursor(QTextCursor::End);
  QTest::keyClicks(Note(), " and more");
  QTest::qWait(600);
  EXPECT_TRUE(Note()->toPlainText().endsWith(" and more"));
  EXPECT_EQ(Note()->extraSelections().size(), 3);
  EXPECT_EQ(Search().Highlight()->Count(), 3);

  window_->Navigator().BackAction()->trigger();
  EXPECT_EQ(Tabs()->currentIndex(), 0);
  EXPECT_EQ(Tree()->currentIndex().data().toString(), before);
  EXPECT_FALSE(Search().Highlight()->Active());
}

TEST_F(FormMainSearchTest, AMalformedQueryIsAPlainLineInThePaneNeverABox) {
  QStringList boxes = test::Answer([&] { Find("\"harbour"); });
  EXPECT_EQ(boxes, QStringList{});
  EXPECT_TRUE(Pane()->Notice()->isVisible());
  EXPECT_EQ(Pane()->Notice()->text(), "The phrase has no closing quote.");
  EXPECT_EQ(Pane()->Results()->count(), 0);
  Key(Qt::Key_Return);  // nothing to open
  EXPECT_EQ(Tabs()->currentIndex(), 0);

  // Closing the notebook takes the pane away; the next one starts without it.
  Commands().DatabaseClose->trigger();
  EXPECT_FALSE(Search().Dock()->isVisible());
  EXPECT_FALSE(Commands().FindInNotebook->isEnabled());
  EXPECT_FALSE(window_->findChild<QToolButton*>("btnSearch")->isEnabled());
}

TEST_F(FormMainSearchTest, IndexIsBuiltInTheBackgroundWhileSearchesSayTheyAreIncomplete) {
  const QLabel* progress = window_->findChild<QLabel*>("IndexProgress");
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(progress->isVisible());

  index_.complete = false;
  index_.held = true;
  ASSERT_TRUE(window_->OpenNotebook(path_));
  // The window is back at once; the build runs between events.
  EXPECT_TRUE(Search().Indexer()->Running());
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(progress->text(), "Indexing notes");
  Find("harbour");
  EXPECT_GT(index_.steps, 0);
  EXPECT_EQ(progress->text(), "Indexing notes: 0 %");
  EXPECT_EQ(Pane()->Results()->count(), 1);
  EXPECT_EQ(Pane()->Notice()->text(),
            "The index is still being built: notes not yet indexed are missing.");
  index_.held = false;
  // Once built, the query runs again and no longer says so.
  QTRY_VERIFY(!progress->isVisible());
  EXPECT_EQ(index_.done, index_.total);
  EXPECT_FALSE(Pane()->Notice()->isVisible());
  EXPECT_EQ(Pane()->Results()->count(), 1);

  // A modal dialog holds the build; closing the notebook stops it.
  index_.complete = false;
  index_.done = 0;
  ASSERT_TRUE(window_->OpenNotebook(path_));
  QMessageBox box(QMessageBox::Information, "t", "held", QMessageBox::Ok, window_.get());
  int stepsWhileModal = -1;
  QTimer::singleShot(150, &box, [&] {
    stepsWhileModal = index_.steps;
    box.accept();
  });
  const int stepsBefore = index_.steps;
  box.exec();
  EXPECT_EQ(stepsWhileModal, stepsBefore);
  Commands().DatabaseClose->trigger();
  EXPECT_FALSE(Search().Indexer()->Running());
  const int stepsAtClose = index_.steps;
  QTest::qWait(50);
  EXPECT_EQ(index_.steps, stepsAtClose);
  EXPECT_FALSE(progress->isVisible());
}

}  // namespace
}  // namespace bp
