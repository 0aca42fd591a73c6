/*
 * Tests an encrypted or clear container, a file system kept inside one disk file, through its
 * public calls and the directory and free-space managers behind it. The fixture creates a
 * container in a temporary folder, writes and reads files in uneven pieces, and often closes and
 * reopens the container to compare what reached the disk with bytes that can be generated again.
 * Other tests replace the disk layer with one that fails a chosen write or caps the file size, or
 * hold the file open as a second program would. The last groups check that refused opens and
 * refused file operations report distinct codes. A container has to be closed, usually by the end
 * of a block, before the same name is opened for writing again.
 */
#include "container/single_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

#include "container/container_fixture_test.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

constexpr std::int32_t kD = 4064;  // data area of a 4 KB page
// The deny-write share applies to the disk file, where a second writer is refused. Inside one
// container two handles opened with this mode can be on the same file together, which several
// tests rely on.
constexpr std::uint16_t kReadWrite = fmOpenReadWrite | fmShareDenyWrite;

// The bytes depend only on the seed, and a shorter pattern is the start of a longer one with the
// same seed: Pattern(100, 6) equals the first 100 bytes of Pattern(3000, 6). Expected contents can
// therefore be made again instead of being kept.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A container in a temporary folder, with or without a password.
class ContainerTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The parameter is the container's password, and an empty one gives a container without
  // protection.
  std::string Password() const { return GetParam(); }
  std::string Name() const { return dir_.Path("book.bpn"); }

  // The caller owns the open container. Letting the pointer go out of scope closes it, so tests
  // put it in a block of its own when they mean to reopen the file.
  std::unique_ptr<TESingleFileSystem> Create() {
    return testing_container::OpenContainer(Name(), Password(), fmCreate);
  }
  std::unique_ptr<TESingleFileSystem> Open(std::uint16_t mode = kReadWrite) {
    return testing_container::OpenContainer(Name(), Password(), mode);
  }

  // Creates the file, replacing a closed one of the same name, and makes its parent folders first.
  // A failed assertion only leaves this helper and not the calling test, so the caller goes on and
  // meets the damage in its own checks.
  static void Write(TESingleFileSystem& fs, const std::string& path,
                    const std::vector<std::uint8_t>& data) {
    // For "\a\b\f0" the folder part is "\a\b". For a file in the root, such as "\f", the last
    // separator is at 0 and the folder part is empty, so the result of ForceDirectories does not
    // matter there.
    ASSERT_TRUE(fs.ForceDirectories(path.substr(0, path.find_last_of('\\'))) ||
                path.find_last_of('\\') == 0);
    std::int32_t h = fs.FileOpen(path, fmCreate);
    ASSERT_GE(h, 0);
    // Odd chunks so that writes start and end inside pages.
    std::size_t done = 0;
    while (done < data.size()) {
      // A file of 2 * kD = 8128 bytes goes out as 7001 and then 1127 bytes; the first piece ends
      // 2937 bytes into the second page. An empty file skips the loop and is only created and
      // closed.
      auto n = static_cast<std::int32_t>(std::min<std::size_t>(7001, data.size() - done));
      ASSERT_EQ(fs.FileWrite(h, data.data() + done, n), n);
      done += static_cast<std::size_t>(n);
    }
    fs.FileClose(h);
  }

  // Uses expectations and not assertions, because a fatal gtest assertion cannot stand in a
  // function that returns a value. On failure it returns an empty or partly filled vector, which
  // the caller's comparison then shows.
  static std::vector<std::uint8_t> Read(TESingleFileSystem& fs, const std::string& path) {
    std::int32_t h = fs.FileOpen(path, fmOpenRead);
    EXPECT_GE(h, 0) << path;
    if (h < 0) return {};
    std::vector<std::uint8_t> out(static_cast<std::size_t>(fs.FileGetSize(h)));
    std::size_t done = 0;
    while (done < out.size()) {
      // The piece length differs from the one used in Write, so the reads split the pages at other
      // places than the writes did.
      auto n = static_cast<std::int32_t>(std::min<std::size_t>(5003, out.size() - done));
      std::int32_t got = fs.FileRead(h, out.data() + done, n);
      EXPECT_EQ(got, n);
      // The expectation above does not stop the loop; without this break a read that returns 0
      // would repeat for ever.
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    fs.FileClose(h);
    return out;
  }

  // gtest builds a new fixture for each test, so tests share no folder. Containers held in a
  // test's local variables are closed before this folder object is destroyed.
  TempDir dir_;
};

TEST_P(ContainerTest, FilesOfBoundarySizesRoundTripAcrossReopen) {
  // The sizes sit on and just past page limits: kD fills one page and kD + 1 needs a second. 1016
  // * kD is 4129024 bytes in 1016 full pages, and one byte more starts page 1017. 5 << 20 is
  // 5242880 bytes, which is 1290 full pages and 320 bytes.
  const std::vector<std::size_t> sizes = {0,       1, kD, kD + 1, 2 * kD, 1016 * kD, 1016 * kD + 1,
                                          5u << 20};
  {
    auto fs = Create();
    // The index serves as the seed, so that two files whose contents were swapped would not
    // compare equal.
    for (std::size_t i = 0; i < sizes.size(); ++i)
      Write(*fs, "\\a\\b\\f" + std::to_string(i), Pattern(sizes[i], static_cast<unsigned>(i)));
  }
  auto fs = Open();
  for (std::size_t i = 0; i < sizes.size(); ++i)
    EXPECT_EQ(Read(*fs, "\\a\\b\\f" + std::to_string(i)),
              Pattern(sizes[i], static_cast<unsigned>(i)))
        << "size " << sizes[i];
}

// The last argument of FileSeek picks the base: 2 counts from the end, 1 from the current position
// and 0 from the start. Seeking alone does not grow the file; the write that follows does.
TEST_P(ContainerTest, SeekPastEndAndWriteGrowsTheFileWithZeros) {
  auto fs = Create();
  Write(*fs, "\\f", Pattern(10, 1));
  std::int32_t h = fs->FileOpen("\\f", kReadWrite);
  ASSERT_GE(h, 0);
  // Reading at the end returns nothing and does not move.
  EXPECT_EQ(fs->FileSeek(h, 0, 2), 10);
  std::uint8_t byte = 0;
  EXPECT_EQ(fs->FileRead(h, &byte, 1), 0);
  EXPECT_EQ(fs->FileSeek(h, 0, 1), 10);
  // 100 bytes past the end, into a page of its own.
  EXPECT_EQ(fs->FileSeek(h, 100 + 2 * kD, 2), 110 + 2 * kD);
  // The position is now 8238, which is offset 110 in the third page. Writing one byte there makes
  // the size 8239, so the second page is filled by nothing but the gap.
  byte = 0x5A;
  EXPECT_EQ(fs->FileWrite(h, &byte, 1), 1);
  EXPECT_EQ(fs->FileGetSize(h), 111 + 2 * kD);
  fs->FileClose(h);
  auto data = Read(*fs, "\\f");
  ASSERT_EQ(data.size(), 111u + 2 * kD);
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 10), Pattern(10, 1));
  // The gap in newly allocated pages reads as zeros.
  EXPECT_TRUE(std::all_of(data.begin() + kD, data.end() - 1, [](auto b) { return b == 0; }));
  EXPECT_EQ(data.back(), 0x5A);
}

