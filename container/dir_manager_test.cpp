/*
 * Exercises the stored directory through its public calls and checks results in memory, in the
 * container header and after reopening. Each DirTest case runs against a container on disk and one
 * in memory; the fixture creates a fresh container before each test, and the tests reach the
 * manager through it. Reopening matters because changes are visible in memory at once, so only a
 * new load shows that they were also written. The wildcard cases call the matcher directly and
 * need no container.
 */
#include "container/dir_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "container/container_fixture_test.h"
#include "platform/byte_order.h"

namespace bp {
namespace {

using testing_container::ContainerFile;
using testing_container::ErrorText;
using testing_container::PhysicalPageOffset;
using testing_container::Where;

class DirTest : public ::testing::TestWithParam<Where> {
 protected:
  ContainerFile c{GetParam()};
  TDIRManager& dir() { return c.dir(); }

  void SetUp() override { c.Create(); }

  std::int32_t Create(const std::string& path) {
    std::int32_t r = dir().CreateFile(path, "", "", "");
    EXPECT_GE(r, 0) << path;
    return r;
  }
  // Marks the entry deleted by rewriting it with the flag set, which leaves its slot in place for
  // reuse. A failed ASSERT returns from this helper only, so the calling test carries on.
  void Delete(const std::string& path) {
    std::int32_t i = dir().Find(path);
    ASSERT_GE(i, 0) << path;
    TDirEntry e = dir().ReadItem(i);
    e.IsDeleted = 1;
    dir().WriteItem(i, e);
  }
  // Collects names into a set, so neither listing order nor a name returned twice is checked. The
  // search is closed even when FindFirst fails, because its slot stays allocated until then.
  std::set<std::string> List(const std::string& pattern, std::int32_t attributes) {
    std::set<std::string> names;
    TSearchRec rec;
    for (auto r = dir().FindFirst(pattern, attributes, rec); r == kFindOk; r = dir().FindNext(rec))
      names.insert(rec.Name);
    dir().FindClose(rec);
    return names;
  }
};

TEST_P(DirTest, EighthEntryStartsTheSecondPage) {
  EXPECT_EQ(dir().EntriesPerDirPage(), 7);
  // Entries 0 to 6 fill the first page; entry 7 falls on page 7 / 7 = 1 and forces a second one to
  // be linked in.
  for (int i = 0; i < 7; ++i) Create("f" + std::to_string(i));
  EXPECT_EQ(c.pm().Header().DirPageCount, 1);
  Create("f7");
  ASSERT_EQ(c.pm().Header().DirPageCount, 2);
  EXPECT_EQ(c.pm().Header().DirItemCount, 8);
  const TIntegerArray pages = dir().Pages();
  EXPECT_EQ(c.pm().Header().FirstDirPageNo, pages[0]);
  TPageRecord head;
  // Asks for zero data bytes, since the link and the page type come with the page head.
  ASSERT_TRUE(c.pm().ReadPage(head, pages[0], false, {}, 0));
  EXPECT_EQ(head.NextPageNo, pages[1]);
  EXPECT_EQ(head.PageType, kPageTypeDirectory);

  // The new load has to follow the link from the first page to find entry 7.
  c.Reopen();
  EXPECT_EQ(dir().ItemCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dir().Find("f" + std::to_string(i)), i);
}

TEST_P(DirTest, NewEntryReusesTheLowestDeletedSlot) {
  Create("a");
  Create("b");
  Create("c");
  // The higher slot is deleted first, so reusing slot 1 shows that the lowest free slot is chosen,
  // not the one freed first.
  Delete("c");
  Delete("b");
  EXPECT_EQ(Create("d"), 1);
  // Deleted slots still count as items, so reuse leaves the count at 3.
  EXPECT_EQ(c.pm().Header().DirItemCount, 3);
  c.Reopen();
  EXPECT_EQ(dir().Find("d"), 1);
  EXPECT_EQ(dir().Find("b"), -2);
}

TEST_P(DirTest, PathResolution) {
  ASSERT_TRUE(dir().CreateDir("d"));
  Create("d\\f");
  Create("Abc");
  const std::int32_t d = dir().Find("d");
  const std::int32_t f = dir().Find("d\\f");
  const std::int32_t abc = dir().Find("Abc");
  ASSERT_GE(d, 0);
  // The two failures differ: -2 for "nope", a name no entry has, but -3 for "f" at the root,
  // because an entry of that name exists only inside d. Likewise "d\abc" gives -3, as Abc lives at
  // the root.
  struct Case {
    const char* path;
    std::int32_t want;
  } cases[] = {
      {"\\", -1},   {"/", -1},     {"", -2},       {"d\\\\f", -2},   {"d\\f", f},
      {"/d/f", f},  {"\\d\\f", f}, {"ABC", abc},   {"..\\Abc", abc}, {"d\\..\\abc", abc},
      {"nope", -2}, {"f", -3},     {"d\\f\\", -2}, {"d\\nope", -2},  {"d\\abc", -3},
  };
  for (const auto& k : cases) EXPECT_EQ(dir().Find(k.path), k.want) << k.path;
  EXPECT_EQ(dir().FullPath(f), "\\d\\f");
  EXPECT_EQ(dir().FullPath(99), "\\");
}

TEST_P(DirTest, SearchListsWhatTheAttributesAllow) {
  Create("a.txt");
  Create("b.dat");
  ASSERT_TRUE(dir().CreateDir("d"));
  ASSERT_TRUE(dir().CreateDir("empty"));
  Create("d\\inner.txt");
  // CreateFile takes no attributes, so the hidden one is set by rewriting the entry.
  std::int32_t h = Create("hidden");
  TDirEntry e = dir().ReadItem(h);
  e.Attributes = kAttrHidden;
  dir().WriteItem(h, e);

  EXPECT_EQ(List("*.*", 0), (std::set<std::string>{"a.txt", "b.dat"}));
  // The mask "*.*" also matches names without a dot, such as "d" and "empty".
  EXPECT_EQ(List("*.*", kAttrDirectory), (std::set<std::string>{"a.txt", "b.dat", "d", "empty"}));
  EXPECT_EQ(List("*.TXT", kAttrDirectory), (std::set<std::string>{"a.txt"}));
  EXPECT_EQ(List("\\d\\*", 0), (std::set<std::string>{"inner.txt"}));
  EXPECT_EQ(List("?.*", 0), (std::set<std::string>{"a.txt", "b.dat"}));

  TSearchRec rec;
  // A folder that resolves but holds nothing gives kFindNoMore, while an unresolved folder further
  // down gives kFindNotFound.
  EXPECT_EQ(dir().FindFirst("empty\\*.*", 0, rec), kFindNoMore);
  EXPECT_GE(rec.FindHandle, 0);  // the slot stays until closed
  dir().FindClose(rec);
  EXPECT_EQ(dir().FindNext(rec), kFindEmptySlot);
  EXPECT_EQ(dir().FindFirst("nowhere\\*.*", 0, rec), kFindNotFound);
  dir().FindClose(rec);

  ASSERT_EQ(dir().FindFirst("a.txt", 0, rec), kFindOk);
  EXPECT_EQ(rec.Attr, 0);
  EXPECT_NE(rec.Time, 0);
  EXPECT_EQ(rec.FindData.FileName, "a.txt");
  // A FILETIME counts units of 100 ns, so 20,000,000 of them make the two seconds a DOS time can
  // express.
  EXPECT_EQ(rec.FindData.LastWriteTime % 20000000u, 0u);  // two-second resolution
  EXPECT_EQ(dir().FindNext(rec), kFindNoMore);
  dir().FindClose(rec);
}

// A star may match nothing, as in "abc" against "abc*", whereas a question mark needs exactly one
// character. "@" and "`" match because their codes differ by 0x20, just like the two cases of a
// letter.
TEST(Wildcards, MatchCases) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"anything", "*.*", true}, {"abc", "abc*", true},    {"abc", "abc*d", false},
      {"abcd", "a*d", true},     {"ABC", "abc", true},     {"abc", "a?c", true},
      {"ac", "a?c", false},      {"abc", "ab", false},     {"ab", "abc", false},
      {"@", "`", true},          {"x.txt", "*.txt", true}, {"x.txt", "*.dat", false},
      {"aaa", "*a*a*a", true},   {"a", "**", true},
  };
  for (const auto& k : cases)
    EXPECT_EQ(MatchesMask(k.name, k.pattern), k.match) << k.name << " ~ " << k.pattern;
  // Many stars against a long name finish quickly.
  EXPECT_FALSE(MatchesMask(std::string(259, 'a'), std::string(40, '*') + "b"));
}

