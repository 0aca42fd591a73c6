// Modes clDefault and clMax of aaCompressBuffer / aaDecompressBuffer, over the
// chunk codec of ppmd_codec.h.
#include "protection/ppmd_chunks.h"

#include <span>

#include "protection/ppmd_codec.h"

namespace bp {

bool PpmdCompressChunks(const std::uint8_t* inBuf, std::size_t inSize,
                        std::vector<std::uint8_t>& outBuf, TCompressionLevel level) {
  return PpmdEncodeChunks(std::span<const std::uint8_t>(inBuf, inSize), level, outBuf);
}

// The chunk parameters come from each parameter word, not from `level`:
// every chunk says how it was coded. A chunk of another variant, one whose
// model memory cannot be had, or a damaged one fails the whole call, so a
// partial value is never handed back as a success.
bool PpmdDecompressChunks(const std::uint8_t* inBuf, std::size_t inSize,
                          std::vector<std::uint8_t>& outBuf, TCompressionLevel, std::size_t& size) {
  const std::size_t expected = size;
  if (!PpmdDecodeChunks(std::span<const std::uint8_t>(inBuf, inSize), expected, outBuf)) {
    outBuf.clear();
    size = 0;
    return false;
  }
  size = outBuf.size();
  return true;
}

}  // namespace bp