TEST_P(ContainerTest, BytesCutOffByASmallerSizeReadAsZerosWhenTheFileGrowsAgain) {
  auto fs = Create();
  Write(*fs, "\\f", Pattern(3000, 6));
  std::int32_t h = fs->FileOpen("\\f", kReadWrite);
  // Every offset used in this test lies inside the first page. The page stays with the file
  // through all the steps, so the zeros cannot come from a newly taken page: the old bytes have to
  // be cleared or hidden.
  ASSERT_EQ(fs->FileSetSize(h, 100), 100);
  // Grow by a write past the end, then by a larger size.
  fs->FileSeek(h, 1000, 0);
  // The write at 1000 makes the size 1001, and the cut to 500 drops that byte again. After growing
  // to 2500 it must read as 0 and not as 7, like the bytes of the first pattern from 100 on.
  std::uint8_t byte = 7;
  ASSERT_EQ(fs->FileWrite(h, &byte, 1), 1);
  ASSERT_EQ(fs->FileSetSize(h, 500), 500);
  ASSERT_EQ(fs->FileSetSize(h, 2500), 2500);
  fs->FileClose(h);
  auto data = Read(*fs, "\\f");
  ASSERT_EQ(data.size(), 2500u);
  auto original = Pattern(100, 6);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), data.begin()));
  EXPECT_TRUE(std::all_of(data.begin() + 100, data.end(), [](auto b) { return b == 0; }));
}

TEST_P(ContainerTest, SetSizeShrinksAndFreesPagesForReuse) {
  auto fs = Create();
  Write(*fs, "\\big", Pattern(40 * kD, 2));
  // Taken while the big file still holds its 40 data pages. The later file needs 30, so it fits
  // into what the shrinking gives back and the total must stay the same.
  const std::int32_t pages_before = fs->Facts().TotalPageCount;
  TDIRManager& dir = TESingleFileSystemInsides::Directory(*fs);
  std::int32_t h = fs->FileOpen("\\big", kReadWrite);
  // kD + 5 bytes keep two pages, the second holding only 5 bytes. The directory entry shows the
  // new size at once, while the handle is still open.
  EXPECT_EQ(fs->FileSetSize(h, kD + 5), kD + 5);
  EXPECT_EQ(dir.ReadItem(dir.Find("\\big")).Size, std::uint64_t{kD} + 5);
  // Size 0 gives up the page map as well as the data, so the entry points to no map page.
  EXPECT_EQ(fs->FileSetSize(h, 0), 0);
  EXPECT_EQ(dir.ReadItem(dir.Find("\\big")).FirstMapPageNo, kNoPage);
  fs->FileClose(h);
  // The freed pages serve the next file: the container does not grow.
  Write(*fs, "\\again", Pattern(30 * kD, 3));
  EXPECT_EQ(fs->Facts().TotalPageCount, pages_before);
  EXPECT_EQ(Read(*fs, "\\again"), Pattern(30 * kD, 3));
  EXPECT_EQ(fs->FileSetSize(12345, 1), kErrUnknownHandle);
}

TEST_P(ContainerTest, CreatingOverAnOpenFileIsRefusedAndOverAClosedOneReplacesIt) {
  auto fs = Create();
  Write(*fs, "\\f", Pattern(100, 4));
  // A handle that only reads is enough to block replacing, deleting and renaming. Closing it lifts
  // the block, and the replacement starts empty instead of keeping the 100 old bytes.
  std::int32_t h = fs->FileOpen("\\f", fmOpenRead);
  EXPECT_EQ(fs->FileCreate("\\f"), kErrFileInUse);
  EXPECT_FALSE(fs->DeleteFile("\\f"));
  EXPECT_FALSE(fs->RenameFile("\\f", "\\g"));
  fs->FileClose(h);
  EXPECT_GE(fs->FileCreate("\\f"), 0);
  EXPECT_EQ(Read(*fs, "\\f").size(), 0u);
}

TEST_P(ContainerTest, FoldersHoldingEntriesCannotBeDeletedOrMovedIntoThemselves) {
  auto fs = Create();
  Write(*fs, "\\d\\e\\f", Pattern(10, 5));
  EXPECT_FALSE(fs->DeleteFile("\\d"));
  EXPECT_FALSE(fs->DeleteFile("\\d\\e"));
  // Both targets lie below the folder being moved, which would cut it off from the root. The
  // second one is refused even though "\d\new" does not exist yet.
  EXPECT_FALSE(fs->RenameFile("\\d", "\\d\\e\\x"));
  EXPECT_FALSE(fs->RenameFile("\\d", "\\d\\new\\x"));
  EXPECT_TRUE(fs->FileExists("\\d\\e\\f"));
  // Nothing has created "\moved", so the rename makes the missing parent of its target. The
  // folder's contents move along with it, and deleting then has to go from the innermost entry
  // outwards.
  EXPECT_TRUE(fs->RenameFile("\\d", "\\moved\\d2"));
  EXPECT_EQ(Read(*fs, "\\moved\\d2\\e\\f"), Pattern(10, 5));
  EXPECT_TRUE(fs->DeleteFile("\\moved\\d2\\e\\f"));
  EXPECT_TRUE(fs->DeleteFile("\\moved\\d2\\e"));
  EXPECT_FALSE(fs->FileExists("\\moved\\d2\\e"));
}

TEST_P(ContainerTest, MissingAndDamagedContainersGiveTheirMessages) {
  // The open must throw, and the text must match exactly. If it succeeds, the failure is recorded
  // here and the container closes again at the end of that statement.
  auto expect_message = [&](const std::string& message) {
    try {
      Open();
      ADD_FAILURE() << "opened";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expect_message("File book.bpn has corrupted header.");
  // The returned pointer is dropped at once, so the new container is complete and closed before
  // its bytes are read and altered.
  Create();
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(Name(), bytes));
  bytes[280 + 20] ^= 1;  // ExtentPageCount, covered by the header checksum
  ASSERT_TRUE(WriteWholeFile(Name(), bytes));
  expect_message("TESingleFileSystem.LoadHeader - Invalid DEVE file, header is corrupted.");
}

TEST_P(ContainerTest, ManyFilesGrowingInTurnOutlastThePageListCache) {
  // More files than the page-list cache keeps, each grown a little at a time
  // in turn, so that lists are dropped and read back from the map pages.
  auto fs = Create();
  // The three rounds of 3000 bytes make 9000 per file. The first stays in page one, the second
  // runs from 3000 to 6000 into page two, and the third reaches page three, so each round adds a
  // page to each file's list.
  constexpr int kFiles = 130;
  std::vector<std::int32_t> handles;
  for (int i = 0; i < kFiles; ++i) {
    // The handles stay open until the last round is over, so the files compete for the cache while
    // they grow.
    handles.push_back(fs->FileOpen("\\f" + std::to_string(i), fmCreate));
    ASSERT_GE(handles.back(), 0);
  }
  const auto chunk = Pattern(3000, 9);
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < kFiles; ++i)
      ASSERT_EQ(fs->FileWrite(handles[static_cast<std::size_t>(i)], chunk.data(), 3000), 3000);
  for (auto h : handles) fs->FileClose(h);
  std::vector<std::uint8_t> expected;
  for (int round = 0; round < 3; ++round)
    expected.insert(expected.end(), chunk.begin(), chunk.end());
  // Samples ten files, 0, 13 and so on up to 117, spread over the order in which they were
  // written.
  for (int i = 0; i < kFiles; i += 13) EXPECT_EQ(Read(*fs, "\\f" + std::to_string(i)), expected);
}

