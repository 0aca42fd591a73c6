// Repairs of damaged notebooks, and the file a rebuild writes its new
// container to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "container/container_fixture_test.h"
#include "container/single_file_system.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// The tests find bytes by arithmetic: page p starts at kPartHeader + p * kPage, and its data
// begins 32 bytes later. Page 1 thus starts at 280 + 4096 = 4376 and its data at 4408. Both
// constants must follow the container's layout, or the damage lands in another structure than the
// one a test names.
constexpr std::size_t kPartHeader = 280;
constexpr std::size_t kPage = 4096;

// The same seed gives the same bytes in each run, so a failing comparison can be repeated.
std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

void Put(TESingleFileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& data) {
  const std::size_t cut = path.find_last_of('\\');
  // A cut of 0 means the file lies in the root and has no folder to make; "\notes\f1" cuts at 6
  // and first needs "\notes".
  if (cut != 0 && cut != std::string::npos) {
    ASSERT_TRUE(fs.ForceDirectories(path.substr(0, cut)));
  }
  const std::int32_t h = fs.FileOpen(path, fmCreate, "", "", "");
  ASSERT_GE(h, 0) << path;
  // A failed ASSERT in this helper returns from the helper only; the calling test runs on with the
  // failure recorded.
  ASSERT_EQ(fs.FileWrite(h, data.data(), static_cast<std::int32_t>(data.size())),
            static_cast<std::int32_t>(data.size()));
  fs.FileClose(h);
}

// The file's bytes, or nothing when it is missing or cannot be read in full.
std::optional<std::vector<std::uint8_t>> Get(TESingleFileSystem& fs, const std::string& path) {
  const std::int32_t h = fs.FileOpen(path, fmOpenRead, "", "", "");
  if (h < 0) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(fs.FileGetSize(h)));
  // An empty file is not read at all, so it comes back as an empty vector, distinct from the
  // nullopt of a missing file.
  const std::int32_t n =
      out.empty() ? 0 : fs.FileRead(h, out.data(), static_cast<std::int32_t>(out.size()));
  fs.FileClose(h);
  // A short read counts as no file, so a partly readable one cannot pass for a smaller one.
  if (n != static_cast<std::int32_t>(out.size())) return std::nullopt;
  return out;
}

std::unique_ptr<TESingleFileSystem> NewBook(const std::string& name, const std::string& password) {
  TContainerOptions options;
  options.password = password;
  return TESingleFileSystem::Create(name, options);
}

std::unique_ptr<TESingleFileSystem> OpenBook(const std::string& name, const std::string& password) {
  TContainerOptions options;
  options.password = password;
  return TESingleFileSystem::Open(name, options);
}

// Moves the last write time back from now; any later write to the file would undo it.
void SetAge(const std::string& path, std::chrono::seconds age) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
}

// Most tests follow one path: Populate a notebook, keep its Image, then for each case SetImage,
// Corrupt and Repair, and compare the files by ExpectAll. GoogleTest builds a new fixture for each
// test, so no notebook carries over from one to the next.
class SalvageTest : public ::testing::Test {
 protected:
  std::string Name() const { return dir_.Path("book.bpn"); }

  // Folders two deep, files of sizes from empty to several pages, and a
  // deleted file whose entry slot stays behind.
  std::map<std::string, std::vector<std::uint8_t>> Populate(const std::string& password,
                                                            int files = 8) {
    std::map<std::string, std::vector<std::uint8_t>> content;
    auto fs_book = NewBook(Name(), password);
    TESingleFileSystem& fs = *fs_book;
    std::mt19937 rng(7);
    for (int i = 0; i < files; ++i) {
      // Files go in turn to the root, to \notes and to \notes\d0 or \notes\d1: f0 to the root, f1
      // to \notes, f2 to \notes\d0, f5 to \notes\d1. Three files make two folders; six or more
      // make all three.
      const std::string folder =
          i % 3 == 0 ? "" : (i % 3 == 1 ? "\\notes" : "\\notes\\d" + std::to_string(i % 2));
      const std::string path = folder + "\\f" + std::to_string(i);
      // File 0 is the empty one; the others have up to 19999 bytes, each from a seed of its own,
      // so two mixed-up files would show.
      content[path] = Bytes(i == 0 ? 0 : rng() % 20000, static_cast<unsigned>(i + 1));
      Put(fs, path, content[path]);
    }
    // Left out of the returned content. At 4064 data bytes a page its 5000 bytes take two pages,
    // which the deletion frees; the free-space test relies on that.
    Put(fs, "\\gone", Bytes(5000, 99));
    EXPECT_TRUE(fs.DeleteFile("\\gone"));
    // The notebook closes as fs_book goes out of scope here, so callers can read and change the
    // raw file afterwards.
    return content;
  }

