// The search pane on its own, fed by a scripted source: it asks as the user
// types and picks, shows what the answer says, and turns keys into requests.
#include "app/search_pane.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace bp {
namespace {

// Answers through a function and remembers what it was asked.
class TScriptedSource : public TSearchSource {
 public:
  struct TAsked {
    std::string query;
    TSearchScope scope;
    std::size_t limit = 0;
  };
  std::function<TSearchAnswer(const std::string&)> answer;
  std::vector<TAsked> asked;

  TSearchAnswer Search(std::string_view query, const TSearchScope& scope,
                       std::size_t limit) override {
    asked.push_back({std::string(query), scope, limit});
    return answer(std::string(query));
  }
  bool Complete() override { return true; }
  TIndexProgress RebuildStep(std::chrono::milliseconds) override { return {0, 0, true}; }
};

TSearchHit Hit(const std::string& title, const std::string& excerpt) {
  TSearchHit hit;
  hit.tree_id = 1;
  hit.text_id = 7;
  hit.tree = "Work";
  hit.path = {"Projects", "Harbour"};
  hit.title = title;
  hit.excerpt = excerpt;
  return hit;
}

class SearchPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.answer = [](const std::string& query) {
      TSearchAnswer a;
      if (query.find('"') != std::string::npos && query.find('"') == query.rfind('"')) {
        a.error = "A quote is not closed.";
        return a;
      }
      a.hits = {Hit("Tide <tables>", "the \x02tide\x03 & the \x02moon\x03"), Hit("Second", "")};
      a.total = 2;
      a.terms = {"tide"};
      return a;
    };
    pane_.SetSource(&source_);
    pane_.SetCurrentTree([] { return 42; });
    pane_.resize(300, 400);
    pane_.show();
  }

  // Types as the user does and waits for the pause to pass.
  void Type(const QString& text) {
    pane_.Query()->clear();
    QTest::keyClicks(pane_.Query(), text);
    auto* pause = pane_.findChild<QTimer*>("SearchDebounce");
    QTRY_VERIFY(!pause->isActive());
    ASSERT_EQ(pane_.AnsweredQuery(), text);
  }

  TScriptedSource source_;
  TSearchPane pane_;
};

TEST_F(SearchPaneTest, TypingAsksOnceThePausePassesAndShowsCountAndMarkedExcerpts) {
  QTest::keyClicks(pane_.Query(), "tid");
  QTest::keyClicks(pane_.Query(), "e");
  EXPECT_TRUE(source_.asked.empty());  // not while typing
  QTRY_COMPARE(pane_.Results()->count(), 2);
  ASSERT_EQ(source_.asked.size(), 1u);
  EXPECT_EQ(source_.asked[0].query, "tide");
  EXPECT_EQ(source_.asked[0].scope.tree_id, 0);
  EXPECT_FALSE(source_.asked[0].scope.titles_only);
  EXPECT_EQ(source_.asked[0].limit, TSearchPane::kResultLimit);
  EXPECT_EQ(pane_.Count()->text(), "2 results");
  EXPECT_FALSE(pane_.Notice()->isVisible());

  // Tree, path and title, then the excerpt; the note's text never becomes
  // markup, and the matched words are marked.
  const QString html = pane_.Results()->item(0)->data(TSearchPane::kHtmlRole).toString();
  EXPECT_TRUE(html.contains("Work \u203a Projects \u203a Harbour \u203a")) << html.toStdString();
  EXPECT_TRUE(html.contains("<b>Tide &lt;tables&gt;</b>")) << html.toStdString();
  EXPECT_TRUE(html.contains("><b>tide</b></span> &amp; the ")) << html.toStdString();
  EXPECT_TRUE(html.contains("><b>moon</b></span>")) << html.toStdString();
  EXPECT_EQ(pane_.Results()->item(0)->text(),
            "Work \u203a Projects \u203a Harbour \u203a Tide <tables>\nthe tide & the moon");

  // The scope is asked at once.
  pane_.Where()->setCurrentIndex(1);
  pane_.What()->setCurrentIndex(1);
  ASSERT_EQ(source_.asked.size(), 3u);
  EXPECT_EQ(source_.asked[2].scope.tree_id, 42);
  EXPECT_TRUE(source_.asked[2].scope.titles_only);

  // An empty query asks nothing and shows nothing.
  Type("");
  EXPECT_EQ(source_.asked.size(), 3u);
  EXPECT_EQ(pane_.Results()->count(), 0);
  EXPECT_EQ(pane_.Count()->text(), "");
}

