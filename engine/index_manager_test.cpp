/*
 * Tests of TIndexManager on an in-memory table that acts as its record source and drives the
 * record operations. Most tests build the key and automatic indexes, change records through the
 * table's Insert, Update and Delete, then check order with IndexFault or look into arrays and
 * positions directly. The table's reads counter shows how many records a search had to fetch, and
 * a fake clock sets the pace that the rapid-change throttle sees. The file tests save to a memory
 * file system and load into a fresh manager, so whatever survives came from the file or from a
 * rebuild.
 */
#include "engine/index_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "container/plain_file_system.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "testing/memory_index_table.h"

namespace bp {
namespace {

using index_fixture::Field;

// A table in memory whose records carry a number, a title and a time.
class IndexTable : public index_fixture::TMemoryIndexTable {
 public:
  IndexTable()
      : TMemoryIndexTable({Field("ID", ftAutoInc), Field("NUM", ftInteger),
                           Field("TITLE", ftString, 12), Field("WHEN", ftDateTime),
                           Field("DAY", ftDate), Field("BODY", ftBlob)}) {
    // The manager keeps references to def, layout and this table, so it is made here in the body,
    // once the base class has set them up.
    indexes = std::make_unique<TIndexManager>(def, layout, *this);
  }

  // Slots 0, 1 and 2 are NUM, TITLE and WHEN: the hidden key ID takes no field number and appears
  // in key lists as -1. A null NUM still has its number written in the slot, so comparisons of
  // nulls show that the flag decides and not the bytes.
  std::vector<std::uint8_t> Record(std::int32_t num, const std::string& title,
                                   bool num_null = false, double when = 0) {
    std::vector<std::uint8_t> rec = NewRecord(0);
    PutInt32Slot(FieldSlot(RecordBytes(rec), layout, def, 0), num);
    PutStringSlot(FieldSlot(RecordBytes(rec), layout, def, 1), title);
    PutDoubleSlot(FieldSlot(RecordBytes(rec), layout, def, 2), when);
    SetFieldNull(RecordBytes(rec), layout, 0, num_null);
    return rec;
  }

