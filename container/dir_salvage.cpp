// Loading the directory of a damaged container for a repair. Load() gives up
// at the first page it cannot read; here every entry that can still be
// trusted is kept, because every file the repair can reach is one the user
// gets back.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "container/dir_manager.h"

namespace bp {
namespace {

constexpr std::size_t kReservedAfterParent = 44;  // 4 bytes
constexpr std::size_t kReservedAfterFlags = 223;  // 1 byte
constexpr std::size_t kReservedTail = 484;        // to the end of the entry

bool AllZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

// Whether an entry's stored bytes are such as this program writes them. A
// damaged byte in a flag, a reserved field, the name's padding or a number
// that must lie in a range shows here; one in a name, size or time does not.
bool SoundSlot(std::span<const std::uint8_t, kDirEntrySize> slot, std::int32_t index,
               std::int32_t item_count, std::int32_t total_pages, std::int64_t data_size) {
  const std::uint8_t* p = slot.data();
  // Nothing of a free slot is used.
  if (p[kDirFlagsOffset + 1] == 1) return true;
  for (std::size_t f = 0; f < 3; ++f)
    if (p[kDirFlagsOffset + f] > 1) return false;
  if (!AllZero(p + kReservedAfterParent, 4) || p[kReservedAfterFlags] != 0 ||
      !AllZero(p + kReservedTail, kDirEntrySize - kReservedTail))
    return false;
  std::size_t n = 0;
  while (n < kMaxFileNameLength && p[kDirNameOffset + n] != 0) ++n;
  if (!AllZero(p + kDirNameOffset + n, kReservedTail - kDirNameOffset - n)) return false;
  const TDirEntry e = DecodeDirEntry(slot);
  if (e.FileName.empty() || e.FileName.find_first_of("\\/") != std::string::npos) return false;
  if ((e.Attributes & ~0xFF) != 0 || ((e.Attributes & kAttrDirectory) != 0) != (e.IsDirectory != 0))
    return false;
  if (e.ParentID < kRootFolder || e.ParentID >= item_count || e.ParentID == index) return false;
  if (!e.IsEncrypted && !AllZero(e.PasswordBlock.data(), e.PasswordBlock.size())) return false;
  if (e.IsDirectory) return e.FirstMapPageNo == kNoPage && e.Size == 0 && !e.IsEncrypted;
  if (e.FirstMapPageNo == kNoPage) return e.Size == 0;
  if (e.FirstMapPageNo < 1 || e.FirstMapPageNo >= total_pages) return false;
  return e.Size / static_cast<std::uint64_t>(data_size) < static_cast<std::uint64_t>(total_pages);
}

// Undoes one damaged byte of a directory page whose XOR checksum fails. The
// XOR of the stored and the computed checksum has one non-zero byte: the
// damaged byte's lane and its change. Undoing that change in each word of
// the page gives the candidates; one is believed when it alone makes every
// entry of the page sound while the page as read is not. (Under the cipher
// one damaged byte garbles the rest of the page, so there the page as read
// is never sound.) `stored` is the data as stored, enciphered or not.
std::optional<std::vector<std::uint8_t>> MendPage(
    const std::vector<std::uint8_t>& stored, std::uint32_t stored_checksum,
    const std::function<bool(std::vector<std::uint8_t>&)>& decode,
    const std::function<bool(const std::vector<std::uint8_t>&)>& all_sound) {
  const std::uint32_t diff = PageChecksum(kChecksumXor, stored) ^ stored_checksum;
  int lane = -1;
  for (int l = 0; l < 4; ++l) {
    if (((diff >> (8 * l)) & 0xFF) == 0) continue;
    if (lane >= 0) return std::nullopt;
    lane = l;
  }
  if (lane < 0) return std::nullopt;
  std::vector<std::uint8_t> clear = stored;
  if (decode(clear) && all_sound(clear)) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> found;
  const auto change = static_cast<std::uint8_t>(diff >> (8 * lane));
  for (std::size_t at = static_cast<std::size_t>(lane); at < stored.size(); at += 4) {
    clear = stored;
    clear[at] ^= change;
    if (!decode(clear) || !all_sound(clear)) continue;
    if (found) return std::nullopt;
    found = std::move(clear);
  }
  return found;
}

}  // namespace

void TDIRManager::LoadForRepair() {
  const TContainerHeader& h = pm_.Header();
  array_.Clear();
  pages_.clear();
  deferred_pages_.clear();
  open_counts_.clear();
  slots_.clear();
  findings_ = {};
  const std::int32_t total_pages = h.TotalPageCount;
  const std::int32_t want_pages = std::max(h.DirPageCount, 0);
  const std::int32_t item_count = std::clamp<std::int64_t>(
      h.DirItemCount, 0, static_cast<std::int64_t>(want_pages) * entries_per_page_);

  // Directory pages are the only pages marked as such, and the directory
  // never gives a page back: the marks find every page of the chain even
  // where a link in it is broken.
  std::map<PageNo, PageNo> marked;  // page -> its NextPageNo
  TPageRecord head;
  for (PageNo p = 1; p < total_pages; ++p)
    if (pm_.ReadPage(head, p, true, {}, 0) && head.PageType == kPageTypeDirectory)
      marked[p] = head.NextPageNo;
  std::set<PageNo> used;
  auto next_unlinked = [&]() -> PageNo {
    // The page no unused page links to is where the chain goes on.
    std::set<PageNo> linked;
    for (const auto& [p, next] : marked)
      if (!used.count(p)) linked.insert(next);
    for (const auto& [p, next] : marked)
      if (!used.count(p) && !linked.count(p)) return p;
    return kNoPage;
  };

  std::vector<std::uint8_t> buffer;
  std::vector<bool> page_damaged;
  TPageRecord rec;
  pm_.NewPageBuffer(rec);
  PageNo page = h.FirstDirPageNo;
  for (std::int32_t i = 0; i < want_pages; ++i) {
    const bool plausible = page >= 1 && page < total_pages && !used.count(page);
    bool readable = plausible && pm_.ReadPage(rec, page, false, {}, page_data_length_);
    if (!plausible || (!marked.count(page) && !readable)) {
      page = next_unlinked();
      if (page == kNoPage) break;
      readable = pm_.ReadPage(rec, page, false, {}, page_data_length_);
    }
    used.insert(page);
    pages_.push_back(page);
    bool damaged = false;
    if (readable && rec.EncryptionType == kEncryptionNone && h.EncryptionType != kEncryptionNone) {
      // Directory pages of a protected container are all enciphered: the
      // page's cipher mark was hit, not its data.
      std::span<std::uint8_t> data(rec.Data.data(), static_cast<std::size_t>(page_data_length_));
      damaged = !pm_.DecodeBuffer(data, pm_.ContainerKey(), h.EncryptionType);
    }
    if (!readable) {
      // The page as it reads: checksum failed, or its cipher mark was hit.
      // A short read leaves zeros, which hold no entries.
      const std::int32_t error = pm_.LastError();
      std::span<std::uint8_t> data(rec.Data.data(), static_cast<std::size_t>(page_data_length_));
      const std::vector<std::uint8_t> stored(data.begin(), data.end());
      auto decode = [&](std::vector<std::uint8_t>& b) {
        return pm_.DecodeBuffer(b, pm_.ContainerKey(), h.EncryptionType);
      };
      const std::int32_t first = i * entries_per_page_;
      const std::int32_t count = std::min(entries_per_page_, item_count - first);
      auto all_sound = [&](const std::vector<std::uint8_t>& clear) {
        for (std::int32_t k = 0; k < count; ++k) {
          std::span<const std::uint8_t, kDirEntrySize> slot(clear.data() + k * kDirEntrySize,
                                                            kDirEntrySize);
          if (!SoundSlot(slot, first + k, item_count, total_pages, pm_.PageDataSize()))
            return false;
        }
        return true;
      };
      std::optional<std::vector<std::uint8_t>> mended;
      if (error == kErrPageChecksum && rec.ChecksumType != kChecksumXor &&
          VerifyPageChecksum(kChecksumXor, rec.DataChecksum, stored)) {
        // The checksum type was hit, not the data.
        mended = stored;
        if (!decode(*mended)) mended.reset();
      } else if (error == kErrPageChecksum && count > 0) {
        mended = MendPage(stored, rec.DataChecksum, decode, all_sound);
        if (mended) findings_.MendedPages.push_back(page);
      }
      if (mended) {
        std::copy(mended->begin(), mended->end(), data.begin());
      } else if (error == kErrPageChecksum || error == kErrPageDecipher) {
        damaged = error == kErrPageChecksum;
        if (!pm_.DecodeBuffer(data, pm_.ContainerKey(), h.EncryptionType)) damaged = true;
      } else {
        std::fill(data.begin(), data.end(), 0);
        damaged = true;
      }
    }
    buffer.insert(buffer.end(), rec.Data.begin(), rec.Data.begin() + page_data_length_);
    page_damaged.push_back(damaged);
    page = rec.NextPageNo;
  }
  findings_.LostPages = want_pages - static_cast<std::int32_t>(pages_.size());

  const std::int32_t readable_items = std::min<std::int32_t>(
      item_count, static_cast<std::int32_t>(pages_.size()) * entries_per_page_);
  array_.SetSize(item_count);
  for (std::int32_t i = 0; i < item_count; ++i) {
    TDirEntry entry;
    entry.IsDeleted = 1;
    entry.FirstMapPageNo = kNoPage;
    entry.ParentID = kRootFolder;
    if (i < readable_items) {
      std::span<const std::uint8_t, kDirEntrySize> slot(buffer.data() + i * kDirEntrySize,
                                                        kDirEntrySize);
      if (SoundSlot(slot, i, item_count, total_pages, pm_.PageDataSize())) {
        entry = DecodeDirEntry(slot);
        if (!entry.IsDeleted && page_damaged[static_cast<std::size_t>(i / entries_per_page_)])
          findings_.EntriesOnDamagedPages.push_back(i);
      } else {
        // Kept as a free slot; its name still tells the log what was lost.
        entry = DecodeDirEntry(slot);
        entry.IsDeleted = 1;
        findings_.DamagedEntries.push_back(i);
      }
    }
    array_.Add(entry);
  }
  open_counts_.assign(static_cast<std::size_t>(item_count), 0);
}

}  // namespace bp