  std::vector<std::uint8_t> Image() const {
    std::vector<std::uint8_t> b;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(ReadWholeFile(Name(), b));
    return b;
  }
  void SetImage(const std::vector<std::uint8_t>& b) { ASSERT_TRUE(WriteWholeFile(Name(), b)); }
  // XOR with a mask other than zero is sure to change the byte. The whole file is read and written
  // back, so successive calls add up; SetImage with a kept image takes the damage away again.
  void Corrupt(std::size_t offset, std::uint8_t mask = 0x5A) {
    auto b = Image();
    ASSERT_LT(offset, b.size());
    b[offset] ^= mask;
    SetImage(b);
  }

  // Repairs the notebook as `bpn fs repair` does; the log, or a failure.
  ::testing::AssertionResult Repair(const std::string& password, std::string& log,
                                    TESingleFileSystem::TRebuildCounts* counts = nullptr) {
    try {
      // The notebook lives only inside the try block, so it is closed before the check for
      // leftovers below and before a test opens the result.
      auto fs = TESingleFileSystem::OpenForRepair(Name(), password);
      if (!fs->RepairFile(log, true)) return ::testing::AssertionFailure() << "refused: " << log;
      // Copied while the object that holds the counts still exists.
      if (counts) *counts = fs->LastRebuildCounts();
    } catch (const std::exception& e) {
      // An exception becomes a failed result, so the caller's assertion prints its text along with
      // the current trace.
      return ::testing::AssertionFailure() << "open: " << e.what();
    }
    // A rebuild must leave neither of its side files beside the notebook; a test that repairs
    // again would otherwise start from different conditions.
    for (const std::string& other : {Name() + "0", Name() + "_new"})
      if (FileExists(other)) return ::testing::AssertionFailure() << other << " left behind";
    return ::testing::AssertionSuccess();
  }

  // Every file comes back from a normal open of the repaired notebook.
  void ExpectAll(const std::map<std::string, std::vector<std::uint8_t>>& content,
                 const std::string& password) {
    // Goes through the ordinary Open, so a result that only the salvage path could read fails
    // here.
    auto fs_book = OpenBook(Name(), password);
    TESingleFileSystem& fs = *fs_book;
    for (const auto& [path, data] : content) EXPECT_EQ(Get(fs, path), data) << path;
  }

  TempDir dir_;
};

// --- the new container's name ------------------------------------------------

TEST_F(SalvageTest, RebuildRemovesOnlyIdleLeftoversOfItsOwn) {
  struct Case {
    const char* what;
    bool container;   // NOTEBOOK_new holds a container
    int age_seconds;  // since it was last written
    bool held;        // another open holds it for writing
    bool rebuilds;
  };
  // The last two rows show that being held decides, not age: a leftover written just now goes,
  // while an hour-old one that is open elsewhere stays. The first row shows that age does not make
  // a file that is no container removable.
  const std::vector<Case> cases = {
      {"the user's own file", false, 3600, false, false},
      {"an idle leftover", true, 3600, false, true},
      {"a leftover of a rebuild killed just now", true, 0, false, true},
      {"a leftover a running rebuild holds", true, 3600, true, false},
  };
  const auto content = Populate("");
  const auto original = Image();
  const std::string new_name = Name() + "_new";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A rebuild in the case before has replaced the notebook, so each case starts from the same
    // bytes.
    SetImage(original);
    std::vector<std::uint8_t> theirs = Bytes(3000, 5);
    // The block closes the other container before its bytes are read and its age is set.
    if (c.container) {
      auto other_book = NewBook(new_name, "");
      TESingleFileSystem& other = *other_book;
      Put(other, "\\half-copied", Bytes(9000, 6));
    } else {
      ASSERT_TRUE(WriteWholeFile(new_name, theirs));
    }
    if (c.container) {
      // Only now are the container's final bytes known; they are what a refused rebuild must leave
      // as they were.
      ASSERT_TRUE(ReadWholeFile(new_name, theirs));
    }
    // Comes after the last write to the file, which would set its time to now.
    SetAge(new_name, std::chrono::seconds(c.age_seconds));
    // Stands in for the running rebuild by keeping the file open for writing until the reset
    // below.
    auto holder = c.held ? OpenDiskFile(new_name, kOpenForWriting) : nullptr;
    // Both operations write a new container, so both must respect the file in the way. Where the
    // rebuild is allowed, RepairFile comes first and ends the loop; the password change is tried
    // in the refused cases.
    for (bool password_change : {false, true}) {
      auto fs = OpenBook(Name(), "");
      std::string log;
      const bool done =
          password_change ? fs->ChangePassword("pw", "", "") : fs->RepairFile(log, false);
      EXPECT_EQ(done, c.rebuilds) << log;
      if (!c.rebuilds) {
        if (!password_change) {
          // Only RepairFile has a log to name the obstacle in.
          EXPECT_NE(log.find("\"" + new_name + "\""), std::string::npos) << log;
        }
        EXPECT_EQ(fs->LastError(), kErrFileInUse);
        std::vector<std::uint8_t> now;
        ASSERT_TRUE(ReadWholeFile(new_name, now));
        EXPECT_EQ(now, theirs);
        // A refusal has to leave the notebook itself untouched too, not only the other file.
        EXPECT_EQ(Image(), original);
      } else {
        EXPECT_FALSE(FileExists(new_name));
      }
      if (done) break;  // the leftover is gone; once is enough
    }
    // The handle is let go first, since Windows may refuse to delete a file that is open.
    holder.reset();
    DeleteDiskFile(new_name);
  }
  ExpectAll(content, "");
}

