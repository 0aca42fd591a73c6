// The integer arrays of the table engine: TaaIntArray, a growable array of
// record numbers (the sorted arrays of the indexes), and TaaSortedIntArray, a
// map from integer keys to integer values kept sorted by key (the page map of
// the record cache). Growth is left to std::vector.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace bp {

class TaaIntArray {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  std::int32_t operator[](std::int32_t i) const { return items_[i]; }
  std::int32_t& operator[](std::int32_t i) { return items_[i]; }
  void Append(std::int32_t v) { items_.push_back(v); }
  void Insert(std::int32_t pos, std::int32_t v) { items_.insert(items_.begin() + pos, v); }
  void Delete(std::int32_t pos) { items_.erase(items_.begin() + pos); }
  void Clear() { items_.clear(); }
  // Takes the entry at `from` out and puts it before the entry that was at
  // `to`: it lands at `to` when moving down and at to - 1 when moving up.
  void Move(std::int32_t from, std::int32_t to) {
    if (from == to) return;
    const std::int32_t v = items_[from];
    if (to < from) {
      std::move_backward(items_.begin() + to, items_.begin() + from, items_.begin() + from + 1);
      items_[to] = v;
    } else {
      std::move(items_.begin() + from + 1, items_.begin() + to, items_.begin() + from);
      items_[to - 1] = v;
    }
  }
  const std::vector<std::int32_t>& Items() const { return items_; }

 private:
  std::vector<std::int32_t> items_;
};

class TaaSortedIntArray {
 public:
  std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // The value of key, or -1.
  std::int32_t Find(std::int32_t key) const {
    const auto it = Lower(key);
    return it != items_.end() && it->first == key ? it->second : -1;
  }
  // Adds or replaces.
  void Add(std::int32_t key, std::int32_t value) {
    const auto it = Lower(key);
    if (it != items_.end() && it->first == key)
      items_[it - items_.begin()].second = value;
    else
      items_.insert(items_.begin() + (it - items_.begin()), {key, value});
  }
  void Delete(std::int32_t key) {
    if (items_.empty()) throw Exception("TaaSortedIntArray.Delete - no elements in array!");
    const auto it = Lower(key);
    if (it == items_.end() || it->first != key)
      throw Exception("TaaSortedIntArray.Delete - element not found, key = " + std::to_string(key) +
                      ", itemCount = " + std::to_string(Count()) + "!");
    items_.erase(it);
  }
  void Clear() { items_.clear(); }
  const std::pair<std::int32_t, std::int32_t>& At(std::int32_t i) const { return items_[i]; }

 private:
  std::vector<std::pair<std::int32_t, std::int32_t>>::const_iterator Lower(std::int32_t key) const {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const auto& item, std::int32_t k) { return item.first < k; });
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> items_;
};

}  // namespace bp
