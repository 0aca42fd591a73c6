/*
 * Checks that rebuilding a container, to compact, repair or re-key it, carries over the live
 * content, and that a cancelled or failed rebuild leaves the old file byte for byte as it was. The
 * fixture fills a container in a temporary folder with known text, and tests compare its entry
 * list, file contents and raw stored bytes before and after. The container object is dropped
 * before its file is opened again or patched. The parameterised test first counts the writes of an
 * undisturbed rebuild, then makes a later one fail at chosen points. The last test repeats the
 * work in memory.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "container/container_fixture_test.h"
#include "container/single_file_system.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "testing/fault_file.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Data bytes in one page: 4096 less the 32-byte page header.
constexpr std::int32_t kD = 4064;
constexpr std::uint16_t kReadWrite = fmOpenReadWrite | fmShareDenyWrite;
// Bytes in front of page 0 in the stored file, so page p starts at 280 + p * 4096; page 2, for
// example, at 8472.
constexpr std::int64_t kPartHeader = 280;
constexpr std::int64_t kPage = 4096;

// Repeats an 11-byte word whose last byte is the fill, so two markers differ only from 11 bytes
// on: Marker(1, 'b') and Marker(1, 't') are both just "N".
std::vector<std::uint8_t> Marker(std::size_t n, char fill) {
  // Readable text, so that a test can look for it in the stored bytes.
  std::vector<std::uint8_t> v(n);
  const std::string word = std::string("NOTE-TEXT-") + fill;
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(word[i % word.size()]);
  return v;
}

bool Contains(const std::vector<std::uint8_t>& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// What a rebuild must carry over for each file and folder. The comparison includes the write time,
// so a copy stamped with the time of the rebuild counts as a difference.
struct EntryFacts {
  std::string path;
  bool dir;
  std::uint64_t size;
  std::uint64_t written;
  bool operator==(const EntryFacts&) const = default;
};

// Each test gets a new fixture object and with it a new temporary folder, so no test sees the
// container another one left behind.
class RebuildTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir_.Path("book.bpn"); }

  std::unique_ptr<TESingleFileSystem> Open(const std::string& password) {
    return testing_container::OpenContainer(Name(), password, kReadWrite);
  }

  // A notebook with folders, files of several sizes and deleted files.
  void Populate(const std::string& password) {
    // Closed when Populate returns, so callers work on a finished file. A failed ASSERT here
    // leaves Populate alone; the calling test still goes on.
    auto fs = testing_container::OpenContainer(Name(), password, fmCreate);
    ASSERT_TRUE(fs->ForceDirectories("\\tables\\old"));
    ASSERT_TRUE(fs->ForceDirectories("\\empty"));
    // The sizes cover exactly three full pages, a single byte, no data at all, and 50 pages with
    // the last one partly filled (200000 / 4064 = 49.2). The two files deleted below leave 74 + 5
    // data pages for a rebuild to reclaim.
    const std::vector<std::pair<std::string, std::size_t>> files = {
        {"\\tables\\a.dat", 3 * kD}, {"\\tables\\b.dat", 1}, {"\\tables\\old\\c", 0},
        {"\\d.blb", 200000},         {"\\gone1", 300000},    {"\\tables\\gone2", 5 * kD}};
    // The fill is the last letter of the path, 't' for both .dat files and 'b' for d.blb, so
    // "NOTE-TEXT-b" in the stored bytes can come only from d.blb.
    for (const auto& [path, size] : files) Put(*fs, path, Marker(size, path.back()));
    ASSERT_TRUE(fs->DeleteFile("\\gone1"));
    ASSERT_TRUE(fs->DeleteFile("\\tables\\gone2"));
  }

  // Static and void: the ASSERT macros return from the function they stand in and do not compile
  // in one that returns a value.
  static void Put(TESingleFileSystem& fs, const std::string& path,
                  const std::vector<std::uint8_t>& data) {
    std::int32_t h = fs.FileOpen(path, fmCreate);
    ASSERT_GE(h, 0) << path;
    ASSERT_EQ(fs.FileWrite(h, data.data(), static_cast<std::int32_t>(data.size())),
              static_cast<std::int32_t>(data.size()));
    fs.FileClose(h);
  }

  // A file that cannot be opened and an empty file both give an empty vector, so a check through
  // Get means something only against non-empty data. A short read leaves zeros at the end, which
  // then fail the comparison.
  static std::vector<std::uint8_t> Get(TESingleFileSystem& fs, const std::string& path) {
    std::int32_t h = fs.FileOpen(path, fmOpenRead);
    if (h < 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(fs.FileGetSize(h)));
    if (!out.empty()) fs.FileRead(h, out.data(), static_cast<std::int32_t>(out.size()));
    fs.FileClose(h);
    return out;
  }

  // Walks the tree with a stack of folders still to list, starting at the root, which itself gets
  // no entry in the result.
  static std::vector<EntryFacts> Facts(TESingleFileSystem& fs) {
    std::vector<EntryFacts> out;
    std::vector<std::string> folders = {"\\"};
    while (!folders.empty()) {
      std::vector<TEntryInfo> entries;
      EXPECT_TRUE(fs.ListFolder(folders.back(), entries));
      // Popped only after ListFolder has used the path, and before the subfolders go on top of the
      // stack.
      folders.pop_back();
      for (const TEntryInfo& e : entries) {
        out.push_back({e.Path, e.IsDirectory, e.Size, e.LastWriteTime});
        if (e.IsDirectory) folders.push_back(e.Path);
      }
    }
    // A rebuild may change the order in which entries are listed; sorting by path keeps that out
    // of the comparison.
    std::sort(out.begin(), out.end(),
              [](const EntryFacts& a, const EntryFacts& b) { return a.path < b.path; });
    return out;
  }

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b;
    EXPECT_TRUE(ReadWholeFile(Name(), b));
    return b;
  }

  // Encryption type byte of every stored page header of the given type.
  std::set<std::uint8_t> EncryptionTypesOfPages(std::uint8_t page_type) const {
    std::set<std::uint8_t> types;
    auto b = Bytes();
    // Starts at page 1, offset 280 + 4096 = 4376, and looks at whole pages only. In each page
    // header byte 8 is the page type and byte 9 the encryption type.
    for (std::int64_t at = kPartHeader + kPage; at + kPage <= static_cast<std::int64_t>(b.size());
         at += kPage)
      if (b[static_cast<std::size_t>(at) + 8] == page_type)
        types.insert(b[static_cast<std::size_t>(at) + 9]);
    return types;
  }

  TempDir dir_;
};

TEST_F(RebuildTest, CompactKeepsFoldersFilesSizesAndTimesAndShrinks) {
  Populate("");
  auto fs = Open("");
  const auto before = Facts(*fs);
  const std::int64_t size_before = fs->ContainerSize();
  std::string log;
  std::vector<double> progress;
  fs->OnProgress = [&](TESingleFileSystem&, bool&, double p) { progress.push_back(p); };
  ASSERT_TRUE(fs->RepairFile(log, false)) << log;
  // The rebuild logs what it drops or finds damaged, so a sound container must give an empty log.
  EXPECT_EQ(log, "");
  EXPECT_EQ(Facts(*fs), before);
  EXPECT_LT(fs->ContainerSize(), size_before);
  // Entries of deleted files are skipped in the copy, so none are left in the new directory.
  EXPECT_EQ(fs->Facts().DirectoryEntries, fs->Facts().LiveEntries);
  EXPECT_EQ(Get(*fs, "\\tables\\a.dat"), Marker(3 * kD, 't'));
  EXPECT_EQ(Get(*fs, "\\d.blb"), Marker(200000, 'b'));
  // The copy loop reports i / total * 100, which stays below 100; the final 100 comes from the
  // reopen after the swap and shows that the callback outlived it.
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_FALSE(FileExists(Name() + "_new"));
  EXPECT_FALSE(FileExists(Name() + "0"));
  // The rebuilt file is the container now, and it opens again.
  fs.reset();
  EXPECT_EQ(Facts(*Open("")), before);
}

// The first progress call comes after the new file has been created and its header saved, so a
// cancel there must also remove that file.
TEST_F(RebuildTest, CancelAtFirstProgressLeavesTheContainerUntouched) {
  Populate("pw");
  auto fs = Open("pw");
  const auto bytes = Bytes();
  fs->OnProgress = [](TESingleFileSystem&, bool& cancel, double) { cancel = true; };
  std::string log;
  EXPECT_FALSE(fs->RepairFile(log, false));
  EXPECT_EQ(log, "RepairFile cancelled. Original file restored.\r\n");
  EXPECT_FALSE(FileExists(Name() + "_new"));
  EXPECT_EQ(Bytes(), bytes);
  // Still open and usable.
  EXPECT_EQ(Get(*fs, "\\d.blb"), Marker(200000, 'b'));
}

TEST_F(RebuildTest, BackupNameSkipsTakenNumbers) {
  Populate("");
  // The names with "0" and "1" appended are taken, one by a file and one by a folder. A one-part
  // container is swapped by a single rename that needs no backup name, so both must survive and no
  // "2" may appear.
  ASSERT_TRUE(WriteWholeFile(Name() + "0", std::vector<std::uint8_t>{1, 2, 3}));
  std::filesystem::create_directory(Name() + "1");
  auto fs = Open("");
  std::string log;
  ASSERT_TRUE(fs->RepairFile(log, true)) << log;
  EXPECT_FALSE(std::filesystem::exists(Name() + "2"));
  EXPECT_TRUE(std::filesystem::is_directory(Name() + "1"));
  std::vector<std::uint8_t> kept;
  ASSERT_TRUE(ReadWholeFile(Name() + "0", kept));
  EXPECT_EQ(kept, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(Get(*fs, "\\tables\\a.dat"), Marker(3 * kD, 't'));
}

TEST_F(RebuildTest, FailingWritesOfTheNewFileRestoreTheOriginal) {
  Populate("pw");
  auto fs = Open("pw");
  const auto bytes = Bytes();
  // The file layer refuses to grow any file past 64 KB from here on: the
  // new container fails part-way through the copy.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit low = saved;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // afterwards. The 200000 bytes of d.blb alone exceed 64 KB.
  low.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  std::string log;
  int no_space = 0;
  fs->OnNoSpace = [&](TESingleFileSystem&) { ++no_space; };
  bool ok = fs->RepairFile(log, false);
  // Lifted before the results are checked, since the limit holds for the whole process and a
  // failing check must not leave it in force for later tests.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(log, "Critical error occured. Original file restored.\r\nNot enough space");
  // At least one, not exactly one: the event can be raised at more than one place on the way to
  // the failure.
  EXPECT_GE(no_space, 1);
  EXPECT_EQ(Bytes(), bytes);
  EXPECT_FALSE(FileExists(Name() + "_new"));
  EXPECT_EQ(Get(*fs, "\\d.blb"), Marker(200000, 'b'));
}

TEST_F(RebuildTest, ChangingThePasswordRekeysEveryFile) {
  Populate("old");
  auto fs = Open("old");
  const auto before = Facts(*fs);
  ASSERT_TRUE(fs->ChangePassword("new", "", ""));
  EXPECT_EQ(Get(*fs, "\\tables\\a.dat"), Marker(3 * kD, 't'));
  fs.reset();
  // The old password must be refused both by the check that needs no open container and by a real
  // open, which throws.
  EXPECT_FALSE(TESingleFileSystem::CheckContainerPassword(Name(), "old"));
  EXPECT_THROW(Open("old"), Exception);
  auto again = Open("new");
  EXPECT_EQ(Facts(*again), before);
  EXPECT_EQ(Get(*again, "\\d.blb"), Marker(200000, 'b'));
}

TEST_F(RebuildTest, RemovingThePasswordStoresDirectoryAndDataInClear) {
  Populate("old");
  // Absent before the change; otherwise finding the text afterwards would prove nothing.
  EXPECT_FALSE(Contains(Bytes(), "NOTE-TEXT-b"));
  auto fs = Open("old");
  ASSERT_TRUE(fs->ChangePassword("", "", ""));
  EXPECT_FALSE(fs->ContainerEncrypted());
  fs.reset();
  // Equality with {0} asks for two things: at least one page of the type was found, and every one
  // found is in clear.
  EXPECT_EQ(EncryptionTypesOfPages(1), std::set<std::uint8_t>{0});  // directory
  EXPECT_EQ(EncryptionTypesOfPages(6), std::set<std::uint8_t>{0});  // data
  const auto bytes = Bytes();
  EXPECT_TRUE(Contains(bytes, "NOTE-TEXT-b"));
  EXPECT_TRUE(Contains(bytes, "a.dat"));
  auto again = Open("");
  EXPECT_EQ(Get(*again, "\\d.blb"), Marker(200000, 'b'));
}

TEST_F(RebuildTest, SettingAPasswordEnciphersWhatWasClear) {
  Populate("");
  EXPECT_TRUE(Contains(Bytes(), "NOTE-TEXT-b"));
  auto fs = Open("");
  ASSERT_TRUE(fs->ChangePassword("fresh", "", ""));
  EXPECT_TRUE(fs->ContainerEncrypted());
  fs.reset();
  const auto bytes = Bytes();
  // The word without its fill matches the text of every file that holds it, not just that of
  // d.blb.
  EXPECT_FALSE(Contains(bytes, "NOTE-TEXT-"));
  EXPECT_FALSE(Contains(bytes, "a.dat"));
  EXPECT_EQ(EncryptionTypesOfPages(6), std::set<std::uint8_t>{1});
  auto again = Open("fresh");
  EXPECT_EQ(Get(*again, "\\tables\\a.dat"), Marker(3 * kD, 't'));
}

// With an unchanged password ChangePassword takes its short way: it writes a new password block
// around the same master key and copies no pages. The reads afterwards show that the key still
// fits them.
TEST_F(RebuildTest, SamePasswordKeepsThePagesAndAnEmptyOneOnAClearContainerFails) {
  Populate("pw");
  auto fs = Open("pw");
  ASSERT_TRUE(fs->ChangePassword("pw", "question?", "answer"));
  EXPECT_EQ(Get(*fs, "\\d.blb"), Marker(200000, 'b'));
  fs.reset();
  EXPECT_TRUE(TESingleFileSystem::CheckContainerPassword(Name(), "pw"));
  EXPECT_EQ(Get(*Open("pw"), "\\d.blb"), Marker(200000, 'b'));
  const std::string clear = dir_.Path("clear.bpn");
  auto plain = testing_container::OpenContainer(clear, "", fmCreate);
  // Old and new password are both empty, so this takes the same short way, where building a
  // password block without a password throws before the header is saved.
  EXPECT_THROW(plain->ChangePassword("", "", ""), Exception);
  EXPECT_FALSE(plain->ContainerEncrypted());
}

TEST_F(RebuildTest, FileWithItsOwnPasswordKeepsItsKeyThroughRebuilds) {
  Populate("pw");
  const auto secret = Marker(9000, 'S');
  {
    auto fs = Open("pw");
    ASSERT_GE(fs->FileCreate("\\own", "mine"), 0);
    std::int32_t h = fs->FileOpen("\\own", kReadWrite, "mine");
    ASSERT_EQ(fs->FileWrite(h, secret.data(), 9000), 9000);
    fs->FileClose(h);
    // The container key goes away, but a file with its own password is copied as stored and not
    // re-keyed.
    ASSERT_TRUE(fs->ChangePassword("", "", ""));
    std::string log;
    // Strict repair drops a file whose pages carry a cipher it does not use. This file is marked
    // as encrypted, so its enciphered pages must pass even though the container is in clear.
    ASSERT_TRUE(fs->RepairFile(log, true)) << log;
  }
  // Its pages stay enciphered under its own key with the container in clear.
  EXPECT_FALSE(Contains(Bytes(), "NOTE-TEXT-S"));
  auto fs = Open("");
  EXPECT_EQ(fs->FileOpen("\\own", fmOpenRead, "wrong"), -1);
  std::int32_t h = fs->FileOpen("\\own", fmOpenRead, "mine");
  ASSERT_GE(h, 0);
  std::vector<std::uint8_t> back(9000);
  EXPECT_EQ(fs->FileRead(h, back.data(), 9000), 9000);
  EXPECT_EQ(back, secret);
  fs->FileClose(h);
}

TEST_F(RebuildTest, StrictRepairDropsAFileWithADamagedPageAndKeepsTheRest) {
  Populate("");
  std::int64_t damaged_at = -1;
  {
    auto fs = Open("");
    std::int32_t h = fs->FileOpen("\\tables\\a.dat", fmOpenRead);
    TDIRManager& dir = TESingleFileSystemInsides::Directory(*fs);
    TPageFileManager& pages = TESingleFileSystemInsides::PageFile(*fs);
    TDirEntry e = dir.ReadItem(dir.Find("\\tables\\a.dat"));
    // The first data page follows the map page in the same extent; find it by
    // reading the map page.
    TPageRecord map;
    pages.NewPageBuffer(map);
    ASSERT_TRUE(pages.ReadPage(map, e.FirstMapPageNo, false));
    // The map page begins with the number of the file's first data page. Past the part header and
    // the 32-byte page header, this is byte 100 of that page's data.
    damaged_at = kPartHeader + GetI32LE(map.Data.data()) * kPage + 32 + 100;
    fs->FileClose(h);
  }
  auto bytes = Bytes();
  // XOR with 0xFF changes the byte whatever its value was.
  bytes[static_cast<std::size_t>(damaged_at)] ^= 0xFF;
  ASSERT_TRUE(WriteWholeFile(Name(), bytes));
  auto fs = Open("");
  std::string log;
  ASSERT_TRUE(fs->RepairFile(log, true)) << log;
  EXPECT_EQ(log, "File \"\\tables\\a.dat\" deleted. \r\n");
  EXPECT_FALSE(fs->FileExists("\\tables\\a.dat"));
  // One bad page costs only the file it belongs to; the other files and even the empty folder
  // stay.
  EXPECT_EQ(Get(*fs, "\\d.blb"), Marker(200000, 'b'));
  EXPECT_TRUE(fs->DirectoryExists("\\empty"));
}

enum class RebuildKind { kRepair, kNewPassword };

// One point of failure. Each case sets one of the last three fields and turns the others off with
// a negative number or false.
struct RebuildFault {
  RebuildKind kind;
  // Which write fails, as a fraction of the writes a clean rebuild makes
  // (0: the first one, 1: the last one); negative: see the other fields.
  double write_at;
  // A torn write after this fraction of the bytes of a clean rebuild.
  double bytes_at;
  bool flush;
};

class RebuildFaultTest : public RebuildTest, public ::testing::WithParamInterface<RebuildFault> {
 protected:
  // Both kinds end in the same rebuild, once copying pages as stored and once re-keying them.
  bool Run(TESingleFileSystem& fs) {
    std::string log;
    return GetParam().kind == RebuildKind::kRepair ? fs.RepairFile(log, false)
                                                   : fs.ChangePassword("other", "", "");
  }
};

TEST_P(RebuildFaultTest, AFailingWriteOrFlushLeavesTheOriginalIntact) {
  const RebuildFault fault = GetParam();
  // Populating and a clean rebuild (which tells how many writes there are to
  // fail) are slow with a password; do them once for all fault points.
  struct Clean {
    std::vector<std::uint8_t> image;
    std::int64_t writes = 0;
    std::int64_t bytes = 0;
  };
  static std::map<RebuildKind, Clean> cleans;
  if (!cleans.count(fault.kind)) {
    Populate("pw");
    Clean clean;
    // Taken before the rebuild below, so the image is the original container and not the rebuilt
    // one.
    clean.image = Bytes();
    auto fs = Open("pw");
    FaultInjector counter;
    {
      // The container is opened outside the scope here and in the faulty run, so both count writes
      // from the same starting point.
      testing_container::FaultyPartsScope scope(counter);
      ASSERT_TRUE(Run(*fs));
    }
    clean.writes = counter.Writes();
    clean.bytes = counter.BytesWritten();
    ASSERT_GT(clean.writes, 10);
    cleans[fault.kind] = clean;
  }
  const Clean& clean = cleans[fault.kind];
  // Every case has its own folder, and in the first case of a kind the file has just been rebuilt;
  // either way the original image is put in place.
  ASSERT_TRUE(WriteWholeFile(Name(), clean.image));

  FaultPlan plan;
  // Maps the fraction to a write number counted from 1: with 11 writes, 0 gives 1, 0.5 gives 6 and
  // 1 gives 11.
  if (fault.write_at >= 0)
    plan.fail_write_no =
        1 + static_cast<std::int64_t>(fault.write_at * static_cast<double>(clean.writes - 1));
  if (fault.bytes_at >= 0)
    plan.fail_after_bytes =
        static_cast<std::int64_t>(fault.bytes_at * static_cast<double>(clean.bytes));
  plan.fail_flush = fault.flush;

  auto fs = Open("pw");
  const auto before = Facts(*fs);
  FaultInjector injector(plan);
  bool rebuilt;
  {
    testing_container::FaultyPartsScope scope(injector);
    rebuilt = Run(*fs);
  }
  // A fault that was never reached would say nothing about how the rebuild deals with it.
  ASSERT_TRUE(injector.Fired());
  // Every write of a rebuild goes to the new file before the swap, and a new
  // file that may not be on the disk must not replace the old one.
  EXPECT_FALSE(rebuilt);
  EXPECT_EQ(Bytes(), clean.image) << "the original container was changed";
  EXPECT_FALSE(FileExists(Name() + "_new"));
  EXPECT_FALSE(FileExists(Name() + "0"));
  // The object that failed to rebuild must go on serving the old container, and a new open from
  // disk must agree with it.
  EXPECT_EQ(Facts(*fs), before);
  EXPECT_EQ(Get(*fs, "\\d.blb"), Marker(200000, 'b'));
  fs.reset();
  auto again = Open("pw");
  EXPECT_EQ(Facts(*again), before);
  EXPECT_EQ(Get(*again, "\\tables\\a.dat"), Marker(3 * kD, 't'));
  EXPECT_EQ(Get(*again, "\\tables\\b.dat"), Marker(1, 't'));
  EXPECT_EQ(Get(*again, "\\d.blb"), Marker(200000, 'b'));
}

// Eight points for each of the two kinds, 16 cases in all: five single writes, two torn writes and
// one failing flush.
std::vector<RebuildFault> RebuildFaults() {
  std::vector<RebuildFault> out;
  for (RebuildKind kind : {RebuildKind::kRepair, RebuildKind::kNewPassword}) {
    for (double at : {0.0, 0.01, 0.5, 0.99, 1.0}) out.push_back({kind, at, -1, false});
    for (double at : {0.3, 0.999}) out.push_back({kind, -1, at, false});
    out.push_back({kind, -1, -1, true});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Points, RebuildFaultTest, ::testing::ValuesIn(RebuildFaults()));

}  // namespace
}  // namespace bp

namespace bp {
namespace {

// The name lies in a temporary folder, so a file written there by mistake would be seen at the
// end.
TEST(InMemoryRebuildTest, CompactsAndPasswordChangesStayInMemory) {
  TempDir dir;
  const std::string name = dir.Path("mem.bpn");
  auto fs = testing_container::OpenContainer(name, "", fmCreate, true);
  const std::vector<std::uint8_t> data(50000, 0x42);
  for (const char* path : {"\\a", "\\b", "\\c"}) {
    std::int32_t h = fs->FileOpen(path, fmCreate);
    ASSERT_EQ(fs->FileWrite(h, data.data(), 50000), 50000);
    fs->FileClose(h);
  }
  ASSERT_TRUE(fs->DeleteFile("\\b"));
  const std::int64_t before = fs->ContainerSize();
  std::string log;
  ASSERT_TRUE(fs->RepairFile(log, false)) << log;
  EXPECT_LT(fs->ContainerSize(), before);
  // This second rebuild starts from the container the first one left, so it also checks that the
  // parts carried over in memory are complete.
  ASSERT_TRUE(fs->ChangePassword("pw", "", ""));
  EXPECT_TRUE(fs->ContainerEncrypted());
  std::int32_t h = fs->FileOpen("\\c", fmOpenRead);
  ASSERT_GE(h, 0);
  std::vector<std::uint8_t> back(50000);
  EXPECT_EQ(fs->FileRead(h, back.data(), 50000), 50000);
  EXPECT_EQ(back, data);
  fs->FileClose(h);
  EXPECT_FALSE(fs->FileExists("\\b"));
  EXPECT_FALSE(FileExists(name));  // nothing reached the disk
}

}  // namespace
}  // namespace bp
