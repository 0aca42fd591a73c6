/*
 * Keeps the blocks in a list ordered by use and a map from block number to list position, which
 * must change together. Moving a node by splice leaves its iterator valid, so a hit needs no map
 * update. Find and Reserve reorder the list; patching does not count as use.
 */
#include "container/block_cache.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace bp {

TBlockCache::TBlockCache(std::int64_t capacityBytes)
    : capacity_(std::max<std::int64_t>(capacityBytes / kBlockSize, 0)) {}

const std::uint8_t* TBlockCache::Find(std::int64_t block) {
  auto it = index_.find(block);
  if (it == index_.end()) return nullptr;
  if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->bytes.get();
}

std::uint8_t* TBlockCache::Reserve(std::int64_t block) {
  if (capacity_ == 0) return nullptr;
  // A block already cached keeps its buffer and old bytes.
  if (auto it = index_.find(block); it != index_.end()) {
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->bytes.get();
  }
  if (static_cast<std::int64_t>(index_.size()) >= capacity_) {
    // Reuse the least recent block's buffer rather than allocate again.
    auto last = std::prev(lru_.end());
    // The old key must go before the entry takes its new number. Capacity is at least 1 here, so a
    // last entry exists; its buffer still holds the evicted block's bytes.
    index_.erase(last->block);
    last->block = block;
    lru_.splice(lru_.begin(), lru_, last);
  } else {
    lru_.push_front(
        Entry{block, std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(kBlockSize))});
  }
  index_[block] = lru_.begin();
  return lru_.front().bytes.get();
}

void TBlockCache::Patch(std::int64_t at, const std::uint8_t* bytes, std::int64_t count) {
  if (index_.empty() || count <= 0) return;
  const std::int64_t first = at / kBlockSize;
  const std::int64_t last = (at + count - 1) / kBlockSize;
  if (last - first + 1 > static_cast<std::int64_t>(index_.size())) {
    // A long write: walk the cached blocks instead of every block written.
    for (Entry& e : lru_) {
      if (e.block < first || e.block > last) continue;
      const std::int64_t from = std::max(at, e.block * kBlockSize);
      const std::int64_t to = std::min(at + count, (e.block + 1) * kBlockSize);
      std::memcpy(e.bytes.get() + (from - e.block * kBlockSize), bytes + (from - at),
                  static_cast<std::size_t>(to - from));
    }
    return;
  }
  for (std::int64_t b = first; b <= last; ++b) {
    auto it = index_.find(b);
    if (it == index_.end()) continue;
    // Writing 4000 bytes at 5000 touches blocks 1 and 2: 3192 bytes go to offset 904 of block 1,
    // then 808 to the start of block 2.
    const std::int64_t from = std::max(at, b * kBlockSize);
    const std::int64_t to = std::min(at + count, (b + 1) * kBlockSize);
    std::memcpy(it->second->bytes.get() + (from - b * kBlockSize), bytes + (from - at),
                static_cast<std::size_t>(to - from));
  }
}

void TBlockCache::Forget(std::int64_t block) {
  auto it = index_.find(block);
  if (it == index_.end()) return;
  // The list node goes first, since its iterator is read from the map entry.
  lru_.erase(it->second);
  index_.erase(it);
}

void TBlockCache::Drop(std::int64_t at, std::int64_t count) {
  if (index_.empty() || count <= 0) return;
  const std::int64_t first = at / kBlockSize;
  const std::int64_t last = (at + count - 1) / kBlockSize;
  // Numbers are collected first because Forget erases list nodes, which would break the loop's
  // iterator.
  std::vector<std::int64_t> doomed;
  for (const Entry& e : lru_)
    if (e.block >= first && e.block <= last) doomed.push_back(e.block);
  for (std::int64_t b : doomed) Forget(b);
}

void TBlockCache::DropFrom(std::int64_t size) {
  std::vector<std::int64_t> doomed;
  // A partly cut block goes too: size 8192 keeps blocks 0 and 1, while 8191 drops block 1.
  for (const Entry& e : lru_)
    if ((e.block + 1) * kBlockSize > size) doomed.push_back(e.block);
  for (std::int64_t b : doomed) Forget(b);
}

void TBlockCache::Clear() {
  lru_.clear();
  index_.clear();
}

}  // namespace bp