// The live entries as full paths, sorted.
void ListInto(TESingleFileSystem& fs, const std::string& folder, std::vector<std::string>& paths) {
  std::vector<TEntryInfo> entries;
  ASSERT_TRUE(fs.ListFolder(folder, entries)) << folder;
  for (const auto& e : entries) {
    paths.push_back(e.Path);
    // Entries carry their full path, which serves directly as the next folder to list. All levels
    // append to the same vector, a folder before its contents, and the root itself is not
    // included.
    if (e.IsDirectory) ListInto(fs, e.Path, paths);
  }
}
// Sorting makes the result independent of the order in which the directory returns entries, so
// tests can compare it with a fixed list. A folder sorts before what it holds, as "\f" before
// "\f\g.txt".
std::vector<std::string> Listing(TESingleFileSystem& fs) {
  std::vector<std::string> paths;
  ListInto(fs, "\\", paths);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Either slash, doubled separators, "." and "..", a missing leading separator and a trailing one
// are reduced to one form before an operation uses the path. For example "f/sub/../g.txt" becomes
// "\f\g.txt". The listing shows the stored names, so a part that slipped through would appear
// there.
TEST_P(ContainerTest, EveryOperationReadsPathsTheSameWay) {
  auto fs = Create();
  ASSERT_TRUE(fs->ForceDirectories("//f//./sub/"));
  std::int32_t h = fs->FileOpen("f/sub/../g.txt", fmCreate);
  ASSERT_GE(h, 0);
  ASSERT_EQ(fs->FileWrite(h, "abc", 3), 3);
  fs->FileClose(h);
  EXPECT_EQ(Listing(*fs), (std::vector<std::string>{"\\f", "\\f\\g.txt", "\\f\\sub"}));
  EXPECT_TRUE(fs->FileExists("/f/./g.txt"));
  EXPECT_TRUE(fs->DirectoryExists("\\f\\sub\\."));
  EXPECT_EQ(Read(*fs, "//f//sub//..//g.txt"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  TSearchRec rec;
  ASSERT_EQ(fs->FindFirst("/f/sub/../*.txt", 0, rec), kFindOk);
  EXPECT_EQ(rec.Name, "g.txt");
  fs->FindClose(rec);
  ASSERT_TRUE(fs->RenameFile("f\\g.txt", "/f/sub/./h.txt"));
  EXPECT_TRUE(fs->FileExists("/f/sub/h.txt"));
  // ".." never leaves the root, and "." or ".." never become names.
  ASSERT_TRUE(fs->ForceDirectories("/../etc/."));
  // Both ".." parts stop at the root, so this is "\etc\x", in the folder made just above.
  h = fs->FileOpen("../../etc/x", fmCreate);
  ASSERT_GE(h, 0);
  fs->FileClose(h);
  EXPECT_TRUE(fs->DeleteFile("/etc/./x/"));
  EXPECT_TRUE(fs->DeleteFile("etc"));
  EXPECT_EQ(Listing(*fs), (std::vector<std::string>{"\\f", "\\f\\sub", "\\f\\sub\\h.txt"}));
}

TEST_P(ContainerTest, RefusedPathsLeaveTheContainerByteIdentical) {
  auto fs = Create();
  Write(*fs, "\\file", Pattern(10, 1));
  ASSERT_TRUE(fs->ForceDirectories("\\dir"));
  // Pending changes have to reach the disk before the first copy is taken; otherwise they would
  // show up later as a difference that the refused calls did not cause.
  fs->Flush();
  std::vector<std::uint8_t> before;
  ASSERT_TRUE(ReadWholeFile(Name(), before));
  EXPECT_EQ(fs->FileCreate("/line\nbreak"), -1);
  EXPECT_EQ(fs->LastError(), kErrInvalidName);
  EXPECT_EQ(fs->FileOpen("/dir/cr\r", fmCreate), -1);
  // "\new" is a valid name and does not exist yet. The bad part further along must stop the call
  // before "\new" is made, or the byte comparison fails.
  EXPECT_FALSE(fs->ForceDirectories("/new/a\nb/c"));
  EXPECT_EQ(fs->LastError(), kErrInvalidName);
  EXPECT_FALSE(fs->RenameFile("/file", "/re\nnamed"));
  // "/dir/.." reduces to the root, which cannot be the target of a rename.
  EXPECT_FALSE(fs->RenameFile("/dir", "/dir/.."));
  // A file is in the way of a folder.
  EXPECT_FALSE(fs->ForceDirectories("/file"));
  EXPECT_FALSE(fs->ForceDirectories("/file/sub/deeper"));
  EXPECT_EQ(fs->FileCreate("/file/x"), -1);
  // The root and what normalises to it are no file names.
  for (const char* root : {"/", "/dir/..", "..", "."})
    EXPECT_EQ(fs->FileOpen(root, fmCreate), -1) << root;
  // Without this flush a change left only in memory would escape the comparison of the two copies.
  fs->Flush();
  std::vector<std::uint8_t> after;
  ASSERT_TRUE(ReadWholeFile(Name(), after));
  EXPECT_TRUE(before == after);
  EXPECT_EQ(Listing(*fs), (std::vector<std::string>{"\\dir", "\\file"}));
}

// Folders made before a failing write are taken away again: whatever write
// fails, the path is made whole or not at all.
TEST(ContainerFoldersTest, ForceDirectoriesThatFailsHalfWayLeavesNoFolders) {
  TempDir dir;
  const std::string name = dir.Path("f.bpn");
  FaultInjector injector;
  // Has to exist before the container is created, because it makes the disk parts opened from then
  // on report to the injector.
  testing_container::FaultyPartsScope scope(injector);
  // Returns the writes that the second ForceDirectories made.
  auto run = [&](const FaultPlan& plan) -> std::int64_t {
    // Each run starts from a new container, so that write number n falls at the same point of the
    // operation each time.
    DeleteDiskFile(name);
    auto created = TESingleFileSystem::Create(name, {});
    TESingleFileSystem& fs = *created;
    EXPECT_TRUE(fs.ForceDirectories("/keep"));
    // Set after "\keep" exists, so the failure can only strike the second ForceDirectories.
    injector.SetPlan(plan);
    bool made = false;
    try {
      made = fs.ForceDirectories("/keep/a/b/c");
    } catch (const Exception&) {
    }
    // Taken before the plan is replaced and before the listing, so the number belongs to the
    // operation under test.
    const std::int64_t writes = injector.Writes();
    injector.SetPlan({});
    const auto listing = Listing(fs);
    // Success leaves four paths: "\keep", "\keep\a", "\keep\a\b" and "\keep\a\b\c". A failure must
    // leave "\keep" alone, and any number in between is a path made in part.
    if (made)
      EXPECT_EQ(listing.size(), 4u) << plan.fail_write_no;
    else
      EXPECT_EQ(listing, std::vector<std::string>{"\\keep"}) << plan.fail_write_no;
    return writes;
  };
  // A run without a failure counts the writes; the loop below then fails each of them once in a
  // run of its own.
  const std::int64_t writes = run({});
  // The changed pages leave together when the operation ends: at least the
  // container header and a directory page.
  ASSERT_GE(writes, 2);
  for (std::int64_t n = 1; n <= writes; ++n) {
    FaultPlan plan;
    plan.fail_write_no = n;
    // Later writes succeed, so taking the folders away again has a working disk.
    plan.only_once = true;
    run(plan);
  }
}

// A file written piece by piece grows the container by more than each piece
// needs, so that the next pieces find free extents; the room left over is
// free space like any other, which compacting gives back. Where the disk
// holds no more than the file needs, the file is written all the same.
TEST_P(ContainerTest, AFileWrittenInPiecesGrowsTheContainerAheadWithinWhatTheDiskHolds) {
  // 3 << 20 is 3145728 bytes, which is 774 full pages and 192 bytes, so needed below comes to 775.
  // The upper limit for the whole container is then 775 + 96 + 64 = 935 pages.
  const auto data = Pattern(3 << 20, 5);
  const std::int32_t e = 16;
  std::int32_t exact_pages = 0;
  {
    auto fs = Create();
    Write(*fs, "\big", data);
    TFreeSpaceManager& maps = TESingleFileSystemInsides::FreeSpaceMaps(*fs);
    const std::int32_t total = fs->Facts().TotalPageCount;
    const std::int32_t needed = (3 << 20) / kD + 1;
    EXPECT_GT(maps.FreeExtentTotal(), 0);
    EXPECT_LE(total, needed + needed / 8 + 4 * e);  // maps, and the last growth's room
    // Each free extent counts as 16 pages. What remains after taking them off is what the file and
    // the container's own pages occupy, and that number becomes the disk limit in the second half.
    exact_pages = total - maps.FreeExtentTotal() * e;
    std::string log;
    ASSERT_TRUE(fs->RepairFile(log, false)) << log;
    EXPECT_EQ(TESingleFileSystemInsides::FreeSpaceMaps(*fs).FreeExtentTotal(), 0);
    EXPECT_EQ(Read(*fs, "\big"), data);
  }
  FaultInjector injector;
  testing_container::FaultyPartsScope scope(injector);
  FaultPlan full;
  // Room for exactly those pages of 4096 bytes and the 280 bytes ahead of them. A request to grow
  // ahead goes beyond the limit, while the growth the file really needs still fits.
  full.max_size = 280 + std::int64_t{exact_pages} * 4096;
  injector.SetPlan(full);
  DeleteDiskFile(Name());
  auto fs = Create();
  Write(*fs, "\big", data);
  // Shows that the limit was in fact reached, so the equal page count below comes from a refused
  // growth and not from one that never asked for more.
  EXPECT_TRUE(injector.Fired());
  EXPECT_EQ(fs->Facts().TotalPageCount, exact_pages);
  EXPECT_EQ(Read(*fs, "\big"), data);
}

// Inside a write group a file's directory entry is written once, as the group
// ends: lookups during the group see it already, and however the group ends,
// the entry on disk agrees with the file's pages.
TEST_P(ContainerTest, AFileGrownInAGroupHasItsEntryRightHoweverTheGroupEnds) {
  // The group either commits, or fails and is followed by a reopening, or fails and is followed by
  // a group of another owner in the same open container.
  enum class End { kCommit, kFailAndReopen, kFailAndUndoByAnother };
  const auto before = Pattern(3 * kD + 17, 1);
  const auto more = Pattern(5 * kD + 300, 2);
  std::vector<std::uint8_t> grown = before;
  grown.insert(grown.end(), more.begin(), more.end());
  // Mirrors the write of 50 bytes at offset 10 made late in the group, so that a page which
  // existed before the group changes too and not only pages added at the end.
  std::copy_n(more.begin(), 50, grown.begin() + 10);
  // Only the addresses are passed on. The values are equal, but two objects have two addresses, so
  // the groups get different owners.
  const int mine = 0, another = 0;
  // Which pages the free-space maps call free; the maps, too, are written as
  // the group ends.
  auto free_pages = [](TESingleFileSystem& fs) {
    // Element p - 1 of the result stands for page p. The length follows the total page count, so
    // comparing two results also compares the size of the container.
    TFreeSpaceManager& maps = TESingleFileSystemInsides::FreeSpaceMaps(fs);
    std::vector<bool> free;
    for (PageNo p = 1; p < fs.Facts().TotalPageCount; ++p) free.push_back(maps.IsPageFree(p));
    return free;
  };
  // Only the journal can take back a failed group.
  std::vector<End> ends = {End::kCommit};
  if (TPageFileManager::JournalBuilt())
    ends.insert(ends.end(), {End::kFailAndReopen, End::kFailAndUndoByAnother});
  for (End end : ends) {
    SCOPED_TRACE(static_cast<int>(end));
    std::vector<bool> maps_after;
    {
      auto fs = Create();
      Write(*fs, "\\f", before);
      // For a group that fails this is the expected end state: the pages it took must be free
      // again. The commit case replaces it after the group has ended.
      maps_after = free_pages(*fs);
      fs->BeginWriteGroup(true, &mine);
      const std::int32_t h = fs->FileOpen("\\f", kReadWrite);
      const std::int32_t watcher = fs->FileOpen("\\f", fmOpenRead);
      fs->FileSeek(h, 0, 2);
      // The 20620 bytes go out in 20 pieces of 999 and one of 640. After each piece a second
      // handle on the same file must already see the new size, though the entry is not yet on
      // disk.
      for (std::size_t at = 0; at < more.size(); at += 999) {
        const auto n = static_cast<std::int32_t>(std::min<std::size_t>(999, more.size() - at));
        ASSERT_EQ(fs->FileWrite(h, more.data() + at, n), n);
        EXPECT_EQ(fs->FileGetSize(watcher), static_cast<std::int64_t>(before.size() + at + n));
      }
      fs->FileSeek(h, 10, 0);
      ASSERT_EQ(fs->FileWrite(h, more.data(), 50), 50);
      // Listed while the group is still open. The listing has to show the grown size of 32829
      // bytes, and the commit case also looks at the write time it returned.
      std::vector<TEntryInfo> listed;
      ASSERT_TRUE(fs->ListFolder("\\", listed));
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].Size, grown.size());
      fs->FileClose(h);
      fs->FileClose(watcher);
      if (end == End::kCommit) {
        ASSERT_TRUE(fs->EndWriteGroup(true));
        EXPECT_NE(listed[0].LastWriteTime, 0u);
        maps_after = free_pages(*fs);
      } else {
        EXPECT_FALSE(fs->EndWriteGroup(false));
      }
      if (end == End::kFailAndUndoByAnother) {
        // The failed group is undone without closing the container: once another owner has begun
        // and committed an empty group, the same object must read the old contents.
        fs->BeginWriteGroup(true, &another);
        EXPECT_TRUE(fs->EndWriteGroup(true));
        EXPECT_EQ(Read(*fs, "\\f"), before);
      }
    }
    auto fs = Open();
    EXPECT_EQ(Read(*fs, "\\f"), end == End::kCommit ? grown : before);
    EXPECT_EQ(free_pages(*fs), maps_after);
  }
}

// A write that continues the page the last write ended inside takes that
// page's bytes from memory instead of reading it back. Every other change to
// the page (a write through another handle, a truncation, a regrowth, a
// rewrite of the whole page) must be seen by the next write; each case is
// checked against a plain byte vector, in a group and outside one.
TEST_P(ContainerTest, WritesContinuingAPartialPageSeeEveryOtherChangeToIt) {
  struct Step {
    // kWrite goes through the main handle and kOtherWrite through a second one. kReopenHandle
    // closes and reopens the main handle, so its next write cannot build on anything the old
    // handle remembered.
    enum Kind { kWrite, kOtherWrite, kSetSize, kReopenHandle } kind;
    std::size_t at = 0;      // kWrite, kOtherWrite: where; kSetSize: the size
    std::size_t length = 0;  // kWrite, kOtherWrite
  };
  using S = Step;
  // One case traced: after writing kD + 900 bytes, cutting to kD + 20 and growing to kD + 2000,
  // the bytes from kD + 20 to kD + 1999 must be zeros. If the last write took its page from a
  // remembered copy, the cut bytes up to kD + 899 would come back.
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"continued in pieces",
       {{S::kWrite, 0, 100}, {S::kWrite, 100, 200}, {S::kWrite, 300, 2 * kD}, {S::kWrite, 0, 7}}},
      {"cut inside the page, then continued",
       {{S::kWrite, 0, 1000}, {S::kSetSize, 500}, {S::kWrite, 500, 300}}},
      {"cut, then written past a gap",
       {{S::kWrite, 0, 1000}, {S::kSetSize, 10}, {S::kWrite, 1000, 50}}},
      {"cut, grown by size, then continued",
       {{S::kWrite, 0, kD + 900},
        {S::kSetSize, kD + 20},
        {S::kSetSize, kD + 2000},
        {S::kWrite, kD + 2000, 10}}},
      {"another handle writes the page between",
       {{S::kWrite, 0, 1000}, {S::kOtherWrite, 500, 100}, {S::kWrite, 1000, 100}}},
      {"another handle continues it",
       {{S::kWrite, 0, 1000}, {S::kOtherWrite, 1000, 100}, {S::kWrite, 1100, 100}}},
      {"the page rewritten whole, then continued",
       {{S::kWrite, 0, 1000}, {S::kWrite, 0, kD}, {S::kWrite, 1000, 100}}},
      {"rewritten from before it into the next page, then continued",
       {{S::kWrite, 0, 1000}, {S::kWrite, 0, 2 * kD + 10}, {S::kWrite, 2 * kD + 10, 5}}},
      {"reopened between", {{S::kWrite, 0, 1000}, {S::kReopenHandle}, {S::kWrite, 1000, 100}}},
  };
  // Raised before each write, so no two writes use the same seed and bytes left over from an
  // earlier one can be told from the right ones.
  unsigned seed = 10;
  for (bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "in a group" : "outside a group");
    // Outlives the container in the block below, so the files can be checked again after
    // reopening. The index of a model is also the number in its file name and the index of its
    // case.
    std::vector<std::vector<std::uint8_t>> models;
    {
      auto fs = Create();
      if (grouped) fs->BeginWriteGroup();
      for (const auto& [name, steps] : cases) {
        SCOPED_TRACE(name);
        const std::string path = "\\f" + std::to_string(models.size());
        // The path is built first because adding the model changes the size it is numbered by. The
        // reference stays valid for this case, since the vector grows again only when the next one
        // starts.
        std::vector<std::uint8_t>& model = models.emplace_back();
        std::int32_t h = fs->FileOpen(path, fmCreate);
        const std::int32_t other = fs->FileOpen(path, kReadWrite);
        ASSERT_GE(h, 0);
        ASSERT_GE(other, 0);
        for (const Step& step : steps) {
          if (step.kind == S::kWrite || step.kind == S::kOtherWrite) {
            const auto bytes = Pattern(step.length, ++seed);
            const std::int32_t by = step.kind == S::kWrite ? h : other;
            fs->FileSeek(by, static_cast<std::int64_t>(step.at), 0);
            const auto n = static_cast<std::int32_t>(step.length);
            ASSERT_EQ(fs->FileWrite(by, bytes.data(), n), n);
            // Resizing fills with zeros, which is what a gap before a write past the end must read
            // as. The same holds where a kSetSize step makes the model longer.
            if (model.size() < step.at + step.length) model.resize(step.at + step.length);
            std::copy(bytes.begin(), bytes.end(), model.begin() + step.at);
          } else if (step.kind == S::kSetSize) {
            ASSERT_EQ(fs->FileSetSize(h, static_cast<std::int64_t>(step.at)),
                      static_cast<std::int64_t>(step.at));
            model.resize(step.at);
          } else {
            fs->FileClose(h);
            // Opened for reading and writing and not with fmCreate, which would replace the file.
            // The other handle stays open meanwhile.
            h = fs->FileOpen(path, kReadWrite);
            ASSERT_GE(h, 0);
          }
        }
        fs->FileClose(h);
        fs->FileClose(other);
        // Inside a group this reads the file before the commit; the loop after reopening checks it
        // once more from the disk.
        EXPECT_EQ(Read(*fs, path), model);
      }
      if (grouped) {
        ASSERT_TRUE(fs->EndWriteGroup());
      }
    }
    auto fs = Open();
    for (std::size_t i = 0; i < models.size(); ++i)
      EXPECT_EQ(Read(*fs, "\\f" + std::to_string(i)), models[i]) << cases[i].first;
  }
}