TEST_F(SearchPaneTest, AnswersSayWhatIsMissingInAPlainLine) {
  struct Case {
    const char* what;
    TSearchAnswer answer;
    QString count;
    QString notice;  // empty: none shown
  };
  TSearchAnswer none;
  TSearchAnswer cut;
  cut.hits = {Hit("a", ""), Hit("b", "")};
  cut.total = 1234;
  TSearchAnswer partial = cut;
  partial.total = 2;
  partial.complete = false;
  TSearchAnswer one;
  one.hits = {Hit("a", "")};
  one.total = 1;
  TSearchAnswer bad;
  bad.error = "A quote is not closed.";
  const Case cases[] = {
      {"nothing", none, "No results", ""},
      {"one", one, "1 result", ""},
      {"more than shown", cut, "2 of 1234 results", ""},
      {"index being built", partial, "2 results",
       "The index is still being built: notes not yet indexed are missing."},
      {"malformed query", bad, "", "A quote is not closed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_.answer = [&](const std::string&) { return c.answer; };
    Type(QString("q ") + c.what);
    EXPECT_EQ(pane_.Count()->text(), c.count);
    EXPECT_EQ(pane_.Notice()->isVisible(), !c.notice.isEmpty());
    EXPECT_EQ(pane_.Notice()->text(), c.notice);
    EXPECT_EQ(pane_.Results()->count(), static_cast<int>(c.answer.hits.size()));
  }

  // An engine error is a plain line too, never a box.
  source_.answer = [](const std::string&) -> TSearchAnswer {
    throw std::runtime_error("Disk read error.");
  };
  Type("boom");
  EXPECT_EQ(pane_.Notice()->text(), "Disk read error.");
  EXPECT_EQ(pane_.Results()->count(), 0);
}

TEST_F(SearchPaneTest, KeysMoveThroughResultsOpenThemAndLeave) {
  QSignalSpy opened(&pane_, &TSearchPane::openRequested);
  QSignalSpy left(&pane_, &TSearchPane::leaveRequested);
  // Enter right after typing answers the query first.
  QTest::keyClicks(pane_.Query(), "tide");
  QTest::keyClick(pane_.Query(), Qt::Key_Return);
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened.takeFirst()[0].toInt(), 0);

  QTest::keyClick(pane_.Query(), Qt::Key_Down);
  QTest::keyClick(pane_.Query(), Qt::Key_Down);  // stays on the last
  QTest::keyClick(pane_.Query(), Qt::Key_Enter);
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened.takeFirst()[0].toInt(), 1);
  QTest::keyClick(pane_.Query(), Qt::Key_Up);
  QTest::keyClick(pane_.Results(), Qt::Key_Return);
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened.takeFirst()[0].toInt(), 0);

  QTRY_VERIFY(pane_.Results()->visualItemRect(pane_.Results()->item(1)).isValid());
  const QRect second = pane_.Results()->visualItemRect(pane_.Results()->item(1));
  // A double-click comes after a click of the same button.
  QTest::mouseClick(pane_.Results()->viewport(), Qt::LeftButton, {}, second.center());
  QTest::mouseDClick(pane_.Results()->viewport(), Qt::LeftButton, {}, second.center());
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened.takeFirst()[0].toInt(), 1);

  for (QWidget* part :
       {static_cast<QWidget*>(pane_.Query()), static_cast<QWidget*>(pane_.Results()),
        static_cast<QWidget*>(pane_.Where())}) {
    QTest::keyClick(part, Qt::Key_Escape);
  }
  EXPECT_EQ(left.count(), 3);

  // Without results Enter asks nothing.
  source_.answer = [](const std::string&) { return TSearchAnswer{}; };
  Type("nothing");
  QTest::keyClick(pane_.Query(), Qt::Key_Return);
  EXPECT_EQ(opened.count(), 0);
}

}  // namespace
}  // namespace bp
