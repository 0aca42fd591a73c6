/*
 * Converts a node record to and from its stored bytes: four 32-bit fields, then the title.
 * Encoding appends through a ByteWriter, while decoding tolerates damaged chunks and reports
 * whether the record was complete.
 */
#include "notes/node_data.h"

#include <algorithm>
#include <limits>

#include "platform/errors.h"

namespace bp {

std::size_t EncodedNodeDataSize(const TNodeData& data) {
  return kNodeDataFixedSize + data.Title.size();
}

void EncodeNodeData(const TNodeData& data, ByteWriter& out) {
  // Checked before the first write, so a refused title leaves the output untouched.
  if (data.Title.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw Exception("TNodeData - title too long to store");
  out.I32(data.TextID);
  out.I32(data.ImageIndex);
  out.I32(data.Color);
  out.I32(static_cast<std::int32_t>(data.Title.size()));
  out.Bytes(std::string_view(data.Title));
}

std::vector<std::uint8_t> EncodeNodeData(const TNodeData& data) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(EncodedNodeDataSize(data));
  ByteWriter out(bytes);
  EncodeNodeData(data, out);
  return bytes;
}

bool DecodeNodeData(std::span<const std::uint8_t> chunk, TNodeData& out) {
  // Each field is read only if the chunk holds all of it; a record cut short
  // keeps zeros in the fields it never reached, as a fresh node has.
  auto field = [&](std::size_t offset) -> std::int32_t {
    // With a 10-byte chunk, ImageIndex at 4 needs 8 bytes and is read; Color at 8 needs 12 and
    // becomes 0.
    return chunk.size() >= offset + 4 ? GetI32LE(chunk.data() + offset) : 0;
  };
  out.TextID = field(kNodeDataTextIDOffset);
  out.ImageIndex = field(kNodeDataImageIndexOffset);
  out.Color = field(kNodeDataColorOffset);
  const std::int32_t length = field(kNodeDataTitleLengthOffset);
  out.Title.clear();
  // Also keeps the subtraction below from wrapping around.
  if (chunk.size() < kNodeDataFixedSize) return false;
  if (length < 0) return false;
  const std::size_t available = chunk.size() - kNodeDataFixedSize;
  const std::size_t take = std::min(static_cast<std::size_t>(length), available);
  out.Title.assign(reinterpret_cast<const char*>(chunk.data() + kNodeDataTitleOffset), take);
  // Surplus bytes after the title still count as complete; a stored length of 9 with 2 bytes
  // present does not.
  return take == static_cast<std::size_t>(length);
}

}  // namespace bp
