// TItemHistory: the items shown one after another, as note IDs, for Back and
// Forward. Showing an item after stepping back drops the steps ahead, as a
// web browser does; showing the item already current adds nothing. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bp {

class TItemHistory {
 public:
  // Long enough for a day's wandering; the oldest steps go first.
  static constexpr std::size_t kLimit = 200;

  // The item now shown (0: none, ignored).
  void Visit(std::int32_t text_id);
  // Steps back / forward and returns the item to show there; nullopt at the
  // end. The caller shows it without calling Visit.
  std::optional<std::int32_t> Back();
  std::optional<std::int32_t> Forward();
  bool CanGoBack() const { return !items_.empty() && at_ > 0; }
  bool CanGoForward() const { return !items_.empty() && at_ + 1 < items_.size(); }
  std::int32_t Current() const { return items_.empty() ? 0 : items_[at_]; }
  // An item that is gone leaves the history; neighbours that become equal
  // merge, so Back never "shows" the same item twice.
  void Forget(std::int32_t text_id);
  void Clear();

 private:
  std::vector<std::int32_t> items_;
  std::size_t at_ = 0;  // index of the current item when there is one
};

}  // namespace bp
