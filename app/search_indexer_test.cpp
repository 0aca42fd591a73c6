// The background build of the search index: it steps between events, waits
// while the window is busy, and says when it ends without a complete index.
#include "app/search_indexer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <stdexcept>

namespace bp {
namespace {

// Finishes after `steps` steps, complete or not as told; or throws.
class TStepSource : public TSearchSource {
 public:
  int steps = 3;
  int taken = 0;
  bool ends_complete = true;
  bool throws = false;

  TSearchAnswer Search(std::string_view, const TSearchScope&, std::size_t) override { return {}; }
  bool Complete() override { return taken >= steps && ends_complete; }
  TIndexProgress RebuildStep(std::chrono::milliseconds) override {
    if (throws) throw std::runtime_error("Disk read error.");
    ++taken;
    return {static_cast<std::size_t>(taken), static_cast<std::size_t>(steps), taken >= steps};
  }
};

TEST(SearchIndexerTest, StepsBetweenEventsWaitsWhileBusyAndSaysHowItEnded) {
  struct Case {
    const char* what;
    bool ends_complete;
    bool throws;
    int finished;
    QString failure;
  };
  const Case cases[] = {
      {"built", true, false, 1, ""},
      {"given up", false, false, 0,
       "The search index could not be built; searches may miss notes."},
      {"failing", true, true, 0, "The search index could not be built: Disk read error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStepSource source;
    source.ends_complete = c.ends_complete;
    source.throws = c.throws;
    TSearchIndexer indexer;
    bool busy = true;
    indexer.SetBusy([&] { return busy; });
    QSignalSpy finished(&indexer, &TSearchIndexer::finished);
    QSignalSpy failed(&indexer, &TSearchIndexer::failed);
    indexer.Start(&source);
    ASSERT_TRUE(indexer.Running());
    EXPECT_EQ(indexer.ProgressText(), "Indexing notes");
    QTest::qWait(30);
    EXPECT_EQ(source.taken, 0);  // held while busy
    busy = false;
    QTRY_VERIFY(!indexer.Running());
    EXPECT_EQ(source.taken, c.throws ? 0 : source.steps);
    EXPECT_EQ(finished.count(), c.finished);
    EXPECT_EQ(failed.count(), c.failure.isEmpty() ? 0 : 1);
    if (!c.failure.isEmpty()) EXPECT_EQ(failed.at(0).at(0).toString(), c.failure);
    EXPECT_EQ(indexer.ProgressText(), "");
  }

  // A complete index needs no build.
  TStepSource done;
  done.taken = done.steps;
  TSearchIndexer indexer;
  indexer.Start(&done);
  EXPECT_FALSE(indexer.Running());
}

}  // namespace
}  // namespace bp
