/*
 * Checks the checksums against fixed values, against a word-by-word reference loop and against
 * themselves when fed in pieces. The longer inputs come from index formulas, so each run sees the
 * same bytes. GetU32LE supplies the reference words for the XOR checksum.
 */
#include "protection/crc.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/byte_order.h"

namespace bp {
namespace {

// The span borrows the text's bytes, so the text must outlive it, as string literals do.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Crc, PublishedCheckValues) {
  EXPECT_EQ(Crc16(Bytes("123456789")), 0xBB3D);
  EXPECT_EQ(Crc32(Bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc16(Bytes("")), 0);
  EXPECT_EQ(Crc32(Bytes("")), 0u);
  // A single byte exercises the table alone: 0x01 -> first table entry.
  EXPECT_EQ(Crc16(Bytes("\x01")), 0xC0C1);
}

TEST(Crc, RunningChecksumEqualsWholeBuffer) {
  std::vector<std::uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const auto whole = std::span<const std::uint8_t>(data);
  // The result for the first 300 bytes seeds the remaining 700; for Crc32 this works only if its
  // final complement is undone on entry.
  EXPECT_EQ(Crc16(whole.subspan(300), Crc16(whole.first(300))), Crc16(whole));
  EXPECT_EQ(Crc32(whole.subspan(300), Crc32(whole.first(300))), Crc32(whole));
}

TEST(Crc, XorChecksumOfLongBuffersMatchesTheWordByWordSum) {
  std::vector<std::uint8_t> data(200);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Four consecutive start offsets cover each alignment to a 32-bit word, and the lengths cover
  // tails of 0 to 3 bytes.
  for (std::size_t start = 0; start < 4; ++start) {
    for (std::size_t length = 0; start + length <= data.size(); ++length) {
      std::uint32_t expected = 0;
      for (std::size_t i = 0; i + 4 <= length; i += 4) expected ^= GetU32LE(&data[start + i]);
      ASSERT_EQ(XorChecksum32(data.data() + start, length), expected)
          << "start " << start << ", length " << length;
    }
  }
}

TEST(Crc, XorChecksumIgnoresBytesPastTheLastWord) {
  const std::uint8_t data[] = {0x01, 0x00, 0x00, 0x40, 0x10, 0x00, 0x00, 0x00, 0xAA, 0xBB};
  // The words are 0x40000001 and 0x00000010, whose XOR is 0x40000011.
  EXPECT_EQ(XorChecksum32(data, 8), 0x40000011u);
  EXPECT_EQ(XorChecksum32(data, 10), 0x40000011u);
  EXPECT_EQ(XorChecksum32(data, 3), 0u);
}

}  // namespace
}  // namespace bp
