// Placeholder until the PPMd variant G coder is in: modes clDefault and clMax
// report failure, so nothing is ever written in a format we cannot read.
#include "protection/ppmd_chunks.h"

namespace bp {

bool PpmdCompressChunks(const std::uint8_t*, std::size_t, std::vector<std::uint8_t>& outBuf,
                        TCompressionLevel) {
  outBuf.clear();
  return false;
}

bool PpmdDecompressChunks(const std::uint8_t*, std::size_t, std::vector<std::uint8_t>& outBuf,
                          TCompressionLevel, std::size_t& size) {
  outBuf.clear();
  size = 0;
  return false;
}

}  // namespace bp