  // Every built index holds each record once and in key order.
  void ExpectOrdered(const std::string& when) {
    for (int i = 0; i < indexes->Count(); ++i) {
      // Array() would build an index that is not built, which would hide what the throttle
      // skipped, so such indexes are passed over.
      if (!indexes->IsBuilt(i)) continue;
      ExpectArrayOrdered(i, when);
    }
  }
  void ExpectArrayOrdered(int i, const std::string& when) {
    EXPECT_EQ(IndexFault(*indexes, i), "") << when << " index " << indexes->Definition(i).IndexName;
  }
};

// Returns the message instead of failing, so a call that wrongly succeeds shows up as "(no error)"
// in the comparison. Exceptions of other types pass through to the test framework.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(IndexManagerTest, KeyAndAutomaticIndexesComeInFieldOrderBeforeTheApplicationsOwn) {
  IndexTable t;
  t.indexes->CreateKeyIndexes(true);
  t.indexes->AddIndex("PrimaryKey", "ID", nullptr, "", "", ixPrimary);
  std::vector<std::string> names;
  for (int i = 0; i < t.indexes->Count(); ++i) names.push_back(t.indexes->Definition(i).IndexName);
  // BODY is missing because a blob cannot be indexed. TITLE, the only string, gets two indexes,
  // the case-insensitive one first.
  EXPECT_EQ(names, (std::vector<std::string>{"@ID", "@NUM", "@@TITLE", "@TITLE", "@WHEN", "@DAY",
                                             "PrimaryKey"}));
  EXPECT_EQ(t.indexes->Definition(2).Options, 8);
  EXPECT_EQ(t.indexes->Definition(0).KeyFields, std::vector<std::int32_t>{-1});
  EXPECT_EQ(t.indexes->InternalGetIndexNo("@@title"), 2);
  EXPECT_EQ(t.indexes->InternalGetIndexNo("nope"), -1);
}

// The name of 21 letters is one over the limit, and " ; " holds only separators and blanks, so no
// field name is left. "@id" collides with the existing "@ID" because names are compared without
// regard to case.
TEST(IndexManagerTest, AddIndexRefusesBadDefinitionsWithTheEnginesMessages) {
  IndexTable t;
  t.indexes->CreateKeyIndexes(false);
  const std::string prefix = "Error in TVizaDataManager.InternalAddIndex - ";
  struct Case {
    const char* name;
    const char* fields;
    std::string message;
  } cases[] = {
      {"", "NUM", prefix + "name is empty."},
      {"ABCDEFGHIJKLMNOPQRSTU", "NUM", prefix + "name length > .20"},
      {"X", " ; ", prefix + "empty field name list"},
      {"@id", "NUM", prefix + "index \"@id\" already exists!"},
      {"X", "BODY", prefix + "unsupported field type!"},
      {"X", "MISSING",
       "Error in TVizaDataManager.InternalGetFieldNo - field \"MISSING\" not found!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageOf([&] { t.indexes->AddIndex(c.name, c.fields, nullptr, "", "", 0); }),
              c.message)
        << c.name;
  }
  // Only "@ID" may remain: a refused definition must leave nothing behind, or a later case that
  // uses "X" again would meet a duplicate name instead of its own error.
  EXPECT_EQ(t.indexes->Count(), 1);
}

TEST(IndexManagerTest, KeyComparisonFollowsTypeNullsCaseAndDirection) {
  IndexTable t;
  t.indexes->CreateKeyIndexes(true);
  const int num = t.indexes->InternalGetIndexNo("@NUM");
  const int desc = t.indexes->AddIndex("D", "NUM", nullptr, "", "NUM", 0);
  const int title_ci = t.indexes->InternalGetIndexNo("@@TITLE");
  const int title = t.indexes->InternalGetIndexNo("@TITLE");
  const int when = t.indexes->InternalGetIndexNo("@WHEN");
  const int day = t.indexes->InternalGetIndexNo("@DAY");
  auto cmp = [&](int i, const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Only the sign of a comparison carries meaning, so it is reduced to -1, 0 or 1 before it is
    // checked.
    const int r = CompareIndexKeys({t.def, t.layout}, t.indexes->Definition(i), a, b);
    return (r > 0) - (r < 0);
  };
  // Milliseconds in a day. 700000 days come to about 6.05e13 ms, far below 2^53, so a double still
  // holds a difference of 1 ms exactly.
  const double ms_day = 86'400'000.0;
  auto with_day = [&](std::int32_t d) {
    auto rec = t.Record(0, "");
    PutInt32Slot(FieldSlot(RecordBytes(rec), t.layout, t.def, 3), d);
    return rec;
  };
  // Descending order reverses nulls along with values, so a null moves from below -5 to above it.
  // The two nulls carry 1 and 2 in their slots and must still compare equal.
  struct Case {
    const char* what;
    int index;
    std::vector<std::uint8_t> a, b;
    int expected;
  } cases[] = {
      {"null below values", num, t.Record(0, "", true), t.Record(-5, ""), -1},
      {"null above values when descending", desc, t.Record(0, "", true), t.Record(-5, ""), 1},
      {"two nulls equal", num, t.Record(1, "", true), t.Record(2, "", true), 0},
      {"signed integers", num, t.Record(-2, ""), t.Record(1, ""), -1},
      {"descending integers", desc, t.Record(-2, ""), t.Record(1, ""), 1},
      {"case-insensitive", title_ci, t.Record(0, "abc"), t.Record(0, "ABC"), 0},
      {"prefix first", title, t.Record(0, "ab"), t.Record(0, "abc"), -1},
      {"datetimes 1 ms apart", when, t.Record(0, "", false, 700000 * ms_day),
       t.Record(0, "", false, 700000 * ms_day + 1), -1},
      {"same datetime", when, t.Record(0, "", false, 700000 * ms_day + 5),
       t.Record(0, "", false, 700000 * ms_day + 5), 0},
      {"dates of one day", day, with_day(738000), with_day(738000), 0},
      {"dates in order", day, with_day(738000), with_day(738001), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(cmp(c.index, c.a, c.b), c.expected) << c.what;
  // The same pair was equal in the case-insensitive index; the plain title index has to tell the
  // two apart.
  EXPECT_NE(cmp(title, t.Record(0, "abc"), t.Record(0, "ABC")), 0);
}

// Seeded random inserts, updates and deletes with several current indexes;
// every built index must stay ordered after every step, on a table that
// grows past the small-table throttle and shrinks again.
TEST(IndexManagerTest, EveryIndexStaysOrderedThroughRandomChanges) {
  FakeClock clock;
  ScopedClock use(clock);
  IndexTable t;
  t.indexes->CreateKeyIndexes(true);
  t.indexes->AddIndex("MIX", "TITLE;NUM", nullptr, "TITLE", "NUM", 0);
  t.indexes->AddIndex("DESC", "WHEN", nullptr, "", "", ixDescending);
  t.indexes->AddIndex("NUMDESC", "NUM;TITLE", nullptr, "", "NUM", 0);
  std::mt19937 rng(1234);
  static const char* titles[] = {"apple", "Apple", "pear", "fig", "", "zeta", "Émile"};
  // The extremes sit next to a null in the order of kept values.
  static const std::int32_t extremes[] = {INT32_MIN, INT32_MAX, INT32_MIN + 1, -1, 0};
  auto random_record = [&] {
    // One number in eight is an extreme; the rest run from -10 to 9. The remainder is unsigned, so
    // it is cast before 10 is taken away.
    const std::int32_t num =
        rng() % 8 == 0 ? extremes[rng() % 5] : static_cast<std::int32_t>(rng() % 20) - 10;
    return t.Record(num, titles[rng() % 7], rng() % 5 == 0, static_cast<double>(rng() % 1000));
  };
  // What a search by the leading field alone sees at each position is that
  // record's leading value.
  auto expect_leading_values = [&](const std::string& when) {
    for (int i = 0; i < t.indexes->Count(); ++i) {
      if (!t.indexes->IsBuilt(i)) continue;
      TIndexHeader leading = t.indexes->Definition(i);
      leading.KeyFields.resize(1);
      const auto& a = t.indexes->Array(i);
      for (std::size_t k = 0; k < a.size(); ++k) {
        const ConstRecordBytes kept = t.indexes->LeadingKeyRecord(i, static_cast<std::int32_t>(k));
        // Copied because the bytes are only valid until the next LeadingKeyRecord call.
        const std::vector<std::uint8_t> seen(kept.begin(), kept.end());
        ASSERT_EQ(CompareIndexKeys({t.def, t.layout}, leading, seen, t.records[a[k]]), 0)
            << when << " index " << leading.IndexName << " at " << k;
      }
    }
  };
  int throttled = 0;
  for (int step = 0; step < 1500; ++step) {
    // Slow changes while growing; one long burst once the table is tiny again.
    clock.AdvanceMs(step % 3 == 0 && step < 700 ? 2000 : 5);
    const int current = static_cast<int>(rng() % t.indexes->Count());
    const std::uint32_t op = rng() % 10;
    const auto size = static_cast<std::int32_t>(t.records.size());
    // Grow to about 60 records, then shrink back below the throttle.
    const bool grow = step < 700 ? size < 60 : size < 5;
    // An empty table must take an insert, otherwise the rng() % size below would divide by zero.
    // When the table is at its target size, the draws 0 to 4 fall through to updates, leaving
    // eight updates to two deletes in ten.
    if (size == 0 || (op < 5 && grow)) {
      const std::int32_t pos = t.Insert(random_record(), current);
      if (t.indexes->IsBuilt(current)) {
        // Record numbers start at 0, so the new record's number is the size read before the
        // insert.
        EXPECT_EQ(t.indexes->Array(current)[pos], size) << step;
      }
    } else if (op < 8) {
      const std::int32_t r = static_cast<std::int32_t>(rng() % size);
      const std::int32_t pos = t.Update(r, random_record(), current);
      if (t.indexes->IsBuilt(current)) {
        // The update may move the record within the index; the returned position must be the one
        // it holds afterwards.
        EXPECT_EQ(t.indexes->Array(current)[pos], r) << step;
      }
    } else {
      t.Delete(static_cast<std::int32_t>(rng() % size), current);
    }
    t.ExpectOrdered("step " + std::to_string(step));
    if (step % 50 == 0) expect_leading_values("step " + std::to_string(step));
    // An ASSERT inside the lambda leaves only the lambda, so the test has to stop itself here.
    if (HasFatalFailure()) return;
    for (int i = 0; i < t.indexes->Count(); ++i) throttled += !t.indexes->IsBuilt(i);
  }
  EXPECT_GT(throttled, 0);  // the burst on the tiny table did skip indexes
  // Here unbuilt indexes are checked too: those the throttle left behind must come out right when
  // they are rebuilt on demand.
  for (int i = 0; i < t.indexes->Count(); ++i) t.ExpectArrayOrdered(i, "end");
}

TEST(IndexManagerTest, RapidChangesOnATinyTableKeepOnlyTheCurrentIndexAfterTheLimit) {
  FakeClock clock;
  ScopedClock use(clock);
  IndexTable t;
  t.indexes->CreateKeyIndexes(true);
  const int current = t.indexes->InternalGetIndexNo("@TITLE");
  for (int i = 0; i < 5; ++i) t.Insert(t.Record(i, "t" + std::to_string(9 - i)), current);
  clock.AdvanceMs(5000);  // the burst starts afresh
  // The first change comes 5010 ms after the inserts and is not rapid. Changes 2 to 101 are then
  // exactly 100 rapid ones, which kRapidChangeLimit still allows, so all indexes stay built;
  // change 102 is one too many.
  for (int change = 1; change <= 101; ++change) {
    clock.AdvanceMs(10);
    t.Update(change % 5, t.Record(change, "x" + std::to_string(change * 7 % 13)), current);
    for (int i = 0; i < t.indexes->Count(); ++i) {
      ASSERT_TRUE(t.indexes->IsBuilt(i)) << "change " << change;
    }
    t.ExpectOrdered("change " + std::to_string(change));
  }
  clock.AdvanceMs(10);
  t.Update(1, t.Record(-1, "late"), current);  // the 102nd
  for (int i = 0; i < t.indexes->Count(); ++i) {
    // Only the current index is still kept up; the others are marked unbuilt, not left with a
    // wrong order.
    EXPECT_EQ(t.indexes->IsBuilt(i), i == current) << t.indexes->Definition(i).IndexName;
  }
  t.ExpectOrdered("after the limit");
  // Growing past ten records brings every index back before the next change.
  for (int k = 0; k < 7; ++k) {
    clock.AdvanceMs(10);
    t.Insert(t.Record(k, "g"), current);
  }
  clock.AdvanceMs(10);
  t.Insert(t.Record(99, "g"), current);
  for (int i = 0; i < t.indexes->Count(); ++i) EXPECT_TRUE(t.indexes->IsBuilt(i));
  t.ExpectOrdered("grown");
}

TEST(IndexManagerTest, PositionAndKeyLookupFindRecordsAmongEqualKeys) {
  IndexTable t;
  t.indexes->CreateKeyIndexes(true);
  const int num = t.indexes->InternalGetIndexNo("@NUM");
  // Each of the values 0 to 3 occurs ten times, so PositionOfRecord must single out one record
  // among ten equal keys.
  for (int i = 0; i < 40; ++i) t.Insert(t.Record(i % 4, "x"));
  for (std::int32_t r = 0; r < 40; ++r) {
    const std::int32_t pos = t.indexes->PositionOfRecord(num, r);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(t.indexes->Array(num)[pos], r);
  }
  EXPECT_EQ(t.indexes->PositionOfRecord(num, 40), -1);
  // FindKey may stop at any of the ten equal entries, so the value found is checked and not the
  // record number.
  const std::int32_t found = t.indexes->FindKey(num, t.Record(2, ""));
  ASSERT_GE(found, 0);
  EXPECT_EQ(GetInt32Slot(FieldSlot(ConstRecordBytes(t.records[t.indexes->Array(num)[found]]),
                                   t.layout, t.def, 0)),
            2);
  EXPECT_EQ(t.indexes->FindKey(num, t.Record(7, "")), -1);
  // Ten zeros and ten ones come first, and the insertion point lies after every equal entry: 10 +
  // 10 = 20.
  EXPECT_EQ(t.indexes->InsertionPoint(num, t.Record(1, "")), 20);
}

TEST(IndexManagerTest, KeySearchesReadOnlyTheRecordsTheKeptValuesCannotTell) {
  IndexTable t;
  t.indexes->CreateKeyIndexes(true);
  for (int i = 0; i < 2000; ++i) t.Insert(t.Record(i % 97, "x"));
  const int id = t.indexes->InternalGetIndexNo("@ID");
  const int num = t.indexes->InternalGetIndexNo("@NUM");
  // Reset after the table is filled, so that only the searches below are counted.
  t.reads = 0;
  for (std::int32_t r = 0; r < 2000; r += 7) {
    const std::int32_t pos = t.indexes->FindKey(id, t.records[r]);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(t.indexes->Array(id)[pos], r);
  }
  // A binary search over 2000 entries would read 11 records each time.
  EXPECT_LE(t.reads, 2 * 286);
  t.reads = 0;
  const std::int32_t at = t.indexes->InsertionPoint(num, t.Record(50, ""));
  // 2000 is 20 * 97 + 60, which gives the values 0 to 59 one extra occurrence. The 51 values from
  // 0 to 50 therefore fill positions 0 to 1070, and the insertion point is 1071.
  EXPECT_EQ(at, 51 * 21);  // values 0 to 59 occur 21 times each
  EXPECT_LE(t.reads, 12);  // only among the equal values
}

TEST(IndexManagerTest, IndexLoadedFromItsFileReadsOnlyTheRecordsItsSearchesCompare) {
  FakeClock clock;
  ScopedClock use(clock);
  IndexTable t;
  t.indexes->CreateKeyIndexes(true);
  for (int i = 0; i < 2000; ++i) t.Insert(t.Record((i * 37) % 101 - 50, "x"));
  TMemoryPlainFileSystem fs("mem");
  TAbstractFile* file = fs.OpenFile("T.idx", true, false, false);
  t.indexes->SaveIndexesToDisk(*file);
  // The new manager starts with no ranks known, unlike the one that handled the inserts.
  t.indexes = std::make_unique<TIndexManager>(t.def, t.layout, t);
  t.indexes->Load(*file);

  const int id = t.indexes->InternalGetIndexNo("@ID");
  const int num = t.indexes->InternalGetIndexNo("@NUM");
  t.reads = 0;
  for (std::int32_t r : {0, 999, 1999}) {
    const std::int32_t pos = t.indexes->FindKey(id, t.records[r]);
    ASSERT_GE(pos, 0);
    EXPECT_EQ(t.indexes->Array(id)[pos], r);
  }
  EXPECT_LE(t.reads, 3 * 13);  // about one binary search each, not the whole table

  // Changes after only some ranks are known keep every index in order, and
  // the kept leading values stay those of the records.
  std::mt19937 rng(99);
  for (int step = 0; step < 300; ++step) {
    clock.AdvanceMs(2000);
    const auto size = static_cast<std::int32_t>(t.records.size());
    // Values from -100 to 99 reach past the loaded range of -50 to 50, so some records land at
    // both ends of the array. With 300 steps on 2000 records the table cannot become empty.
    const std::int32_t value = static_cast<std::int32_t>(rng() % 200) - 100;
    switch (rng() % 3) {
      case 0:
        t.Insert(t.Record(value, "y"), num);
        break;
      case 1:
        t.Update(static_cast<std::int32_t>(rng() % size), t.Record(value, "z"), num);
        break;
      default:
        t.Delete(static_cast<std::int32_t>(rng() % size), num);
    }
    if (step % 25 == 0) t.ExpectOrdered("step " + std::to_string(step));
  }
  t.ExpectOrdered("end");
  TIndexHeader leading = t.indexes->Definition(num);
  leading.KeyFields.resize(1);
  const auto& a = t.indexes->Array(num);
  for (std::size_t k = 0; k < a.size(); ++k) {
    const ConstRecordBytes kept = t.indexes->LeadingKeyRecord(num, static_cast<std::int32_t>(k));
    const std::vector<std::uint8_t> seen(kept.begin(), kept.end());
    ASSERT_EQ(CompareIndexKeys({t.def, t.layout}, leading, seen, t.records[a[k]]), 0) << k;
  }
}

// --- The index file ------------------------------------------------------------

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.indexes->CreateKeyIndexes(true);
    // Thirty records share eleven NUM values, so this index holds many equal keys although it is
    // marked ixUnique. Its option and descending flag are read back after a load.
    t_.indexes->AddIndex("ByNum", "NUM", nullptr, "", "NUM", ixUnique);
    for (int i = 0; i < 30; ++i) t_.Insert(t_.Record((i * 7) % 11, "n" + std::to_string(i % 5)));
    file_ = fs_.OpenFile("T.idx", true, false, false);
    t_.indexes->SaveIndexesToDisk(*file_);
  }
  // Loads the file into a fresh manager; returns whether it rebuilt.
  bool Load() {
    rebuilt_ = false;
    t_.indexes = std::make_unique<TIndexManager>(t_.def, t_.layout, t_);
    // The progress handler is told only about "rebuild all" runs, so a start message means the
    // file was not used as it stood. It must be set before Load to catch that.
    t_.indexes->SetProgressHandler([&](TIndexBuildStage stage, int) {
      if (stage == TIndexBuildStage::kStart) rebuilt_ = true;
    });
    t_.indexes->Load(*file_);
    return rebuilt_;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < t_.indexes->Count(); ++i) {
      names.push_back(t_.indexes->Definition(i).IndexName);
    }
    return names;
  }
  std::vector<std::uint8_t> Bytes() {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(file_->GetSize()));
    file_->SetPosition(0);
    file_->ReadBuffer(b.data(), static_cast<std::int32_t>(b.size()));
    return b;
  }
  void SetBytes(const std::vector<std::uint8_t>& b) {
    // Emptied first, since writing shorter contents over the old ones would leave their tail in
    // the file.
    file_->SetSize(0);
    file_->SetPosition(0);
    file_->WriteBuffer(b.data(), static_cast<std::int32_t>(b.size()));
  }

  IndexTable t_;
  TMemoryPlainFileSystem fs_{"mem"};
  TAbstractFile* file_ = nullptr;
  bool rebuilt_ = false;
  const std::vector<std::string> all_ = {"@ID",   "@NUM", "@@TITLE", "@TITLE",
                                         "@WHEN", "@DAY", "ByNum"};
  const std::vector<std::string> automatic_ = {"@ID", "@NUM", "@@TITLE", "@TITLE", "@WHEN", "@DAY"};
};