// A reader in pieces that end inside pages continues each page from what it
// read before; whatever else touched the page in between must show.
TEST_P(ContainerTest, ReadsContinuingAPartialPageSeeEveryOtherChangeToIt) {
  struct Between {
    const char* name;
    std::function<void(TESingleFileSystem&, std::int32_t reader, std::int32_t writer,
                       std::vector<std::uint8_t>& model)>
        act;
  };
  // Writes through the given handle and makes the same change in the model. The range must lie
  // inside the model, because the copy does not extend it. The handle's position is left behind
  // the written bytes.
  auto write = [](TESingleFileSystem& fs, std::int32_t by, std::size_t at, std::size_t n,
                  std::vector<std::uint8_t>& model) {
    const auto bytes = Pattern(n, static_cast<unsigned>(at + n));
    fs.FileSeek(by, static_cast<std::int64_t>(at), 0);
    ASSERT_EQ(fs.FileWrite(by, bytes.data(), static_cast<std::int32_t>(n)),
              static_cast<std::int32_t>(n));
    std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
  };
  const std::vector<Between> cases = {
      {"nothing", [](auto&, auto, auto, auto&) {}},
      {"another handle writes the rest of the page",
       [&](auto& fs, auto, auto writer, auto& model) { write(fs, writer, 1000, 500, model); }},
      {"another handle rewrites the whole page",
       [&](auto& fs, auto, auto writer, auto& model) { write(fs, writer, 0, kD, model); }},
      {"another handle writes the part already read",
       [&](auto& fs, auto, auto writer, auto& model) { write(fs, writer, 10, 20, model); }},
      {"the reader itself writes there and seeks back",
       [&](auto& fs, auto reader, auto, auto& model) {
         // The write leaves the reader at 1300, so it has to go back to 1000 to read its own new
         // bytes.
         write(fs, reader, 1000, 300, model);
         fs.FileSeek(reader, 1000, 0);
       }},
      {"cut inside the page and grown again",
       [](auto& fs, auto, auto writer, auto& model) {
         // The cut to 1200 and the regrowth to 16256 leave bytes 1000 to 1199 as they were, while
         // everything from 1200 on must turn into zeros, including the rest of the page the reader
         // has begun.
         ASSERT_EQ(fs.FileSetSize(writer, 1200), 1200);
         ASSERT_EQ(fs.FileSetSize(writer, static_cast<std::int64_t>(model.size())),
                   static_cast<std::int64_t>(model.size()));
         std::fill(model.begin() + 1200, model.end(), 0);
       }},
      {"another reader reads elsewhere",
       [](auto& fs, auto, auto writer, auto&) {
         std::uint8_t byte = 0;
         // Position 12197 is in the fourth page. Reading there through the second handle must not
         // disturb what the first handle goes on with in page one.
         fs.FileSeek(writer, 3 * kD + 5, 0);
         ASSERT_EQ(fs.FileRead(writer, &byte, 1), 1);
       }},
  };
  auto fs = Create();
  for (const Between& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> model = Pattern(4 * kD, 3);
    Write(*fs, "\\r", model);
    const std::int32_t reader = fs->FileOpen("\\r", kReadWrite);
    const std::int32_t writer = fs->FileOpen("\\r", kReadWrite);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    std::vector<std::uint8_t> got(1000);
    // Stops 1000 bytes into the first page, so the reader holds a partly read page when the other
    // change happens.
    ASSERT_EQ(fs->FileRead(reader, got.data(), 1000), 1000);
    c.act(*fs, reader, writer, model);
    // A seek by 0 from the current position reports where the reader is without moving it; that is
    // 1000 in these cases, which leaves 15256 bytes to read.
    const auto at = static_cast<std::size_t>(fs->FileSeek(reader, 0, 1));
    got.resize(model.size() - at);
    // On in pieces that end inside pages too.
    for (std::size_t done = 0; done < got.size();) {
      // Pieces of 4057 bytes move the end point through the pages: the first ends at 5057, which
      // is offset 993 in page two.
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(kD - 7, got.size() - done));
      ASSERT_EQ(fs->FileRead(reader, got.data() + done, n), n);
      done += static_cast<std::size_t>(n);
    }
    EXPECT_TRUE(
        std::equal(got.begin(), got.end(), model.begin() + static_cast<std::ptrdiff_t>(at)));
    // Both handles must be closed before the next case, because creating "\r" over an open file is
    // refused.
    fs->FileClose(reader);
    fs->FileClose(writer);
  }
}

