// TNodeData: the record every tree node carries, and its byte encoding.
//
// In a tree stream the record is the body of a node's user chunk:
//
//   OFFSET  SIZE  DESCRIPTION
//   0       4     TextID      int32, ID of the node's row in TEXT
//   4       4     ImageIndex  int32, icon index (see schema.h)
//   8       4     Color       int32, row background 0x00BBGGRR
//   12      4     L           int32, length of Title in bytes
//   16      L     Title       8-bit code-page text, no terminator
//
// Decoding never reads past the chunk it is given: the chunk size, not the
// stored length, bounds the title.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace bp {

struct TNodeData {
  std::int32_t TextID = 0;
  std::int32_t ImageIndex = 0;
  std::int32_t Color = 0;  // 0x00BBGGRR
  std::string Title;       // system code page; owned by the record

  bool operator==(const TNodeData&) const = default;
};

inline constexpr std::size_t kNodeDataFixedSize = 16;  // the four int32 fields
inline constexpr std::size_t kNodeDataTextIDOffset = 0;
inline constexpr std::size_t kNodeDataImageIndexOffset = 4;
inline constexpr std::size_t kNodeDataColorOffset = 8;
inline constexpr std::size_t kNodeDataTitleLengthOffset = 12;
inline constexpr std::size_t kNodeDataTitleOffset = 16;
static_assert(kNodeDataTitleOffset == kNodeDataFixedSize);

// Number of bytes EncodeNodeData writes for `data`.
std::size_t EncodedNodeDataSize(const TNodeData& data);

// Appends the record. Throws bp::Exception when the title does not fit the
// 32-bit length field.
void EncodeNodeData(const TNodeData& data, ByteWriter& out);
std::vector<std::uint8_t> EncodeNodeData(const TNodeData& data);

// Reads a record from a user chunk body. Fields the chunk is too short to hold
// stay 0; a negative length reads as an empty title; a length larger than the
// chunk holds takes the title bytes the chunk does hold. Returns true when the
// chunk held the whole record as stored (fixed fields and L title bytes).
bool DecodeNodeData(std::span<const std::uint8_t> chunk, TNodeData& out);

}  // namespace bp
