/*
 * Exercises disk and memory files through the File interface: sharing between opens, creation,
 * resizing, offset reads and writes, and scatter/gather transfers. The sharing tests open one path
 * more than once within this process, which works because the locks belong to each open and not to
 * the process. The transfer tests put a disk file and a memory file in one list and run the same
 * steps on both, so the two implementations have to agree on sizes and counts.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/temp_dir.h"

namespace bp {
namespace {

struct SharingCase {
  const char* name;
  std::uint16_t first;
  std::uint16_t second;
  bool second_opens;
};

class FileSharingTest : public ::testing::TestWithParam<SharingCase> {};

// WriteWholeFile closes its own open before it returns, so only first and second compete for the
// lock. first stays open to the end of the test; closing it earlier would let any second mode in.
TEST_P(FileSharingTest, SecondOpenInSameProcessObeysSharing) {
  TempDir dir;
  std::string path = dir.Path("f.bin");
  ASSERT_TRUE(WriteWholeFile(path, std::vector<std::uint8_t>{1, 2, 3}));
  auto first = OpenDiskFile(path, GetParam().first);
  ASSERT_NE(first, nullptr);
  int err = 0;
  auto second = OpenDiskFile(path, GetParam().second, &err);
  EXPECT_EQ(second != nullptr, GetParam().second_opens);
  if (!GetParam().second_opens) {
    EXPECT_NE(err, 0);
  }
}

// Each result follows from the lock ApplySharing picks. A writer that denies writing or is
// exclusive takes a write lock, while a shared writer or a reader that denies writing takes a read
// lock. Read locks coexist, so two shared writers both open, but a read lock and a write lock
// refuse each other in either order. A shared reader takes no lock and therefore gets in even
// beside an exclusive writer.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileSharingTest,
    ::testing::Values(
        SharingCase{"writer_denies_writer", fmOpenReadWrite | fmShareDenyWrite,
                    fmOpenReadWrite | fmShareDenyWrite, false},
        SharingCase{"writer_denies_shared_writer", fmOpenReadWrite | fmShareDenyWrite,
                    fmOpenReadWrite | fmShareDenyNone, false},
        SharingCase{"writer_allows_shared_reader", fmOpenReadWrite | fmShareDenyWrite,
                    fmOpenRead | fmShareDenyNone, true},
        SharingCase{"exclusive_allows_shared_reader", fmOpenReadWrite | fmShareExclusive,
                    fmOpenRead | fmShareDenyNone, true},
        SharingCase{"reader_denying_write_blocks_writer", fmOpenRead | fmShareDenyWrite,
                    fmOpenReadWrite | fmShareDenyWrite, false},
        SharingCase{"shared_writers_coexist", fmOpenReadWrite | fmShareDenyNone,
                    fmOpenReadWrite | fmShareDenyNone, true},
        SharingCase{"shared_writer_blocks_deny_write", fmOpenReadWrite | fmShareDenyNone,
                    fmOpenReadWrite | fmShareDenyWrite, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileTest, LockIsReleasedOnClose) {
  TempDir dir;
  std::string path = dir.Path("f.bin");
  ASSERT_TRUE(WriteWholeFile(path, std::vector<std::uint8_t>{1}));
  {
    auto a = OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite);
    ASSERT_NE(a, nullptr);
  }
  // The inner scope has destroyed a, and closing its descriptor drops the write lock that would
  // refuse this open.
  EXPECT_NE(OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite), nullptr);
}

TEST(FileTest, RefusedCreateLeavesExistingContent) {
  TempDir dir;
  std::string path = dir.Path("f.bin");
  ASSERT_TRUE(WriteWholeFile(path, std::vector<std::uint8_t>{7, 8, 9}));
  auto holder = OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite);
  ASSERT_NE(holder, nullptr);
  // fmCreate asks for a write lock, which the holder's lock refuses. OpenDiskFile truncates only
  // after getting the lock, so the three bytes must survive.
  EXPECT_EQ(OpenDiskFile(path, fmCreate), nullptr);
  EXPECT_EQ(holder->Size(), 3);
}

TEST(FileTest, ReadWriteAndResizeOnDiskAndInMemory) {
  TempDir dir;
  std::vector<std::unique_ptr<File>> files;
  files.push_back(OpenDiskFile(dir.Path("a"), fmCreate));
  files.push_back(NewMemoryFile());
  for (auto& f : files) {
    ASSERT_NE(f, nullptr);
    std::vector<std::uint8_t> data{1, 2, 3, 4};
    // Writing past the end leaves a gap of zeros: four bytes at offset 10 give size 14. Reading 20
    // bytes from offset 8 then yields 14 - 8 = 6, where back[0] is a gap byte and back[2] is the
    // byte at offset 10.
    ASSERT_TRUE(f->WriteAt(10, data));
    EXPECT_EQ(f->Size(), 14);
    std::vector<std::uint8_t> back(20, 0xEE);
    EXPECT_EQ(f->ReadAt(8, back), 6);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[2], 1);
    ASSERT_TRUE(f->SetSize(11));
    EXPECT_EQ(f->ReadAt(0, back), 11);
    EXPECT_EQ(f->ReadAt(50, back), 0);
  }
}

// Scatter/gather transfers: more pieces than one system call takes, empty
// pieces among them, and a read that runs into the end of the file.
TEST(FileTest, ScatterGatherTransfersOnDiskAndInMemory) {
  TempDir dir;
  std::vector<std::unique_ptr<File>> files;
  files.push_back(OpenDiskFile(dir.Path("v"), fmCreate));
  files.push_back(NewMemoryFile());
  const std::size_t kPieces = 3000;  // past IOV_MAX
  std::vector<std::vector<std::uint8_t>> out(kPieces);
  for (std::size_t i = 0; i < kPieces; ++i)
    out[i].assign(i % 5, static_cast<std::uint8_t>(i));  // every fifth piece is empty
  // These spans only borrow the buffers in out, so out must not be resized while pieces is in use.
  std::vector<std::span<const std::uint8_t>> pieces(out.begin(), out.end());
  std::vector<std::uint8_t> joined;
  for (const auto& p : out) joined.insert(joined.end(), p.begin(), p.end());
  for (auto& f : files) {
    ASSERT_NE(f, nullptr);
    // Of the 3000 pieces 2400 hold data, so with an IOV_MAX of 1024 the disk file needs at least
    // three pwritev calls and must resume at the right piece and offset. The memory file takes the
    // File defaults instead, one piece at a time.
    ASSERT_EQ(f->WriteAtV(3, pieces), static_cast<std::int64_t>(joined.size()));
    std::vector<std::uint8_t> flat(joined.size());
    ASSERT_EQ(f->ReadAt(3, flat), static_cast<std::int64_t>(flat.size()));
    EXPECT_EQ(flat, joined);
    // Read back into pieces of other sizes, the last ones past the end.
    std::vector<std::vector<std::uint8_t>> in(kPieces);
    // Sizes cycle through 1, 2, 3 here but through 0 to 4 when writing, so the piece boundaries
    // differ and a misplaced byte shows up in the joined comparison.
    for (std::size_t i = 0; i < kPieces; ++i) in[i].assign(i % 3 + 1, 0xEE);
    std::vector<std::span<std::uint8_t>> targets(in.begin(), in.end());
    ASSERT_EQ(f->ReadAtV(3, targets), static_cast<std::int64_t>(joined.size()));
    std::vector<std::uint8_t> back;
    for (const auto& p : in) back.insert(back.end(), p.begin(), p.end());
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), back.begin()));
    EXPECT_TRUE(std::all_of(back.begin() + static_cast<std::ptrdiff_t>(joined.size()), back.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
  }
}

TEST(FileTest, ReadOnlyOpenRefusesWrites) {
  TempDir dir;
  std::string path = dir.Path("r");
  ASSERT_TRUE(WriteWholeFile(path, std::vector<std::uint8_t>{1}));
  auto f = OpenDiskFile(path, fmOpenRead | fmShareDenyNone);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->Writable());
  // DiskFile checks its writable flag first, so this fails with EBADF before any system call.
  EXPECT_FALSE(f->WriteAt(0, std::vector<std::uint8_t>{2}));
}

}  // namespace
}  // namespace bp
