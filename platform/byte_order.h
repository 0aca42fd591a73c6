// Little-endian encoding helpers. Every on-disk integer goes through these;
// nothing is ever read or written by casting a struct over a buffer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bp {

// The caller must supply two readable bytes at p, since nothing here checks. Reading byte by byte
// means p needs no alignment: 34 12 gives 0x1234 on every host.
inline std::uint16_t GetU16LE(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetU32LE(const std::uint8_t* p) {
  // Each byte is widened to unsigned 32 bits before its shift. A plain byte promotes to signed
  // int, and 0x80 or more shifted by 24 would reach the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetU64LE(const std::uint8_t* p) {
  // The upper half is widened first because shifting a 32-bit value by 32 is undefined.
  return static_cast<std::uint64_t>(GetU32LE(p)) |
         (static_cast<std::uint64_t>(GetU32LE(p + 4)) << 32);
}
inline std::int16_t GetI16LE(const std::uint8_t* p) {
  // The cast keeps the bit pattern, so FF FF reads as -1. The wider signed readers work the same
  // way.
  return static_cast<std::int16_t>(GetU16LE(p));
}
inline std::int32_t GetI32LE(const std::uint8_t* p) {
  return static_cast<std::int32_t>(GetU32LE(p));
}
inline std::int64_t GetI64LE(const std::uint8_t* p) {
  return static_cast<std::int64_t>(GetU64LE(p));
}
inline double GetF64LE(const std::uint8_t* p) { return std::bit_cast<double>(GetU64LE(p)); }

inline void PutU16LE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32LE(std::uint8_t* p, std::uint32_t v) {
  // Byte i takes bits 8*i and up, so 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutU64LE(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI16LE(std::uint8_t* p, std::int16_t v) { PutU16LE(p, static_cast<std::uint16_t>(v)); }
inline void PutI32LE(std::uint8_t* p, std::int32_t v) { PutU32LE(p, static_cast<std::uint32_t>(v)); }
inline void PutI64LE(std::uint8_t* p, std::int64_t v) { PutU64LE(p, static_cast<std::uint64_t>(v)); }
inline void PutF64LE(std::uint8_t* p, double v) { PutU64LE(p, std::bit_cast<std::uint64_t>(v)); }

// Appends little-endian values to a growing byte vector.
class ByteWriter {
 public:
  // Keeps a reference, so the vector must outlive the writer. Writing starts after whatever the
  // vector already holds, and Position() counts those bytes too.
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) { Grow(2, [&](std::uint8_t* p) { PutU16LE(p, v); }); }
  void U32(std::uint32_t v) { Grow(4, [&](std::uint8_t* p) { PutU32LE(p, v); }); }
  void U64(std::uint64_t v) { Grow(8, [&](std::uint8_t* p) { PutU64LE(p, v); }); }
  void I16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void I64(std::int64_t v) { U64(static_cast<std::uint64_t>(v)); }
  void F64(double v) { U64(std::bit_cast<std::uint64_t>(v)); }
  void Bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Bytes(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void Zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  std::size_t Position() const { return out_.size(); }
  // Overwrites a 32-bit value written earlier, e.g. a size known only later.
  void PatchU32(std::size_t pos, std::uint32_t v) { PutU32LE(out_.data() + pos, v); }

 private:
  template <typename F>
  void Grow(std::size_t n, F put) {
    // The pointer for put is taken after the resize, which may reallocate and would leave an
    // earlier pointer dangling.
    out_.resize(out_.size() + n);
    put(out_.data() + out_.size() - n);
  }
  std::vector<std::uint8_t>& out_;
};

// Reads little-endian values from a byte span. Every read checks the bounds;
// after a short read ok() is false and all further reads return zero, so a
// decoder can read a whole record and test once.
class ByteReader {
 public:
  // The span is not a copy: the bytes must outlive the reader and any span that Bytes() returns.
  explicit ByteReader(std::span<const std::uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return in_.size() - pos_; }
  bool AtEnd() const { return pos_ >= in_.size(); }

  // Take() has already advanced pos_, so the value lies behind it. A U32 read at 0 leaves pos_ at
  // 4 and decodes from index 0.
  std::uint8_t U8() { return Take(1) ? in_[pos_ - 1] : 0; }
  std::uint16_t U16() { return Take(2) ? GetU16LE(&in_[pos_ - 2]) : 0; }
  std::uint32_t U32() { return Take(4) ? GetU32LE(&in_[pos_ - 4]) : 0; }
  std::uint64_t U64() { return Take(8) ? GetU64LE(&in_[pos_ - 8]) : 0; }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  double F64() { return std::bit_cast<double>(U64()); }
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    // A failed read gives an empty span, just like a request for zero bytes; ok() tells them
    // apart.
    if (!Take(n)) return {};
    return in_.subspan(pos_ - n, n);
  }
  bool Skip(std::size_t n) { return Take(n); }
  bool Seek(std::size_t pos) {
    // The end itself is a valid target. Seeking after a failure still moves pos_ but returns
    // false, because ok_ is never set back to true.
    if (pos > in_.size()) return ok_ = false;
    pos_ = pos;
    return ok_;
  }

 private:
  bool Take(std::size_t n) {
    // Compares n with what is left, because pos_ + n could wrap for a huge n. A refused read
    // leaves pos_ where it was, so pos_ never passes the end.
    if (!ok_ || n > in_.size() - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace bp