TEST_P(DirTest, Rename) {
  Create("a");
  Create("b");
  std::string key;
  const std::int32_t a = dir().OpenFile("a", "", key);
  EXPECT_FALSE(dir().RenameFile("a", "c"));  // open
  dir().CloseFile(a);
  EXPECT_FALSE(dir().RenameFile("a", "b"));  // taken
  // The check for a taken name must not count the entry being renamed, or a change of case alone
  // would be refused.
  EXPECT_TRUE(dir().RenameFile("a", "A"));   // differs only in case
  EXPECT_EQ(dir().ReadItem(a).FileName, "A");
  // Missing folders of the target path are created by the rename, and the entry keeps its number
  // because it is changed in place.
  EXPECT_TRUE(dir().RenameFile("A", "new\\sub\\x"));
  EXPECT_TRUE(dir().DirectoryExists("new\\sub"));
  EXPECT_EQ(dir().Find("new\\sub\\x"), a);
  // Allowing this would make the folder its own ancestor, and its parent chain would never reach
  // the root.
  EXPECT_FALSE(dir().RenameFile("new", "new\\sub\\inside"));  // below itself
  EXPECT_FALSE(dir().RenameFile("missing", "y"));
  c.Reopen();
  EXPECT_EQ(dir().FullPath(dir().Find("new\\sub\\x")), "\\new\\sub\\x");
}

