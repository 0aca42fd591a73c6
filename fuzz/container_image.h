// Shared by the container fuzz targets: turns fuzz input into a container
// image whose checksums do not stop every mutation at the first page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/byte_order.h"

namespace fuzzing {

// Checksums stop almost every mutation at the first page. When the first
// input byte is odd, the rest of the input gets a valid header checksum and
// every page the "no checksum" type, so the mutations reach the maps and the
// directory entries.
inline std::vector<std::uint8_t> Image(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return {data, data + size};
  std::vector<std::uint8_t> image(data + 1, data + size);
  constexpr std::size_t kBase = 280;
  if (image.size() < kBase + 256) return image;
  std::uint32_t x = 0;
  for (std::size_t i = kBase + 12; i < kBase + 256; i += 4) x ^= bp::GetU32LE(&image[i]);
  bp::PutU32LE(&image[kBase + 8], x);
  const std::int32_t page_size = bp::GetI32LE(&image[kBase + 16]);
  if (page_size < 1024) return image;
  for (std::size_t at = kBase + static_cast<std::size_t>(page_size); at + 32 <= image.size();
       at += static_cast<std::size_t>(page_size)) {
    image[at + 10] = 0xFF;
  }
  return image;
}

}  // namespace fuzzing