TEST_F(IndexFileTest, CurrentFileLoadsWithoutSortingAndKeepsDefinitions) {
  // A copy, because Load replaces the manager that owns the array.
  const auto before = t_.indexes->Array(6);
  t_.reads = 0;
  EXPECT_FALSE(Load());
  EXPECT_EQ(t_.reads, 0);
  EXPECT_EQ(Names(), all_);
  EXPECT_EQ(t_.indexes->Array(6), before);
  EXPECT_EQ(t_.indexes->Definition(6).Options, ixUnique);
  EXPECT_FALSE(t_.indexes->Definition(6).Ascending(0));
}

// Definitions come before the arrays in the file. Damage to the counter or an array therefore
// keeps every definition, ByNum included, while damage to the header or a definition leaves only
// the indexes that can be made again from the table's fields.
TEST_F(IndexFileTest, DamagedOrStaleFilesAreRebuiltAtOpen) {
  const auto good = Bytes();
  auto with_counter = good;
  PutI32LE(with_counter.data(), t_.def.Header.ChangeCounter - 1);
  auto bad_entry = good;
  // The last four bytes are the final entry of the last array; 5000 is far beyond the 30 records.
  PutI32LE(bad_entry.data() + bad_entry.size() - 4, 5000);
  auto bad_field = good;
  PutI32LE(bad_field.data() + 16 + 21 + 4, 99);  // first key field of "@ID"
  // The index count follows the counter, at byte 4. It must be checked before it is used to read
  // definitions.
  auto many = good;
  PutI32LE(many.data() + 4, 0x7FFFFFFF);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> names;  // what survives
  } cases[] = {
      {"stale counter", with_counter, all_},
      {"arrays cut short", {good.begin(), good.end() - 9}, all_},
      {"entry out of range", bad_entry, all_},
      {"cut inside a definition", {good.begin(), good.begin() + 16 + 30}, automatic_},
      {"header only", {good.begin(), good.begin() + 16}, automatic_},
      {"shorter than the header", {good.begin(), good.begin() + 7}, automatic_},
      {"empty", {}, automatic_},
      {"key field outside the table", bad_field, automatic_},
      {"absurd index count", many, automatic_},
  };
  for (const Case& c : cases) {
    SetBytes(c.bytes);
    EXPECT_TRUE(Load()) << c.what;
    EXPECT_EQ(Names(), c.names) << c.what;
    for (int i = 0; i < t_.indexes->Count(); ++i) t_.ExpectArrayOrdered(i, c.what);
    // The file is written again at close, and then opens without sorting.
    t_.indexes->SaveIfStale(*file_);
    EXPECT_FALSE(Load()) << c.what;
    SetBytes(good);
  }
}

