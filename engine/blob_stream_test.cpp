/*
 * Checks what BLOB streams read, write and report in each record state and mode, then posts
 * through the cache to a real table. The fixture stands in for the table object: it holds one
 * cache entry, supplies the stored value through a callback that counts its calls, and collects
 * the reports of freed streams. Tests change the stored value or drop the entry between streams to
 * act out another object's post or a move to another record.
 */
#include "engine/blob_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/data_manager.h"
#include "platform/errors.h"

namespace bp {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Rewinds first, so the result is the whole value wherever the stream stood; the position is left
// at the end.
std::string ReadAll(TStream& s) {
  s.Seek(0, kStreamSeekBegin);
  return Text(s.ReadToEnd());
}

void WriteText(TStream& s, const std::string& text) { s.WriteAll(Bytes(text)); }

// A cache entry whose stored value is `stored`; counts the loads and records
// what freed streams report.
class BlobStreamTest : public ::testing::Test {
 protected:
  struct Report {
    int field;
    std::int64_t size;
    bool written;
  };

  // Builds a request that passes every check, so the outcome depends on state and mode alone. The
  // load callback looks at the stored text when it is called, which lets a test change it between
  // two streams.
  std::unique_ptr<TVizaBlobStream> Stream(TBlobRecordState state, TBlobStreamMode mode) {
    TBlobStreamRequest r;
    r.HasRecordBuffer = true;
    r.Open = true;
    r.State = state;
    r.Mode = mode;
    return aaCreateBlobStream(
        entry, r,
        [this] {
          ++loads;
          return Bytes(stored);
        },
        [this](int field, std::int64_t size, bool written) {
          reports.push_back({field, size, written});
        });
  }

  // The field number has no table behind it; it comes back in the reports.
  TBLOBCacheEntry entry{3};
  std::string stored = "stored value";
  int loads = 0;
  std::vector<Report> reports;
};

using State = TBlobRecordState;

TEST_F(BlobStreamTest, ModesStartFromTheStoredValueOrEmpty) {
  struct Case {
    State state;
    TBlobStreamMode mode;
    const char* content;
  };
  for (const Case& c : std::vector<Case>{{State::kBrowse, kBlobModeRead, "stored value"},
                                         {State::kBrowse, kBlobModeWrite, ""},
                                         {State::kBrowse, kBlobModeReadWrite, "stored value"},
                                         {State::kEdit, kBlobModeRead, "stored value"},
                                         {State::kEdit, kBlobModeWrite, ""},
                                         {State::kEdit, kBlobModeReadWrite, "stored value"},
                                         {State::kInsert, kBlobModeRead, ""},
                                         {State::kInsert, kBlobModeReadWrite, ""}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.state)) + "/" + std::to_string(c.mode));
    // Without this, a case would continue the one before it in the same state: the edit in
    // read-write mode would find the content emptied by the edit in write mode.
    entry.Drop();
    auto s = Stream(c.state, c.mode);
    EXPECT_EQ(s->Position(), 0);
    EXPECT_EQ(ReadAll(*s), c.content);
  }
}

TEST_F(BlobStreamTest, ModeTwoWritesOverKeepingTheTailModeOneTruncates) {
  stored = std::string(100, 'a');
  {
    auto s = Stream(State::kEdit, kBlobModeReadWrite);
    WriteText(*s, std::string(10, 'b'));
  }
  // Ten bytes replace the first ten of a hundred, and the other ninety stay.
  EXPECT_EQ(Text(entry.Bytes()), std::string(10, 'b') + std::string(90, 'a'));
  EXPECT_TRUE(entry.Changed());

  entry.Drop();
  {
    auto s = Stream(State::kEdit, kBlobModeWrite);
    WriteText(*s, std::string(10, 'b'));
  }
  EXPECT_EQ(Text(entry.Bytes()), std::string(10, 'b'));
}

