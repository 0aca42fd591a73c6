// The rollback journal: its format, and write groups that survive a crash.
// A crash is taken as a snapshot of the notebook and its journal while a
// group is open (what the disk holds when the process dies there), opened
// under another name.
#include "container/rollback_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/container_fixture_test.h"
#include "container/journal_format.h"
#include "container/journal_notices.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/names.h"
#include "protection/crc.h"
#include "testing/fault_file.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using testing_container::OpenContainer;

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return v;
}

void Put(TESingleFileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& data) {
  const std::int32_t h = fs.FileOpen(path, fmCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.FileWrite(h, data.data(), static_cast<std::int32_t>(data.size())),
            static_cast<std::int32_t>(data.size()));
  fs.FileClose(h);
}

// Writes over the file's existing bytes from its start, keeping its pages.
void Overwrite(TESingleFileSystem& fs, const std::string& path,
               const std::vector<std::uint8_t>& data) {
  const std::int32_t h = fs.FileOpen(path, kOpenForWriting);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs.FileWrite(h, data.data(), static_cast<std::int32_t>(data.size())),
            static_cast<std::int32_t>(data.size()));
  fs.FileClose(h);
}

std::vector<std::uint8_t> Get(TESingleFileSystem& fs, const std::string& path) {
  const std::int32_t h = fs.FileOpen(path, kOpenForReading);
  if (h < 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(fs.FileGetSize(h)));
  fs.FileRead(h, out.data(), static_cast<std::int32_t>(out.size()));
  fs.FileClose(h);
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TPageFileManager::JournalBuilt()) {
      GTEST_SKIP() << "built without the journal";
    }
  }
  std::string Name() const { return dir_.Path("n.bpn"); }
  std::string Crash() const { return dir_.Path("crash.bpn"); }
  std::string JournalOf(const std::string& n) const { return TRollbackJournal::PathFor(n); }

  // What the disk holds now, as the notebook `Crash()` and its journal.
  void Snapshot() {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(Name(), bytes));
    ASSERT_TRUE(WriteWholeFile(Crash(), bytes));
    DeleteDiskFile(JournalOf(Crash()));
    if (ReadWholeFile(JournalOf(Name()), bytes)) {
      ASSERT_TRUE(WriteWholeFile(JournalOf(Crash()), bytes));
    }
  }

  TempDir dir_;
};

// --- format ------------------------------------------------------------------

TJournalHeader Header(std::uint32_t salt, std::uint32_t tag) {
  TJournalHeader h;
  h.PageSize = 4096;
  h.OriginalSize = 40960;
  h.Salt = salt;
  h.NotebookTag = tag;
  h.StartHeaderCrc = 0x5150u;
  h.UnitPhase = 280;
  return h;
}

TEST(JournalFormat, RoundTripsAndStopsAtTheFirstBadRecord) {
  TJournalHeader h = Header(0x1234u, 0xABCDu);
  auto header = EncodeJournalHeader(h);
  std::vector<std::uint8_t> image(header.begin(), header.end());
  const auto a = Pattern(4096, 1), b = Pattern(256, 2), c = Pattern(300, 5);
  const auto later = EncodeJournalRecord(h, 3, {}, c);  // a later version of page 3
  for (const auto& r : {EncodeJournalRecord(h, 3, a, b), EncodeJournalRecord(h, 0, b, a), later})
    image.insert(image.end(), r.begin(), r.end());
  TJournalHeader other = h;
  other.Salt += 1;
  const auto stale = EncodeJournalRecord(other, 5, a, a);  // an earlier group's
  image.insert(image.end(), stale.begin(), stale.end());

  const TJournalImage got = DecodeJournal(image);
  ASSERT_TRUE(got.Header);
  EXPECT_EQ(got.Header->OriginalSize, 40960);
  EXPECT_EQ(got.Header->NotebookTag, 0xABCDu);
  EXPECT_EQ(got.Header->StartHeaderCrc, 0x5150u);
  EXPECT_EQ(got.Header->UnitPhase, 280u);
  ASSERT_EQ(got.Records.size(), 3u);
  EXPECT_EQ(got.Records[0].Page, 3);
  EXPECT_EQ(got.Records[0].Data, a);
  EXPECT_EQ(got.Records[0].NewUnits, JournalUnitDigests(3, 4096, 280, b));
  EXPECT_EQ(got.Records[1].Data, b);
  EXPECT_EQ(got.Records[1].NewLength, 4096u);
  EXPECT_TRUE(got.Records[2].Data.empty());
  EXPECT_EQ(got.Records[2].NewUnits, JournalUnitDigests(3, 4096, 280, c));
  EXPECT_TRUE(got.TornTail);

  // A torn record ends the journal like a stale one.
  image.resize(header.size() + kJournalRecordHeaderSize + 4096 + 20);
  EXPECT_EQ(DecodeJournal(image).Records.size(), 1u);
}

