// ByteStream: a seekable, growable byte buffer with a position, the model of
// a BLOB opened as a stream. Writes overwrite what is there and extend the
// buffer at its end; nothing ever shortens it except SetSize.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace bp {

class ByteStream {
 public:
  ByteStream() = default;
  explicit ByteStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t> TakeBytes() {
    position_ = 0;
    return std::move(bytes_);
  }
  std::size_t Size() const { return bytes_.size(); }
  std::size_t Position() const { return position_; }
  std::size_t Remaining() const {
    return position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  }

  // Any position is allowed; reading past the end yields nothing, writing
  // past it fills the gap with zeros.
  void Seek(std::size_t position) { position_ = position; }
  void SetSize(std::size_t size) {
    bytes_.resize(size);
    position_ = std::min(position_, size);
  }

  // Copies up to out.size() bytes; returns how many were read.
  std::size_t Read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), Remaining());
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, out.begin());
    position_ += n;
    return n;
  }
  // Reads exactly out.size() bytes or fails, leaving the position unchanged.
  bool ReadExact(std::span<std::uint8_t> out) {
    if (out.size() > Remaining()) return false;
    Read(out);
    return true;
  }
  // The next n bytes without copying; empty and unmoved when fewer remain.
  std::span<const std::uint8_t> View(std::size_t n) const {
    if (n > Remaining()) return {};
    return std::span<const std::uint8_t>(bytes_).subspan(position_, n);
  }

  void Write(std::span<const std::uint8_t> data) {
    if (position_ + data.size() > bytes_.size()) bytes_.resize(position_ + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += data.size();
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace bp
