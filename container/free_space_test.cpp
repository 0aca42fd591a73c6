#include "container/free_space.h"

#include <gtest/gtest.h>

#include "container/container_fixture_test.h"
#include "platform/byte_order.h"

namespace bp {
namespace {

using testing_container::ContainerFile;
using testing_container::ErrorText;
using testing_container::PhysicalPageOffset;
using testing_container::Where;

class FreeSpaceTest : public ::testing::TestWithParam<Where> {
 protected:
  ContainerFile c{GetParam()};

  TIntegerArray Get(std::int32_t count, PageNo near = 1, bool whole = false) {
    TIntegerArray pages;
    EXPECT_TRUE(c.fsm().GetPages(count, near, pages, whole));
    return pages;
  }
  // The counters kept in memory must be what a fresh load of the maps finds.
  void ExpectCountersSurviveReopen() {
    const auto free = c.fsm().FreeExtentTotal(), mixed = c.fsm().MixedExtentTotal(),
               total = c.fsm().ExtentTotal();
    c.Reopen();
    EXPECT_EQ(c.fsm().FreeExtentTotal(), free);
    EXPECT_EQ(c.fsm().MixedExtentTotal(), mixed);
    EXPECT_EQ(c.fsm().ExtentTotal(), total);
  }
};

TEST(FreeSpaceGeometry, FourKilobytePagesSixteenPageExtents) {
  auto g = TFreeSpaceGeometry::Compute(4096, 16);
  EXPECT_EQ(g.PFSBytes, 4064);
  EXPECT_EQ(g.ExtentsPerPFSPage, 2032);
  EXPECT_EQ(g.GAMBytes, 4064);
  EXPECT_EQ(g.ExtentsPerGAMPage, 32512);
  // An extent too small for the three map pages cannot be served.
  EXPECT_THROW(TFreeSpaceGeometry::Compute(4096, 2), Exception);
  // Nor one so large that a PFS page describes less than one extent.
  EXPECT_THROW(TFreeSpaceGeometry::Compute(1024, 7930), Exception);
}

TEST_P(FreeSpaceTest, FirstPageOfANewContainerIsPageFour) {
  c.Create();
  EXPECT_EQ(Get(1), TIntegerArray{4});
  EXPECT_EQ(c.pm().Header().TotalPageCount, 17);
  EXPECT_EQ(c.pm().Header().PFSPageCount, 1);
  EXPECT_EQ(c.pm().Header().GAMPageCount, 1);
  EXPECT_EQ(c.Bytes().size(), 280u + 17 * 4096);
  EXPECT_EQ(c.fsm().PFSPages(), TIntegerArray{1});
  EXPECT_EQ(c.fsm().GAMPages(), TIntegerArray{2});
  auto bytes = c.Bytes();
  EXPECT_EQ(bytes[PhysicalPageOffset(1) + 8], kPageTypePFS);
  EXPECT_EQ(bytes[PhysicalPageOffset(2) + 8], kPageTypeGAM);
  EXPECT_EQ(bytes[PhysicalPageOffset(3) + 8], kPageTypeSGAM);
  // PFS bits: pages 1-4 in use (bits 0-3 clear), the rest free.
  EXPECT_EQ(bytes[PhysicalPageOffset(1) + 32], 0xF0);
  ExpectCountersSurviveReopen();
  for (PageNo p = 1; p <= 16; ++p) EXPECT_EQ(c.fsm().IsPageFree(p), p > 4) << p;
}

TEST_P(FreeSpaceTest, HintExtentComesFirst) {
  c.Create();
  auto pages = Get(30);  // 13 pages of extent 0, 16 of extent 1, 1 of extent 2
  ASSERT_EQ(pages.size(), 30u);
  EXPECT_EQ(pages.front(), 4);
  EXPECT_EQ(pages.back(), 33);
  c.fsm().FreePages({5, 20});
  EXPECT_EQ(Get(1, 21), TIntegerArray{20});
  EXPECT_EQ(Get(1, 1), TIntegerArray{5});
  ExpectCountersSurviveReopen();
}

TEST_P(FreeSpaceTest, WholeExtentsSkipMixedOnes) {
  c.Create();
  Get(1);  // extent 0 is now mixed
  auto pages = Get(2, 100, true);
  EXPECT_EQ(pages, (TIntegerArray{17, 18}));
  EXPECT_EQ(c.pm().Header().TotalPageCount, 33);
  EXPECT_FALSE(c.fsm().IsExtentFree(1));
  EXPECT_FALSE(c.fsm().IsExtentMixed(1));
  ExpectCountersSurviveReopen();
}

TEST_P(FreeSpaceTest, FreeingUpdatesExtentBits) {
  c.Create();
  Get(1);                          // page 4 in extent 0
  auto more = Get(16, 100, true);  // all of extent 1
  ASSERT_EQ(more.front(), 17);
  const auto free_before = c.fsm().FreeExtentTotal();
  c.fsm().FreePages({17});  // extent 1 stays partly in use
  EXPECT_TRUE(c.fsm().IsPageFree(17));
  EXPECT_FALSE(c.fsm().IsExtentFree(1));
  EXPECT_EQ(c.fsm().FreeExtentTotal(), free_before);
  c.fsm().FreePages(more);  // now wholly free
  EXPECT_TRUE(c.fsm().IsExtentFree(1));
  EXPECT_FALSE(c.fsm().IsExtentMixed(1));
  EXPECT_EQ(c.fsm().FreeExtentTotal(), free_before + 1);
  c.fsm().FreePages(more);  // a second free changes nothing
  EXPECT_EQ(c.fsm().FreeExtentTotal(), free_before + 1);
  c.fsm().FreePages({4, 33, 1000, -5});  // beyond the file or before page 1: ignored
  EXPECT_TRUE(c.fsm().IsPageFree(4));
  EXPECT_FALSE(c.fsm().IsPageFree(1));
  ExpectCountersSurviveReopen();
}

TEST_P(FreeSpaceTest, RefusedGrowthChangesNothing) {
  c.Create();
  TPageFileManager& pm = c.Reopen({}, fmOpenRead | fmShareDenyNone);
  TIntegerArray pages{99};
  EXPECT_FALSE(c.fsm().GetPages(1, 1, pages, false));
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(pm.Header().PFSPageCount, 0);
  EXPECT_EQ(pm.Header().TotalPageCount, 1);
  EXPECT_EQ(c.fsm().ExtentTotal(), 0);
}

// The free pages a call took before its growth was refused are free again,
// in memory and in what a reload of the maps finds.
TEST_P(FreeSpaceTest, RefusedGrowthGivesBackThePagesItHadTaken) {
  c.Create();
  Get(10);  // pages 4 .. 13: extent 0 is mixed, 14 .. 16 still free
  const auto free = c.fsm().FreeExtentTotal(), mixed = c.fsm().MixedExtentTotal();
  c.Reopen({}, fmOpenRead | fmShareDenyNone);
  for (const std::int32_t reserve : {0, 4}) {
    TIntegerArray pages;
    EXPECT_FALSE(c.fsm().GetPages(20, 14, pages, false, reserve));
    EXPECT_TRUE(pages.empty());
    for (PageNo p : {14, 15, 16}) EXPECT_TRUE(c.fsm().IsPageFree(p)) << p;
    EXPECT_TRUE(c.fsm().IsExtentMixed(0));
    EXPECT_EQ(c.fsm().FreeExtentTotal(), free);
    EXPECT_EQ(c.fsm().MixedExtentTotal(), mixed);
    EXPECT_EQ(c.fsm().ExtentTotal(), 1);
    EXPECT_EQ(c.fsm().PFSPages(), TIntegerArray{1});
    EXPECT_EQ(c.pm().Header().TotalPageCount, 17);
  }
}

TEST_P(FreeSpaceTest, DamagedMapsAndCountsAreRefused) {
  c.Create();
  Get(1);
  auto good = c.Bytes();
  struct Case {
    const char* name;
    std::size_t offset;  // byte to change
    std::uint8_t value;
    bool fix_header;
    const char* message;
  };
  const Case cases[] = {
      {"PFS count too small", 280 + 32, 0, true,
       "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"},
      {"GAM count too small", 280 + 28, 0, true,
       "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!"},
      {"PFS page damaged", PhysicalPageOffset(1) + 40, 0x55, false,
       "TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1"},
      {"GAM page damaged", PhysicalPageOffset(2) + 40, 0x55, false,
       "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 2"},
      {"SGAM page damaged", PhysicalPageOffset(3) + 40, 0x55, false,
       "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto bytes = good;
    bytes[k.offset] = k.value;
    if (k.fix_header) {
      std::span<const std::uint8_t, kContainerHeaderSize> header(bytes.data() + kPartHeaderSize,
                                                                 kContainerHeaderSize);
      PutU32LE(&bytes[kPartHeaderSize + 8], ComputeHeaderChecksum(header));
    }
    c.OpenImage(bytes);
    EXPECT_EQ(ErrorText([&] { c.fsm(); }), k.message);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, FreeSpaceTest, ::testing::Values(Where::kDisk, Where::kMemory),
                         testing_container::WhereName);

// Growing past one PFS range puts the second PFS page at the start of the
// next range. On disk, where the 130 MB file stays sparse.
TEST(FreeSpaceLarge, SecondPFSPageIsPage32513) {
  ContainerFile c(Where::kDisk);
  c.Create();
  TIntegerArray pages;
  ASSERT_TRUE(c.fsm().GetPages(2032 * 16 - 3 + 1, 1, pages, false));
  EXPECT_EQ(c.fsm().PFSPages(), (TIntegerArray{1, 32513}));
  EXPECT_EQ(c.pm().Header().PFSPageCount, 2);
  EXPECT_EQ(c.pm().Header().GAMPageCount, 1);
  EXPECT_FALSE(c.fsm().IsPageFree(32513));
  EXPECT_EQ(std::count(pages.begin(), pages.end(), 32513), 0);
  EXPECT_EQ(pages.back(), 32514);
  EXPECT_TRUE(c.fsm().IsExtentMixed(2032));
  const auto mixed = c.fsm().MixedExtentTotal();
  c.Reopen();
  EXPECT_EQ(c.fsm().MixedExtentTotal(), mixed);
  EXPECT_FALSE(c.fsm().IsPageFree(32513));
}

}  // namespace
}  // namespace bp
