/*
 * Runs the same file operations over all four store modes, then checks the registry's sharing and
 * read-only fallback and the memory file's create-only rule. The parameterized tests get their
 * file system from a TPFSManager, as the table engine does, so they exercise the registry as well.
 * Each test has its own folder and manager, so nothing carries over. Expected failures are
 * compared by exception text through Message, which ties these tests to the exact wording.
 */
#include "container/plain_file_system.h"

#include <gtest/gtest.h>

#include "container/pfs_manager.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Catches only Exception; anything else escapes to the test framework and fails the test.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

void WriteText(TAbstractFile& f, const std::string& text) {
  f.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
}

std::string ReadAll(TAbstractFile& f) {
  std::string s(static_cast<std::size_t>(f.GetSize()), '\0');
  // Needed because the position is usually at the end after a write. For an empty file the count
  // is 0 and ReadBuffer does nothing.
  f.SetPosition(0);
  f.ReadBuffer(s.data(), static_cast<std::int32_t>(s.size()));
  return s;
}

// The operations every store shares, run over each kind.
class PlainFileSystemTest : public ::testing::TestWithParam<TStoreMode> {
 protected:
  void SetUp() override {
    bool read_only = false;
    if (GetParam() == kStoreContainer) {
      // GetPFSHandle returns nullptr for a notebook that does not exist, so it is created first;
      // it is left closed and the next line opens it again.
      ASSERT_TRUE(manager_.CreateDatabase(dir_.Path("n.bpn"), "", false));
      fs_ = manager_.GetPFSHandle(dir_.Path("n.bpn"), "", false, read_only, GetParam());
    } else {
      // Disk and temporary stores use the folder; for the memory store the path is merely a name.
      fs_ = manager_.GetPFSHandle(dir_.path(), "", false, read_only, GetParam());
    }
    ASSERT_NE(fs_, nullptr);
    // Nobody else holds the fresh notebook, so the read-only fallback must not have been taken.
    EXPECT_FALSE(read_only);
  }
  // Members are destroyed in reverse order, so manager_ drops its files before dir_ goes.
  TempDir dir_;
  TPFSManager manager_;
  TAbstractPlainFileSystem* fs_ = nullptr;
};