// Units are cut where the file's offset is a multiple of 512, wherever the
// page starts: a page of stream offset 4096 behind a 280-byte part header
// starts 376 bytes into a sector.
TEST(JournalFormat, UnitsFollowTheFilesSectors) {
  const auto units = JournalUnits(1, 4096, 280, 4096);
  ASSERT_EQ(units.size(), 9u);
  EXPECT_EQ(units[0].Length, 512u - (4096 + 280) % 512);
  for (std::size_t i = 1; i + 1 < units.size(); ++i) {
    EXPECT_EQ((4096 + 280 + units[i].Offset) % 512, 0u);
    EXPECT_EQ(units[i].Length, 512u);
  }
  EXPECT_EQ(units.back().Offset + units.back().Length, 4096u);
  EXPECT_EQ(JournalUnits(0, 4096, 0, 100).size(), 1u);
}

// A journal of the earlier version (12-byte records without digests) still
// decodes.
TEST(JournalFormat, ReadsTheEarlierVersion) {
  TJournalHeader h = Header(77, 9);
  auto header = EncodeJournalHeader(h);
  header[8] = 1;  // version 1
  std::fill(header.begin() + 32, header.begin() + 40, 0);
  const std::uint32_t crc = Crc32(header.data(), kJournalHeaderChecksumOffset);
  for (int i = 0; i < 4; ++i)
    header[kJournalHeaderChecksumOffset + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  std::vector<std::uint8_t> image(header.begin(), header.end());
  const auto data = Pattern(200, 4);
  std::vector<std::uint8_t> rec(12);
  rec[0] = 2;
  rec[4] = 200;
  std::uint8_t salt[4] = {77, 0, 0, 0};
  std::uint32_t sum = Crc32(salt, 4);
  sum = Crc32(rec.data(), 8, sum);
  sum = Crc32(data, sum);
  for (int i = 0; i < 4; ++i) rec[8 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  rec.insert(rec.end(), data.begin(), data.end());
  image.insert(image.end(), rec.begin(), rec.end());
  const TJournalImage got = DecodeJournal(image);
  ASSERT_TRUE(got.Header);
  EXPECT_EQ(got.Header->Version, 1u);
  ASSERT_EQ(got.Records.size(), 1u);
  EXPECT_EQ(got.Records[0].Page, 2);
  EXPECT_EQ(got.Records[0].Data, data);
  EXPECT_FALSE(got.TornTail);
}

TEST(JournalFormat, RejectsBadHeadersAndRecords) {
  const TJournalHeader h = Header(7, 9);
  struct Case {
    const char* what;
    std::size_t offset;
  };
  for (const Case& c : {Case{"signature", 0}, Case{"version", 8}, Case{"page size", 12},
                        Case{"size", 16}, Case{"phase", 37}, Case{"checksum", 60}}) {
    auto bytes = EncodeJournalHeader(h);
    bytes[c.offset] ^= 0x40;
    EXPECT_FALSE(DecodeJournalHeader(bytes)) << c.what;
  }
  const auto good = EncodeJournalHeader(h);
  EXPECT_FALSE(DecodeJournalHeader(std::span(good).first(63)));

  std::size_t used = 0;
  auto rec = EncodeJournalRecord(h, 2, Pattern(100, 3), Pattern(600, 4));
  EXPECT_TRUE(DecodeJournalRecord(h, rec, used));
  EXPECT_EQ(used, rec.size());
  for (std::size_t at : {kJournalRecordHeaderSize + 50, rec.size() - 1}) {
    auto flipped = rec;
    flipped[at] ^= 1;  // an old byte, a digest
    EXPECT_FALSE(DecodeJournalRecord(h, flipped, used)) << at;
  }
  // A page past the size the stream had is not one this journal saved.
  const auto p = Pattern(100, 3);
  EXPECT_FALSE(DecodeJournalRecord(h, EncodeJournalRecord(h, 10, p, p), used));
  EXPECT_FALSE(DecodeJournalRecord(h, EncodeJournalRecord(h, 1, Pattern(4097, 3), p), used));
  EXPECT_FALSE(DecodeJournalRecord(h, EncodeJournalRecord(h, 1, p, Pattern(4097, 3)), used));
  EXPECT_FALSE(DecodeJournalRecord(h, EncodeJournalRecord(h, 1, p, {}), used));
}

// --- write groups ------------------------------------------------------------

// A group interrupted at any point is undone by the next open: before its
// end (the changed pages are only in memory, the growth is on record) and
// in the middle of its end (a torn write of the notebook after the journal
// was made durable). One that committed is there in full, its journal cold.
TEST_F(JournalTest, AnUnfinishedGroupIsUndoneAndACommittedOneKept) {
  FaultInjector injector;
  testing_container::FaultyPartsScope scope(injector);
  const auto before = Pattern(30000, 1), after = Pattern(90000, 2);
  auto fs = OpenContainer(Name(), "", fmCreate);
  Put(*fs, "\\a", before);
  Put(*fs, "\\b", before);

  fs->BeginWriteGroup();
  Put(*fs, "\\a", after);  // overwrites pages and appends new ones
  ASSERT_TRUE(fs->DeleteFile("\\b"));
  ASSERT_TRUE(fs->ForceDirectories("\\x\\y"));
  // The group's own reads see its changes while the file does not have them.
  EXPECT_EQ(Get(*fs, "\\a"), after);
  EXPECT_FALSE(fs->FileExists("\\b"));
  auto expect_before = [&](const char* when) {
    Snapshot();
    auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
    EXPECT_EQ(Get(*crashed, "\\a"), before) << when;
    EXPECT_EQ(Get(*crashed, "\\b"), before) << when;
    EXPECT_FALSE(crashed->DirectoryExists("\\x")) << when;
    EXPECT_NE(crashed->JournalNote().find("undone"), std::string::npos) << when;
  };
  expect_before("inside the group");
  FaultPlan tear;
  tear.fail_after_bytes = 6000;  // inside the first page the end writes
  injector.SetPlan(tear);
  EXPECT_FALSE(fs->EndWriteGroup());
  ASSERT_TRUE(injector.Fired());
  injector.SetPlan({});
  expect_before("in the middle of its end");

  // The failed group is carried into the next ones: single operations and
  // flushes do not commit it, a mending group does.
  ASSERT_TRUE(fs->ForceDirectories("\\z"));
  EXPECT_EQ(fs->LastError(), kErrNotDurable);
  EXPECT_FALSE(fs->Flush());
  fs->BeginWriteGroup();
  ASSERT_TRUE(fs->EndWriteGroup());
  Snapshot();
  auto committed = OpenContainer(Crash(), "", kOpenForWriting);
  EXPECT_EQ(Get(*committed, "\\a"), after);
  EXPECT_FALSE(committed->FileExists("\\b"));
  EXPECT_TRUE(committed->DirectoryExists("\\x\\y"));
  EXPECT_TRUE(committed->JournalNote().empty());
}

// A disk that keeps failing once a write of the group's end stopped part
// way: the journal cannot learn the torn bytes, yet wherever the write
// stopped (in the journal, inside the header page, inside a unit of a
// later page) the next open finds the notebook as it was before the group.
TEST_F(JournalTest, AWriteStoppedAnywhereInTheGroupsEndIsUndoneWhenTheDiskKeepsFailing) {
  const auto before = Pattern(30000, 1), after = Pattern(30000, 2);
  FaultInjector injector;
  testing_container::FaultyPartsScope scope(injector);
  // Tears the group's end after `limit` bytes (never when negative);
  // returns the length of its journal.
  auto run = [&](std::int64_t limit) -> std::int64_t {
    DeleteDiskFile(Name());
    DeleteDiskFile(JournalOf(Name()));
    injector.SetPlan({});
    auto fs = OpenContainer(Name(), "", fmCreate);
    Put(*fs, "\\a", before);
    Put(*fs, "\\b", before);
    EXPECT_TRUE(fs->Flush());
    fs->BeginWriteGroup();
    Overwrite(*fs, "\\a", after);
    EXPECT_TRUE(fs->ForceDirectories("\\x"));
    FaultPlan tear;
    tear.fail_after_bytes = limit;
    injector.SetPlan(tear);
    EXPECT_EQ(fs->EndWriteGroup(), limit < 0);
    Snapshot();
    injector.SetPlan({});
    return DiskFileSize(JournalOf(Name()));
  };
  const std::int64_t journal = run(-1);
  ASSERT_GT(journal, 4096) << "the group saved no page";
  // The notebook's writes follow the journal's: its header page first.
  for (const std::int64_t limit :
       {std::int64_t{30}, journal - 100, journal + 1, journal + 24, journal + 240, journal + 3000,
        journal + 4096 + 700, journal + 3 * 4096 + 1500}) {
    run(limit);
    auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
    EXPECT_EQ(Get(*crashed, "\\a"), before) << "torn after " << limit << " bytes";
    EXPECT_EQ(Get(*crashed, "\\b"), before) << "torn after " << limit << " bytes";
    EXPECT_FALSE(crashed->DirectoryExists("\\x")) << "torn after " << limit << " bytes";
    EXPECT_EQ(crashed->JournalNote().find("another"), std::string::npos)
        << "torn after " << limit << " bytes: " << crashed->JournalNote();
  }
}

// The journal is written, and synced, before any page of the notebook: when
// it cannot be, the notebook keeps every byte it had, on the disk and after
// an open, and the group that mends the change makes it whole or, torn
// itself, is undone whole.
TEST_F(JournalTest, ANotebookIsUntouchedWhenItsJournalCannotBeWrittenOrSynced) {
  const auto before = Pattern(30000, 5), after = Pattern(30000, 6);
  FaultInjector injector;
  testing_container::FaultyPartsScope scope(injector);
  struct Case {
    const char* name;
    FaultPlan plan;
  };
  std::vector<Case> cases(4);
  cases[0].name = "its first write refused";
  cases[0].plan.fail_write_no = 1;
  cases[1].name = "its header torn";
  cases[1].plan.fail_after_bytes = 20;
  cases[2].name = "a record refused after its header";
  cases[2].plan.fail_write_no = 2;
  cases[3].name = "its sync failed";
  cases[3].plan.fail_flush_no = 1;
  for (Case& c : cases) {
    c.plan.only_files_ending = std::string(kJournalSuffix);
    DeleteDiskFile(Name());
    DeleteDiskFile(JournalOf(Name()));
    injector.SetPlan({});
    auto fs = OpenContainer(Name(), "", fmCreate);
    Put(*fs, "\\a", before);
    ASSERT_TRUE(fs->Flush());
    std::vector<std::uint8_t> stored;
    ASSERT_TRUE(ReadWholeFile(Name(), stored));

    fs->BeginWriteGroup();
    Overwrite(*fs, "\\a", after);  // existing pages only: all held back
    injector.SetPlan(c.plan);
    EXPECT_FALSE(fs->EndWriteGroup()) << c.name;
    EXPECT_TRUE(injector.Fired()) << c.name;
    injector.SetPlan({});
    std::vector<std::uint8_t> now;
    ASSERT_TRUE(ReadWholeFile(Name(), now));
    EXPECT_TRUE(now == stored) << c.name << ": the notebook was written";
    Snapshot();
    {
      auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
      EXPECT_EQ(Get(*crashed, "\\a"), before) << c.name;
    }
    // The group that mends it journals afresh: when it is torn in the
    // notebook in turn, an open still undoes it whole.
    FaultPlan torn;
    torn.only_files_ending = ".bpn";
    torn.fail_after_bytes = 6000;
    injector.SetPlan(torn);
    fs->BeginWriteGroup();
    EXPECT_FALSE(fs->EndWriteGroup()) << c.name;
    EXPECT_TRUE(injector.Fired()) << c.name;
    injector.SetPlan({});
    Snapshot();
    {
      auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
      EXPECT_EQ(Get(*crashed, "\\a"), before) << c.name << ", then the mending torn";
    }
    fs->BeginWriteGroup();
    EXPECT_TRUE(fs->EndWriteGroup()) << c.name;
    Snapshot();
    auto mended = OpenContainer(Crash(), "", kOpenForWriting);
    EXPECT_EQ(Get(*mended, "\\a"), after) << c.name;
  }
}

// A group whose pages all reached the notebook, synced, while its journal
// could not be made cold is over: the notebook holds it whole (or an open
// undoes it whole), and what the next groups write is journalled afresh,
// never written in place behind a journal that may be blank.
TEST_F(JournalTest, AGroupWhoseJournalCannotGoColdIsOverAndWhole) {
  const auto a0 = Pattern(30000, 7), a1 = Pattern(30000, 8);
  const auto c1 = Pattern(20000, 9), c2 = Pattern(20000, 10);
  FaultInjector injector;
  testing_container::FaultyPartsScope scope(injector);
  auto fs = OpenContainer(Name(), "", fmCreate);
  Put(*fs, "\\a", a0);
  ASSERT_TRUE(fs->Flush());
  // Every sync of the journal from the one that would make it cold.
  FaultPlan plan;
  plan.only_files_ending = std::string(kJournalSuffix);
  plan.fail_flush_no = 2;
  injector.SetPlan(plan);
  fs->BeginWriteGroup();
  Overwrite(*fs, "\\a", a1);
  Put(*fs, "\\c", c1);  // on pages the group adds or finds free
  EXPECT_FALSE(fs->EndWriteGroup());
  ASSERT_TRUE(injector.Fired());
  auto expect_whole = [&](const char* when) {
    injector.SetPlan({});
    Snapshot();
    auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
    const auto a = Get(*crashed, "\\a");
    if (a == a0)
      EXPECT_FALSE(crashed->FileExists("\\c")) << when;
    else
      EXPECT_TRUE(a == a1 && Get(*crashed, "\\c") == c1)
          << when << ": \\a " << (a == a1 ? "new" : "torn") << ", \\c "
          << (Get(*crashed, "\\c") == c2 ? "from the later group" : "torn");
  };
  expect_whole("after the group");
  plan.fail_flush_no = 1;  // now the journal cannot be made durable at all
  injector.SetPlan(plan);
  fs->BeginWriteGroup();
  Overwrite(*fs, "\\c", c2);
  EXPECT_FALSE(fs->EndWriteGroup());
  expect_whole("after a later group could not be journalled");
  fs->BeginWriteGroup();
  EXPECT_TRUE(fs->EndWriteGroup());
  Snapshot();
  auto mended = OpenContainer(Crash(), "", kOpenForWriting);
  EXPECT_EQ(Get(*mended, "\\c"), c2);
}

// Under a password a long read is deciphered a stretch at a time from a
// staging area; the pages a group still holds in memory must reach it too.
TEST_F(JournalTest, AProtectedGroupReadsItsOwnHeldPages) {
  const auto before = Pattern(120000, 3), after = Pattern(120000, 4);
  auto fs = OpenContainer(Name(), "pw", fmCreate);
  Put(*fs, "\\a", before);
  fs->BeginWriteGroup();
  Overwrite(*fs, "\\a", after);
  EXPECT_EQ(Get(*fs, "\\a"), after);
  ASSERT_TRUE(fs->EndWriteGroup());
  EXPECT_EQ(Get(*fs, "\\a"), after);
}

// A change larger than a group holds in memory goes out early, journal
// first: a crash after that is still undone whole.
TEST_F(JournalTest, ALargeGroupWritesEarlyAndIsStillUndone) {
  const std::size_t size = TPageFileManager::kGroupHoldLimit + (1 << 20);
  const auto before = Pattern(size, 1), after = Pattern(size, 2);
  auto fs = OpenContainer(Name(), "", fmCreate);
  Put(*fs, "\\big", before);
  const std::int64_t length = DiskFileSize(Name());
  fs->BeginWriteGroup();
  Overwrite(*fs, "\\big", after);
  EXPECT_EQ(Get(*fs, "\\big"), after);
  Snapshot();
  std::vector<std::uint8_t> changed;
  ASSERT_TRUE(ReadWholeFile(Crash(), changed));
  std::vector<std::uint8_t> journal;
  ASSERT_TRUE(ReadWholeFile(JournalOf(Crash()), journal));
  EXPECT_GT(journal.size(), TPageFileManager::kGroupHoldLimit / 4) << "nothing went out early";
  {
    auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
    EXPECT_EQ(Get(*crashed, "\\big"), before);
  }
  EXPECT_EQ(DiskFileSize(Crash()), length);
  // Pages that went out early and are written again: their new versions
  // reach the journal first, so the rollback still proves the journal ours.
  Overwrite(*fs, "\\big", Pattern(size, 3));
  Snapshot();
  {
    auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
    EXPECT_EQ(Get(*crashed, "\\big"), before);
    EXPECT_NE(crashed->JournalNote().find("undone"), std::string::npos);
  }
  ASSERT_TRUE(fs->EndWriteGroup());
  Snapshot();
  EXPECT_EQ(Get(*OpenContainer(Crash(), "", kOpenForWriting), "\\big"), Pattern(size, 3));
}

// A file written anew in a group lands on pages that were free before it:
// their old bytes matter to no one, so the journal keeps only the maps and
// the directory, and a crash still brings the old file back. The pages the
// old file leaves are free for the next group, and cost no copy there either.
TEST_F(JournalTest, AFileWrittenAnewCostsNoJournalCopyOfItsPages) {
  const std::size_t size = 400000;
  auto fs = OpenContainer(Name(), "", fmCreate);
  Put(*fs, "\\a", Pattern(size, 1));
  Put(*fs, "\\b", Pattern(5000, 9));
  Put(*fs, "\\spare", Pattern(size, 3));
  ASSERT_TRUE(fs->DeleteFile("\\spare"));  // free pages inside the file
  for (std::uint8_t round = 2; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const auto before = Get(*fs, "\\a"), after = Pattern(size, round);
    fs->BeginWriteGroup();
    Put(*fs, "\\a", after);
    Snapshot();
    std::vector<std::uint8_t> journal;
    ReadWholeFile(JournalOf(Crash()), journal);
    EXPECT_LT(journal.size(), size / 8) << "the file's pages were journalled";
    {
      auto crashed = OpenContainer(Crash(), "", kOpenForWriting);
      EXPECT_EQ(Get(*crashed, "\\a"), before);
      EXPECT_EQ(Get(*crashed, "\\b"), Pattern(5000, 9));
    }
    ASSERT_TRUE(fs->EndWriteGroup());
    Snapshot();
    EXPECT_EQ(Get(*OpenContainer(Crash(), "", kOpenForWriting), "\\a"), after);
  }
}

TEST_F(JournalTest, RollbackCutsTheNotebookBackToItsSize) {
  auto fs = OpenContainer(Name(), "", fmCreate);
  Put(*fs, "\\a", Pattern(5000, 1));
  fs->Flush();
  const std::int64_t size = DiskFileSize(Name());
  fs->BeginWriteGroup();
  Put(*fs, "\\big", Pattern(400000, 2));
  Snapshot();
  ASSERT_GT(DiskFileSize(Crash()), size);
  { auto crashed = OpenContainer(Crash(), "", kOpenForWriting); }
  EXPECT_EQ(DiskFileSize(Crash()), size);
  fs->EndWriteGroup();
}

// A protected notebook's journal holds pages as stored, enciphered; the
// journal's permissions never let more people read it than the notebook.
TEST_F(JournalTest, JournalKeepsTheNotebooksSecrecy) {
  const std::vector<std::uint8_t> secret(8192, 'S');
  for (const std::string password : {"", "pw"}) {
    DeleteDiskFile(JournalOf(Name()));
    auto fs = OpenContainer(Name(), password, fmCreate);
    Put(*fs, "\\s", secret);
    ASSERT_EQ(::chmod(Name().c_str(), 0640), 0);
    fs->BeginWriteGroup();
    Overwrite(*fs, "\\s", Pattern(8192, 4));
    ASSERT_TRUE(fs->EndWriteGroup());
    // A cold journal still holds the old pages until the notebook closes.
    std::vector<std::uint8_t> journal;
    ASSERT_TRUE(ReadWholeFile(JournalOf(Name()), journal));
    EXPECT_EQ(DiskFileMode(JournalOf(Name())), password.empty() ? 0640 : 0600);
    const bool has_clear = std::search(journal.begin(), journal.end(), secret.begin(),
                                       secret.begin() + 64) != journal.end();
    EXPECT_EQ(has_clear, password.empty()) << "password " << password;
    fs.reset();
    EXPECT_FALSE(FileExists(JournalOf(Name()))) << "a cold journal goes at close";
  }
}

TEST_F(JournalTest, AReadOnlyOpenRefusesAHotJournal) {
  auto fs = OpenContainer(Name(), "", fmCreate);
  Put(*fs, "\\a", Pattern(9000, 1));
  fs->BeginWriteGroup();
  Put(*fs, "\\a", Pattern(90000, 2));  // grows the file: the journal is hot
  Snapshot();
  fs->EndWriteGroup();
  try {
    OpenContainer(Crash(), "", kOpenForReading);
    FAIL() << "opened half-written data";
  } catch (const EContainerError& e) {
    EXPECT_EQ(e.Code(), kErrHotJournal);
    EXPECT_EQ(std::string(e.what()), container_text::HotJournal(Crash()));
  }
  EXPECT_NE(TPageFileManager::DescribeJournal(Crash()).find("unfinished"), std::string::npos);
  // Once a writer has undone it, readers open it.
  OpenContainer(Crash(), "", kOpenForWriting).reset();
  EXPECT_EQ(Get(*OpenContainer(Crash(), "", kOpenForReading), "\\a"), Pattern(9000, 1));
  EXPECT_TRUE(TPageFileManager::DescribeJournal(Crash()).empty());
}

std::vector<std::string> ForeignJournals(const std::string& notebook) {
  std::vector<std::string> found;
  const std::string prefix = TRollbackJournal::PathFor(notebook) + ".foreign-";
  for (const auto& e : std::filesystem::directory_iterator(FolderOf(notebook)))
    if (e.path().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
  return found;
}

// A hot journal that is not this notebook's own is never rolled back into
// it: one of another notebook made alike (same geometry, no password, so
// the same identity tag), and this notebook's own newer journal beside an
// older copy of it. The notebook opens byte for byte as it was, the journal
// is set aside under a stamped name with its bytes, and the user is told.
TEST_F(JournalTest, AForeignJournalIsSetAsideNotApplied) {
  const std::string other = dir_.Path("other.bpn");
  std::vector<std::uint8_t> others_journal, own_newer_journal, older_copy;
  {
    FaultInjector injector;
    testing_container::FaultyPartsScope scope(injector);
    auto fs = OpenContainer(other, "", fmCreate);
    Put(*fs, "\\a", Pattern(9000, 9));
    fs->BeginWriteGroup();
    Overwrite(*fs, "\\a", Pattern(9000, 8));
    Put(*fs, "\\c", Pattern(30000, 8));
    FaultPlan tear;
    tear.fail_after_bytes = 6000;  // left hot, as by a crash in the group's end
    injector.SetPlan(tear);
    EXPECT_FALSE(fs->EndWriteGroup());
    injector.SetPlan({});
    ASSERT_TRUE(ReadWholeFile(JournalOf(other), others_journal));
    ASSERT_FALSE(DecodeJournal(others_journal).Records.empty());
  }
  {
    auto fs = OpenContainer(Name(), "", fmCreate);
    Put(*fs, "\\a", Pattern(9000, 1));
    ASSERT_TRUE(fs->Flush());
    ASSERT_TRUE(ReadWholeFile(Name(), older_copy));
    Overwrite(*fs, "\\a", Pattern(9000, 2));
    Put(*fs, "\\b", Pattern(20000, 2));
    ASSERT_TRUE(fs->Flush());
    fs->BeginWriteGroup();
    Overwrite(*fs, "\\a", Pattern(9000, 3));
    Put(*fs, "\\b", Pattern(20000, 3));
    ASSERT_TRUE(ReadWholeFile(JournalOf(Name()), own_newer_journal));
    fs->EndWriteGroup();
  }
  ASSERT_FALSE(others_journal.empty());
  ASSERT_TRUE(DecodeJournal(own_newer_journal).Header) << "the group left no hot journal";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> notebook;  // empty: as n.bpn is now
    std::vector<std::uint8_t> journal;
  };
  std::vector<std::uint8_t> current;
  ASSERT_TRUE(ReadWholeFile(Name(), current));
  for (const Case& c :
       {Case{"another notebook's", current, others_journal},
        Case{"its newer one beside an older copy", older_copy, own_newer_journal}}) {
    ASSERT_TRUE(WriteWholeFile(Name(), c.notebook));
    ASSERT_TRUE(WriteWholeFile(JournalOf(Name()), c.journal));
    for (const std::string& f : ForeignJournals(Name())) DeleteDiskFile(f);
    EXPECT_NE(TPageFileManager::DescribeJournal(Name()).find("another notebook"), std::string::npos)
        << c.what;
    TakeJournalNotices();
    {
      auto fs = OpenContainer(Name(), "", kOpenForWriting);
      EXPECT_NE(fs->JournalNote().find("set aside"), std::string::npos) << c.what;
      fs->Flush();
    }
    std::vector<std::uint8_t> after;
    ASSERT_TRUE(ReadWholeFile(Name(), after));
    EXPECT_TRUE(after == c.notebook) << c.what << ": the notebook changed";
    EXPECT_FALSE(FileExists(JournalOf(Name()))) << c.what;
    const auto aside = ForeignJournals(Name());
    ASSERT_EQ(aside.size(), 1u) << c.what;
    std::vector<std::uint8_t> kept;
    ASSERT_TRUE(ReadWholeFile(aside[0], kept));
    EXPECT_TRUE(kept == c.journal) << c.what;
    const auto notices = TakeJournalNotices();
    ASSERT_EQ(notices.size(), 1u) << c.what;
    EXPECT_NE(notices[0].find(BaseName(aside[0])), std::string::npos) << notices[0];
  }
}

// Journals that are not this notebook's unfinished group are left alone by
// a read-only open and reported: a torn one (its group never wrote the
// notebook) and one of another notebook (a different password block).
TEST_F(JournalTest, TornAndForeignJournalsAreIgnoredAndReported) {
  const std::string other = dir_.Path("other.bpn");
  {
    auto fs = OpenContainer(other, "pw", fmCreate);
    Put(*fs, "\\a", Pattern(9000, 9));
    fs->BeginWriteGroup();
    Put(*fs, "\\a", Pattern(90000, 8));
    std::vector<std::uint8_t> journal;
    ASSERT_TRUE(ReadWholeFile(JournalOf(other), journal));
    ASSERT_TRUE(WriteWholeFile(JournalOf(Name()) + ".other", journal));
    fs->EndWriteGroup();
  }
  auto garbage = Pattern(5000, 3);
  std::vector<std::uint8_t> foreign;
  ASSERT_TRUE(ReadWholeFile(JournalOf(Name()) + ".other", foreign));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> journal;
    const char* note;
  };
  for (const Case& c :
       {Case{"torn", garbage, "ignored"}, Case{"another notebook", foreign, "not applied"}}) {
    { Put(*OpenContainer(Name(), "", fmCreate), "\\a", Pattern(7000, 1)); }
    ASSERT_TRUE(WriteWholeFile(JournalOf(Name()), c.journal));
    auto fs = OpenContainer(Name(), "", kOpenForReading);
    EXPECT_EQ(Get(*fs, "\\a"), Pattern(7000, 1)) << c.what;
    EXPECT_NE(fs->JournalNote().find(c.note), std::string::npos) << c.what;
    EXPECT_TRUE(FileExists(JournalOf(Name()))) << "a reader moved " << c.what;
  }
  TakeJournalNotices();
}

std::uint64_t AccessTimeOf(TESingleFileSystem& fs, const std::string& name) {
  std::vector<TEntryInfo> entries;
  EXPECT_TRUE(fs.ListFolder("\\", entries));
  for (const TEntryInfo& e : entries)
    if (e.Name == name) return e.LastAccessTime;
  ADD_FAILURE() << name << " not listed";
  return 0;
}

// Opening a file stamps its entry, but a read is no change worth a journal
// and three syncs of its own: the notebook and its journal stay as they are,
// and the stamp goes out with the next change that overwrites pages anyway,
// or when the notebook closes.
TEST_F(JournalTest, AnOpensTimeStampWaitsForAChangeThatIsJournalledAnyway) {
  FakeClock clock;
  ScopedClock use(clock);
  const auto read_disk = [&] {
    std::vector<std::uint8_t> notebook, journal;
    EXPECT_TRUE(ReadWholeFile(Name(), notebook));
    ReadWholeFile(JournalOf(Name()), journal);
    return std::make_pair(notebook, journal);
  };
  const std::uint64_t created = NowFileTimeAtTwoSeconds();
  auto fs = OpenContainer(Name(), "", fmCreate);
  Put(*fs, "\\a", Pattern(5000, 1));
  Put(*fs, "\\b", Pattern(5000, 2));
  ASSERT_TRUE(fs->Flush());

  clock.AdvanceMs(60'000);
  const std::uint64_t opened = NowFileTimeAtTwoSeconds();
  const auto before = read_disk();
  EXPECT_EQ(Get(*fs, "\\a"), Pattern(5000, 1));
  EXPECT_EQ(AccessTimeOf(*fs, "a"), opened);
  EXPECT_TRUE(read_disk() == before) << "an open wrote to the disk";
  Snapshot();
  EXPECT_EQ(AccessTimeOf(*OpenContainer(Crash(), "", kOpenForReading), "a"), created);

  fs->BeginWriteGroup();
  Overwrite(*fs, "\\b", Pattern(5000, 3));
  ASSERT_TRUE(fs->EndWriteGroup());
  Snapshot();
  EXPECT_EQ(AccessTimeOf(*OpenContainer(Crash(), "", kOpenForReading), "a"), opened);

  clock.AdvanceMs(60'000);
  const std::uint64_t last = NowFileTimeAtTwoSeconds();
  EXPECT_EQ(Get(*fs, "\\b"), Pattern(5000, 3));
  fs.reset();
  EXPECT_EQ(AccessTimeOf(*OpenContainer(Name(), "", kOpenForReading), "b"), last);
}

}  // namespace
}  // namespace bp
