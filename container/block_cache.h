// TBlockCache: a bounded least-recently-used cache of fixed-size blocks of a
// byte stream, for the part chain's reads. Block b holds bytes
// [b * kBlockSize, (b + 1) * kBlockSize) of the stream.
//
// The cache only ever holds what the stream holds: its owner writes through
// (Patch after every write, Drop for a range whose outcome is unknown,
// DropFrom when the stream shrinks, Clear when it is closed or replaced).
// Not thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

namespace bp {

class TBlockCache {
 public:
  static constexpr std::int64_t kBlockSize = 4096;

  // At most max(capacityBytes / kBlockSize, 0) blocks are kept.
  explicit TBlockCache(std::int64_t capacityBytes);
  TBlockCache(const TBlockCache&) = delete;
  TBlockCache& operator=(const TBlockCache&) = delete;

  std::int64_t CapacityBlocks() const { return capacity_; }
  std::int64_t Count() const { return static_cast<std::int64_t>(index_.size()); }

  // The bytes of block `block`, or nullptr; a hit makes it the most recent.
  const std::uint8_t* Find(std::int64_t block);
  // A buffer for block `block` to be filled by the caller, made the most
  // recent (evicting the least recent one when full); nullptr when the cache
  // holds no blocks at all. The caller must fill it or Drop it.
  std::uint8_t* Reserve(std::int64_t block);
  // Copies bytes written at stream position `at` into the cached blocks
  // they overlap.
  void Patch(std::int64_t at, const std::uint8_t* bytes, std::int64_t count);
  // Forgets every block overlapping [at, at + count).
  void Drop(std::int64_t at, std::int64_t count);
  // Forgets every block that reaches past stream position `size`.
  void DropFrom(std::int64_t size);
  void Clear();

 private:
  struct Entry {
    std::int64_t block;
    std::unique_ptr<std::uint8_t[]> bytes;
  };
  void Forget(std::int64_t block);

  std::int64_t capacity_;
  std::list<Entry> lru_;  // most recent first
  std::unordered_map<std::int64_t, std::list<Entry>::iterator> index_;
};

}  // namespace bp
