/*
 * Checks the page maps on an in-memory container: the map chain growing and shrinking across a
 * map-page boundary, the pages returned for byte ranges, and the exception for a chain too short
 * for the file's size. SetFileSize leaves the record's Size alone, so the tests store the new size
 * themselves before they go on. Stored lists are read back through a second manager with empty
 * caches, so they come from the map pages and not from the first manager's working copies.
 */
#include "container/page_map.h"

#include <gtest/gtest.h>

#include "container/free_space.h"
#include "container/page_file.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp {
namespace {

constexpr std::uint64_t kD = 4064;
constexpr std::int32_t kPerMap = 1016;

// A fresh in-memory container with the layers the page maps work on.
class PageMapTest : public ::testing::Test {
 protected:
  PageMapTest()
      : owner_(TPageFileManager::Create("maps.bpn", InMemory())),
        pages_(*owner_),
        free_(pages_),
        maps_(pages_, free_) {}

  // The map and data lists as the map pages on disk hold them.
  void Stored(const TFileRecord& rec, TIntegerArray& map, TIntegerArray& data) {
    TUserFilePageMapManager fresh(pages_, free_);
    TIntegerArray* m = nullptr;
    TIntegerArray* d = nullptr;
    fresh.GetMaps(rec, m, d);
    // The lists live in the caches of fresh, so they are copied out before it is destroyed.
    map = *m;
    data = *d;
  }

  PageNo NextOf(PageNo page) {
    TPageRecord rec;
    pages_.NewPageBuffer(rec);
    EXPECT_TRUE(pages_.ReadPage(rec, page, false));
    return rec.NextPageNo;
  }

  static TContainerOptions InMemory() {
    TContainerOptions o;
    o.in_memory = true;
    return o;
  }

  // The order of these members matters: pages_ is bound to *owner_, and maps_ must be destroyed
  // before the two managers it refers to.
  std::unique_ptr<TPageFileManager> owner_;
  TPageFileManager& pages_;
  TFreeSpaceManager free_;
  TUserFilePageMapManager maps_;
};

TEST_F(PageMapTest, MapChainGrowsAtTheThousandSeventeenthPageAndShrinksBack) {
  TFileRecord rec;
  ASSERT_TRUE(maps_.SetFileSize(rec, true, kD));
  rec.Size = kD;
  TIntegerArray map, data;
  Stored(rec, map, data);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(data.size(), 1u);

  // 1016 data pages fill the one map page exactly.
  ASSERT_TRUE(maps_.SetFileSize(rec, false, kPerMap * kD));
  rec.Size = kPerMap * kD;
  Stored(rec, map, data);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(NextOf(map[0]), kNoPage);

  // One byte more needs ceil((1016 * 4064 + 1) / 4064) = 1017 data pages, one entry too many for a
  // single map page.
  ASSERT_TRUE(maps_.SetFileSize(rec, false, kPerMap * kD + 1));
  rec.Size = kPerMap * kD + 1;
  Stored(rec, map, data);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(data.size(), static_cast<std::size_t>(kPerMap) + 1);
  EXPECT_EQ(NextOf(map[0]), map[1]);
  EXPECT_EQ(NextOf(map[1]), kNoPage);

  // Back to one map page: the second is freed and the chain ends again.
  const PageNo second = map[1];
  ASSERT_TRUE(maps_.SetFileSize(rec, false, 10));
  rec.Size = 10;
  Stored(rec, map, data);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(NextOf(map[0]), kNoPage);
  EXPECT_TRUE(free_.IsPageFree(second));
  // Noted before the shrink to 0, which resets FirstMapPageNo to -1.
  const PageNo first = rec.FirstMapPageNo;
  ASSERT_TRUE(maps_.SetFileSize(rec, false, 0));
  EXPECT_EQ(rec.FirstMapPageNo, kNoPage);
  EXPECT_TRUE(free_.IsPageFree(first));
}

TEST_F(PageMapTest, RangesMapToTheDataPagesThatCoverThem) {
  TFileRecord rec;
  TIntegerArray pages;
  ASSERT_TRUE(maps_.GetPagesForRange(rec, true, pages, 3 * kD, 0));
  rec.Size = 3 * kD;
  TIntegerArray map, data;
  Stored(rec, map, data);
  ASSERT_EQ(pages, data);
  // Bytes 4069 to 4078 all lie in data page 4069 / 4064 = 1.
  ASSERT_TRUE(maps_.GetPagesForRange(rec, false, pages, 10, kD + 5));
  EXPECT_EQ(pages, TIntegerArray{data[1]});
  // Without growth a range past the end gives only the pages that exist.
  ASSERT_TRUE(maps_.GetPagesForRange(rec, false, pages, 10 * kD, 2 * kD));
  EXPECT_EQ(pages, TIntegerArray{data[2]});
  TFileRecord empty;
  ASSERT_TRUE(maps_.GetPagesForRange(empty, false, pages, 100, 0));
  EXPECT_TRUE(pages.empty());
}

TEST_F(PageMapTest, SizeBeyondTheMapChainIsRefused) {
  TFileRecord rec;
  ASSERT_TRUE(maps_.SetFileSize(rec, true, 2 * kD));
  // The entry claims more pages than the one map page lists.
  rec.Size = (kPerMap + 1) * kD;
  // A new manager has to read the chain, where maps_ could answer from the lists it has cached.
  TUserFilePageMapManager fresh(pages_, free_);
  TIntegerArray pages;
  try {
    fresh.GetPagesForRange(rec, false, pages, 1, 0);
    ADD_FAILURE() << "accepted a short chain";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  }
  TFileRecord none;
  EXPECT_THROW(fresh.DeletePagesFromEOF(none, 1), Exception);
  EXPECT_THROW(fresh.AppendPages(rec, 0, false), Exception);
}

}  // namespace
}  // namespace bp
