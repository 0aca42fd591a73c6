/*
 * Turns bytes into Base64 text, and a buffer's CRC-32 into the Base64 of its four bytes.
 */
#include "protection/checksum_text.h"

#include <array>

#include "platform/byte_order.h"
#include "protection/crc.h"

namespace bp {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof(kAlphabet) - 1 == 64);

}  // namespace

std::string Base64Encode(const std::uint8_t* data, std::size_t length) {
  std::string out;
  // Each started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = length - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: a lone 0x66 gives indices 25 and 32, so "Zg" and then
    // "==".
    std::uint32_t v = data[i] << 16;
    if (rest == 2) v |= data[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string Crc32Text(const std::uint8_t* data, std::size_t length) {
  std::array<std::uint8_t, 4> crc;
  PutU32LE(crc.data(), Crc32(data, length));
  return Base64Encode(crc);
}

}  // namespace bp