// Runs the ContainerTest cases once without and once with a password. gtest joins tests and
// parameters when the program starts, so the case defined below this line takes part as well.
INSTANTIATE_TEST_SUITE_P(Passwords, ContainerTest, ::testing::Values("", "secret"),
                         [](const auto& info) {
                           return info.param.empty() ? "Clear" : "Protected";
                         });

// A write that fails part-way keeps what it wrote, and the pages it had
// taken for the rest do not come back as garbage when the file grows over
// them later: they read as zeros, like any bytes past the end of a file.
TEST_P(ContainerTest, AWriteThatFailsPartWayLeavesAFileThatGrowsWithZeros) {
  FaultInjector injector;
  // Held by pointer so that it can end before the test does: the container in the block is created
  // with the faulty parts, and the later reopening works without them.
  auto scope = std::make_unique<testing_container::FaultyPartsScope>(injector);
  const auto head = Pattern(1000, 1);
  const auto body = Pattern(20 * kD, 2);
  std::int64_t kept = 0;
  {
    auto fs = Create();
    // All in one group, so that the pages taken below are written in place
    // (pages that existed before a group are written at its end).
    fs->BeginWriteGroup();
    // Freed pages full of old bytes, for the file to take again.
    Write(*fs, "\\old", Pattern(40 * kD, 3));
    ASSERT_TRUE(fs->DeleteFile("\\old"));
    std::int32_t h = fs->FileOpen("\\f", fmCreate);
    ASSERT_EQ(fs->FileWrite(h, head.data(), 1000), 1000);
    FaultPlan plan;
    plan.fail_write_no = 8;  // a few data pages in
    plan.only_once = true;
    injector.SetPlan(plan);
    // Starts at position 1000, in the middle of the first page. The result must be a part of the
    // 20 pages: more than nothing and less than the whole, and the file size has to agree with it
    // exactly.
    const std::int32_t got = fs->FileWrite(h, body.data(), static_cast<std::int32_t>(body.size()));
    EXPECT_GT(got, 0);
    EXPECT_LT(got, static_cast<std::int32_t>(body.size()));
    injector.SetPlan({});
    kept = 1000 + got;
    EXPECT_EQ(fs->FileGetSize(h), kept);
    // Grow over the pages the failed write had taken: by size, and by a
    // short write past the end.
    ASSERT_EQ(fs->FileSetSize(h, kept + 5 * kD), kept + 5 * kD);
    // Leaves a gap beyond the size just set, so both ways of growing are covered. The final size
    // is kept + 9 * kD + 7 + 10.
    fs->FileSeek(h, kept + 9 * kD + 7, 0);
    ASSERT_EQ(fs->FileWrite(h, head.data(), 10), 10);
    fs->FileClose(h);
    // The failed write failed the group; its mending commits with it.
    EXPECT_FALSE(fs->EndWriteGroup());
    // An empty group is enough: its commit brings the kept bytes and the zeros to disk, as the
    // reopened file shows.
    fs->BeginWriteGroup();
    ASSERT_TRUE(fs->EndWriteGroup());
  }
  scope.reset();
  auto fs = Open();
  auto back = Read(*fs, "\\f");
  ASSERT_EQ(back.size(), static_cast<std::size_t>(kept + 9 * kD + 17));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), back.begin()));
  EXPECT_TRUE(std::equal(body.begin(), body.begin() + (kept - 1000), back.begin() + 1000));
  EXPECT_TRUE(std::all_of(back.begin() + kept, back.begin() + kept + 9 * kD + 7,
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(head.begin(), head.begin() + 10, back.end() - 10));
}

