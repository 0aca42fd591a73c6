// The carry-less range coder under the PPMd model (the public-domain design
// of 1999 by D. Subbotin, in the variant with a 15-bit bottom): 32-bit low
// and range, bytes shifted out most significant first whenever the top byte
// of the interval is settled or the range has shrunk below 2^15. The encoder
// ends by writing the 4 bytes of low.
//
// Both sides keep the arithmetic in uint32_t so that every wrap-around
// happens exactly as in the reference design.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bp {

inline constexpr std::uint32_t kRangeTop = 1u << 24;
inline constexpr std::uint32_t kRangeBottom = 1u << 15;
inline constexpr int kRangeFlushBytes = 4;

class PpmdRangeEncoder {
 public:
  // Appends the coded bytes to `out`.
  explicit PpmdRangeEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

  // Narrows the interval to [low, high) out of `scale`.
  void Encode(std::uint32_t low, std::uint32_t high, std::uint32_t scale) {
    low_ += low * (range_ /= scale);
    range_ *= high - low;
  }
  // The same with a scale of 2^shift.
  void EncodeShift(std::uint32_t low, std::uint32_t high, int shift) {
    low_ += low * (range_ >>= shift);
    range_ *= high - low;
  }
  void Normalize() {
    while (NeedsShift()) {
      out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < kRangeFlushBytes; ++i) {
      out_.push_back(static_cast<std::uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  // True when a byte must go out; when the range has run below the bottom
  // without the top byte settling, the range is cut back to the next
  // 2^15 boundary first.
  bool NeedsShift() {
    if ((low_ ^ (low_ + range_)) < kRangeTop) return true;
    if (range_ >= kRangeBottom) return false;
    range_ = (0u - low_) & (kRangeBottom - 1);
    return true;
  }

  std::vector<std::uint8_t>& out_;
  std::uint32_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
};

class PpmdRangeDecoder {
 public:
  // Reads from `in`; reading past its end marks the decoder as overrun.
  explicit PpmdRangeDecoder(std::span<const std::uint8_t> in) : in_(in) {
    for (int i = 0; i < kRangeFlushBytes; ++i) code_ = (code_ << 8) | NextByte();
  }

  bool overrun() const { return overrun_; }

  // Divides the range into `scale` steps (2^shift steps). Zero range (only
  // possible on damaged input) is reported through `overrun`; then no step
  // count is Below anything, which the caller takes for an escape.
  void Scale(std::uint32_t scale) {
    range_ /= scale;
    CheckRange();
  }
  void ScaleShift(int shift) {
    range_ >>= shift;
    CheckRange();
  }
  // Whether the coded value lies in the first `steps` steps, i.e. whether
  // the count (code - low) / range is below `steps`. Comparing code - low
  // with steps * range (in 64 bits, so nothing wraps) gives the same answer
  // without a second division per symbol.
  bool Below(std::uint32_t steps) const { return code_ - low_ < std::uint64_t{steps} * range_; }
  // Removes the decoded symbol's interval; Scale must come first.
  void Decode(std::uint32_t low, std::uint32_t high) {
    low_ += range_ * low;
    range_ *= high - low;
  }
  void Normalize() {
    if (range_ == 0) {  // only after a zero division on damaged input
      overrun_ = true;
      return;
    }
    while (NeedsShift()) {
      code_ = (code_ << 8) | NextByte();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  void CheckRange() {
    if (range_ == 0) overrun_ = true;
  }
  bool NeedsShift() {
    if ((low_ ^ (low_ + range_)) < kRangeTop) return true;
    if (range_ >= kRangeBottom) return false;
    range_ = (0u - low_) & (kRangeBottom - 1);
    return true;
  }
  std::uint32_t NextByte() {
    if (pos_ < in_.size()) return in_[pos_++];
    overrun_ = true;
    return 0;
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::uint32_t low_ = 0;
  std::uint32_t code_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  bool overrun_ = false;
};

}  // namespace bp
