// Checksums kept as text in the table engine's files: the CRC-32 of a record's
// data area or of a plain BLOB value, its four bytes least significant first,
// in Base64 (alphabet A-Z a-z 0-9 + /, "=" padding). Four bytes always give
// 8 characters ending in "==", which fit the engine's counted strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace bp {

inline constexpr std::size_t kCrc32TextLength = 8;

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(const std::uint8_t* data, std::size_t length);
inline std::string Base64Encode(std::span<const std::uint8_t> data) {
  return Base64Encode(data.data(), data.size());
}

// The 8-character checksum text of a buffer.
std::string Crc32Text(const std::uint8_t* data, std::size_t length);
inline std::string Crc32Text(std::span<const std::uint8_t> data) {
  return Crc32Text(data.data(), data.size());
}

}  // namespace bp
