// PPMd variant G compression in fixed-size chunks: modes clDefault and clMax
// of aaCompressBuffer / aaDecompressBuffer, which call these and turn any
// exception they raise into a false result.
//
// The data is a sequence of chunk records, one per input chunk in order:
//
//   OFFSET SIZE DESCRIPTION
//        0    4 signed 32-bit little-endian length L of the chunk body
//        4    L chunk body:
//                 0     4 parameter word, little-endian: bits 0-3 model
//                         order - 1; bits 4-11 model memory in MB - 1;
//                         bits 12-15 variant letter - 'A' (6 for 'G');
//                         bits 16-31 zero
//                 4 L - 4 the coded symbol stream, ended by the end marker
//                         and flushed with the coder's 4 low bytes
//
// Each chunk is coded with a freshly started model. clDefault: chunks of
// 819200 bytes, order 5, 20 MB (parameter word 0x6134); clMax: chunks of
// 1638400 bytes, order 16, 50 MB (0x631F).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protection/compression_level.h"

namespace bp {

// Compresses inSize bytes at inBuf (not null) with the chunking and model of
// `level` (clDefault or clMax) into outBuf, replacing its content; outBuf's
// size is the sum of all chunk records. Empty input gives no chunk record and
// false. Returns false on any failure of the encoder.
bool PpmdCompressChunks(const std::uint8_t* inBuf, std::size_t inSize,
                        std::vector<std::uint8_t>& outBuf, TCompressionLevel level);

// Decodes the chunk records in inSize bytes at inBuf (not null) into outBuf.
// On entry `size` is the expected uncompressed size (> 0); on return it is
// the total decoded, and outBuf holds exactly those bytes. The decoder takes
// order, memory and variant from each chunk's parameter word; a chunk naming
// a variant other than 'G', or whose model memory cannot be had, decodes to
// nothing. `level` (clDefault or clMax) is the table's mode. Returns false on
// malformed records or when the total is below 1.
bool PpmdDecompressChunks(const std::uint8_t* inBuf, std::size_t inSize,
                          std::vector<std::uint8_t>& outBuf, TCompressionLevel level,
                          std::size_t& size);

}  // namespace bp
