/*
 * Keeps the directory in memory and on its chain of pages in step. Load reads the chain into
 * array_; later changes go to array_ first, and WriteDirPage then rebuilds the whole page from it.
 * Pages whose write may wait are noted in two sets, which WriteDeferred and WriteLazy write out.
 * Operations on paths split off the last component, resolve the folder and end in AddItem or
 * WriteItem. open_counts_ runs parallel to array_, and wildcard searches keep their results in
 * slots from FindFirst to FindClose.
 */
#include "container/dir_manager.h"

#include <algorithm>
#include <array>
#include <set>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "protection/password_block.h"

namespace bp {

namespace {

bool IsRootPath(const std::string& path) { return path == "\\" || path == "/"; }

// The same cut as TDIRArray::Find makes, so an overlong name is found again under its stored form.
std::string CutName(const std::string& name) {
  return name.size() > kMaxFileNameLength ? name.substr(0, kMaxFileNameLength) : name;
}

}  // namespace

// Splits at the last separator that does not end the path. "\a\b\" gives folder "\a" and name "b";
// "\a" gives an empty folder with hasFolder set, which means the root; "a" leaves hasFolder false,
// which means the current folder.
void SplitContainerPath(const std::string& path, std::string& folder, std::string& name,
                        bool& hasFolder) {
  std::size_t pos = std::string::npos;
  for (std::size_t i = 0; i + 1 < path.size(); ++i)
    if (IsPathSeparator(path[i])) pos = i;
  std::string rest = pos == std::string::npos ? path : path.substr(pos + 1);
  if (!rest.empty() && IsPathSeparator(rest.back())) rest.pop_back();
  hasFolder = pos != std::string::npos;
  folder = hasFolder ? path.substr(0, pos) : std::string();
  name = rest;
}

TDIRManager::TDIRManager(TPageFileManager& pageManager, TFreeSpaceManager& freeSpace,
                         bool forRepair)
    : pm_(pageManager), fsm_(freeSpace) {
  // Only whole entries are placed in a page. With 4064 data bytes, 7 entries fit,
  // page_data_length_ is 3584, and the last 480 bytes stay unused.
  entries_per_page_ = pm_.PageDataSize() / static_cast<std::int32_t>(kDirEntrySize);
  page_data_length_ = entries_per_page_ * static_cast<std::int32_t>(kDirEntrySize);
  array_ = TDIRArray(10 * entries_per_page_);
  if (forRepair)
    LoadForRepair();
  else
    Load();
}

void TDIRManager::Load() {
  const TContainerHeader& h = pm_.Header();
  array_.Clear();
  pages_.clear();
  deferred_pages_.clear();
  lazy_pages_.clear();
  next_pages_.clear();
  open_counts_.clear();
  slots_.clear();
  // Multiplied in 64 bits so that large header values cannot overflow. The check also guarantees
  // that the buffer filled below covers all the slots decoded from it.
  if (h.DirItemCount > static_cast<std::int64_t>(h.DirPageCount) * entries_per_page_)
    throw Exception("TDIRManager.Load - directory item count exceeds its pages, DirItemCount = " +
                    std::to_string(h.DirItemCount));
  std::vector<std::uint8_t> buffer;
  std::set<PageNo> seen;
  PageNo page = h.FirstDirPageNo;
  for (std::int32_t i = 0; i < h.DirPageCount; ++i) {
    TPageRecord rec;
    pm_.NewPageBuffer(rec);
    // A chain that comes back to a page it already passed is damage too.
    if (!seen.insert(page).second || !pm_.ReadPage(rec, page, false, {}, page_data_length_))
      throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(page));
    pages_.push_back(page);
    next_pages_.push_back(rec.NextPageNo);
    // The unused tail of a page is left out, so entry i starts at i * 512 across page borders.
    // With 7 entries per page, entry 7 is at byte 3584, the first byte taken from the second page.
    buffer.insert(buffer.end(), rec.Data.begin(), rec.Data.begin() + page_data_length_);
    page = rec.NextPageNo;
  }
  array_.SetSize(h.DirItemCount);
  for (std::int32_t i = 0; i < h.DirItemCount; ++i) {
    std::span<const std::uint8_t, kDirEntrySize> slot(buffer.data() + i * kDirEntrySize,
                                                      kDirEntrySize);
    array_.Add(DecodeDirEntry(slot));
  }
  open_counts_.assign(static_cast<std::size_t>(h.DirItemCount), 0);
}

