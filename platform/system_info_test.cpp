/*
 * Runs the queries against the real machine, so it checks bounds and signs rather than exact
 * values, except for the pinned memory amount.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace bp {
namespace {

TEST(SystemInfoTest, AvailableMemoryIsPositiveAndCanBePinned) {
  EXPECT_GT(AvailablePhysicalMemory(), 1u << 20);
  SetAvailablePhysicalMemoryOverride(3000);
  EXPECT_EQ(AvailablePhysicalMemory(), 3000u);
  // The override outlives the test, so it has to be lifted here.
  SetAvailablePhysicalMemoryOverride(std::nullopt);
  EXPECT_GT(AvailablePhysicalMemory(), 1u << 20);
}

TEST(SystemInfoTest, DiskFreeSpaceOfFolderAndMissingPath) {
  TempDir dir;
  EXPECT_GT(DiskFreeSpace(dir.path()), 0);
  EXPECT_EQ(DiskFreeSpace(dir.Path("missing/deeper")), -1);
}

TEST(SystemInfoTest, CurrentDirectoryIsAbsolute) {
  std::string cwd = CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd[0], '/');
}

}  // namespace
}  // namespace bp
