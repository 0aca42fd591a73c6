/*
 * Hands out and takes back the pages of a container file, using three bitmaps kept in memory and
 * stored in map pages of the same file. GetPages runs one or two attempts through GetPagesOnce,
 * which tries the extent of the caller's hint, then scans existing extents, then appends extents
 * and scans those. Changed bytes are logged in a Request so that a refused growth can be undone.
 * Freed pages pass through ReleasePages, at once or when the write group ends. The free and mixed
 * extent counters must move together with the GAM and SGAM bits, because scans trust them to
 * decide whether looking is worthwhile.
 */
#include "container/free_space.h"

#include <algorithm>

#include "platform/errors.h"

namespace bp {

namespace {

// Bit 13 is byte 1, bit 5. There is no bounds check, so callers must keep n inside the map.
bool GetBit(const std::vector<std::uint8_t>& map, std::int64_t n) {
  return (map[static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1;
}
void SetBit(std::vector<std::uint8_t>& map, std::int64_t n, bool value) {
  auto& byte = map[static_cast<std::size_t>(n / 8)];
  const auto mask = static_cast<std::uint8_t>(1u << (n % 8));
  byte = value ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

}  // namespace

TFreeSpaceGeometry TFreeSpaceGeometry::Compute(std::int32_t pageSize,
                                               std::int32_t extentPageCount) {
  TFreeSpaceGeometry g;
  // 32 bytes of each page are not available to the map data.
  g.DataSize = pageSize - 32;
  g.ExtentPageCount = extentPageCount;
  const std::int64_t bits = 8LL * g.DataSize;
  auto unsupported = [&] {
    return Exception(
        "TFreeSpaceManager.Create - unsupported geometry, PageSize = " + std::to_string(pageSize) +
        ", ExtentPageCount = " + std::to_string(extentPageCount));
  };
  // The first extent of a map range holds the PFS, GAM and SGAM pages, and a
  // GAM range must start where a PFS range starts; other geometries cannot
  // place their maps.
  if (g.DataSize <= 0 || extentPageCount < 3 || extentPageCount > bits) throw unsupported();
  // Trailing bits that could not describe a complete extent are dropped before the byte count is
  // taken.
  g.PFSBytes = static_cast<std::int32_t>((bits - bits % extentPageCount) / 8);
  g.ExtentsPerPFSPage = g.PFSBytes * 8 / extentPageCount;
  // Rounding down to bytes can leave no room for one extent: with 8 bits and 5-page extents, 5
  // usable bits make 0 bytes. Stopping here also keeps the modulo below from dividing by zero.
  if (g.ExtentsPerPFSPage < 1) throw unsupported();
  // With 1024-byte pages and 8-page extents there are 7936 bits, so a PFS page covers 992 extents
  // and a GAM page covers 7936 extents, which is exactly 8 PFS ranges.
  g.GAMBytes = static_cast<std::int32_t>((bits - bits % g.ExtentsPerPFSPage) / 8);
  g.ExtentsPerGAMPage = g.GAMBytes * 8;
  if (g.ExtentsPerGAMPage % g.ExtentsPerPFSPage != 0) throw unsupported();
  return g;
}

// One GetPages call: what is asked for, which map pages it touched, and the
// bitmap bytes it changed (their old values), so that a growth the file
// refuses can be undone without copying the whole maps on every call.
struct TFreeSpaceManager::Request {
  std::int32_t count;
  TIntegerArray& pages;
  bool whole;
  TIntegerArray pfs_dirty;
  TIntegerArray gam_dirty;
  struct Change {
    // The map and a byte index are kept rather than a pointer to the byte, because AddExtents may
    // enlarge the vector and move its storage while the request runs.
    std::vector<std::uint8_t>* map;
    std::size_t byte;
    std::uint8_t old;
  };
  std::vector<Change> changes;

  void Set(std::vector<std::uint8_t>& map, std::int64_t n, bool value) {
    const auto byte = static_cast<std::size_t>(n / 8);
    // The old byte must be logged before the bit changes. One byte may be logged several times in
    // a request, so the undo has to run from the newest entry to the oldest.
    changes.push_back({&map, byte, map[byte]});
    SetBit(map, n, value);
  }
};

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pageManager) : pm_(pageManager) {
  const TContainerHeader& h = pm_.Header();
  geo_ = TFreeSpaceGeometry::Compute(h.PageSize, h.ExtentPageCount);
  // Rounds down: pages after the last complete extent belong to no extent and are not handed out.
  extent_total_ = (h.TotalPageCount - h.FirstDataPage) / geo_.ExtentPageCount;
  // The maps must cover all existing extents, otherwise the bit reads below would run past the end
  // of the vectors. The product is formed in 64 bits since the counts come from the file.
  if (static_cast<std::int64_t>(h.PFSPageCount) * geo_.ExtentsPerPFSPage < extent_total_)
    throw Exception("TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  if (static_cast<std::int64_t>(h.GAMPageCount) * geo_.ExtentsPerGAMPage < extent_total_)
    throw Exception("TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  LoadPFS();
  LoadGAM();
  // Set only after both loads have succeeded. If a load throws, the destructor does not run, and a
  // hook set earlier would keep pointing at an object that no longer exists.
  HookGroupEnd();
  // Counting stops at extent_total_ because fresh GAM bytes also hold 1 bits for extents that do
  // not exist yet.
  for (std::int32_t x = 0; x < extent_total_; ++x) {
    if (GetBit(gam_, x)) ++free_extent_total_;
    if (GetBit(sgam_, x)) ++mixed_extent_total_;
  }
}

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pageManager, TUnloaded) : pm_(pageManager) {
  const TContainerHeader& h = pm_.Header();
  geo_ = TFreeSpaceGeometry::Compute(h.PageSize, h.ExtentPageCount);
  // The header may be damaged in a repair, so a total below the first data page is taken as zero
  // extents. The maps are empty here, so RebuildFrom must run before pages are requested or freed.
  extent_total_ = std::max(0, (h.TotalPageCount - h.FirstDataPage) / geo_.ExtentPageCount);
  HookGroupEnd();
}

// The hook captures this object, so it must be removed before the object goes away.
TFreeSpaceManager::~TFreeSpaceManager() { pm_.SetGroupEndHook(nullptr); }

void TFreeSpaceManager::HookGroupEnd() {
  pm_.SetGroupEndHook([this] {
    TIntegerArray pages;
    // The list is emptied before the release starts, so pages freed in a later group begin with a
    // clean list.
    pages.swap(kept_back_);
    try {
      if (!pages.empty()) ReleasePages(pages);
      // Runs after the release and writes the map pages that allocations left pending. An
      // exception from either step becomes a false result for the page manager.
      SavePending();
    } catch (const std::exception&) {
      return false;
    }
    return true;
  });
}

void TFreeSpaceManager::SavePending() {
  if (pending_pfs_.empty() && pending_gam_.empty()) return;
  TIntegerArray pfs_dirty(pfs_pages_.size(), 0), gam_dirty(gam_pages_.size(), 0);
  for (std::size_t k : pending_pfs_) pfs_dirty[k] = 1;
  for (std::size_t k : pending_gam_) gam_dirty[k] = 1;
  SaveGAM(gam_dirty);
  // Each set is cleared only after its save has returned. If SavePFS then throws, the GAM pages
  // are already settled and just the PFS pages stay pending.
  pending_gam_.clear();
  SavePFS(pfs_dirty);
  pending_pfs_.clear();
}

void TFreeSpaceManager::RebuildFrom(const std::vector<PageNo>& inUse) {
  const TContainerHeader& h = pm_.Header();
  const std::int64_t e = geo_.ExtentPageCount;
  // Rounds up, so 2033 extents at 2032 per PFS page need (2033 + 2031) / 2032 = 2 map pages.
  const std::int32_t pfs_count =
      (extent_total_ + geo_.ExtentsPerPFSPage - 1) / geo_.ExtentsPerPFSPage;
  const std::int32_t gam_count =
      (extent_total_ + geo_.ExtentsPerGAMPage - 1) / geo_.ExtentsPerGAMPage;
  pfs_.assign(static_cast<std::size_t>(pfs_count) * static_cast<std::size_t>(geo_.PFSBytes), 0xFF);
  gam_.assign(static_cast<std::size_t>(gam_count) * static_cast<std::size_t>(geo_.GAMBytes), 0xFF);
  sgam_.assign(gam_.size(), 0x00);
  pfs_pages_.clear();
  gam_pages_.clear();
  const std::int64_t pages_in_extents = extent_total_ * e;
  auto use = [&](std::int64_t page) {
    const std::int64_t r = page - h.FirstDataPage;
    // Pages outside the extents have no bit to clear and are skipped. Listing a page twice does no
    // harm.
    if (r >= 0 && r < pages_in_extents) SetBit(pfs_, r, false);
  };
  for (std::int32_t k = 0; k < pfs_count; ++k) {
    const std::int64_t page = 1 + k * geo_.ExtentsPerPFSPage * e;
    pfs_pages_.push_back(static_cast<PageNo>(page));
    use(page);
  }
  for (std::int32_t k = 0; k < gam_count; ++k) {
    const std::int64_t page = 2 + static_cast<std::int64_t>(k) * geo_.ExtentsPerGAMPage * e;
    gam_pages_.push_back(static_cast<PageNo>(page));
    use(page);
    // The SGAM page directly follows its GAM page, so both are marked used.
    use(page + 1);
  }
  for (PageNo page : inUse) use(page);
  free_extent_total_ = 0;
  mixed_extent_total_ = 0;
  for (std::int32_t x = 0; x < extent_total_; ++x) {
    std::int64_t free = 0;
    for (std::int64_t r = x * e; r < x * e + e; ++r) free += GetBit(pfs_, r) ? 1 : 0;
    // GAM and SGAM are derived from the page bits: with 16-page extents, 16 free pages mean wholly
    // free, 1 to 15 mean mixed, and 0 leaves both bits clear. Bits beyond the last extent keep
    // their fresh values, which AddExtents relies on.
    SetBit(gam_, x, free == e);
    SetBit(sgam_, x, free > 0 && free < e);
    if (free == e) ++free_extent_total_;
    if (free > 0 && free < e) ++mixed_extent_total_;
  }
}

void TFreeSpaceManager::LoadMapPage(PageNo pageNo, std::int32_t bytes,
                                    std::vector<std::uint8_t>& into, const char* what,
                                    PageNo reportNo) {
  TPageRecord rec;
  pm_.NewPageBuffer(rec);
  if (pageNo <= 0 || !pm_.ReadPage(rec, pageNo, false, {}, bytes))
    throw Exception(std::string(what) + std::to_string(reportNo));
  // Appends, so map pages must be loaded in order of k: the bits of map page k are expected to
  // start at byte k * bytes.
  into.insert(into.end(), rec.Data.begin(), rec.Data.begin() + bytes);
}

void TFreeSpaceManager::LoadPFS() {
  pfs_.clear();
  pfs_pages_.clear();
  const std::int64_t step =
      static_cast<std::int64_t>(geo_.ExtentsPerPFSPage) * geo_.ExtentPageCount;
  for (std::int32_t k = 0; k < pm_.Header().PFSPageCount; ++k) {
    const std::int64_t p = 1 + k * step;
    // A count that runs past the page numbers cannot be a real map.
    const PageNo page = p > INT32_MAX ? kNoPage : static_cast<PageNo>(p);
    pfs_pages_.push_back(page);
    LoadMapPage(page, geo_.PFSBytes, pfs_,
                "TFreeSpaceManager.LoadPFS - can not load page, pageNo = ", page);
  }
}

void TFreeSpaceManager::LoadGAM() {
  gam_.clear();
  sgam_.clear();
  gam_pages_.clear();
  const std::int64_t step =
      static_cast<std::int64_t>(geo_.ExtentsPerGAMPage) * geo_.ExtentPageCount;
  for (std::int32_t k = 0; k < pm_.Header().GAMPageCount; ++k) {
    const std::int64_t g = 2 + k * step;
    // The test is >= here, unlike in LoadPFS, because the SGAM page at page + 1 must fit in 32
    // bits too.
    const PageNo page = g >= INT32_MAX ? kNoPage : static_cast<PageNo>(g);
    gam_pages_.push_back(page);
    LoadMapPage(page, geo_.GAMBytes, gam_,
                "TFreeSpaceManager.LoadGAM - can not load page, pageNo = ", page);
    // A failure on the SGAM page is reported under the number of its GAM page.
    LoadMapPage(page == kNoPage ? kNoPage : page + 1, geo_.GAMBytes, sgam_,
                "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = ", page);
  }
}

void TFreeSpaceManager::WriteMapPage(PageNo pageNo, std::uint8_t type,
                                     const std::vector<std::uint8_t>& from, std::size_t offset,
                                     std::int32_t bytes, const char* message, PageNo reportNo) {
  TPageRecord& rec = scratch_;
  if (rec.Data.size() != static_cast<std::size_t>(pm_.PageDataSize())) pm_.NewPageBuffer(rec);
  // The buffer is shared by PFS, GAM and SGAM pages, so the header fields are set again on each
  // write.
  SetMapPageHeader(rec, type);
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), bytes, rec.Data.begin());
  if (!pm_.WritePage(rec, pageNo, {}, bytes))
    throw Exception(std::string(message) + std::to_string(reportNo));
}

void TFreeSpaceManager::SetMapPageHeader(TPageRecord& rec, std::uint8_t type) {
  rec.NextPageNo = kNoPage;
  rec.PageType = type;
  rec.EncryptionType = kEncryptionNone;
  rec.ChecksumType = kChecksumXor;
}

void TFreeSpaceManager::SavePFS(const TIntegerArray& dirty) {
  // One flag per map page is required; a list of another length is refused before anything is
  // written.
  if (dirty.size() != pfs_pages_.size())
    throw Exception("TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  for (std::size_t k = 0; k < dirty.size(); ++k) {
    if (dirty[k] != 1) continue;
    WriteMapPage(pfs_pages_[k], kPageTypePFS, pfs_, k * static_cast<std::size_t>(geo_.PFSBytes),
                 geo_.PFSBytes,
                 "TFreeSpaceManager.SavePFS - can not save page, pageNo = ", pfs_pages_[k]);
  }
}

void TFreeSpaceManager::SaveGAM(const TIntegerArray& dirty) {
  if (dirty.size() != gam_pages_.size())
    throw Exception("TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  for (std::size_t k = 0; k < dirty.size(); ++k) {
    if (dirty[k] != 1) continue;
    // One flag covers the GAM page and its SGAM partner, so a change to either bitmap has to set
    // it.
    const std::size_t at = k * static_cast<std::size_t>(geo_.GAMBytes);
    const PageNo g = gam_pages_[k];
    WriteMapPage(g, kPageTypeGAM, gam_, at, geo_.GAMBytes,
                 "TFreeSpaceManager.SaveGAM - can not save page, pageNo = ", g);
    WriteMapPage(g + 1, kPageTypeSGAM, sgam_, at, geo_.GAMBytes,
                 "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = ", g);
  }
}

// Takes free pages of extent x in ascending order until the request is filled, then settles the
// extent's state. Neither the GAM nor the SGAM bit is tested on entry; callers choose the extent.
void TFreeSpaceManager::TakeFromExtent(std::int32_t x, Request& req) {
  const std::int64_t e = geo_.ExtentPageCount;
  const std::int32_t first_data = pm_.Header().FirstDataPage;
  bool took = false;
  for (std::int64_t r = x * e; r < x * e + e; ++r) {
    if (static_cast<std::int32_t>(req.pages.size()) >= req.count) break;
    if (!GetBit(pfs_, r)) continue;
    req.Set(pfs_, r, false);
    req.pfs_dirty[static_cast<std::size_t>(x / geo_.ExtentsPerPFSPage)] = 1;
    req.pages.push_back(static_cast<PageNo>(r + first_data));
    took = true;
    // The GAM bit, not the position of the page, tells whether the extent
    // was wholly free until now: a freed first page of a busy extent must
    // not count the extent as free a second time.
    if (GetBit(gam_, x)) {
      --free_extent_total_;
      req.Set(gam_, x, false);
      // A whole-extent request leaves the extent unmixed even if it needs fewer pages than the
      // extent holds. The leftover pages stay free in the PFS but are not offered to other
      // requests by ScanExtents.
      req.Set(sgam_, x, !req.whole);
      if (!req.whole) ++mixed_extent_total_;
      req.gam_dirty[static_cast<std::size_t>(x / geo_.ExtentsPerGAMPage)] = 1;
    }
  }
  // An extent can become mixed in the loop above and be exhausted in the same call: taking all 16
  // pages raises the mixed count at the first page and lowers it again below.
  if (!took || !GetBit(sgam_, x)) return;
  for (std::int64_t r = x * e; r < x * e + e; ++r) {
    if (GetBit(pfs_, r)) return;
  }
  // No free page left: the extent is no longer mixed.
  --mixed_extent_total_;
  req.Set(sgam_, x, false);
  req.gam_dirty[static_cast<std::size_t>(x / geo_.ExtentsPerGAMPage)] = 1;
}

void TFreeSpaceManager::ScanExtents(std::int32_t from, Request& req) {
  // The counters spare a scan that could find nothing, which is why they must agree with the
  // bitmaps.
  if (!((req.whole && free_extent_total_ > 0) ||
        (!req.whole && (mixed_extent_total_ > 0 || free_extent_total_ > 0)))) {
    return;
  }
  for (std::int32_t j = from;
       j < extent_total_ && static_cast<std::int32_t>(req.pages.size()) < req.count;) {
    // A file growing in pieces asks on every piece; most extents are full,
    // so a byte of eight taken ones is passed over at once.
    if (j % 8 == 0 && j + 8 <= extent_total_) {
      // The last incomplete group of eight is tested bit by bit, since its byte may hold fresh 1
      // bits for extents that do not exist.
      const auto at = static_cast<std::size_t>(j / 8);
      if ((gam_[at] | (req.whole ? 0 : sgam_[at])) == 0) {
        j += 8;
        continue;
      }
    }
    if (GetBit(gam_, j) || (!req.whole && GetBit(sgam_, j))) TakeFromExtent(j, req);
    ++j;
  }
}

// Appends extents in memory and in the header counts until they offer `needed` usable pages, and
// returns how many were added. The caller must then grow the file, or undo everything if the file
// refuses.
std::int32_t TFreeSpaceManager::AddExtents(std::int32_t needed, Request& req) {
  TContainerHeader& h = pm_.Header();
  const std::int64_t e = geo_.ExtentPageCount;
  std::int64_t gained = 0;
  std::int32_t n = 0;
  while (gained < needed) {
    const std::int64_t x = static_cast<std::int64_t>(extent_total_) + n;
    if (x >= INT32_MAX / e) break;  // page numbers would overflow
    // True for the first extent that the present map pages do not cover. With 2032 extents of 16
    // pages per PFS page and one such page, extent 2032 starts the second one, at page 1 + 2032 *
    // 16 = 32513.
    const bool starts_pfs = x == static_cast<std::int64_t>(geo_.ExtentsPerPFSPage) * h.PFSPageCount;
    const bool starts_gam = x == static_cast<std::int64_t>(geo_.ExtentsPerGAMPage) * h.GAMPageCount;
    if (starts_pfs || starts_gam) {
      ++h.PFSPageCount;
      pfs_.insert(pfs_.end(), static_cast<std::size_t>(geo_.PFSBytes), 0xFF);
      pfs_pages_.push_back(
          pfs_pages_.empty() ? 1
                             : static_cast<PageNo>(pfs_pages_.back() + geo_.ExtentsPerPFSPage * e));
      req.pfs_dirty.push_back(1);
      req.Set(pfs_, x * e, false);
      if (starts_gam) {
        ++h.GAMPageCount;
        gam_.insert(gam_.end(), static_cast<std::size_t>(geo_.GAMBytes), 0xFF);
        sgam_.insert(sgam_.end(), static_cast<std::size_t>(geo_.GAMBytes), 0x00);
        req.Set(pfs_, x * e + 1, false);
        req.Set(pfs_, x * e + 2, false);
        gam_pages_.push_back(gam_pages_.empty() ? 2
                                                : static_cast<PageNo>(gam_pages_.back() +
                                                                      geo_.ExtentsPerGAMPage * e));
        req.gam_dirty.push_back(1);
      } else {
        req.gam_dirty[static_cast<std::size_t>(x / geo_.ExtentsPerGAMPage)] = 1;
      }
      // The extent holds map pages, so it is mixed; its GAM and SGAM bits say
      // so too, keeping the bits and the counters in step.
      req.Set(gam_, x, false);
      req.Set(sgam_, x, true);
      ++mixed_extent_total_;
      // A map extent is not wholly free, so it adds nothing to a whole-extent request. For 20
      // pages in an empty container with 16-page extents, a mixed request gains 13 + 16 and stops
      // at 2 extents; a whole one gains 0 + 16 + 16 and needs 3.
      if (!req.whole) gained += e - (starts_gam ? 3 : 1);
    } else {
      // No bits are set and no map page is flagged: the bits past the old end already say free in
      // PFS and GAM and not mixed in SGAM.
      gained += e;
      ++free_extent_total_;
    }
    ++n;
  }
  // Updated only after the loop, because x is computed from the old total plus n.
  extent_total_ += n;
  return n;
}

bool TFreeSpaceManager::GetPages(std::int32_t count, PageNo nearPage, TIntegerArray& pages,
                                 bool wholeExtents, std::int32_t reserveExtents) {
  if (reserveExtents > 0 && GetPagesOnce(count, nearPage, pages, wholeExtents, reserveExtents))
    return true;
  // A growth with room to spare that the file refused left everything as it
  // was; what was asked for alone may still fit.
  return GetPagesOnce(count, nearPage, pages, wholeExtents, 0);
}

bool TFreeSpaceManager::GetPagesOnce(std::int32_t count, PageNo nearPage, TIntegerArray& pages,
                                     bool wholeExtents, std::int32_t reserveExtents) {
  pages.clear();
  if (count <= 0) return true;
  // A refused growth leaves everything as it was before the call.
  const std::size_t saved_pfs = pfs_.size(), saved_gam = gam_.size();
  const std::size_t saved_pfs_pages = pfs_pages_.size(), saved_gam_pages = gam_pages_.size();
  const TContainerHeader saved_header = pm_.Header();
  const std::int32_t saved_free = free_extent_total_, saved_mixed = mixed_extent_total_,
                     saved_total = extent_total_;
  Request req{count,
              pages,
              wholeExtents,
              TIntegerArray(pfs_pages_.size(), 0),
              TIntegerArray(gam_pages_.size(), 0),
              {}};
  auto restore = [&] {
    // The undo must come before the vectors shrink, since logged bytes may lie in the part that
    // AddExtents appended.
    for (auto it = req.changes.rbegin(); it != req.changes.rend(); ++it)
      (*it->map)[it->byte] = it->old;
    pfs_.resize(saved_pfs);
    gam_.resize(saved_gam);
    sgam_.resize(saved_gam);
    pfs_pages_.resize(saved_pfs_pages);
    gam_pages_.resize(saved_gam_pages);
    // Takes back the map page counts that AddExtents raised in the live header.
    pm_.Header() = saved_header;
    free_extent_total_ = saved_free;
    mixed_extent_total_ = saved_mixed;
    extent_total_ = saved_total;
    pages.clear();
  };

  const std::int32_t first_data = pm_.Header().FirstDataPage;
  // A hint of page 40 with first data page 1 and 16-page extents gives 39 / 16 = extent 2. Hints
  // outside the extents are ignored.
  const std::int64_t hint =
      (static_cast<std::int64_t>(nearPage) - first_data) / geo_.ExtentPageCount;
  // The extent is used whatever its GAM and SGAM bits say, so even a whole-extent request can take
  // pages left over near nearPage.
  if (hint >= 0 && hint < extent_total_) TakeFromExtent(static_cast<std::int32_t>(hint), req);
  ScanExtents(0, req);
  if (static_cast<std::int32_t>(pages.size()) < count) {
    const std::int32_t old_total = extent_total_;
    const std::int64_t missing = count - static_cast<std::int32_t>(pages.size());
    // With 5 pages missing, a reserve of 4 and 16-page extents, 69 pages are asked for. Five
    // ordinary extents are added, of which four stay free.
    const std::int32_t n = AddExtents(
        static_cast<std::int32_t>(std::min<std::int64_t>(
            missing + static_cast<std::int64_t>(reserveExtents) * geo_.ExtentPageCount, INT32_MAX)),
        req);
    if (n < 1) {
      restore();
      throw Exception("TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
    }
    if (!pm_.AddPages(static_cast<std::int32_t>(n * geo_.ExtentPageCount))) {
      restore();
      return false;
    }
    // Earlier extents have nothing more for this request, so the scan starts at the first new one.
    ScanExtents(old_total, req);
    if (static_cast<std::int32_t>(pages.size()) < count)
      throw Exception("TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
  }
  // count is positive and the list is full at this point, so there is an element to dereference.
  const PageNo highest = *std::max_element(pages.begin(), pages.end());
  // If the highest page is 99 and the file has 90 pages, the file grows by 10 to include it.
  if (highest > pm_.Header().TotalPageCount - 1 &&
      !pm_.AddPages(highest - pm_.Header().TotalPageCount + 1)) {
    restore();
    return false;
  }
  if (pm_.Holding()) {
    // The sets absorb repeats, so a map page changed by many allocations in one group is queued
    // once.
    for (std::size_t k = 0; k < req.gam_dirty.size(); ++k)
      if (req.gam_dirty[k] == 1) pending_gam_.insert(k);
    for (std::size_t k = 0; k < req.pfs_dirty.size(); ++k)
      if (req.pfs_dirty[k] == 1) pending_pfs_.insert(k);
  } else {
    SaveGAM(req.gam_dirty);
    SavePFS(req.pfs_dirty);
  }
  pm_.NoteAllocated(pages);
  return true;
}

void TFreeSpaceManager::FreePages(const TIntegerArray& pages) {
  if (pm_.Holding()) {
    // Until the group commits, these pages still hold what a rollback
    // brings back; handing them out again now would cost a journal copy
    // each. They become free as the group ends.
    pm_.NoteFreed(pages);
    kept_back_.insert(kept_back_.end(), pages.begin(), pages.end());
    return;
  }
  ReleasePages(pages);
}

void TFreeSpaceManager::ReleasePages(const TIntegerArray& pages) {
  const std::int32_t first_data = pm_.Header().FirstDataPage;
  const std::int32_t total = pm_.Header().TotalPageCount;
  const std::int32_t e = geo_.ExtentPageCount;
  TIntegerArray pfs_dirty(pfs_pages_.size(), 0), gam_dirty(gam_pages_.size(), 0);
  std::vector<std::int32_t> touched;
  for (PageNo p : pages) {
    // Numbers below the first data page are ignored as well as those past the end.
    if (p >= total || p < first_data) continue;
    const std::int64_t r = p - first_data;
    const std::int32_t x = static_cast<std::int32_t>(r / e);
    // Drops pages after the last complete extent. With 40 pages, first data page 1 and 16-page
    // extents there are 2 extents, and page 33 would fall in extent 2.
    if (x >= extent_total_) continue;
    SetBit(pfs_, r, true);
    touched.push_back(x);
    pfs_dirty[static_cast<std::size_t>(x / geo_.ExtentsPerPFSPage)] = 1;
  }
  // Many pages may share an extent, so the list is reduced to let each extent be checked once.
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (std::int32_t x : touched) {
    bool all_free = true;
    // A partly freed extent keeps its GAM and SGAM bits. Its state changes here once the last page
    // is free.
    for (std::int64_t r = static_cast<std::int64_t>(x) * e; all_free && r < (x + 1LL) * e; ++r)
      all_free = GetBit(pfs_, r);
    // An extent already marked free (a page freed twice) is not counted again.
    if (!all_free || GetBit(gam_, x)) continue;
    // The extent may have been full or taken whole, in which case it was never counted as mixed.
    if (GetBit(sgam_, x)) --mixed_extent_total_;
    SetBit(gam_, x, true);
    SetBit(sgam_, x, false);
    gam_dirty[static_cast<std::size_t>(x / geo_.ExtentsPerGAMPage)] = 1;
    ++free_extent_total_;
  }
  SaveGAM(gam_dirty);
  SavePFS(pfs_dirty);
}

bool TFreeSpaceManager::IsPageFree(PageNo page) const {
  const std::int64_t r = static_cast<std::int64_t>(page) - pm_.Header().FirstDataPage;
  // The limit is the size of the bitmap, not the number of extents, so a page beyond the last
  // extent but still covered by the map is answered from its bit.
  if (r < 0 || r >= static_cast<std::int64_t>(pfs_.size()) * 8) return false;
  return GetBit(pfs_, r);
}

bool TFreeSpaceManager::IsExtentFree(std::int32_t extent) const {
  return extent >= 0 && extent < static_cast<std::int64_t>(gam_.size()) * 8 && GetBit(gam_, extent);
}

bool TFreeSpaceManager::IsExtentMixed(std::int32_t extent) const {
  return extent >= 0 && extent < static_cast<std::int64_t>(sgam_.size()) * 8 &&
         GetBit(sgam_, extent);
}

}  // namespace bp