// Writes the page from array_, so the change must already be there. saveMsg is the start of the
// exception text, to which the page number is added.
void TDIRManager::WriteDirPage(std::int32_t pageIndex, const char* saveMsg) {
  const PageNo page = pages_[static_cast<std::size_t>(pageIndex)];
  // Marked before the write and unmarked only after success. If the write throws, the mark stays
  // and keeps WriteItem from skipping the page because memory already holds the new bytes.
  unsaved_pages_.insert(pageIndex);
  TPageRecord rec;
  // The page header holds nothing but the chain link worth keeping, and that
  // is known from loading and extending the chain: no read per entry write.
  rec.NextPageNo = next_pages_[static_cast<std::size_t>(pageIndex)];
  rec.Data.assign(static_cast<std::size_t>(pm_.PageDataSize()), 0);
  rec.PageType = kPageTypeDirectory;
  rec.EncryptionType = pm_.Header().EncryptionType;
  rec.ChecksumType = kChecksumXor;
  // With 7 entries per page, page index 2 covers entries 14 to 20. On a partly filled last page
  // the remaining slots stay zero.
  const std::int32_t first = pageIndex * entries_per_page_;
  const std::int32_t last = std::min(first + entries_per_page_, array_.ItemCount());
  for (std::int32_t i = first; i < last; ++i) {
    std::span<std::uint8_t, kDirEntrySize> slot(
        rec.Data.data() + static_cast<std::size_t>(i - first) * kDirEntrySize, kDirEntrySize);
    EncodeDirEntry(array_.ReadItem(i), slot);
  }
  if (!pm_.WritePage(rec, page, {}, page_data_length_))
    throw Exception(std::string(saveMsg) + std::to_string(page));
  unsaved_pages_.erase(pageIndex);
  // The whole page was written, including changes that had been put off, so neither set needs it
  // any longer.
  deferred_pages_.erase(pageIndex);
  lazy_pages_.erase(pageIndex);
}

// Takes the first deleted slot if there is one, and otherwise appends, adding a page when the
// existing ones are full. last_added_ tells the caller which number was used. Lack of space
// returns false with last_error_ set, while a failed page read or write throws.
bool TDIRManager::AddItem(const TDirEntry& entry) {
  last_error_ = kErrNone;
  for (std::int32_t i = 0; i < array_.ItemCount(); ++i) {
    if (array_.ReadItem(i).IsDeleted) {
      WriteItem(i, entry);
      last_added_ = i;
      return true;
    }
  }
  TContainerHeader& h = pm_.Header();
  // Equality means that all slots of all pages are counted, so the next entry needs a new page.
  if (static_cast<std::int64_t>(h.DirPageCount) * entries_per_page_ == h.DirItemCount) {
    TIntegerArray got;
    const PageNo near = pages_.empty() ? 0 : pages_.back();
    if (!fsm_.GetPages(1, near, got, h.DirPageCount > 16)) {
      last_error_ = kErrNoSpace;
      return false;
    }
    if (!pages_.empty()) {
      const PageNo last = pages_.back();
      TPageRecord rec;
      // The old last page is read back so that only its link changes and its entries are kept.
      if (!pm_.ReadPage(rec, last, false, {}, 0))
        throw Exception("TDIRManager.AddItem - can not load last page, pageNo = " +
                        std::to_string(last));
      rec.NextPageNo = got[0];
      if (!pm_.WritePage(rec, last, {}, 0))
        throw Exception("TDIRManager.AddItem - can not save last page, pageNo = " +
                        std::to_string(last));
      // WriteDirPage takes the link from this list. Without the update, the next write of that
      // page would cut the new one off the chain.
      next_pages_.back() = got[0];
    } else {
      h.FirstDirPageNo = got[0];
    }
    pages_.push_back(got[0]);
    next_pages_.push_back(kNoPage);
    ++h.DirPageCount;
  }
  ++h.DirItemCount;
  array_.Add(entry);
  open_counts_.push_back(0);
  last_added_ = array_.ItemCount() - 1;
  // The entry reaches its page before the header that counts it is saved.
  WriteDirPage(last_added_ / entries_per_page_,
               "TDIRManager.AddItem - can not save page, pageNo = ");
  pm_.SaveHeader();
  return true;
}

