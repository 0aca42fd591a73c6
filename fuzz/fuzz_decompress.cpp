// Feeds arbitrary bytes to the zlib mode of aaDecompressBuffer, the reader of
// every stored BLOB value and BLOB map. The first two bytes choose the
// expected size; the rest is the compressed data. Whatever comes back must be
// a clean failure or a buffer of exactly the reported size, and the data must
// survive a compress/decompress round trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protection/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t expected = static_cast<std::size_t>(data[0]) | (data[1] << 8);
  const std::uint8_t* packed = data + 2;
  const std::size_t packedSize = size - 2;

  std::vector<std::uint8_t> out;
  std::size_t produced = expected;
  const bool ok = bp::aaDecompressBuffer(packed, packedSize, out, bp::clFastest, produced);
  if (ok && (produced == 0 || produced != out.size())) std::abort();
  if (!ok && (produced != 0 || !out.empty())) std::abort();

  std::vector<std::uint8_t> recompressed;
  if (!bp::aaCompressBuffer(packed, packedSize, recompressed, bp::clFastest)) std::abort();
  if (packedSize > 0) {
    std::vector<std::uint8_t> back;
    std::size_t backSize = packedSize;
    if (!bp::aaDecompressBuffer(recompressed.data(), recompressed.size(), back, bp::clFastest,
                                backSize) ||
        back.size() != packedSize || !std::equal(back.begin(), back.end(), packed)) {
      std::abort();
    }
  }
  return 0;
}
