/*
 * Keeps the ordered list of data pages of each user file, stored on disk as a chain of map pages
 * filled with 32-bit page numbers. Two caches keyed by the first map page number hold the map
 * pages and the data pages; GetMaps fills them through BuildMaps, while growing and shrinking edit
 * the lists first and then write map pages from them. SetFileSize turns a byte size into a page
 * count and passes the difference to AppendPages or DeletePagesFromEOF, and GetPagesForRange
 * builds on it. file.Size is read here but not updated, so storing the new size is left to the
 * caller.
 */
#include "container/page_map.h"

#include <algorithm>
#include <limits>

#include "container/free_space.h"
#include "container/page_file.h"
#include "container/page_format.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace bp {
namespace {

// Rounds up, with b positive: for b = 4064, a = 0 gives 0, 4064 gives 1 and 4065 gives 2.
std::int64_t CeilDiv(std::uint64_t a, std::int64_t b) {
  return static_cast<std::int64_t>((a + static_cast<std::uint64_t>(b) - 1) /
                                   static_cast<std::uint64_t>(b));
}

}  // namespace

// The page size is read once here, so `pages` must already know it. An entry takes 4 bytes: pages
// of 4096 bytes have 4064 data bytes and thus 1016 entries per map page.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pages,
                                                 TFreeSpaceManager& free_space)
    : pages_(pages),
      free_space_(free_space),
      map_entries_per_page_(pages.PageDataSize() / 4),
      data_size_(pages.PageDataSize()) {}

TUserFilePageMapManager::~TUserFilePageMapManager() = default;

// Rebuilds both lists from disk, with file.Size alone deciding how many entries count. At 4064
// data bytes per page, a file of 5,000,000 bytes has n = 1231 data pages and m = 2 map pages, the
// first giving 1016 entries and the second 215.
void TUserFilePageMapManager::BuildMaps(const TFileRecord& file) {
  if (file.FirstMapPageNo <= 0 || file.FirstMapPageNo >= pages_.Header().TotalPageCount)
    throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
  auto map_list = std::make_unique<TIntegerArray>();
  auto data_list = std::make_unique<TIntegerArray>();
  const std::int64_t n = CeilDiv(file.Size, data_size_);
  const std::int64_t m = CeilDiv(static_cast<std::uint64_t>(n), map_entries_per_page_);
  // An empty file can still own a map page. It is listed without being read, so that GetMaps finds
  // the first item it expects and AppendPages has a page to fill.
  if (m == 0) {
    map_list->push_back(file.FirstMapPageNo);
  } else {
    TPageRecord page;
    page.Data.assign(static_cast<std::size_t>(data_size_), 0);
    PageNo page_no = file.FirstMapPageNo;
    const PageNo total_pages = pages_.Header().TotalPageCount;
    for (std::int64_t k = 0; k < m; ++k) {
      // A chain that runs out early, loops, or points outside the file is
      // broken: refuse it rather than follow it.
      if (page_no <= 0 || page_no >= total_pages ||
          static_cast<std::int64_t>(map_list->size()) >= m ||
          std::find(map_list->begin(), map_list->end(), page_no) != map_list->end())
        throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
      if (!pages_.ReadPage(page, page_no, false, "", -1))
        throw Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
      map_list->push_back(page_no);
      // Stopping at n keeps the unused zero entries of the last map page from being rejected as
      // invalid page numbers.
      for (std::int32_t i = 0;
           i < map_entries_per_page_ && static_cast<std::int64_t>(data_list->size()) < n; ++i) {
        // A data page outside the file would be read as garbage and, worse,
        // written far past the end of the container.
        const PageNo data_page = GetI32LE(page.Data.data() + 4 * i);
        if (data_page <= 0 || data_page >= total_pages)
          throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
        data_list->push_back(data_page);
      }
      // The end of the chain is an error only while entries are still missing; after the last
      // needed map page it is normal.
      page_no = page.NextPageNo;
      if (static_cast<std::int64_t>(data_list->size()) < n && page_no == kNoPage)
        throw Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
    }
  }
  // The lists enter the caches only once the whole chain has been checked, so an exception above
  // leaves no partial map behind.
  map_lists_.Insert(file.FirstMapPageNo, std::move(map_list));
  data_lists_.Insert(file.FirstMapPageNo, std::move(data_list));
}