// Stores the entry in memory and writes its page at once. A wrong index passes the first test by
// and is raised by UpdateItem.
void TDIRManager::WriteItem(std::int32_t index, const TDirEntry& entry) {
  // A write-back that changes no stored byte (a file rewritten in place
  // within the two seconds its time stamp resolves) leaves the page alone:
  // small writes would otherwise pay a whole directory page each.
  if (index >= 0 && index < array_.ItemCount() &&
      !unsaved_pages_.count(index / entries_per_page_)) {
    std::array<std::uint8_t, kDirEntrySize> before{}, after{};
    EncodeDirEntry(array_.ReadItem(index), before);
    EncodeDirEntry(entry, after);
    if (before == after) {
      if (entry.IsDeleted) open_counts_[static_cast<std::size_t>(index)] = 0;
      return;
    }
  }
  array_.UpdateItem(index, entry);
  // The next entry to take this slot inherits its count, so the count must start from zero.
  if (entry.IsDeleted) open_counts_[static_cast<std::size_t>(index)] = 0;
  WriteDirPage(index / entries_per_page_, "TDIRManager.WriteItem - can not save page, pageNo = ");
}

// Changes memory now and leaves the page to WriteDeferred, or to an earlier write of the same
// page. TouchItem does the same with a separate set, so WriteDeferred does not go through pages
// that were only touched.
void TDIRManager::WriteItemDeferred(std::int32_t index, const TDirEntry& entry) {
  UpdateItemOnly(index, entry, deferred_pages_);
}

void TDIRManager::WriteDeferred() { WritePages(deferred_pages_); }

void TDIRManager::TouchItem(std::int32_t index, const TDirEntry& entry) {
  UpdateItemOnly(index, entry, lazy_pages_);
}

void TDIRManager::WriteLazy() { WritePages(lazy_pages_); }

void TDIRManager::UpdateItemOnly(std::int32_t index, const TDirEntry& entry,
                                 std::set<std::int32_t>& pages) {
  if (index < 0 || index >= array_.ItemCount()) {
    // An invalid number is handed to WriteItem so that it raises the usual exception.
    WriteItem(index, entry);
    return;
  }
  std::array<std::uint8_t, kDirEntrySize> before{}, after{};
  EncodeDirEntry(array_.ReadItem(index), before);
  EncodeDirEntry(entry, after);
  if (before == after) return;
  array_.UpdateItem(index, entry);
  // The set holds page indexes, so several changes cost one write: with 7 entries per page,
  // entries 8 and 12 both note page 1.
  pages.insert(index / entries_per_page_);
}

void TDIRManager::WritePages(const std::set<std::int32_t>& pages) {
  // A copy: every page written leaves the set.
  const std::set<std::int32_t> to_write = pages;
  // If a write throws, that page and those after it are still in the set for the next call.
  for (std::int32_t page : to_write)
    WriteDirPage(page, "TDIRManager.WriteItem - can not save page, pageNo = ");
}

std::int32_t TDIRManager::Find(const std::string& path) const {
  return array_.Find(path, CurrentFolder());
}