TEST_F(IndexFileTest, TemporaryIndexesStayInMemory) {
  const std::string name = t_.indexes->CreateTemporaryIndex("TITLE;NUM", "TITLE", "");
  EXPECT_EQ(name.rfind("$_IDX_", 0), 0u);
  // Six automatic indexes and ByNum; the temporary one is not counted.
  EXPECT_EQ(t_.indexes->StoredIndexCount(), 7);
  t_.ExpectArrayOrdered(t_.indexes->InternalGetIndexNo(name), "temporary");
  t_.indexes->SaveIndexesToDisk(*file_);
  // The stored count must leave out the temporary index too, or the next load would look for a
  // definition that was not written.
  EXPECT_EQ(GetI32LE(Bytes().data() + 4), 7);
  EXPECT_FALSE(Load());
  EXPECT_EQ(Names(), all_);
}

TEST_F(IndexFileTest, EmptyTableStoresDefinitionsOnly) {
  while (!t_.records.empty()) t_.Delete(0);
  t_.indexes->SaveIndexesToDisk(*file_);
  const auto bytes = Bytes();
  // With no records the arrays are empty, and a file that ends after its definitions must not be
  // taken for one cut short.
  EXPECT_FALSE(Load());
  EXPECT_EQ(Names(), all_);
  SetBytes(bytes);
  t_.indexes->SaveIfStale(*file_);
  EXPECT_EQ(Bytes(), bytes);  // counter matched: nothing written
}

}  // namespace
}  // namespace bp