TEST(ContainerPasswordTest, WrongPasswordIsRefusedAndUnprotectedForgetsIt) {
  TempDir dir;
  const std::string name = dir.Path("p.bpn");
  { auto fs = testing_container::OpenContainer(name, "right", fmCreate); }
  // The container made above is already closed by its block, so the password is the reason for the
  // refusal and not a lock. The message carries the full path.
  try {
    auto fs = testing_container::OpenContainer(name, "wrong", kReadWrite);
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const Exception& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "TESingleFileSystem.Create - invalid password specified, file name = \"" + name + "\"");
  }
  EXPECT_TRUE(TESingleFileSystem::IsContainerEncrypted(name));
  EXPECT_TRUE(TESingleFileSystem::CheckContainerPassword(name, "right"));
  const std::string clear = dir.Path("c.bpn");
  { auto fs = testing_container::OpenContainer(clear, "", fmCreate); }
  // A container made without a password opens with whatever password is given and still reports
  // that it is not encrypted.
  auto fs = testing_container::OpenContainer(clear, "anything", kReadWrite);
  EXPECT_FALSE(fs->ContainerEncrypted());
  EXPECT_FALSE(TESingleFileSystem::IsContainerEncrypted(clear));
}

TEST(ContainerPasswordTest, FileWithItsOwnPasswordAsksThroughTheEvent) {
  TempDir dir;
  auto fs = testing_container::OpenContainer(dir.Path("p.bpn"), "", fmCreate);
  // The container itself has no password; the one given here protects this file alone.
  ASSERT_GE(fs->FileCreate("\\own", "mine"), 0);
  std::int32_t h = fs->FileOpen("\\own", kReadWrite, "mine");
  ASSERT_GE(h, 0);
  const std::string text = "private words";
  ASSERT_EQ(fs->FileWrite(h, text.data(), static_cast<std::int32_t>(text.size())), 13);
  fs->FileClose(h);
  // No handler: a wrong password is the same as a cancelled prompt.
  EXPECT_EQ(fs->FileOpen("\\own", fmOpenRead, "guess"), -1);
  int asked = 0;
  // The password passed to FileOpen fails first, then the handler's first answer fails too, and
  // the second one fits. The question is thus repeated after a wrong answer, and asked ends at 2.
  fs->OnPassword = [&](TESingleFileSystem&, const std::string& path, bool& cancel,
                       std::string& password) {
    EXPECT_EQ(path, "\\own");
    password = ++asked == 1 ? "still wrong" : "mine";
    cancel = false;
  };
  h = fs->FileOpen("\\own", fmOpenRead, "guess");
  ASSERT_GE(h, 0);
  EXPECT_EQ(asked, 2);
  std::string back(13, '\0');
  EXPECT_EQ(fs->FileRead(h, back.data(), 13), 13);
  EXPECT_EQ(back, text);
  fs->FileClose(h);
}

