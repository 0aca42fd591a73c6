/*
 * Exercises the record page cache, the integer arrays behind its page map and the buffered write
 * log, using a numbered record source, a fake clock and an in-memory file system. The cache tests
 * read through ValueAt; NumberedRecords yields a record's own number, so a different value read
 * back can only come from the cached copy. They change source.count only after the cache call it
 * belongs to, which is the order the cache needs.
 */
#include "engine/record_pages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "container/plain_file_system.h"
#include "engine/buffer_log.h"
#include "engine/int_arrays.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/system_info.h"

namespace bp {
namespace {

constexpr std::int32_t kSize = 8;

// Records are 8 bytes holding their own number; loads are counted.
class NumberedRecords : public TRecordSource {
 public:
  std::int32_t count = 0;
  int loads = 0;
  std::int32_t RecordCount() const override { return count; }
  void ReadRecords(std::int32_t first, std::int32_t n, std::uint8_t* out) override {
    ++loads;
    for (std::int32_t i = 0; i < n; ++i) Put(out + i * kSize, first + i);
  }
  static void Put(std::uint8_t* p, std::int32_t v) {
    std::memset(p, 0, kSize);
    std::memcpy(p, &v, sizeof v);
  }
};

std::int32_t ValueAt(TaaRecordsArray& cache, std::int32_t r) {
  std::int32_t v;
  std::memcpy(&v, cache.RecordPtr(r), sizeof v);
  return v;
}

TEST(RecordPages, MinimalCacheServesAnyTableThroughTwentyFiveSinglePages) {
  NumberedRecords source;
  source.count = 1000;
  // The page size of 1000 has no effect here: the minimal setting forces pages of one record.
  TaaRecordsArray cache(source, kSize, true, 1000);
  EXPECT_FALSE(cache.FullCache());
  EXPECT_EQ(cache.SlotCount(), 25);
  // Reads 143 different records through 25 slots, so pages are evicted and reused along the way.
  for (std::int32_t r = 0; r < 1000; r += 7) ASSERT_EQ(ValueAt(cache, r), r);
  EXPECT_TRUE(cache.CheckInvariants());

  // The last page keeps its slot; the other 24 can all be locked, after which
  // no page is left for a new record.
  for (std::int32_t r = 0; r < 24; ++r) cache.LockRecordPage(r);
  EXPECT_EQ(ValueAt(cache, 3), 3);  // locked pages still answer
  try {
    cache.RecordPtr(500);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TaaRecordsArray.GetPageToUse - There are no free pages.");
  }
  cache.UnlockRecordPage(0);
  // Unlocking page 0 leaves one slot to take, so the same request now succeeds.
  EXPECT_EQ(ValueAt(cache, 500), 500);
  EXPECT_THROW(cache.UnlockRecordPage(999 - 1), Exception);  // not loaded
}

TEST(RecordPages, DeletingTheOnlyRecordOfAPageMakesThePreviousPageTheLastAgain) {
  NumberedRecords source;
  source.count = 7;  // pages of 3: {0,1,2} {3,4,5} {6}
  TaaRecordsArray cache(source, kSize, false, 3);
  ASSERT_TRUE(cache.FullCache());
  EXPECT_EQ(ValueAt(cache, 1), 1);
  cache.DeleteRecord(1);  // record 6 moves into slot 1, page 2 empties
  // Lowered only now, because DeleteRecord finds the record to move from the old count.
  source.count = 6;
  // The source would answer 1 here; 6 shows that the cached page was patched.
  EXPECT_EQ(ValueAt(cache, 1), 6);
  EXPECT_TRUE(cache.CheckInvariants());
  // Appends now fill page 1, which has room for none: they open page 2 again.
  std::uint8_t rec[kSize];
  NumberedRecords::Put(rec, 42);
  cache.AppendRecord(rec);
  source.count = 7;
  EXPECT_EQ(ValueAt(cache, 6), 42);
  EXPECT_EQ(ValueAt(cache, 5), 5);
  EXPECT_TRUE(cache.CheckInvariants());
}

TEST(IntArrays, MoveTakesAnEntryOutAndPutsItBeforeTheTarget) {
  struct Case {
    std::int32_t from, to;
    std::vector<std::int32_t> expected;
  };
  // Targets are positions before the entry is taken out: moving 0 to 2 puts it before value 2,
  // giving 1, 0, 2, 3. Target 4, the length, means the end, and 1 to 1 changes nothing.
  const std::vector<Case> cases = {
      {0, 2, {1, 0, 2, 3}},                        // adjacent entries swap
      {3, 0, {3, 0, 1, 2}}, {0, 4, {1, 2, 3, 0}},  // to the end
      {2, 1, {0, 2, 1, 3}}, {1, 1, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    TaaIntArray a;
    for (int i = 0; i < 4; ++i) a.Append(i);
    a.Move(c.from, c.to);
    EXPECT_EQ(a.Items(), c.expected) << c.from << "->" << c.to;
  }
  TaaSortedIntArray map;
  try {
    map.Delete(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TaaSortedIntArray.Delete - no elements in array!");
  }
  map.Add(5, 0);
  try {
    map.Delete(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TaaSortedIntArray.Delete - element not found, key = 1, itemCount = 1!");
  }
}

TEST(BufferLog, FlushesWhenAnyOfItsThreeLimitsIsReached) {
  FakeClock clock;
  ScopedClock use(clock);
  SetAvailablePhysicalMemoryOverride(10 * 1000);  // byte limit 1000
  TMemoryPlainFileSystem fs("log");
  TAbstractFile* dat = fs.OpenFile("T.dat", true, false, false);
  std::vector<std::uint8_t> rec(100, 7);

  TaaBufferLogArray log(dat, 16, 100, nullptr, 0);
  // Lifted right after construction; the 1000-byte limit still holds below, so the log has fixed
  // it by then.
  SetAvailablePhysicalMemoryOverride(std::nullopt);
  EXPECT_FALSE(log.NeedsFlush());  // empty
  for (int i = 0; i < 9; ++i) log.AddRecordWrite(i, rec);
  EXPECT_FALSE(log.NeedsFlush());
  log.AddRecordWrite(9, rec);
  EXPECT_TRUE(log.NeedsFlush());  // 1000 bytes
  log.FlushBuffers();
  EXPECT_EQ(dat->GetSize(), 16 + 1000);

  log.AddRecordWrite(0, rec);
  clock.AdvanceMs(1000);
  EXPECT_FALSE(log.NeedsFlush());
  // At exactly 1000 ms the entry does not yet force a flush; one more millisecond does.
  clock.AdvanceMs(1);
  EXPECT_TRUE(log.NeedsFlush());  // oldest entry over a second old
  log.FlushBuffers();

  TaaBufferLogArray many(dat, 16, 1, nullptr, 0);
  const std::uint8_t one = 1;
  // Stops one short of the limit. The writes all go to record 0, so the limit counts writes rather
  // than distinct records; the fake clock stands still, which keeps the age limit out of it.
  for (std::size_t i = 0; i + 1 < TaaBufferLogArray::kMaxEntries; ++i)
    many.AddRecordWrite(0, std::span(&one, 1));
  EXPECT_FALSE(many.NeedsFlush());
  many.AddRecordWrite(0, std::span(&one, 1));
  EXPECT_TRUE(many.NeedsFlush());
}

TEST(BufferLog, NewestWriteOfARecordWinsInReadsAndOnDisk) {
  TMemoryPlainFileSystem fs("log");
  TAbstractFile* dat = fs.OpenFile("T.dat", true, false, false);
  TaaBufferLogArray log(dat, 0, 4, nullptr, 0);
  const std::uint8_t a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2};
  log.AddRecordWrite(3, a);
  log.AddRecordWrite(3, b);
  EXPECT_EQ(log.FindLoggedRecord(3)[0], 2);
  EXPECT_EQ(log.FindLoggedRecord(2), nullptr);
  log.UndoLast();
  EXPECT_EQ(log.FindLoggedRecord(3)[0], 1);
  // Puts both versions back in the log, so the flush has to leave the newer one on disk.
  log.AddRecordWrite(3, b);
  log.FlushBuffers();
  std::uint8_t back[4];
  // Record 3 of 4-byte records with no header before them: 3 * 4 = 12.
  dat->Seek(12, kSeekFromBeginning);
  dat->ReadBuffer(back, 4);
  EXPECT_EQ(back[0], 2);
  EXPECT_EQ(log.EntryCount(), 0u);
}

}  // namespace
}  // namespace bp