// Builds the path from the entry upwards: "b.txt" in the top-level folder "docs" gives "\b.txt"
// first, then "\docs\b.txt". An invalid number, the root's -1 included, gives "\".
std::string TDIRManager::FullPath(std::int32_t index) const {
  if (index < 0 || index >= array_.ItemCount()) return "\\";
  std::string path;
  // Bounded by the entry count, so a parent loop in a damaged file ends.
  for (std::int32_t cur = index, steps = 0;
       cur >= 0 && cur < array_.ItemCount() && steps <= array_.ItemCount(); ++steps) {
    const TDirEntry& e = array_.ReadItem(cur);
    path = "\\" + e.FileName + path;
    cur = e.ParentID;
  }
  return path;
}

// Takes the folder part as SplitContainerPath delivers it. Results below kRootFolder mean failure;
// -1 is the root and a valid parent, so callers must not test for negative numbers.
std::int32_t TDIRManager::ResolveFolder(const std::string& folder, bool hasFolder) const {
  if (!hasFolder) return CurrentFolder();
  if (folder.empty()) return kRootFolder;
  const std::int32_t f = Find(folder);
  // Only a folder can hold entries.
  if (f >= 0 && !array_.ReadItem(f).IsDirectory) return -2;
  return f;
}

TDirEntry TDIRManager::NewEntry(std::int32_t parent, const std::string& name) const {
  TDirEntry e;
  e.ParentID = parent;
  e.FileName = CutName(name);
  // The struct's default of 0 would be a page number; a new entry has no page map yet.
  e.FirstMapPageNo = kNoPage;
  e.Size = 0;
  const std::uint64_t now = NowFileTimeAtTwoSeconds();
  e.CreationTime = e.LastWriteTime = e.LastAccessTime = now;
  return e;
}

// Returns the number of the new entry, which may be a reused slot, or -1. Only a non-empty
// password marks the file as encrypted and fills its password block.
std::int32_t TDIRManager::CreateFile(const std::string& path, const std::string& password,
                                     const std::string& question, const std::string& answer) {
  if (path.empty() || IsRootPath(path)) return -1;
  std::string folder, name;
  bool has_folder = false;
  SplitContainerPath(path, folder, name, has_folder);
  const std::int32_t parent = ResolveFolder(folder, has_folder);
  if (parent < kRootFolder || name.empty()) return -1;
  TDirEntry e = NewEntry(parent, name);
  if (!password.empty()) {
    e.IsEncrypted = 1;
    BuildPasswordBlock(e.PasswordBlock, password, question, answer);
  }
  return AddItem(e) ? last_added_ : -1;
}

// A successful open raises the count and needs a matching CloseFile, because RenameFile refuses an
// entry whose count is above zero.
std::int32_t TDIRManager::OpenFile(const std::string& path, const std::string& password,
                                   std::string& fileKey) {
  const std::int32_t index = Find(path);
  if (index < 0) return -1;
  // A copy, so that the new time stamp can be compared with the entry still stored in the array.
  TDirEntry e = array_.ReadItem(index);
  if (e.IsDirectory) return -1;
  ++open_counts_[static_cast<std::size_t>(index)];
  fileKey.clear();
  if (e.IsEncrypted) CheckPassword(e.PasswordBlock, password, fileKey);
  if (!pm_.ReadOnly()) {
    e.LastAccessTime = NowFileTimeAtTwoSeconds();
    // Where a page write costs a journalled change, the stamp waits for one
    // that is made anyway.
    if (pm_.Holding())
      TouchItem(index, e);
    else
      WriteItem(index, e);
  }
  return index;
}

void TDIRManager::CloseFile(std::int32_t index) {
  if (index >= 0 && index < array_.ItemCount()) --open_counts_[static_cast<std::size_t>(index)];
}

void TDIRManager::CountOpenHandle(std::int32_t index) {
  if (index >= 0 && index < array_.ItemCount()) ++open_counts_[static_cast<std::size_t>(index)];
}

std::int32_t TDIRManager::OpenCount(std::int32_t index) const {
  if (index < 0 || index >= array_.ItemCount()) return -1;
  return open_counts_[static_cast<std::size_t>(index)];
}