// The pointers handed out refer to the cached lists themselves, so changes made through them are
// seen by later calls. Don't keep them across a GetMaps for another file: a miss there can clear
// both caches.
void TUserFilePageMapManager::GetMaps(const TFileRecord& file, TIntegerArray*& map_pages,
                                      TIntegerArray*& data_pages) {
  if (file.FirstMapPageNo == kNoPage)
    throw Exception("TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  map_pages = map_lists_.Find(file.FirstMapPageNo);
  if (!map_pages) {
    // Evict only on a miss: a hit may come from inside a growth whose lists
    // are ahead of the file's size on disk, and rebuilding them from the
    // size would lose the new pages.
    if (map_lists_.Count() > kMaxCachedFiles) map_lists_.Clear();
    if (data_lists_.Count() > kMaxCachedFiles) data_lists_.Clear();
    BuildMaps(file);
    map_pages = map_lists_.Find(file.FirstMapPageNo);
  }
  data_pages = data_lists_.Find(file.FirstMapPageNo);
  if (!map_pages) throw Exception("TUserFilePageMapManager.GetMaps - Cannot find UFPM page map");
  if (!data_pages)
    throw Exception("TUserFilePageMapManager.GetMaps - Cannot find user file page map");
  if (map_pages->empty() || (*map_pages)[0] != file.FirstMapPageNo)
    throw Exception("TUserFilePageMapManager.GetMaps - UFPMMap.Items[0] <> FirstMapPageNo");
}

// Writes map pages first to first + count - 1 from the lists, which must already hold the new
// state. Map page i takes the entries from i * map_entries_per_page_ on; with 1016 per page, page
// 1 holds entries 1016..2031.
void TUserFilePageMapManager::WriteMaps(const TIntegerArray& map_pages,
                                        const TIntegerArray& data_pages, std::int32_t first,
                                        std::int32_t count) {
  TPageRecord page;
  page.Data.assign(static_cast<std::size_t>(data_size_), 0);
  const auto map_count = static_cast<std::int32_t>(map_pages.size());
  for (std::int32_t i = first; i < first + count && i < map_count; ++i) {
    // WritePage enciphers in place; map pages are never enciphered, but start
    // each page from zeros so that entries past the end stay meaningless zeros.
    std::fill(page.Data.begin(), page.Data.end(), 0);
    // The link comes from the next list item, so a map page must be rewritten when a successor is
    // added or removed, even if its entries stay the same.
    page.NextPageNo = i + 1 < map_count ? map_pages[static_cast<std::size_t>(i) + 1] : kNoPage;
    page.PageType = kPageTypeMap;
    page.EncryptionType = kEncryptionNone;
    page.ChecksumType = kChecksumXor;
    const std::size_t from = static_cast<std::size_t>(i) * map_entries_per_page_;
    for (std::size_t j = 0;
         j < static_cast<std::size_t>(map_entries_per_page_) && from + j < data_pages.size(); ++j)
      PutI32LE(page.Data.data() + 4 * j, data_pages[from + j]);
    pages_.WritePage(page, map_pages[static_cast<std::size_t>(i)], "", -1);
  }
}

// Obtains map pages first, then data pages, and writes the map once both are in the lists. Running
// out of space returns false with last_error_ set; broken maps and a count of zero or less throw.
bool TUserFilePageMapManager::AppendPages(TFileRecord& file, std::int32_t count,
                                          bool clear_new_pages, bool grow_ahead) {
  if (count <= 0) throw Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  last_error_ = 0;
  TIntegerArray* map_pages = nullptr;
  TIntegerArray* data_pages = nullptr;
  std::int32_t write_from = 0;
  std::int32_t write_count = 0;
  TIntegerArray got;
  if (file.FirstMapPageNo == kNoPage) {
    const auto m = static_cast<std::int32_t>(
        CeilDiv(static_cast<std::uint64_t>(count), map_entries_per_page_));
    if (!free_space_.GetPages(m, 1, got, false)) {
      last_error_ = kErrNoSpace;
      return false;
    }
    file.FirstMapPageNo = got[0];
    map_pages = map_lists_.Insert(file.FirstMapPageNo, std::make_unique<TIntegerArray>(got));
    data_pages = data_lists_.Insert(file.FirstMapPageNo, std::make_unique<TIntegerArray>());
    write_count = m;
  } else {
    GetMaps(file, map_pages, data_pages);
    const auto have_maps = static_cast<std::int32_t>(map_pages->size());
    // With 1016 entries per map page, 1000 data pages and one map page, adding 100 gives 2 - 1 = 1
    // extra page, while adding 10 gives 0.
    const auto extra =
        static_cast<std::int32_t>(CeilDiv(data_pages->size() + static_cast<std::uint64_t>(count),
                                          map_entries_per_page_)) -
        have_maps;
    if (extra <= 0) {
      write_from = have_maps - 1;
      write_count = 1;
    } else {
      if (!free_space_.GetPages(extra, map_pages->back() + 1, got, false)) {
        last_error_ = kErrNoSpace;
        return false;
      }
      map_pages->insert(map_pages->end(), got.begin(), got.end());
      // The old last map page is written too, since it must gain the link to the first new one and
      // the entries that still fit in it.
      write_from = have_maps - 1;
      write_count = extra + 1;
    }
  }
  // Asks for space right behind the file's last data page, to keep the file together where
  // possible.
  const PageNo near = data_pages->empty() ? 1 : data_pages->back() + 1;
  // True once the file will exceed one extent: with 8 pages per extent, 5 pages plus 3 gives
  // false, 5 plus 4 gives true.
  const bool whole_extents =
      pages_.Header().ExtentPageCount < static_cast<std::int64_t>(data_pages->size()) + count;
  // A file written piece by piece keeps growing: when it takes whole extents,
  // the container grows by an eighth of the file more (at most
  // kMaxGrowAheadExtents), which later pieces take without growing it again.
  std::int32_t reserve = 0;
  if (grow_ahead && whole_extents) {
    const std::int64_t extent = pages_.Header().ExtentPageCount;
    // Counted in extents: 800 pages with 8 per extent give 800 / 8 / 8 = 12, unless the cap is
    // lower. Below 64 pages the division yields 0 and nothing is reserved.
    reserve = static_cast<std::int32_t>(
        std::min<std::int64_t>((static_cast<std::int64_t>(data_pages->size()) + count) / 8 / extent,
                               kMaxGrowAheadExtents));
  }
  // `got` may still hold new map pages. They must not be listed as data pages below, nor be
  // overwritten by the clearing loop.
  got.clear();
  if (!free_space_.GetPages(count, near, got, whole_extents, reserve)) {
    // The map pages obtained above stay listed: the map on disk still ends
    // where it did, and the next growth writes them.
    last_error_ = kErrNoSpace;
    return false;
  }
  data_pages->insert(data_pages->end(), got.begin(), got.end());
  WriteMaps(*map_pages, *data_pages, write_from, write_count);
  if (clear_new_pages) {
    TPageRecord page;
    page.Data.assign(static_cast<std::size_t>(data_size_), 0);
    for (PageNo p : got) {
      std::fill(page.Data.begin(), page.Data.end(), 0);
      SetDataPageHeader(page, kEncryptionNone);
      pages_.WritePage(page, p, "", -1);
    }
  }
  return true;
}

// Cuts `count` data pages off the end, clamped to what the file has, along with the map pages no
// longer needed. With 1016 entries per map page, cutting 300 of 1231 data pages leaves 931, so
// keep = 1 and the second map page is freed as well.
void TUserFilePageMapManager::DeletePagesFromEOF(TFileRecord& file, std::int32_t count) {
  if (file.FirstMapPageNo == kNoPage)
    throw Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  TIntegerArray* map_pages = nullptr;
  TIntegerArray* data_pages = nullptr;
  GetMaps(file, map_pages, data_pages);
  const auto have = static_cast<std::int64_t>(data_pages->size());
  count = static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, have));
  const auto keep = static_cast<std::size_t>(
      CeilDiv(static_cast<std::uint64_t>(have - count), map_entries_per_page_));
  // The page numbers are copied out before the resizes below discard them from the lists.
  TIntegerArray freed(
      map_pages->begin() + static_cast<std::ptrdiff_t>(std::min(keep, map_pages->size())),
      map_pages->end());
  freed.insert(freed.end(), data_pages->end() - count, data_pages->end());
  map_pages->resize(std::min(keep, map_pages->size()));
  data_pages->resize(static_cast<std::size_t>(have - count));
  free_space_.FreePages(freed);
  // With no data pages left the map goes too, and the file record returns to kNoPage. Both
  // deletions need the old number as key, so it is reset last; map_pages and data_pages must not
  // be used after this.
  if (keep == 0) {
    map_lists_.Delete(file.FirstMapPageNo);
    data_lists_.Delete(file.FirstMapPageNo);
    file.FirstMapPageNo = kNoPage;
  } else {
    // Only the new last map page changes: its link becomes kNoPage and its dropped entries become
    // zeros.
    WriteMaps(*map_pages, *data_pages, static_cast<std::int32_t>(keep) - 1, 1);
  }
}

