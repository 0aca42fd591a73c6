// Types shared by every layer of the single-file container.
//
// Page numbers are signed 32-bit values with -1 meaning "no page"; byte sizes
// and positions inside the container file are 64-bit. Keeping the two in
// different named types makes a page number passed where a byte offset is
// expected stand out in review.
#pragma once

#include <cstdint>
#include <vector>

#include "container/container_errors.h"

namespace bp {

using PageNo = std::int32_t;
inline constexpr PageNo kNoPage = -1;

// A byte position or size inside the (logical) container stream.
using FilePos = std::int64_t;

// Growable list of signed 32-bit integers: page lists, dirty flags, open
// counts. std::vector already gives append, insert, erase and resize.
using TIntegerArray = std::vector<std::int32_t>;

// Last-error codes and fixed message texts: container_errors.h.

// Entry attributes used inside the container (the classic file-attribute bits).
inline constexpr std::int32_t kAttrReadOnly = 0x01;
inline constexpr std::int32_t kAttrHidden = 0x02;
inline constexpr std::int32_t kAttrSystem = 0x04;
inline constexpr std::int32_t kAttrVolume = 0x08;
inline constexpr std::int32_t kAttrDirectory = 0x10;

}  // namespace bp
