/*
 * Converts a part header to and from its 280 stored bytes, with the numbers little-endian at fixed
 * offsets.
 */
#include "container/part_format.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace bp {

std::array<std::uint8_t, kPartHeaderSize> EncodePartHeader(const PartHeader& header) {
  // Zero-filled, so the reserved bytes and the rest of the name field need no separate write.
  std::array<std::uint8_t, kPartHeaderSize> out{};
  std::memcpy(out.data(), kPartSignature.data(), kPartSignature.size());
  PutU64LE(out.data() + kPartMaxSizeOffset, header.max_part_size);
  // The name keeps at least one terminating zero.
  std::size_t n = std::min(header.next_part_name.size(), kPartNextNameSize - 1);
  std::memcpy(out.data() + kPartNextNameOffset, header.next_part_name.data(), n);
  return out;
}

// On false, header is left unchanged.
bool DecodePartHeader(std::span<const std::uint8_t> in, PartHeader& header) {
  if (in.size() < kPartHeaderSize) return false;
  if (std::memcmp(in.data(), kPartSignature.data(), kPartSignature.size()) != 0) return false;
  header.max_part_size = GetU64LE(in.data() + kPartMaxSizeOffset);
  const std::uint8_t* name = in.data() + kPartNextNameOffset;
  // The scan ends after 260 bytes even without a NUL, so it does not run into the reserved bytes.
  std::size_t n = 0;
  while (n < kPartNextNameSize - 1 && name[n] != 0) ++n;
  header.next_part_name.assign(reinterpret_cast<const char*>(name), n);
  return true;
}

}  // namespace bp
