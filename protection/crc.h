// Checksums over byte buffers.
//
// Crc16 is CRC-16/ARC: reflected polynomial 0xA001 (0x8005 reversed), initial
// value 0, no final XOR. It guards container pages of checksum type 1 and the
// password block's master-key and password checks; stored zero-extended to
// 32 bits. Check value: "123456789" -> 0xBB3D.
//
// Crc32 is the CRC-32 of zlib (ISO-HDLC: reflected polynomial 0xEDB88320,
// initial value all ones, final complement). It guards record and BLOB values
// of the table engine. Check value: "123456789" -> 0xCBF43926.
//
// XorChecksum32 is the cheap word checksum of container headers and pages of
// checksum type 0: the XOR of the n div 4 little-endian 32-bit words; bytes
// past the last whole word do not count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace bp {

// `crc` continues a running checksum, so a buffer may be fed in pieces.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t length, std::uint16_t crc = 0);
inline std::uint16_t Crc16(std::span<const std::uint8_t> data, std::uint16_t crc = 0) {
  return Crc16(data.data(), data.size(), crc);
}

// `crc` continues a running checksum (start with 0 for a new buffer).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc = 0);
inline std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0) {
  return Crc32(data.data(), data.size(), crc);
}

std::uint32_t XorChecksum32(const std::uint8_t* data, std::size_t length);
inline std::uint32_t XorChecksum32(std::span<const std::uint8_t> data) {
  return XorChecksum32(data.data(), data.size());
}

}  // namespace bp
