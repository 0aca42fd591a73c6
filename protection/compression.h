// Compression of BLOB values and BLOB maps, whole buffers in memory.
//
// The mode is the table's TCompressionLevel ordinal; the compressed data
// carries no mode marker of its own, so the reader must use the writer's mode.
//   mode 1: exactly one zlib stream (RFC 1950 header, Adler-32 trailer) made
//           by deflate with level 1, window bits 15, memory level 8 and the
//           default strategy, finished in one go; nothing before or after it.
//           Any zlib inflate reads it back.
//   modes 2 and 3: PPMd variant G in fixed-size chunks (ppmd_chunks.h).
//   mode 0 and any other mode: not a compression; both functions fail.
//
// Neither function is reentrant (the PPMd model is process-wide).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protection/compression_level.h"

namespace bp {

// Compresses inSize bytes at inBuf into outBuf (replacing its content; its
// size is the compressed size). Returns false when the mode is unknown or 0,
// when the compressor fails, or when it produces nothing; outBuf is then
// empty. Raises "aaCompressBuffer - inBuf = nil" for a null inBuf, even with
// inSize 0; empty input in mode 1 still gives a complete zlib stream.
bool aaCompressBuffer(const std::uint8_t* inBuf, std::size_t inSize,
                      std::vector<std::uint8_t>& outBuf, int mode);

// Decompresses inSize bytes at inBuf into outBuf. On entry `size` is the
// expected uncompressed size, which the caller always knows; on success it is
// the number of bytes produced and outBuf holds exactly them. The produced
// size may differ from the expected one (a stream of another length is not
// refused here), so callers compare the two. Returns false for an expected
// size of 0, mode 0 or an unknown mode, a null inBuf, corrupt or truncated
// data, or no output at all; outBuf is then empty and `size` 0. Never raises.
bool aaDecompressBuffer(const std::uint8_t* inBuf, std::size_t inSize,
                        std::vector<std::uint8_t>& outBuf, int mode, std::size_t& size);

}  // namespace bp