TEST(ContainerImageTest, ImageHeldInMemoryOpensWithItsPassword) {
  TempDir dir;
  const std::string name = dir.Path("img.bpn");
  {
    auto fs = testing_container::OpenContainer(name, "pw", fmCreate);
    std::int32_t h = fs->FileOpen("\\f", fmCreate);
    ASSERT_EQ(fs->FileWrite(h, "image", 5), 5);
    fs->FileClose(h);
  }
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(name, bytes));
  auto open = [&](const std::string& password) {
    auto chain = std::make_unique<TESFSHugeFile>("img.bpn", -1, true, false, false);
    // The image is copied for each call, so the attempt with the wrong password leaves the bytes
    // whole for the next one. The chain is new each time as well, because it is moved into the
    // page file.
    chain->AdoptMemoryParts({{"img.bpn", bytes}});
    return TESingleFileSystem::Open(
        TPageFileManager::Open(std::move(chain),
                               testing_container::Options(password, fmOpenReadWrite)),
        password);
  };
  EXPECT_THROW(open("wrong"), Exception);
  auto fs = open("pw");
  std::int32_t h = fs->FileOpen("\\f", fmOpenRead);
  char back[5] = {};
  EXPECT_EQ(fs->FileRead(h, back, 5), 5);
  EXPECT_EQ(std::string(back, 5), "image");
}

TEST(ContainerSharingTest, SecondWriterFailsButReadOnlyOpenWorks) {
  TempDir dir;
  const std::string name = dir.Path("s.bpn");
  // Stays open to the end of the test. It is what shuts out the second writer, while a reader that
  // denies nothing may open the file beside it.
  auto writer = testing_container::OpenContainer(name, "", fmCreate);
  EXPECT_THROW(testing_container::OpenContainer(name, "", kReadWrite), Exception);
  auto reader = testing_container::OpenContainer(name, "", fmOpenRead | fmShareDenyNone);
  EXPECT_TRUE(reader->ReadOnly());
  EXPECT_FALSE(reader->ForceDirectories("\\x"));
  EXPECT_LT(reader->FileCreate("\\x"), 0);
}

}  // namespace
}  // namespace bp