bool TDIRManager::CheckFilePassword(const std::string& path, const std::string& password) const {
  const std::int32_t index = Find(path);
  if (index < 0) return false;
  const TDirEntry& e = array_.ReadItem(index);
  // An entry without its own password accepts whatever text is given.
  if (!e.IsEncrypted) return true;
  std::string key;
  return CheckPassword(e.PasswordBlock, password, key);
}

bool TDIRManager::RenameFile(const std::string& oldPath, const std::string& newPath) {
  // The target must not exist, unless both paths are the same text apart from case; "Readme" can
  // thus become "README" although the lookup finds the entry itself.
  if (Find(newPath) >= kRootFolder && !SameTextNoCase(oldPath, newPath)) return false;
  const std::int32_t index = Find(oldPath);
  if (index < 0 || OpenCount(index) > 0) return false;
  std::string folder, name;
  bool has_folder = false;
  SplitContainerPath(newPath, folder, name, has_folder);
  if (name.empty()) return false;
  std::int32_t parent = ResolveFolder(folder, has_folder);
  if (parent < kRootFolder && has_folder) {
    // Missing target folders are created. Existing entry numbers do not move when entries are
    // added, so index still names the same entry afterwards.
    ForceDirectories(folder);
    parent = ResolveFolder(folder, has_folder);
  }
  if (parent < kRootFolder) return false;
  // A folder moved below itself would cut its subtree off from the root.
  for (std::int32_t p = parent, steps = 0; p >= 0 && steps <= array_.ItemCount(); ++steps) {
    if (p == index) return false;
    p = array_.ReadItem(p).ParentID;
  }
  TDirEntry e = array_.ReadItem(index);
  e.IsDeleted = 1;
  // Marking the entry deleted takes it out of both indexes under its old name and parent; the
  // second write links it under the new ones. The entry number stays the same, so a moved folder
  // keeps its children.
  WriteItem(index, e);
  e.ParentID = parent;
  e.IsDeleted = 0;
  e.FileName = CutName(name);
  e.LastWriteTime = e.LastAccessTime = NowFileTimeAtTwoSeconds();
  WriteItem(index, e);
  return true;
}

// Creates one level only: the parent must exist, and an existing target counts as failure.
// ForceDirectories is the call for missing parents.
bool TDIRManager::CreateDir(const std::string& path) {
  if (path.empty() || IsRootPath(path) || DirectoryExists(path)) return false;
  std::string folder, name;
  bool has_folder = false;
  SplitContainerPath(path, folder, name, has_folder);
  const std::int32_t parent = ResolveFolder(folder, has_folder);
  if (parent < kRootFolder || name.empty()) return false;
  TDirEntry e = NewEntry(parent, name);
  e.Attributes = kAttrDirectory;
  e.IsDirectory = 1;
  return AddItem(e);
}

// Recurses to the outermost missing folder and creates from there inwards: "a\b\c" first ensures
// "a", then "a\b". A folder already present counts as success, but a parent that cannot be made
// raises an exception.
bool TDIRManager::ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string folder, name;
  bool has_folder = false;
  SplitContainerPath(path, folder, name, has_folder);
  if (has_folder && !folder.empty()) {
    if (!DirectoryExists(folder) && !ForceDirectories(folder))
      throw Exception("TDIRManager.ForceDirectories - ForceDirectories error!");
    // Rebuilt from the two parts, which drops a trailing separator from the path.
    const std::string full = folder + "\\" + name;
    return DirectoryExists(full) ? true : CreateDir(full);
  }
  return DirectoryExists(path) ? true : CreateDir(path);
}

bool TDIRManager::DirectoryExists(const std::string& path) {
  if (IsRootPath(path) || path == ".") return true;
  TSearchRec rec;
  const std::int32_t result = FindFirst(path, kAttrDirectory, rec);
  // FindFirst takes a slot even when it finds nothing, so the slot is given back in both cases.
  FindClose(rec);
  return result == kFindOk;
}

