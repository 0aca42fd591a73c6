// Byte layout of the header at the start of every part file of a container.
//
// A container file is a chain of one or more part files. Each part starts with
// this 280-byte header; in the first part it sits at the base offset (normally
// 0, see below), in later parts at offset 0.
//
//   OFFSET SIZE DESCRIPTION
//        0    8 PartSignature: the ASCII characters "VIRIRIDE"
//        8    8 MaxPartSize: unsigned, the largest size of a part file in
//               bytes, part header included (0x7FFFFFFF for new containers)
//       16  261 NextPartName: file name (no directory) of the next part,
//               NUL-terminated; all zero in the last part
//      277    3 reserved, zero
//
// Base offset: a container may be appended to a larger file behind the four
// marker bytes "AAMV". The part header then starts right after the marker and
// must be followed by the container signature "AASFSSGN".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bp {

inline constexpr std::size_t kPartHeaderSize = 280;
inline constexpr std::string_view kPartSignature = "VIRIRIDE";
inline constexpr std::size_t kPartMaxSizeOffset = 8;
inline constexpr std::size_t kPartNextNameOffset = 16;
inline constexpr std::size_t kPartNextNameSize = 261;
inline constexpr std::size_t kPartReservedOffset = 277;
inline constexpr std::uint64_t kDefaultMaxPartSize = 0x7FFFFFFF;
inline constexpr std::string_view kBaseMarker = "AAMV";
inline constexpr std::string_view kContainerSignature = "AASFSSGN";
// Bytes read per step while searching for an embedded container.
inline constexpr std::size_t kBaseSearchStep = 65535;

static_assert(kPartSignature.size() == kPartMaxSizeOffset);
static_assert(kPartNextNameOffset + kPartNextNameSize == kPartReservedOffset);
static_assert(kPartReservedOffset + 3 == kPartHeaderSize);

struct PartHeader {
  std::uint64_t max_part_size = kDefaultMaxPartSize;
  std::string next_part_name;  // empty in the last part; at most 260 bytes
};

std::array<std::uint8_t, kPartHeaderSize> EncodePartHeader(const PartHeader& header);
// False when the input is shorter than a header or lacks the signature.
bool DecodePartHeader(std::span<const std::uint8_t> in, PartHeader& header);

}  // namespace bp