TEST_F(SalvageTest, ALeftoverNamingAnotherFileAsItsNextPartLeavesThatFileAlone) {
  Populate("");
  const std::string new_name = Name() + "_new";
  // The returned pointer is dropped at once, which closes the new container before its bytes are
  // read.
  NewBook(new_name, "");
  std::vector<std::uint8_t> leftover;
  ASSERT_TRUE(ReadWholeFile(new_name, leftover));
  const std::string victim = "book.bpn_new7";
  // Puts the 13 characters of the name into bytes 16 to 28 of the leftover's part header, as the
  // name of its next part. Clearing the leftover by following that name would delete the victim.
  std::copy(victim.begin(), victim.end(), leftover.begin() + 16);
  ASSERT_TRUE(WriteWholeFile(new_name, leftover));
  SetAge(new_name, std::chrono::hours(1));
  const auto theirs = Bytes(100, 1);
  ASSERT_TRUE(WriteWholeFile(dir_.Path(victim), theirs));
  auto fs = OpenBook(Name(), "");
  std::string log;
  EXPECT_TRUE(fs->RepairFile(log, false)) << log;
  std::vector<std::uint8_t> now;
  ASSERT_TRUE(ReadWholeFile(dir_.Path(victim), now));
  EXPECT_EQ(now, theirs);
}

// --- damaged structures ------------------------------------------------------

TEST_F(SalvageTest, ADamagedByteInEitherHeaderLosesNoFile) {
  const auto content = Populate("");
  const auto original = Image();
  // The part header; then every byte of the container header's signature,
  // checksum and numbers, and the ends of its password block, cipher byte
  // and reserved tail.
  std::vector<std::size_t> offsets = {0, 7, 8, 11, 15, 16, 17, 276, 279};
  // Covers file offsets 280 to 331, one repair for each byte.
  for (std::size_t i = 0; i < 52; ++i) offsets.push_back(kPartHeader + i);
  for (std::size_t i : {52, 53, 137, 223, 224, 225, 255}) offsets.push_back(kPartHeader + i);
  for (std::size_t offset : offsets) {
    SCOPED_TRACE("damaged byte " + std::to_string(offset));
    SetImage(original);
    Corrupt(offset);
    std::string log;
    // The log is not compared here; what counts is that the repair succeeds and all files return.
    ASSERT_TRUE(Repair("", log));
    ExpectAll(content, "");
  }
}

