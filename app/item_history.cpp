/*
 * Keeps the shown note IDs in one vector and an index into it: Back and Forward move the index,
 * while Visit and Forget change the vector and set the index again to match.
 */
#include "app/item_history.h"

#include <algorithm>

namespace bp {

void TItemHistory::Visit(std::int32_t text_id) {
  if (text_id <= 0 || Current() == text_id) return;
  // Drops the steps ahead: 1, 2, 3 standing at 2, then a visit to 4, gives 1, 2, 4.
  if (!items_.empty()) items_.resize(at_ + 1);
  items_.push_back(text_id);
  if (items_.size() > kLimit) items_.erase(items_.begin());
  at_ = items_.size() - 1;
}

std::optional<std::int32_t> TItemHistory::Back() {
  if (!CanGoBack()) return std::nullopt;
  return items_[--at_];
}

std::optional<std::int32_t> TItemHistory::Forward() {
  if (!CanGoForward()) return std::nullopt;
  return items_[++at_];
}

void TItemHistory::Forget(std::int32_t text_id) {
  std::vector<std::int32_t> kept;
  std::size_t at = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    // Comparing with the last kept item merges neighbours: 1, 2, 1 without 2 becomes 1.
    const bool dropped = items_[i] == text_id || (!kept.empty() && kept.back() == items_[i]);
    if (!dropped) kept.push_back(items_[i]);
    // A current item that goes hands its place to the one before it.
    if (i == at_) at = kept.empty() ? 0 : kept.size() - 1;
  }
  items_ = std::move(kept);
  at_ = items_.empty() ? 0 : std::min(at, items_.size() - 1);
}

void TItemHistory::Clear() {
  items_.clear();
  at_ = 0;
}

}  // namespace bp
