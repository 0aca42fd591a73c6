#include "platform/stream.h"

#include <gtest/gtest.h>

namespace bp {
namespace {

TEST(MemoryStreamTest, ReadWriteSeekAndSize) {
  TMemoryStream s;
  s.WriteAll(std::vector<std::uint8_t>{1, 2, 3, 4});
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(s.Seek(-10, kStreamSeekCurrent), 0);  // stops at the start
  std::uint8_t b[8] = {};
  EXPECT_EQ(s.Read(b, 8), 4u);
  EXPECT_EQ(s.Read(b, 8), 0u);
  // Writing past the end leaves a zero-filled gap.
  s.Seek(2, kStreamSeekEnd);
  s.WriteAll(std::vector<std::uint8_t>{9});
  EXPECT_EQ(s.Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 9}));
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.Seek(0, kStreamSeekBegin);
  EXPECT_EQ(s.ReadToEnd(), (std::vector<std::uint8_t>{1, 2}));
}

}  // namespace
}  // namespace bp
