// The BLOB compression mode of a table, fixed when the table is created and
// stored in its header as this ordinal (an on-disk value: never renumber).
#pragma once

#include <cstdint>

namespace bp {

enum TCompressionLevel : std::uint8_t {
  clNone = 0,     // values stored as written
  clFastest = 1,  // zlib deflate, level 1
  clDefault = 2,  // PPMd variant G, order 5, 20 MB model, 819200-byte chunks
  clMax = 3,      // PPMd variant G, order 16, 50 MB model, 1638400-byte chunks
};

}  // namespace bp
