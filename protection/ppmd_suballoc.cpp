#include "protection/ppmd_suballoc.h"

namespace bp {

namespace {
// Size classes: 4 classes stepping by 1 unit, 4 by 2, 4 by 3, the rest by 4.
constexpr int kStepOneCount = 4, kStepTwoCount = 4, kStepThreeCount = 4;
static_assert(kStepOneCount + kStepTwoCount + kStepThreeCount +
                  (kPpmdMaxUnits + 3 - kStepOneCount - 2 * kStepTwoCount - 3 * kStepThreeCount) /
                      4 ==
              kPpmdIndexCount);
// Room past the end of the heap so a state read at the last unit stays inside.
constexpr std::uint32_t kTailSlack = 16;
}  // namespace

PpmdSubAllocator::PpmdSubAllocator() {
  int i = 0;
  std::uint32_t units = 1;
  for (; i < kStepOneCount; ++i, units += 1) index_to_units_[i] = units;
  for (++units; i < kStepOneCount + kStepTwoCount; ++i, units += 2) index_to_units_[i] = units;
  for (++units; i < kStepOneCount + kStepTwoCount + kStepThreeCount; ++i, units += 3)
    index_to_units_[i] = units;
  for (++units; i < kPpmdIndexCount; ++i, units += 4) index_to_units_[i] = units;
  int index = 0;
  for (std::uint32_t k = 0; k < kPpmdMaxUnits; ++k) {
    if (index_to_units_[index] < k + 1) ++index;
    units_to_index_[k] = static_cast<std::uint8_t>(index);
  }
}

bool PpmdSubAllocator::Reserve(std::uint32_t bytes) {
  if (heap_ && size_ == bytes) return true;
  heap_.reset();
  size_ = limit_ = 0;
  const std::uint32_t total = kPpmdUnitSize + bytes + kTailSlack;
  heap_.reset(static_cast<PpmdByte*>(std::calloc(total, 1)));
  if (!heap_) return false;
  size_ = bytes;
  limit_ = total;
  return true;
}

void PpmdSubAllocator::Init() {
  free_.fill(0);
  const std::uint32_t start = kPpmdUnitSize;  // the first unit stands for "none"
  hi_unit_ = start + kPpmdUnitSize * (size_ / kPpmdUnitSize);
  reserve_ = start;
  lo_unit_ = start + kPpmdReserveUnits * kPpmdUnitSize;
}

void PpmdSubAllocator::InsertNode(std::uint32_t block, int index) {
  SetU32(block, free_[index]);
  free_[index] = block;
}

std::uint32_t PpmdSubAllocator::RemoveNode(int index) {
  const std::uint32_t block = free_[index];
  free_[index] = U32(block);
  return block;
}

// Gives the tail of a block that shrinks from one size class to another
// back to the free lists, in at most two pieces.
void PpmdSubAllocator::SplitBlock(std::uint32_t block, int old_index, int new_index) {
  std::uint32_t diff = UnitsOf(old_index) - UnitsOf(new_index);
  std::uint32_t tail = block + BytesOf(new_index);
  int index = IndexOf(diff);
  if (UnitsOf(index) != diff) {
    --index;
    InsertNode(tail, index);
    tail += BytesOf(index);
    diff -= UnitsOf(index);
  }
  InsertNode(tail, IndexOf(diff));
}

std::uint32_t PpmdSubAllocator::AllocUnits(std::uint32_t units) {
  const int index = IndexOf(units);
  if (free_[index]) return RemoveNode(index);
  const std::uint32_t block = lo_unit_;
  if (BytesOf(index) <= hi_unit_ - lo_unit_) {
    lo_unit_ += BytesOf(index);
    return block;
  }
  // The free area is gone: release the reserve once, then cut a larger free
  // block down to size.
  if (reserve_) {
    for (std::uint32_t i = 0; i < kPpmdMaxUnits; ++i) {
      InsertNode(reserve_, kPpmdIndexCount - 1);
      reserve_ += kPpmdMaxUnits * kPpmdUnitSize;
    }
    reserve_ = 0;
  }
  int larger = index;
  do {
    if (++larger == kPpmdIndexCount) return 0;
  } while (!free_[larger]);
  const std::uint32_t found = RemoveNode(larger);
  SplitBlock(found, larger, index);
  return found;
}

std::uint32_t PpmdSubAllocator::MoveToLarger(std::uint32_t block, std::uint32_t old_units,
                                             int old_index) {
  const std::uint32_t moved = AllocUnits(old_units + 1);
  if (moved) {
    Copy(moved, block, BytesOf(old_index));
    InsertNode(block, old_index);
  }
  return moved;
}

std::uint32_t PpmdSubAllocator::ShrinkUnits(std::uint32_t block, std::uint32_t old_units,
                                            std::uint32_t new_units) {
  const int old_index = IndexOf(old_units), new_index = IndexOf(new_units);
  if (old_index == new_index) return block;
  if (free_[new_index]) {
    const std::uint32_t moved = RemoveNode(new_index);
    Copy(moved, block, BytesOf(new_index));
    InsertNode(block, old_index);
    return moved;
  }
  SplitBlock(block, old_index, new_index);
  return block;
}

void PpmdSubAllocator::FreeUnits(std::uint32_t block, std::uint32_t units) {
  InsertNode(block, IndexOf(units));
}

}  // namespace bp