TEST_P(PlainFileSystemTest, CreateWriteReadRenameListDelete) {
  TAbstractFile* f = fs_->OpenFile("t1.dat", true, true, false);
  WriteText(*f, "hello world");
  // "hello world" has 11 bytes, and 11 - 5 = 6 is where "world" starts.
  EXPECT_EQ(f->Seek(-5, kSeekFromEnd), 6);
  char buf[5];
  f->ReadBuffer(buf, 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  // The position is now 11, the end, so even one byte is a short read.
  EXPECT_EQ(Message([&] { f->ReadBuffer(buf, 1); }),
            "TAbstractFile.ReadBuffer - Stream read error");
  // The position is left past the new end of 5; ReadAll rewinds before it reads.
  f->SetSize(5);
  EXPECT_EQ(ReadAll(*f), "hello");
  fs_->CloseFile(f);
  fs_->OpenFile("t2.idx", true, false, false);
  // Shares its base name with t1.dat, so the listing below must select by extension; both .idx
  // files stay open.
  fs_->OpenFile("T1.IDX", true, false, false);
  std::vector<std::string> names;
  fs_->ListFiles(".dat", names);
  EXPECT_EQ(names, std::vector<std::string>{"t1"});
  // Works on disk only because f was closed: a file still in the list is not renamed.
  EXPECT_TRUE(fs_->RenameFile("t1.dat", "t3.dat"));
  EXPECT_FALSE(fs_->FileExists("t1.dat"));
  EXPECT_TRUE(fs_->FileExists("t3.dat"));
  TAbstractFile* again = fs_->OpenFile("t3.dat", false, false, false);
  // The bytes must survive both the close and the rename, also in the stores that have no file on
  // disk to go back to.
  EXPECT_EQ(ReadAll(*again), "hello");
  fs_->CloseFile(again);
  EXPECT_TRUE(fs_->DeleteFile("t3.dat"));
  EXPECT_FALSE(fs_->FileExists("t3.dat"));
}

TEST_P(PlainFileSystemTest, OpeningAnOpenFileAgain) {
  TAbstractFile* f = fs_->OpenFile("x.dat", true, false, false);
  WriteText(*f, "abc");
  if (GetParam() == kStoreDisk || GetParam() == kStoreContainer) {
    const std::string kind =
        GetParam() == kStoreDisk ? "TDiskPlainFileSystem" : "TESFSPlainFileSystem";
    EXPECT_EQ(Message([&] { fs_->OpenFile("X.dat", false, false, false); }),
              kind + ".OpenFile - File \"X.dat\" is already open.");
  } else {
    // Memory and temporary stores hand the same file back, at 0; closing
    // keeps its bytes, creating empties it.
    fs_->CloseFile(f);
    // f may still be compared here because CloseFile does nothing in these stores.
    TAbstractFile* same = fs_->OpenFile("x.dat", false, false, false);
    EXPECT_EQ(same, f);
    EXPECT_EQ(same->GetPosition(), 0);
    EXPECT_EQ(ReadAll(*same), "abc");
    // The memory store empties the file through Open(true), the temporary one through SetSize(0).
    EXPECT_EQ(fs_->OpenFile("x.dat", true, false, false)->GetSize(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, PlainFileSystemTest,
                         ::testing::Values(kStoreDisk, kStoreContainer, kStoreMemory,
                                           kStoreTemporary));

TEST(PFSManagerTest, SameLocationAndModeGiveTheSameFileSystem) {
  TempDir dir;
  TPFSManager m;
  ASSERT_TRUE(m.CreateDatabase(dir.Path("Book.bpn"), "", false));
  bool ro = false;
  auto* a = m.GetPFSHandle(dir.Path("Book.bpn"), "", false, ro, kStoreContainer);
  // Differs in letter case and in the in-memory flag, and neither may lead to a second file
  // system.
  auto* b = m.GetPFSHandle(dir.Path("BOOK.BPN"), "", true, ro, kStoreContainer);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  // The same location under another mode is a separate entry.
  EXPECT_NE(m.GetPFSHandle(dir.Path("Book.bpn"), "", false, ro, kStoreMemory), a);
  EXPECT_EQ(m.GetPFSHandle(dir.Path("missing.bpn"), "", false, ro, kStoreContainer), nullptr);
  // 5 is one past kStoreTemporary, so the range check throws where the missing notebook above gave
  // nullptr.
  EXPECT_EQ(Message([&] { m.GetPFSHandle(dir.path(), "", false, ro, static_cast<TStoreMode>(5)); }),
            "TPFSManager.GetPFSHandle - Unsuuported file store mode.");
}

TEST(PFSManagerTest, NotebookHeldForWritingElsewhereOpensReadOnly) {
  TempDir dir;
  const std::string name = dir.Path("shared.bpn");
  // Two managers share no list, so they act like two programs opening the same notebook.
  TPFSManager first;
  TPFSManager second;
  ASSERT_TRUE(first.CreateDatabase(name, "pw", false));
  bool ro = false;
  // CreateDatabase leaves the notebook closed; this open is what holds it for writing.
  ASSERT_NE(first.GetPFSHandle(name, "pw", false, ro, kStoreContainer), nullptr);
  EXPECT_FALSE(ro);
  // ro goes in false: the first try is refused as locked, the second opens for reading and sets it
  // to true.
  auto* other = second.GetPFSHandle(name, "pw", false, ro, kStoreContainer);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(ro);
  EXPECT_EQ(Message([&] { other->OpenFile("t.dat", true, false, false); }),
            "Cannot create file \"t.dat\"");
  // Found in the list of second, so the password is not checked.
  EXPECT_EQ(second.GetPFSHandle(name, "wrong", false, ro, kStoreContainer), other);
  TPFSManager third;
  bool ro3 = false;
  // The list of third is empty, so the password reaches the container's open and the failure comes
  // back as nullptr.
  EXPECT_EQ(third.GetPFSHandle(name, "wrong", false, ro3, kStoreContainer), nullptr);
}

TEST(PlainFileTest, MemoryFileCanOnlyBeCreated) {
  TMemoryPlainFileSystem fs("mem");
  // The exception leaves OpenFile before the file is adopted, so "never" is not listed.
  EXPECT_EQ(Message([&] { fs.OpenFile("never", false, false, false); }),
            "TMemoryFile.Open - File cannot be open, only creation is available.");
}

}  // namespace
}  // namespace bp