TEST_F(BlobStreamTest, ModeZeroRefusesWrites) {
  auto s = Stream(State::kEdit, kBlobModeRead);
  try {
    WriteText(*s, "x");
    FAIL() << "write accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error in TVizaBlobStream.Write - blob stream is read only!");
  }
  // The refusal comes before any byte is touched, so the loaded value is whole and the entry has
  // nothing to post.
  EXPECT_EQ(ReadAll(*s), stored);
  EXPECT_FALSE(entry.Changed());
}

TEST_F(BlobStreamTest, LaterStreamsOfAnEditOrInsertContinueWithTheCachedContent) {
  for (State state : {State::kEdit, State::kInsert}) {
    SCOPED_TRACE(static_cast<int>(state));
    entry.Drop();
    loads = 0;
    {
      auto s = Stream(state, kBlobModeWrite);
      WriteText(*s, "new");
    }
    EXPECT_EQ(ReadAll(*Stream(state, kBlobModeRead)), "new");
    EXPECT_EQ(ReadAll(*Stream(state, kBlobModeReadWrite)), "new");
    // The first stream opened in write mode, which needs no stored value. The later ones find the
    // entry already prepared in the same state and so do not load either.
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(ReadAll(*Stream(state, kBlobModeWrite)), "");  // writing mode empties it again
  }
}

TEST_F(BlobStreamTest, BrowsingRereadsTheStoredValueForEveryStream) {
  // Kept open on purpose while the next stream is made: a live stream does not stop a browse from
  // loading again, so the count reaches 2.
  auto first = Stream(State::kBrowse, kBlobModeRead);
  stored = "changed by another table object";
  EXPECT_EQ(ReadAll(*Stream(State::kBrowse, kBlobModeRead)), stored);
  EXPECT_EQ(loads, 2);
  // An edit begun after browsing starts from the stored value, not from what
  // browsing cached.
  stored = "edited";
  // The entry was last prepared for browsing, and the change of state alone makes it load again.
  EXPECT_EQ(ReadAll(*Stream(State::kEdit, kBlobModeReadWrite)), "edited");
}

TEST_F(BlobStreamTest, FreeingAStreamReportsSizeAndWhetherItWrote) {
  // A stream that is made and freed at once still reports, here with the 12 bytes of the stored
  // value.
  Stream(State::kEdit, kBlobModeRead).reset();
  { auto s = Stream(State::kEdit, kBlobModeWrite); }
  {
    // Continues from the content emptied above. After "abc", one step back from the end is
    // position 2, so "de" replaces the "c" and adds a byte, giving "abde" with size 4.
    auto s = Stream(State::kEdit, kBlobModeReadWrite);
    WriteText(*s, "abc");
    s->Seek(-1, kStreamSeekEnd);
    WriteText(*s, "de");  // past the end grows the value
  }
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].field, 3);
  EXPECT_EQ(reports[0].size, static_cast<std::int64_t>(stored.size()));
  EXPECT_FALSE(reports[0].written);
  EXPECT_EQ(reports[1].size, 0);  // the table object makes the field NULL
  // Opening for writing emptied the value, but the flag tells of actual writes, so the size of 0
  // is what shows the change.
  EXPECT_FALSE(reports[1].written);
  EXPECT_EQ(reports[2].size, 4);
  EXPECT_TRUE(reports[2].written);
  EXPECT_EQ(Text(entry.Bytes()), "abde");
}

TEST_F(BlobStreamTest, DroppingTheEntryLeavesOpenStreamsInert) {
  auto s = Stream(State::kEdit, kBlobModeReadWrite);
  entry.Drop();  // another record was fetched
  char c = 0;
  EXPECT_EQ(s->Read(&c, 1), 0u);
  EXPECT_EQ(s->Write("x", 1), 0u);
  EXPECT_EQ(s->Size(), 0);
  EXPECT_FALSE(entry.HoldsStream());
  // The stream has a callback, but its content is gone, so freeing it must not report a size for a
  // record no longer current.
  s.reset();
  EXPECT_TRUE(reports.empty());
}

