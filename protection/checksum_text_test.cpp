/*
 * Compares the encoder with known texts for every remainder of length modulo 3, and pins the byte
 * order and length of the checksum text.
 */
#include "protection/checksum_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace bp {
namespace {

// The span refers to the characters of s without copying, so they must outlive it.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ChecksumText, Base64PublishedVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},  // the two characters past the letters and digits
  };
  for (const auto& [plain, text] : cases) EXPECT_EQ(Base64Encode(Bytes(plain)), text) << plain;
}

TEST(ChecksumText, Crc32TextIsTheLowByteFirstCrcInBase64) {
  // CRC-32 of "123456789" is 0xCBF43926: bytes 26 39 F4 CB.
  EXPECT_EQ(Crc32Text(Bytes("123456789")), "Jjn0yw==");
  // The CRC-32 of no bytes is 0, and four zero bytes encode as six "A" and the padding.
  EXPECT_EQ(Crc32Text(Bytes("")), "AAAAAA==");
  EXPECT_EQ(Crc32Text(Bytes("abc")).size(), kCrc32TextLength);
}

}  // namespace
}  // namespace bp