// Collects all matches at once and delivers the first. A missing folder gives kFindNotFound, a
// folder without a match kFindNoMore; the slot stays in use until FindClose in either case.
std::int32_t TDIRManager::FindFirst(const std::string& pattern, std::int32_t attributes,
                                    TSearchRec& rec) {
  rec.FindHandle = -1;
  std::size_t slot = 0;
  while (slot < slots_.size() && slots_[slot].used) ++slot;
  if (slot == slots_.size()) slots_.emplace_back();
  slots_[slot] = SearchSlot{true, {}, 0};
  rec.FindHandle = static_cast<std::int32_t>(slot);
  // Bits not asked for become bits to leave out. Asking for 0x10 gives 0x0E, so hidden, system and
  // volume entries are skipped. Read-only, 0x01, lies outside the mask and does not exclude an
  // entry.
  rec.ExcludeAttr = ~attributes & 0x1E;

  std::string folder, mask;
  bool has_folder = false;
  SplitContainerPath(pattern, folder, mask, has_folder);
  const std::int32_t start =
      !pattern.empty() && IsPathSeparator(pattern.front()) ? kRootFolder : CurrentFolder();
  std::int32_t dir = start;
  if (has_folder) dir = folder.empty() ? kRootFolder : array_.Find(folder, start);
  if (dir < kRootFolder) return kFindNotFound;

  // Only entry numbers are kept, so FindNext reports an entry as it stands at the time of that
  // call.
  for (std::int32_t index : array_.Children(dir)) {
    const TDirEntry& e = array_.ReadItem(index);
    if (e.Attributes & rec.ExcludeAttr) continue;
    if (MatchesMask(e.FileName, mask)) slots_[slot].results.push_back(index);
  }
  if (slots_[slot].results.empty()) return kFindNoMore;
  FillSearchRec(slots_[slot].results.front(), rec);
  return kFindOk;
}

std::int32_t TDIRManager::FindNext(TSearchRec& rec) {
  if (rec.FindHandle < 0 || rec.FindHandle >= static_cast<std::int32_t>(slots_.size()))
    return kFindNoMore;
  SearchSlot& slot = slots_[static_cast<std::size_t>(rec.FindHandle)];
  if (!slot.used) return kFindEmptySlot;
  // read is the position of the result delivered last, 0 after FindFirst. With three results two
  // calls succeed, and the third finds 2 + 1 >= 3 and leaves the position alone. Adding on the
  // left also handles an empty list, where size() - 1 would wrap.
  if (slot.read + 1 >= slot.results.size()) return kFindNoMore;
  ++slot.read;
  FillSearchRec(slot.results[slot.read], rec);
  return kFindOk;
}

// The handle number stays in rec, but a later FindFirst may give it to another search, so rec must
// not be used to continue after this.
void TDIRManager::FindClose(TSearchRec& rec) {
  if (rec.FindHandle < 0 || rec.FindHandle >= static_cast<std::int32_t>(slots_.size())) return;
  slots_[static_cast<std::size_t>(rec.FindHandle)] = SearchSlot{};
}

void TDIRManager::FillSearchRec(std::int32_t index, TSearchRec& rec) const {
  const TDirEntry& e = array_.ReadItem(index);
  rec.Attr = e.Attributes;
  // The DOS stamp is in local time and becomes 0 when the conversion yields no value; the times in
  // FindData stay as stored, in UTC.
  const auto dos = FileTimeToDosDateTime(FileTimeToLocalFileTime(e.LastWriteTime));
  rec.Time = dos ? static_cast<std::int32_t>(*dos) : 0;
  rec.Size = static_cast<std::int32_t>(e.Size & 0xFFFFFFFFu);
  rec.Name = e.FileName;
  rec.FindData.Attributes = e.Attributes;
  rec.FindData.CreationTime = e.CreationTime;
  rec.FindData.LastAccessTime = e.LastAccessTime;
  rec.FindData.LastWriteTime = e.LastWriteTime;
  rec.FindData.SizeHigh = 0;
  rec.FindData.SizeLow = static_cast<std::uint32_t>(e.Size & 0xFFFFFFFFu);
  rec.FindData.FileName = e.FileName;
}

}  // namespace bp