TEST_F(SalvageTest, ADamagedHeaderOrDirectoryOfAProtectedNotebookIsMended) {
  const auto content = Populate("pw", 3);
  PageNo first_dir = 0;
  {
    // The page number is taken while the notebook is intact, and the block closes it before the
    // image is read.
    auto fs_book = OpenBook(Name(), "pw");
    TESingleFileSystem& fs = *fs_book;
    first_dir = TESingleFileSystemInsides::PageFile(fs).Header().FirstDirPageNo;
  }
  const auto original = Image();
  struct Case {
    const char* what;
    std::size_t offset;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"the directory's item count", kPartHeader + 44,
       "Container header damaged; mended from the file.\r\n"},
      {"the password block", kPartHeader + 60,
       "Container header damaged; mended from the file.\r\n"},
      // Under the cipher one byte garbles the rest of the page.
      {"the directory page's data", kPartHeader + first_dir * kPage + 32 + 700,
       "Directory page " + std::to_string(first_dir) + " damaged; mended.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetImage(original);
    Corrupt(c.offset);
    // OpenForRepair tries the ordinary open first. This proves that the open refuses the damage,
    // so the repair below really takes the salvage path.
    EXPECT_THROW(OpenBook(Name(), "pw"), Exception);
    std::string log;
    ASSERT_TRUE(Repair("pw", log));
    // Comparing the whole log also shows that nothing else was reported as damaged or lost.
    EXPECT_EQ(log, c.log);
    ExpectAll(content, "pw");
  }
}

TEST_F(SalvageTest, UnreadableFreeSpaceMapsAreRebuiltFromTheDirectoryAndPageMaps) {
  const auto content = Populate("");
  const auto original = Image();
  for (PageNo map_page : {1, 2, 3}) {  // PFS, GAM, SGAM
    SCOPED_TRACE("map page " + std::to_string(map_page));
    SetImage(original);
    // Hits byte 10 of the map page's data; for page 1 that is file offset 280 + 4096 + 42 = 4418.
    Corrupt(kPartHeader + map_page * kPage + 32 + 10);
    EXPECT_THROW(OpenBook(Name(), ""), Exception);
    std::string log;
    ASSERT_TRUE(Repair("", log));
    EXPECT_EQ(log, "Free-space maps damaged; rebuilt from the directory and the page maps.\r\n");
    ExpectAll(content, "");
  }
}

TEST_F(SalvageTest, AWrongPasswordRepairsNothing) {
  Populate("pw", 2);
  Corrupt(kPartHeader + 1 * kPage + 40);  // the PFS page: only a repair opens it
  const auto damaged = Image();
  // A try block instead of EXPECT_THROW, because the message matters: OpenForRepair must rethrow
  // the refusal of the ordinary open, not the error of its own second attempt.
  try {
    TESingleFileSystem::OpenForRepair(Name(), "wrong");
    ADD_FAILURE() << "opened with a wrong password";
  } catch (const Exception& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "TESingleFileSystem.Create - invalid password specified, file name = \"" + Name() + "\"");
  }
  EXPECT_EQ(Image(), damaged);
  // The right password repairs the very same bytes, so the password alone made the difference
  // above.
  std::string log;
  EXPECT_TRUE(Repair("pw", log));
}

TEST_F(SalvageTest, RebuiltMapsSayWhatTheStoredOnesSaid) {
  Populate("", 12);
  std::vector<bool> page_free, extent_free;
  // Flattens the maps into one flag per page and per extent. The page count is passed in, so the
  // stored and the rebuilt maps are asked about the same pages; page 0 is not asked about.
  const auto collect = [](TFreeSpaceManager& maps, std::vector<bool>& pages,
                          std::vector<bool>& extents, PageNo total) {
    for (PageNo p = 1; p < total; ++p) pages.push_back(maps.IsPageFree(p));
    for (std::int32_t x = 0; x < maps.ExtentTotal(); ++x) extents.push_back(maps.IsExtentFree(x));
  };
  PageNo total = 0;
  {
    auto fs_book = OpenBook(Name(), "");
    TESingleFileSystem& fs = *fs_book;
    total = TESingleFileSystemInsides::PageFile(fs).Header().TotalPageCount;
    collect(TESingleFileSystemInsides::FreeSpaceMaps(fs), page_free, extent_free, total);
  }
  // Deleting a file freed pages: the maps have something to say.
  ASSERT_GT(std::count(page_free.begin(), page_free.end(), true), 0);
  Corrupt(kPartHeader + 1 * kPage + 32);  // the PFS page
  // No RepairFile here: opening alone rebuilds the maps in memory from PagesInUse, and those are
  // compared with what the stored ones said before the damage.
  auto fs = TESingleFileSystem::OpenForRepair(Name(), "");
  std::vector<bool> rebuilt_pages, rebuilt_extents;
  collect(TESingleFileSystemInsides::FreeSpaceMaps(*fs), rebuilt_pages, rebuilt_extents, total);
  EXPECT_EQ(rebuilt_pages, page_free);
  EXPECT_EQ(rebuilt_extents, extent_free);
}