TEST_P(DirTest, FoldersAndOpens) {
  EXPECT_TRUE(dir().ForceDirectories("x\\y\\z"));
  EXPECT_TRUE(dir().DirectoryExists("x\\y\\z"));
  // ForceDirectories accepts a path that already exists, whereas CreateDir refuses one and does
  // not create missing parents.
  EXPECT_TRUE(dir().ForceDirectories("x\\y\\z"));
  EXPECT_FALSE(dir().CreateDir("x\\y"));
  EXPECT_FALSE(dir().CreateDir("nowhere\\q"));
  Create("x\\file");
  EXPECT_TRUE(dir().DirectoryExists("x\\file"));  // any entry counts
  EXPECT_TRUE(dir().DirectoryExists("."));
  EXPECT_EQ(dir().CreateFile("x\\file\\inside", "", "", ""), -1);  // a file holds nothing
  EXPECT_EQ(dir().CreateFile("\\", "", "", ""), -1);

  // Starts non-empty so that the later check proves the key was cleared, not merely left unset.
  std::string key = "stale";
  EXPECT_EQ(dir().OpenFile("x", "", key), -1);  // a folder
  EXPECT_EQ(dir().OpenFile("nope", "", key), -1);
  const std::int32_t f = dir().OpenFile("x\\file", "", key);
  ASSERT_GE(f, 0);
  EXPECT_TRUE(key.empty());
  EXPECT_EQ(dir().OpenCount(f), 1);
  dir().CloseFile(f);
  EXPECT_EQ(dir().OpenCount(f), 0);
  EXPECT_EQ(dir().OpenCount(-3), -1);
}

TEST_P(DirTest, FileWithItsOwnPassword) {
  ASSERT_GE(dir().CreateFile("p", "pw", "", ""), 0);
  EXPECT_TRUE(dir().CheckFilePassword("p", "pw"));
  EXPECT_FALSE(dir().CheckFilePassword("p", "wrong"));
  EXPECT_FALSE(dir().CheckFilePassword("missing", "pw"));
  std::string key;
  const std::int32_t p = dir().OpenFile("p", "pw", key);
  ASSERT_GE(p, 0);
  EXPECT_EQ(key.size(), 33u);
  EXPECT_EQ(dir().ReadItem(p).IsEncrypted, 1);
}

TEST_P(DirTest, NoSpaceLeavesTheDirectoryUnchanged) {
  // A read-only container cannot take a new directory page, and the empty directory has no deleted
  // slot to reuse, so the first entry already fails.
  c.Reopen({}, fmOpenRead | fmShareDenyNone);
  EXPECT_EQ(dir().CreateFile("a", "", "", ""), -1);
  EXPECT_EQ(dir().LastError(), kErrNoSpace);
  EXPECT_EQ(dir().ItemCount(), 0);
  EXPECT_EQ(c.pm().Header().DirItemCount, 0);
}

TEST_P(DirTest, DamagedDirectoryPageIsRefused) {
  Create("a");
  const PageNo page = dir().Pages()[0];
  auto bytes = c.Bytes();
  bytes[PhysicalPageOffset(page) + 32 + 224] ^= 1;  // a byte of the name
  c.OpenImage(bytes);
  // The directory is loaded when the manager is constructed, so the error is expected from dir()
  // itself, before a lookup is made.
  EXPECT_EQ(ErrorText([&] { c.dir(); }),
            "TDIRManager.Load - can not load page, pageNo = " + std::to_string(page));
}

TEST_P(DirTest, ProtectedDirectoryIsEnciphered) {
  // Replaces the unprotected container that SetUp created.
  c.Create("secret");
  Create("visible-name");
  const PageNo page = dir().Pages()[0];
  auto bytes = c.Bytes();
  const std::string stored(
      bytes.begin() + static_cast<std::ptrdiff_t>(PhysicalPageOffset(page)),
      bytes.begin() + static_cast<std::ptrdiff_t>(PhysicalPageOffset(page + 1)));
  EXPECT_EQ(stored.find("visible-name"), std::string::npos);
  // The page's encryption mark lies in its head and is stored in clear, so it can be read from the
  // raw bytes.
  EXPECT_EQ(bytes[PhysicalPageOffset(page) + 9], kEncryptionCipher);
  c.Reopen("secret");
  EXPECT_GE(dir().Find("visible-name"), 0);
}

// Without this the TEST_P cases would have no parameters to run with.
INSTANTIATE_TEST_SUITE_P(Both, DirTest, ::testing::Values(Where::kDisk, Where::kMemory),
                         testing_container::WhereName);

}  // namespace
}  // namespace bp