namespace bp {
namespace {

// The code an open raises, or kErrNone when it opened.
template <typename F>
std::int32_t OpenErrorCode(F&& open) {
  // Only EContainerError is turned into a code. An exception of another type passes through and
  // fails the test that called this.
  try {
    open();
  } catch (const EContainerError& e) {
    return e.Code();
  }
  return kErrNone;
}

// Each reason an open can fail for has its own code, so that a caller can
// fall back to reading when another program writes, and only then.
TEST(ContainerOpenErrors, EachReasonHasItsOwnCode) {
  TempDir dir;
  const std::string book = dir.Path("book.bpn");
  const std::string damaged = dir.Path("damaged.bpn");
  testing_container::OpenContainer(book, "pw", fmCreate);
  ASSERT_TRUE(WriteWholeFile(damaged, std::vector<std::uint8_t>(600, 'x')));
  // Stands in for another program that writes, and is held through the whole table. The
  // wrong-password case therefore opens for reading, since an open for writing would be stopped by
  // the lock instead.
  auto holder = OpenDiskFile(book, kOpenForWriting);
  ASSERT_NE(holder, nullptr);
  struct Case {
    const char* what;
    std::string name;
    std::string password;
    std::uint16_t mode;
    std::int32_t code;
    std::string text;  // empty: not checked
  };
  // A missing file and a damaged one give the same kind of text, so only the code tells them
  // apart.
  const std::vector<Case> cases = {
      {"missing", dir.Path("none.bpn"), "", kReadWrite, kErrContainerMissing,
       "File none.bpn has corrupted header."},
      {"damaged", damaged, "", kReadWrite, kErrCorruptHeader,
       "File damaged.bpn has corrupted header."},
      {"wrong password", book, "nope", kOpenForReading, kErrWrongPassword, ""},
      {"held for writing", book, "pw", kReadWrite, kErrLocked,
       "File book.bpn is in use by another program."},
      {"read alongside the writer", book, "pw", kOpenForReading, kErrNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The inner handler keeps the message and throws the same exception on, so OpenErrorCode still
    // sees its real type and code.
    std::string text;
    EXPECT_EQ(OpenErrorCode([&] {
                try {
                  testing_container::OpenContainer(c.name, c.password, c.mode);
                } catch (const Exception& e) {
                  text = e.what();
                  throw;
                }
              }),
              c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(ContainerOpenErrors, PermissionRefusalIsNotCalledDamage) {
  // The superuser can open the file whatever its mode says, so the refusal could not be provoked.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  const std::string book = dir.Path("book.bpn");
  testing_container::OpenContainer(book, "", fmCreate);
  ASSERT_EQ(::chmod(book.c_str(), 0), 0);
  EXPECT_EQ(testing_container::ErrorText(
                [&] { testing_container::OpenContainer(book, "", kOpenForReading); }),
            "File book.bpn cannot be opened: permission denied.");
}

// A header that fails its check while another program holds the notebook
// for writing is taken for one caught in the middle of a rewrite.
TEST(ContainerOpenErrors, TornHeaderWhileAnotherProgramWritesIsNotCalledDamage) {
  TempDir dir;
  const std::string book = dir.Path("book.bpn");
  testing_container::OpenContainer(book, "", fmCreate);
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(book, bytes));
  // Flipping one bit is enough to make the stored checksum disagree with the header.
  bytes[kPartHeaderSize + 20] ^= 1;  // covered by the header checksum
  ASSERT_TRUE(WriteWholeFile(book, bytes));
  const std::string damaged =
      "TESingleFileSystem.LoadHeader - Invalid DEVE file, header is corrupted.";
  EXPECT_EQ(testing_container::ErrorText(
                [&] { testing_container::OpenContainer(book, "", kOpenForReading); }),
            damaged);
  // The bytes stay the same from here on and only the holder comes and goes. The same bad header
  // is reported as being changed while the holder has the file, and as damaged before and after.
  auto holder = OpenDiskFile(book, kOpenForWriting);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(OpenErrorCode([&] { testing_container::OpenContainer(book, "", kOpenForReading); }),
            kErrBeingChanged);
  EXPECT_EQ(testing_container::ErrorText([&] { TESingleFileSystem::IsContainerEncrypted(book); }),
            "File book.bpn is being changed by another program.");
  holder.reset();
  EXPECT_EQ(testing_container::ErrorText(
                [&] { testing_container::OpenContainer(book, "", kOpenForReading); }),
            damaged);
}

// Every failing file operation leaves a code that names its reason.
TEST(ContainerLastError, EveryRefusalSetsItsCode) {
  TempDir dir;
  const std::string book = dir.Path("book.bpn");
  auto fs = testing_container::OpenContainer(book, "", fmCreate);
  ASSERT_GE(fs->FileCreate("\\own", "mine"), 0);
  ASSERT_TRUE(fs->ForceDirectories("\\d\\e"));
  // Kept open during the table, since the cases that replace and delete "\own" depend on the file
  // being in use.
  std::int32_t open_file = fs->FileOpen("\\own", fmOpenRead, "mine");
  ASSERT_GE(open_file, 0);
  struct Case {
    const char* what;
    std::function<bool()> fails;
    std::int32_t code;
  };
  char byte = 0;
  // The operations are refused one after the other, so they leave the container as it was and the
  // order of the cases does not matter.
  const std::vector<Case> cases = {
      {"open a missing file", [&] { return fs->FileOpen("\\none", fmOpenRead) < 0; },
       kErrPathNotFound},
      {"open a folder", [&] { return fs->FileOpen("\\d", fmOpenRead) < 0; }, kErrNotAFile},
      {"wrong file password", [&] { return fs->FileOpen("\\own", fmOpenRead, "guess") < 0; },
       kErrWrongPassword},
      {"replace an open file", [&] { return fs->FileCreate("\\own") == kErrFileInUse; },
       kErrFileInUse},
      {"delete an open file", [&] { return !fs->DeleteFile("\\own"); }, kErrFileInUse},
      {"delete a folder with entries", [&] { return !fs->DeleteFile("\\d"); }, kErrFolderNotEmpty},
      {"delete a missing entry", [&] { return !fs->DeleteFile("\\none"); }, kErrPathNotFound},
      {"move a folder into itself", [&] { return !fs->RenameFile("\\d", "\\d\\e\\x"); },
       kErrIntoItself},
      {"rename onto a taken name", [&] { return !fs->RenameFile("\\d\\e", "\\own"); }, kErrExists},
      {"read an unknown handle", [&] { return fs->FileRead(999, &byte, 1) == 0; },
       kErrUnknownHandle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.fails());
    // Has to be asked right after the failing call, because the next case sets a code of its own.
    EXPECT_EQ(fs->LastError(), c.code);
  }
  fs->FileClose(open_file);
  // Closes the writer, so the container opened next is refused changes because of its own
  // read-only mode.
  fs.reset();
  auto reader = testing_container::OpenContainer(book, "", kOpenForReading);
  std::int32_t h = reader->FileOpen("\\own", fmOpenRead, "mine");
  ASSERT_GE(h, 0);
  // Opening the file for reading works, and the write then returns 0 bytes instead of a negative
  // number, so the reason is found in LastError.
  EXPECT_EQ(reader->FileWrite(h, "x", 1), 0);
  EXPECT_EQ(reader->LastError(), kErrReadOnly);
  EXPECT_LT(reader->FileCreate("\\x"), 0);
  EXPECT_EQ(reader->LastError(), kErrReadOnly);
  EXPECT_FALSE(reader->ChangePassword("new", "", ""));
  EXPECT_EQ(reader->LastError(), kErrReadOnly);
}

}  // namespace
}  // namespace bp
