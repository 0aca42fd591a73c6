#include "platform/file.h"

#include <gtest/gtest.h>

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
  { auto a = OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite); ASSERT_NE(a, nullptr); }
  EXPECT_NE(OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite), nullptr);
}

TEST(FileTest, RefusedCreateLeavesExistingContent) {
  TempDir dir;
  std::string path = dir.Path("f.bin");
  ASSERT_TRUE(WriteWholeFile(path, std::vector<std::uint8_t>{7, 8, 9}));
  auto holder = OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite);
  ASSERT_NE(holder, nullptr);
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

TEST(FileTest, ReadOnlyOpenRefusesWrites) {
  TempDir dir;
  std::string path = dir.Path("r");
  ASSERT_TRUE(WriteWholeFile(path, std::vector<std::uint8_t>{1}));
  auto f = OpenDiskFile(path, fmOpenRead | fmShareDenyNone);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->Writable());
  EXPECT_FALSE(f->WriteAt(0, std::vector<std::uint8_t>{2}));
}

}  // namespace
}  // namespace bp
