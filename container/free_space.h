// TFreeSpaceManager: which pages of the container are in use, and handing
// out pages (growing the file by whole extents when none is free).
//
// Pages 1 .. TotalPageCount-1 form extents of E = ExtentPageCount pages; a
// page's relative number is r = page - FirstDataPage and extent x holds r in
// [x*E, x*E + E). Three bitmaps live in their own pages, bit n = bit (n % 8)
// of byte n / 8:
//   PFS  one bit per page:   1 = free            (fresh page bytes 0xFF)
//   GAM  one bit per extent: 1 = wholly free     (fresh page bytes 0xFF)
//   SGAM one bit per extent: 1 = mixed extent    (fresh page bytes 0x00)
// PFS page k is page 1 + k * ExtentsPerPFSPage * E; GAM page k is page
// 2 + k * ExtentsPerGAMPage * E and its SGAM page the next one. Map pages are
// ordinary pages (PageType 4, 2, 3), never enciphered, whose data length is
// PFSBytes or GAMBytes. With 4 KB pages and E = 16: PFSBytes = GAMBytes =
// 4064, ExtentsPerPFSPage = 2032, ExtentsPerGAMPage = 32512.
//
// Life cycle: constructed over an open TPageFileManager (which must outlive
// it); every change is written through at the end of GetPages / FreePages,
// but for GetPages inside a write group that holds pages for the journal,
// whose map pages are written as the group ends.
// Errors: unreadable/unwritable map pages and inconsistent header counts
// raise bp::Exception with "TFreeSpaceManager.<op> - ..." texts; a growth the
// file refuses makes GetPages return false (callers report kErrNoSpace).
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "container/container_types.h"
#include "container/page_file.h"

namespace bp {

struct TFreeSpaceGeometry {
  std::int32_t DataSize = 0;  // PageSize - 32
  std::int32_t ExtentPageCount = 0;
  std::int32_t PFSBytes = 0;
  std::int32_t ExtentsPerPFSPage = 0;
  std::int32_t GAMBytes = 0;
  std::int32_t ExtentsPerGAMPage = 0;

  // Derives the map sizes; raises when the page or extent size cannot carry
  // the maps (an extent must hold the PFS, GAM and SGAM pages).
  static TFreeSpaceGeometry Compute(std::int32_t pageSize, std::int32_t extentPageCount);
};

class TFreeSpaceManager {
 public:
  // Computes the geometry, checks the header's map counts and loads the maps.
  explicit TFreeSpaceManager(TPageFileManager& pageManager);
  // For a repair of a container whose maps cannot be read: the geometry
  // alone, and maps that hold nothing until RebuildFrom fills them.
  struct TUnloaded {};
  TFreeSpaceManager(TPageFileManager& pageManager, TUnloaded);
  // Makes the maps say what the rest of the container says: the map pages
  // and the pages in `inUse` (directory and page map pages, data pages) are
  // in use, every other page is free. Nothing is written.
  void RebuildFrom(const std::vector<PageNo>& inUse);
  ~TFreeSpaceManager();
  TFreeSpaceManager(const TFreeSpaceManager&) = delete;
  TFreeSpaceManager& operator=(const TFreeSpaceManager&) = delete;

  // Clears `pages` and fills it with `count` pages that were free and are now
  // in use, preferring the extent of nearPage, and from wholly free extents
  // only when wholeExtents. False when the file could not grow.
  //
  // reserveExtents: when the file has to grow anyway, it grows by that many
  // extents more, left free at its end, so that a file being written in many
  // small pieces does not make every piece grow the container (one size
  // change and one header write each). Should the file refuse the larger
  // growth, it grows by what is needed alone.
  bool GetPages(std::int32_t count, PageNo nearPage, TIntegerArray& pages, bool wholeExtents,
                std::int32_t reserveExtents = 0);
  // Marks the listed pages free; numbers >= TotalPageCount are ignored.
  // Inside a write group that holds pages for the journal they are kept back
  // and marked free as the group ends (see container/page_file.h).
  void FreePages(const TIntegerArray& pages);

  void LoadPFS();
  void LoadGAM();
  // dirty: one flag per map page of the kind, 1 = write it.
  void SavePFS(const TIntegerArray& dirty);
  void SaveGAM(const TIntegerArray& dirty);

  bool IsPageFree(PageNo page) const;
  bool IsExtentFree(std::int32_t extent) const;   // GAM bit
  bool IsExtentMixed(std::int32_t extent) const;  // SGAM bit
  std::int32_t FreeExtentTotal() const { return free_extent_total_; }
  std::int32_t MixedExtentTotal() const { return mixed_extent_total_; }
  std::int32_t ExtentTotal() const { return extent_total_; }
  const TIntegerArray& PFSPages() const { return pfs_pages_; }
  const TIntegerArray& GAMPages() const { return gam_pages_; }

 private:
  struct Request;
  void HookGroupEnd();
  void ReleasePages(const TIntegerArray& pages);
  bool GetPagesOnce(std::int32_t count, PageNo nearPage, TIntegerArray& pages, bool wholeExtents,
                    std::int32_t reserveExtents);
  void TakeFromExtent(std::int32_t x, Request& req);
  void ScanExtents(std::int32_t from, Request& req);
  std::int32_t AddExtents(std::int32_t needed, Request& req);
  void LoadMapPage(PageNo pageNo, std::int32_t bytes, std::vector<std::uint8_t>& into,
                   const char* what, PageNo reportNo);
  void WriteMapPage(PageNo pageNo, std::uint8_t type, const std::vector<std::uint8_t>& from,
                    std::size_t offset, std::int32_t bytes, const char* message, PageNo reportNo);
  static void SetMapPageHeader(TPageRecord& rec, std::uint8_t type);

  TPageFileManager& pm_;
  std::vector<std::uint8_t> pfs_;
  std::vector<std::uint8_t> gam_;
  std::vector<std::uint8_t> sgam_;
  TIntegerArray pfs_pages_;
  TIntegerArray gam_pages_;
  TFreeSpaceGeometry geo_;
  std::int32_t free_extent_total_ = 0;
  std::int32_t mixed_extent_total_ = 0;
  std::int32_t extent_total_ = 0;
  TIntegerArray kept_back_;  // freed inside the current write group
  // Map pages (their indexes in pfs_pages_ / gam_pages_) that allocations
  // inside a write group holding pages for the journal changed in memory
  // only. The group's end writes them, once, before the group commits:
  // a file written in many pieces would otherwise rewrite its maps each time.
  std::set<std::size_t> pending_pfs_;
  std::set<std::size_t> pending_gam_;
  // Writes the pending map pages; raises as SavePFS / SaveGAM do, and what
  // was not written stays pending.
  void SavePending();
  TPageRecord scratch_;  // one map page on its way to the file, kept between writes
};

}  // namespace bp
