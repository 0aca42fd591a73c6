// The memory of the PPMd model: one block of model memory cut into 12-byte
// units, handed out in runs of 1 to 128 units through 38 size classes with
// free lists.
//
// The compressed stream depends on exactly when this allocator runs out of
// memory (the model then restarts), so the unit size, the size classes, the
// reserve kept for the last moments and the order in which free lists are
// used are fixed, and every object lives at a 32-bit offset inside the block
// with the field widths of the original 32-bit layout:
//
//   context (one unit)                  state (half a unit)
//   OFFSET SIZE DESCRIPTION             OFFSET SIZE DESCRIPTION
//   0      2    symbol count            0      1    symbol
//   2      2    frequency total         1      1    frequency
//   4      4    offset of the states    2      4    offset of the successor
//   8      4    offset of the suffix
//
// A context with one symbol keeps that state in place at offsets 2..7 (over
// the frequency total and the states offset). Offset 0 means "none"; the
// first unit of the buffer is never handed out, so reading through a null
// offset yields zeros instead of faults. Every access is bounds-checked: a
// model driven by damaged input may follow nonsense offsets, and that must
// end in PpmdModelError, never outside the buffer.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace bp {

// Raised when the model finds itself inconsistent (damaged input).
class PpmdModelError : public std::runtime_error {
 public:
  PpmdModelError() : std::runtime_error("PPMd model inconsistent") {}
};

inline constexpr std::uint32_t kPpmdUnitSize = 12;
inline constexpr std::uint32_t kPpmdStateSize = 6;
inline constexpr int kPpmdIndexCount = 38;  // size classes of 1..128 units
inline constexpr std::uint32_t kPpmdMaxUnits = 128;
// Kept back at the start of the heap and released in 128-unit blocks only
// when the heap is first exhausted.
inline constexpr std::uint32_t kPpmdReserveUnits = 128 * 128;
static_assert(2 * kPpmdStateSize == kPpmdUnitSize);

// The heap is made of char8_t rather than unsigned char: unlike the
// character types, char8_t does not alias other objects, so a store into the
// heap does not force the compiler to reload the heap pointer, its bounds
// and the model's own fields before the next access.
using PpmdByte = char8_t;

