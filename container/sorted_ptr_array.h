// TSortedPtrArray: a table from a signed 32-bit key to an owned object, kept
// in ascending key order and searched by bisection, with a counter that hands
// out increasing keys starting at 0 (file handles are numbered by it and never
// reused while the table lives).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace bp {

template <typename T>
class TSortedPtrArray {
 public:
  TSortedPtrArray() = default;
  TSortedPtrArray(const TSortedPtrArray&) = delete;
  TSortedPtrArray& operator=(const TSortedPtrArray&) = delete;

  std::int32_t NextKey() { return next_key_++; }
  std::size_t Count() const { return items_.size(); }
  bool Empty() const { return items_.empty(); }

  T* Find(std::int32_t key) const {
    auto it = Lower(key);
    return it != items_.end() && it->first == key ? it->second.get() : nullptr;
  }

  // Inserts (or replaces) the object under key and returns it.
  T* Insert(std::int32_t key, std::unique_ptr<T> value) {
    auto it = Lower(key);
    if (it != items_.end() && it->first == key) {
      it->second = std::move(value);
      return it->second.get();
    }
    return items_.emplace(it, key, std::move(value))->second.get();
  }

  void Delete(std::int32_t key) {
    if (items_.empty()) throw Exception("TSortedPtrArray.Delete - no elements in array!");
    auto it = Lower(key);
    if (it == items_.end() || it->first != key)
      throw Exception("TSortedPtrArray.Delete - element not found, key = " + std::to_string(key) +
                      ", itemCount = " + std::to_string(items_.size()) + "!");
    items_.erase(it);
  }

  void Clear() { items_.clear(); }

  // Visits every (key, object) pair in key order.
  template <typename F>
  void ForEach(F f) const {
    for (const auto& [k, v] : items_) f(k, *v);
  }

 private:
  using Item = std::pair<std::int32_t, std::unique_ptr<T>>;
  typename std::vector<Item>::const_iterator Lower(std::int32_t key) const {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const Item& a, std::int32_t k) { return a.first < k; });
  }
  typename std::vector<Item>::iterator Lower(std::int32_t key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const Item& a, std::int32_t k) { return a.first < k; });
  }

  std::vector<Item> items_;
  std::int32_t next_key_ = 0;
};

}  // namespace bp
