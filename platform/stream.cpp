/*
 * Builds the whole-stream helpers on the virtual Read, Write and Seek, and implements the memory
 * stream over a vector and a position. The position never goes below 0 but may lie past the end,
 * which Read and Write each have to handle.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

namespace bp {

std::vector<std::uint8_t> TStream::ReadToEnd() {
  std::vector<std::uint8_t> out;
  // The size only guides the reservation; the loop runs until Read returns 0, so short reads are
  // fine.
  const std::int64_t left = Size() - Position();
  if (left > 0) out.reserve(static_cast<std::size_t>(left));
  std::uint8_t chunk[16384];
  for (;;) {
    const std::size_t n = Read(chunk, sizeof chunk);
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

void TStream::WriteAll(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (Write(bytes.data(), bytes.size()) != bytes.size()) throw Exception("Stream write error");
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  const auto size = static_cast<std::int64_t>(bytes_.size());
  // Past the end, size - position_ would be negative and become a huge count in the cast below.
  if (position_ >= size || count == 0) return 0;
  const std::size_t n = static_cast<std::size_t>(
      std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(count)));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return 0;
  const std::size_t end = static_cast<std::size_t>(position_) + count;
  // With 4 bytes held, position 6 and count 1, end is 7: resize zeroes bytes 4 and 5 before byte 6
  // is written.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, int origin) {
  std::int64_t base = 0;
  if (origin == kStreamSeekCurrent) base = position_;
  if (origin == kStreamSeekEnd) base = static_cast<std::int64_t>(bytes_.size());
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::SetSize(std::int64_t size) {
  bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, size)));
  position_ = std::min(position_, static_cast<std::int64_t>(bytes_.size()));
}

}  // namespace bp