// Fields of model objects in the heap, little-endian whatever the host.
inline std::uint16_t PpmdLoadU16(const PpmdByte* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t PpmdLoadU32(const PpmdByte* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PpmdStoreU16(PpmdByte* p, std::uint16_t v) {
  p[0] = static_cast<PpmdByte>(v);
  p[1] = static_cast<PpmdByte>(v >> 8);
}
inline void PpmdStoreU32(PpmdByte* p, std::uint32_t v) {
  p[0] = static_cast<PpmdByte>(v);
  p[1] = static_cast<PpmdByte>(v >> 8);
  p[2] = static_cast<PpmdByte>(v >> 16);
  p[3] = static_cast<PpmdByte>(v >> 24);
}

class PpmdSubAllocator {
 public:
  PpmdSubAllocator();
  PpmdSubAllocator(const PpmdSubAllocator&) = delete;
  PpmdSubAllocator& operator=(const PpmdSubAllocator&) = delete;

  // Makes sure the heap holds `bytes` bytes; keeps the current block when the
  // size is unchanged. False when the memory cannot be had.
  bool Reserve(std::uint32_t bytes);
  std::uint32_t Size() const { return size_; }

  // Empties the heap (all free lists, the reserve back in place).
  void Init();

  // Each returns the offset of the block, or 0 when memory has run out.
  std::uint32_t AllocUnits(std::uint32_t units);
  std::uint32_t AllocContext() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= kPpmdUnitSize;
    return AllocUnits(1);
  }
  // Grows a block of `old_units` by one unit, moving it when its size class
  // changes.
  std::uint32_t ExpandUnits(std::uint32_t block, std::uint32_t old_units) {
    const int old_index = IndexOf(old_units);
    if (old_index == IndexOf(old_units + 1)) return block;
    return MoveToLarger(block, old_units, old_index);
  }
  std::uint32_t ShrinkUnits(std::uint32_t block, std::uint32_t old_units, std::uint32_t new_units);
  void FreeUnits(std::uint32_t block, std::uint32_t units);

  // Field access at byte offsets inside the heap.
  std::uint8_t U8(std::uint32_t at) const { return static_cast<std::uint8_t>(*Ptr(at, 1)); }
  std::uint16_t U16(std::uint32_t at) const { return PpmdLoadU16(Ptr(at, 2)); }
  std::uint32_t U32(std::uint32_t at) const { return PpmdLoadU32(Ptr(at, 4)); }
  void SetU8(std::uint32_t at, std::uint8_t v) { *MutPtr(at, 1) = static_cast<PpmdByte>(v); }
  void SetU16(std::uint32_t at, std::uint16_t v) { PpmdStoreU16(MutPtr(at, 2), v); }
  void SetU32(std::uint32_t at, std::uint32_t v) { PpmdStoreU32(MutPtr(at, 4), v); }
  // Checked once for `n` bytes, for code that works on a whole object (a
  // state, a context, a states array) through one pointer. A writable view
  // never covers the null unit.
  const PpmdByte* View(std::uint32_t at, std::uint32_t n) const { return Ptr(at, n); }
  PpmdByte* MutView(std::uint32_t at, std::uint32_t n) { return MutPtr(at, n); }
  // The offset of a byte inside a view.
  std::uint32_t OffsetOf(const PpmdByte* p) const {
    return static_cast<std::uint32_t>(p - heap_.get());
  }
  void Copy(std::uint32_t to, std::uint32_t from, std::uint32_t n) {
    std::memmove(MutPtr(to, n), Ptr(from, n), n);
  }

 private:
  // Offsets come from the model memory itself, so on damaged input any
  // 32-bit value can show up here; `limit_ - n` cannot wrap since n is small.
  const PpmdByte* Ptr(std::uint32_t at, std::uint32_t n) const {
    if (at > limit_ - n) [[unlikely]]
      throw PpmdModelError();
    return heap_.get() + at;
  }
  PpmdByte* MutPtr(std::uint32_t at, std::uint32_t n) {
    if (at - kPpmdUnitSize > limit_ - kPpmdUnitSize - n) [[unlikely]]
      throw PpmdModelError();
    return heap_.get() + at;
  }
  std::uint32_t UnitsOf(int index) const { return index_to_units_[index]; }
  std::uint32_t BytesOf(int index) const { return kPpmdUnitSize * index_to_units_[index]; }
  int IndexOf(std::uint32_t units) const {
    if (units - 1 >= kPpmdMaxUnits) throw PpmdModelError();
    return units_to_index_[units - 1];
  }
  std::uint32_t MoveToLarger(std::uint32_t block, std::uint32_t old_units, int old_index);
  void InsertNode(std::uint32_t block, int index);
  std::uint32_t RemoveNode(int index);
  void SplitBlock(std::uint32_t block, int old_index, int new_index);

  struct FreeHeap {
    void operator()(PpmdByte* p) const { std::free(p); }
  };
  // calloc: a large block comes straight from the system already zeroed, so
  // the first call does not pay for clearing memory the model may never use.
  std::unique_ptr<PpmdByte, FreeHeap> heap_;
  std::uint32_t size_ = 0;   // model memory in bytes
  std::uint32_t limit_ = 0;  // bytes in heap_, the leading null unit included
  std::uint32_t lo_unit_ = 0, hi_unit_ = 0, reserve_ = 0;
  std::array<std::uint32_t, kPpmdIndexCount> free_{};
  std::array<std::uint8_t, kPpmdIndexCount> index_to_units_{};
  std::array<std::uint8_t, kPpmdMaxUnits> units_to_index_{};
};

}  // namespace bp