TEST_F(BlobStreamTest, RequestChecksComeInOrder) {
  TBlobStreamRequest r;
  r.ReadOnly = true;
  r.Mode = kBlobModeReadWrite;
  const auto expect_error = [&](const char* message) {
    try {
      // Null callbacks will do here, because these requests end before anything is loaded or any
      // live stream is made.
      aaCreateBlobStream(entry, r, nullptr, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  // A writing mode on a read-only table object fails before anything else.
  expect_error("Error in TVizaDataset.CreateBlobStream - Dataset is read only!");
  // Reading without a record buffer gives an inert stream even when closed.
  r.Mode = kBlobModeRead;
  auto inert = aaCreateBlobStream(entry, r, nullptr, nullptr);
  EXPECT_TRUE(inert->Inert());
  EXPECT_EQ(inert->Size(), 0);
  // The object is still read-only and closed; with a record buffer present, a reading request now
  // gets as far as the check for an open table.
  r.HasRecordBuffer = true;
  expect_error("Error in TVizaDataSet.InternalCreateBLOBStream - table is not opened.");
}

// Posting through the cache, on a real table: what reaches the BLOB files.
TEST(BlobCacheTest, PostedCacheReachesTheStoredValue) {
  TMemoryPlainFileSystem store("test");
  TVizaDatabaseManager db(store);
  TFieldDef title{"TITLE", ftString, 10, false}, data{"DATA", ftBlob, 0, false};
  TVizaDataManager* m = aaGetDataManager("T", &db);
  m->CreateTable({title, data}, {});
  TDatasetLink link;
  ASSERT_EQ(m->ConnectDataset(&link), kConnectOk);
  // The record must exist in the BLOB store before a value can be written to it.
  m->BLOBs().aaAddBLOBRecord();
  m->BLOBs().aaWriteBLOBValue(std::vector<std::uint8_t>(100, 'a'), 1, 0);

  TBLOBCache cache(m->Definition());
  ASSERT_EQ(cache.Entries().size(), 1u);
  // Field 0 is the string field, so the cache has no entry for it.
  EXPECT_EQ(cache.Entry(0), nullptr);
  TBLOBCacheEntry* entry = cache.Entry(1);
  ASSERT_NE(entry, nullptr);
  // Reads from the store and not from the cache, so it shows what was really posted.
  const auto load = [&] {
    std::vector<std::uint8_t> v;
    m->BLOBs().aaReadBLOBValue(v, 1, 0);
    return v;
  };
  // Plays one whole edit: open a stream, write ten bytes, post, drop the cache and read the stored
  // value back.
  const auto stored_after = [&](TBlobStreamMode mode) {
    TBlobStreamRequest r;
    r.HasRecordBuffer = r.Open = true;
    r.State = TBlobRecordState::kEdit;
    r.Mode = mode;
    // The stream is a temporary and is freed at the end of this statement, before the post. What
    // it wrote stays in the entry.
    aaCreateBlobStream(*entry, r, load, nullptr)->WriteAll(std::vector<std::uint8_t>(10, 'b'));
    cache.WriteTo(m->BLOBs(), 0);
    EXPECT_TRUE(entry->HoldsStream());  // kept until the record is stored
    // Ends the edit as a finished post does; the next call then begins as a new edit.
    cache.DropAll();
    return Text(load());
  };
  EXPECT_EQ(stored_after(kBlobModeReadWrite), std::string(10, 'b') + std::string(90, 'a'));
  // Starts from the 100 bytes stored by the call above, so a result of ten shows that write mode
  // cut the old tail.
  EXPECT_EQ(stored_after(kBlobModeWrite), std::string(10, 'b'));

  // The link is a local variable, so it is taken off the manager before it goes out of scope.
  aaDisconnectDataset(m, &link);
}

}  // namespace
}  // namespace bp
