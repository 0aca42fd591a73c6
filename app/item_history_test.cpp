#include "app/item_history.h"

#include <gtest/gtest.h>

namespace bp {
namespace {

TEST(ItemHistoryTest, BackAndForwardLikeABrowser) {
  TItemHistory h;
  for (std::int32_t id : {1, 2, 2, 3}) h.Visit(id);  // the same item twice is one step
  EXPECT_EQ(h.Back(), 2);
  EXPECT_EQ(h.Back(), 1);
  EXPECT_EQ(h.Back(), std::nullopt);
  EXPECT_EQ(h.Forward(), 2);
  // Showing another item from the middle drops the steps ahead.
  h.Visit(4);
  EXPECT_FALSE(h.CanGoForward());
  EXPECT_EQ(h.Back(), 2);
  EXPECT_EQ(h.Back(), 1);
}

TEST(ItemHistoryTest, AForgottenItemLeavesNoGapNorRepeat) {
  TItemHistory h;
  for (std::int32_t id : {1, 2, 1, 3, 4}) h.Visit(id);
  h.Back();  // at 3
  h.Forget(3);
  // 3 went; the current step is the one before it, and 1, 2, 1 stays as it was.
  EXPECT_EQ(h.Current(), 1);
  EXPECT_EQ(h.Forward(), 4);
  h.Forget(2);  // 1, 2, 1 -> 1: neighbours that meet merge
  EXPECT_EQ(h.Back(), 1);
  EXPECT_EQ(h.Back(), std::nullopt);
}

TEST(ItemHistoryTest, KeepsTheNewestSteps) {
  TItemHistory h;
  for (std::int32_t id = 1; id <= static_cast<std::int32_t>(TItemHistory::kLimit) + 10; ++id)
    h.Visit(id);
  int steps = 0;
  while (h.Back()) ++steps;
  EXPECT_EQ(steps, static_cast<int>(TItemHistory::kLimit) - 1);
  EXPECT_EQ(h.Current(), 11);
}

}  // namespace
}  // namespace bp