// Changes the page count to fit new_size. Sizes needing the same number of pages cost nothing: at
// 4064 data bytes per page, going from 5000 to 8000 bytes stays at 2 pages.
bool TUserFilePageMapManager::SetFileSize(TFileRecord& file, bool clear_new_pages,
                                          std::uint64_t new_size, bool grow_ahead) {
  const std::int64_t c = CeilDiv(new_size, data_size_);
  // Page numbers are 32-bit: a size needing more pages can never be had.
  if (c > std::numeric_limits<std::int32_t>::max()) {
    last_error_ = kErrNoSpace;
    return false;
  }
  if (file.FirstMapPageNo == kNoPage) {
    if (new_size == 0) return true;
    return AppendPages(file, static_cast<std::int32_t>(c), clear_new_pages, grow_ahead);
  }
  TIntegerArray* map_pages = nullptr;
  TIntegerArray* data_pages = nullptr;
  GetMaps(file, map_pages, data_pages);
  if (new_size == file.Size) return true;
  // Counted from the list rather than from file.Size, because the list can be ahead of the size
  // during a growth.
  const auto have = static_cast<std::int64_t>(data_pages->size());
  if (new_size < file.Size) {
    if (have > c) DeletePagesFromEOF(file, static_cast<std::int32_t>(have - c));
    return true;
  }
  if (c > have)
    return AppendPages(file, static_cast<std::int32_t>(c - have), clear_new_pages, grow_ahead);
  return true;
}