TEST_F(SalvageTest, DamagedDirectoryPagesLoseOnlyWhatTheyCannotVouchFor) {
  const auto content = Populate("", 20);  // 20 files, 3 folders: more than one page
  PageNo first_dir = 0;
  std::vector<PageNo> dir_pages;
  {
    auto fs_book = OpenBook(Name(), "");
    TESingleFileSystem& fs = *fs_book;
    first_dir = TESingleFileSystemInsides::PageFile(fs).Header().FirstDirPageNo;
    // Copied because the list belongs to the open notebook, which closes at the end of the block.
    dir_pages.assign(TESingleFileSystemInsides::Directory(fs).Pages().begin(),
                     TESingleFileSystemInsides::Directory(fs).Pages().end());
  }
  // Entries take 512 bytes, so at most 7 fit in the 4064 data bytes of a page, and 23 entries need
  // at least 4 pages.
  ASSERT_GE(dir_pages.size(), 3u);
  const auto original = Image();
  // Gives the file offset of one byte of an entry: entry_at(0, 1, 500) is 32 + 512 + 500 = 1044
  // bytes into the first directory page.
  const auto entry_at = [&](std::size_t page_index, std::size_t slot, std::size_t byte) {
    return kPartHeader + dir_pages[page_index] * kPage + 32 + slot * 512 + byte;
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> offsets;
    std::string log;  // empty: nothing lost
  };
  const std::string mended =
      "Directory page " + std::to_string(first_dir) + " damaged; mended.\r\n";
  // The first three cases damage page header bytes and expect an empty log; the others damage an
  // entry's own bytes.
  const std::vector<Case> cases = {
      {"a broken link of the page chain", {kPartHeader + dir_pages[1] * kPage}, ""},
      {"the first page's cipher mark", {kPartHeader + first_dir * kPage + 9}, ""},
      {"its checksum type", {kPartHeader + first_dir * kPage + 10}, ""},
      // Entry 1 is the folder \notes. One damaged byte in a field with rules
      // can be undone by the page's checksum; two cannot, and then the
      // files below the folder go with it.
      {"a reserved byte of a folder's entry", {entry_at(0, 1, 500)}, mended},
      {"a flag of a folder's entry", {entry_at(0, 1, 220)}, mended},
      {"two bytes of a folder's entry",
       {entry_at(0, 1, 500), entry_at(0, 1, 502)},
       "Directory entry 1 damaged; left out.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetImage(original);
    for (std::size_t offset : c.offsets) Corrupt(offset);
    std::string log;
    TESingleFileSystem::TRebuildCounts counts;
    ASSERT_TRUE(Repair("", log, &counts));
    auto fs_book = OpenBook(Name(), "");
    TESingleFileSystem& fs = *fs_book;
    // An empty log and a mended page both mean that no entry was lost, so the two share the strict
    // checks.
    if (c.log.empty() || c.log == mended) {
      EXPECT_EQ(log, c.log);
      EXPECT_EQ(counts.FilesDropped, 0);
      for (const auto& [path, data] : content) EXPECT_EQ(Get(fs, path), data) << path;
      continue;
    }
    // Only the start is compared, as the log goes on with a line for each file deleted along with
    // the folder.
    EXPECT_EQ(log.substr(0, c.log.size()), c.log);
    EXPECT_FALSE(fs.FileExists("\\notes"));
    for (const auto& [path, data] : content) {
      // True when the path starts with "\notes\". Of the 20 files, the 7 whose number divides by 3
      // lie in the root and must survive; the other 13 go.
      const bool below = path.rfind("\\notes\\", 0) == 0;
      EXPECT_EQ(Get(fs, path).has_value(), !below) << path;
      if (below) {
        EXPECT_NE(log.find("\"" + path + "\" deleted."), std::string::npos) << path;
      } else {
        EXPECT_EQ(Get(fs, path), data) << path;
      }
    }
    // The one extra is the damaged folder entry, which ReportSalvage counts among the dropped
    // files: 20 + 1 = 21.
    EXPECT_EQ(counts.FilesKept + counts.FilesDropped, static_cast<int>(content.size()) + 1);
  }
}

// One seeded byte at a time, anywhere in the file: a repair gives back every
// file whose own pages were spared. A file owns its data and map pages and
// the directory pages that hold its entry and its folders' entries, which
// make its path.
TEST_F(SalvageTest, RandomSingleByteDamageSparesEveryFileItDidNotHit) {
  std::map<std::string, std::vector<std::uint8_t>> content;
  std::map<std::string, std::set<PageNo>> owned;
  {
    auto fs_book = NewBook(Name(), "");
    TESingleFileSystem& fs = *fs_book;
    std::mt19937 rng(11);
    for (int i = 0; i < 30; ++i) {
      // Gives a root file for multiples of 4, otherwise \d1 to \d3, with a second level for some:
      // \file0, \d1\sub\file1, \d2\file2, \d1\file5.
      const std::string path = (i % 4 == 0 ? std::string() : "\\d" + std::to_string(i % 4)) +
                               (i % 8 == 1 ? "\\sub" : "") + "\\file" + std::to_string(i);
      content[path] = Bytes(rng() % 12000, static_cast<unsigned>(100 + i));
      Put(fs, path, content[path]);
    }
    TDIRManager& dir = TESingleFileSystemInsides::Directory(fs);
    const std::int32_t per_page = dir.EntriesPerDirPage();
    for (const auto& [path, data] : content) {
      std::set<PageNo>& pages = owned[path];
      // Climbs from the file's entry through its parents until the negative index of the root,
      // noting the directory page of each. With 7 entries a page, entry 16 would lie on the page
      // at index 2.
      for (std::int32_t at = dir.Find(path); at >= 0; at = dir.ReadItem(at).ParentID)
        pages.insert(dir.Pages()[static_cast<std::size_t>(at / per_page)]);
      const TDirEntry e = dir.ReadItem(dir.Find(path));
      // A file without a map page has no data pages either, so only directory pages can harm it.
      if (e.FirstMapPageNo == kNoPage) continue;
      TIntegerArray map_pages;
      TPageRecord map;
      TESingleFileSystemInsides::PageFile(fs).NewPageBuffer(map);
      // Rounds up to whole data pages: 5000 bytes give (5000 + 4063) / 4064 = 2.
      const std::size_t n = (e.Size + 4063) / 4064;
      std::size_t listed = 0;
      // Follows the chain of map pages, each with room for 1016 page numbers of 4 bytes. The body
      // must read the page before the loop step uses its NextPageNo, and the count n keeps unused
      // slots from being taken for pages.
      for (PageNo m = e.FirstMapPageNo; m != kNoPage; m = map.NextPageNo) {
        pages.insert(m);
        ASSERT_TRUE(TESingleFileSystemInsides::PageFile(fs).ReadPage(map, m, false));
        for (std::size_t k = 0; k < 1016 && listed < n; ++k, ++listed)
          pages.insert(GetI32LE(map.Data.data() + 4 * k));
      }
    }
  }
  const auto original = Image();
  std::mt19937 rng(2026);
  int files_hit = 0;
  for (int trial = 0; trial < 100; ++trial) {
    const std::size_t offset = rng() % original.size();
    // From 1 to 255, never 0, so each trial does change its byte.
    const auto mask = static_cast<std::uint8_t>(1 + rng() % 255);
    // Offset 9000 gives (9000 - 280) / 4096 = page 2. Damage in the part header gets -1, a page no
    // file owns, so then all files must come back.
    const PageNo page =
        offset < kPartHeader ? -1 : static_cast<PageNo>((offset - kPartHeader) / kPage);
    SCOPED_TRACE("trial " + std::to_string(trial) + ": byte " + std::to_string(offset) +
                 " of page " + std::to_string(page));
    SetImage(original);
    Corrupt(offset, mask);
    std::string log;
    ASSERT_TRUE(Repair("", log));
    auto fs_book = OpenBook(Name(), "");
    TESingleFileSystem& fs = *fs_book;
    for (const auto& [path, data] : content) {
      // A file that was hit is skipped rather than expected to be lost, since the repair may still
      // mend it.
      if (owned[path].count(page)) {
        ++files_hit;
        continue;
      }
      EXPECT_EQ(Get(fs, path), data) << path;
    }
  }
  // The damage did reach files now and then: the test saw both sides.
  EXPECT_GT(files_hit, 0);
}

}  // namespace
}  // namespace bp
