#include "protection/crc.h"

#include <zlib.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/byte_order.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define BP_XOR_AVX2 1
#endif

namespace bp {
namespace {

#ifdef BP_XOR_AVX2
// XOR of `blocks` 64-byte blocks, folded to 64 bits. Pages are checksummed
// on every read and write, right after the file layer copied them, so the
// bytes are in cache and the width of the XOR is what counts.
__attribute__((target("avx2"))) std::uint64_t XorBlocksAvx2(const std::uint8_t* data,
                                                            std::size_t blocks) {
  __m256i a = _mm256_setzero_si256();
  __m256i b = _mm256_setzero_si256();
  for (; blocks > 0; --blocks, data += 64) {
    a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data)));
    b = _mm256_xor_si256(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32)));
  }
  a = _mm256_xor_si256(a, b);
  const __m128i x = _mm_xor_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(x)) ^
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(x, x)));
}

bool HaveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

constexpr std::uint16_t kCrc16Polynomial = 0xA001;

constexpr std::array<std::uint16_t, 256> MakeCrc16Table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ kCrc16Polynomial)
                      : static_cast<std::uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kCrc16Table = MakeCrc16Table();
static_assert(kCrc16Table[1] == 0xC0C1 && kCrc16Table[255] == 0x4040);

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t length, std::uint16_t crc) {
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ data[i]) & 0xFF]);
  }
  return crc;
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
  // zlib takes a uInt length; feed larger buffers in pieces.
  constexpr std::size_t kPiece = std::numeric_limits<uInt>::max();
  uLong value = crc;
  while (length > 0) {
    const std::size_t n = length < kPiece ? length : kPiece;
    value = crc32(value, data, static_cast<uInt>(n));
    data += n;
    length -= n;
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t XorChecksum32(const std::uint8_t* data, std::size_t length) {
  const std::size_t words = length / 4;
  std::size_t i = 0;
  std::uint32_t sum = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Every page is checksummed on each read and write: XOR 64-bit lanes (two
    // little-endian words each, which the compiler widens further) and fold
    // the halves at the end; XOR does not care how the words are grouped.
    std::uint64_t lanes[4] = {0, 0, 0, 0};
#ifdef BP_XOR_AVX2
    if (HaveAvx2() && words >= 16) {
      lanes[0] = XorBlocksAvx2(data, words / 16);
      i = words / 16 * 16;
    }
#endif
    for (; i + 8 <= words; i += 8) {
      std::uint64_t v[4];
      std::memcpy(v, data + 4 * i, sizeof v);
      for (int k = 0; k < 4; ++k) lanes[k] ^= v[k];
    }
    const std::uint64_t all = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
    sum = static_cast<std::uint32_t>(all) ^ static_cast<std::uint32_t>(all >> 32);
  }
  for (; i < words; ++i) sum ^= GetU32LE(data + 4 * i);
  return sum;
}

}  // namespace bp