// Lists the data pages covering a byte range, growing the file first if `grow` is set. Without it,
// a range past the end yields fewer pages or none and still returns true, so the caller has to
// look at the count.
bool TUserFilePageMapManager::GetPagesForRange(TFileRecord& file, bool grow, TIntegerArray& pages,
                                               std::uint64_t length, std::uint64_t position,
                                               bool clear_new_pages, bool grow_ahead) {
  const std::uint64_t end = position + length;
  if (file.FirstMapPageNo == kNoPage && grow) {
    if (!SetFileSize(file, clear_new_pages, end, grow_ahead)) return false;
  }
  TIntegerArray* map_pages = nullptr;
  TIntegerArray* data_pages = nullptr;
  if (file.FirstMapPageNo != kNoPage) {
    GetMaps(file, map_pages, data_pages);
    // After a first growth just above, file.Size still has its old value, so SetFileSize can run
    // again here; it then finds enough pages listed and adds none.
    if (end > file.Size && grow) {
      if (!SetFileSize(file, clear_new_pages, end, grow_ahead)) return false;
      GetMaps(file, map_pages, data_pages);
    }
  }
  pages.clear();
  if (file.FirstMapPageNo == kNoPage) return true;
  const std::uint64_t d = static_cast<std::uint64_t>(data_size_);
  // The page containing offset `end` is included if it exists. At 4064 data bytes per page,
  // position 5000 and length 4000 give indexes 1 and 2; position 0 and length 4064 give 0 and also
  // 1.
  for (std::uint64_t i = position / d; i <= end / d && i < data_pages->size(); ++i)
    pages.push_back((*data_pages)[i]);
  return true;
}

}  // namespace bp
