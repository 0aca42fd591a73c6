// TDIRManager: the stored directory of a container and the operations that
// change it. Entries (container/dir_format.h) are kept in a chain of
// directory pages: the header's FirstDirPageNo names the first page, each
// page's NextPageNo the next, DirPageCount says how many to follow. Pages
// are written with the container's EncryptionType and a data length of
// EntriesPerDirPage * 512 bytes. The directory never shrinks; deleted slots
// are reused by the next new entry.
//
// Entry numbers are stable while the container is open. Paths use "\" or "/"
// separators and are resolved from the current folder, which is the root.
// Open counts live in memory only (0 after Load).
//
// Life cycle: constructed over an open page manager and free-space manager
// (both must outlive it); loads the directory at once; every change is
// written through (one page, two when a page is added).
// Errors: unreadable/unwritable directory pages raise bp::Exception
// ("TDIRManager.<op> - ..."); running out of space while adding an entry is
// a false / -1 result with LastError() == kErrNoSpace and nothing changed on
// disk; lookups never raise for a missing path.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "container/dir_array.h"
#include "container/free_space.h"
#include "container/page_file.h"

namespace bp {

// Find-data block of a search result (FILETIMEs in UTC).
struct TFindData {
  std::int32_t Attributes = 0;
  std::uint64_t CreationTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::uint64_t LastWriteTime = 0;
  std::uint32_t SizeHigh = 0;
  std::uint32_t SizeLow = 0;
  std::string FileName;
};

// A search in progress and its current result.
struct TSearchRec {
  std::int32_t Time = 0;  // LastWriteTime as local DOS date (high 16 bits) and time
  std::int32_t Size = 0;  // low 32 bits of the size
  std::int32_t Attr = 0;
  std::string Name;
  std::int32_t ExcludeAttr = 0;
  std::int32_t FindHandle = -1;  // search slot
  TFindData FindData;
};

// Results of FindFirst / FindNext.
inline constexpr std::int32_t kFindOk = 0;
inline constexpr std::int32_t kFindNotFound = -2;   // the folder does not resolve
inline constexpr std::int32_t kFindEmptySlot = -4;  // FindNext on a closed search
inline constexpr std::int32_t kFindNoMore = -5;     // nothing (more) matches

class TDIRManager {
 public:
  // forRepair loads with LoadForRepair instead of Load.
  TDIRManager(TPageFileManager& pageManager, TFreeSpaceManager& freeSpace, bool forRepair = false);
  TDIRManager(const TDIRManager&) = delete;
  TDIRManager& operator=(const TDIRManager&) = delete;

  // Reads the directory chain and builds the array and indexes. Raises
  // "TDIRManager.Load - can not load page, pageNo = <n>".
  void Load();

  // What a repair needs to know about the damage LoadForRepair met.
  struct TRepairFindings {
    // Entries that could not be sound (bad flags, names, numbers): held as
    // deleted, so neither they nor anything below them is reachable.
    std::vector<std::int32_t> DamagedEntries;
    // Sound entries read from a directory page whose checksum failed: one of
    // them may carry the damaged byte in a name, size or time.
    std::vector<std::int32_t> EntriesOnDamagedPages;
    // Directory pages that could not be found at all; their entries are gone.
    std::int32_t LostPages = 0;
    // Directory pages with one damaged byte that could be undone.
    std::vector<PageNo> MendedPages;
  };
  // Loads the directory of a damaged container for a repair, never raising
  // for damage: a broken page chain is continued by the directory pages'
  // own page type, a page that fails its checksum is taken as it reads, and
  // entries that cannot be sound are held as deleted (see TRepairFindings).
  void LoadForRepair();
  const TRepairFindings& RepairFindings() const { return findings_; }

  // Stores a new entry in the lowest deleted slot or appends it.
  bool AddItem(const TDirEntry& entry);
  // Replaces entry `index` in memory and on its page.
  void WriteItem(std::int32_t index, const TDirEntry& entry);
  // Replaces entry `index` in memory only and leaves its page to be written
  // by WriteDeferred (or by the next write of that page for another entry).
  // For a change of many writes to one file inside a write group, whose
  // pages reach the disk together anyway: the entry goes out once, not once
  // per write. Lookups see the new entry at once.
  void WriteItemDeferred(std::int32_t index, const TDirEntry& entry);
  // Writes the pages of the entries changed by WriteItemDeferred. Raises as
  // WriteItem does; a page that failed stays to be written.
  void WriteDeferred();
  bool HasDeferred() const { return !deferred_pages_.empty(); }
  // Replaces entry `index` in memory only, for a time stamp of a read (an
  // open), which is not worth a change of its own on the disk: its page goes
  // out with the next write of that page, with WriteLazy, or is lost with
  // the process, like the stamp of a read that was never written. Lookups
  // see the new entry at once.
  void TouchItem(std::int32_t index, const TDirEntry& entry);
  // Writes the pages of the entries changed by TouchItem alone. Raises as
  // WriteItem does; a page that failed stays to be written.
  void WriteLazy();
  bool HasLazy() const { return !lazy_pages_.empty(); }
  TDirEntry ReadItem(std::int32_t index) const { return array_.ReadItem(index); }
  // The entry in memory, without a copy; valid until the directory changes.
  const TDirEntry& Item(std::int32_t index) const { return array_.ReadItem(index); }
  std::int32_t ItemCount() const { return array_.ItemCount(); }

  // >= 0 entry number, -1 root, -2 / -3 not found.
  std::int32_t Find(const std::string& path) const;
  // "\d\f" for file f in folder d at the root; "\" for an invalid index.
  std::string FullPath(std::int32_t index) const;

  // >= 0 (the new entry's number) or -1 (empty or root path, unresolved or
  // non-folder parent, no space: LastError() is then kErrNoSpace).
  std::int32_t CreateFile(const std::string& path, const std::string& password,
                          const std::string& question, const std::string& answer);
  // Entry number, or -1 when missing or a folder. Counts the open; fileKey is
  // the file's own key when it has a password, else empty.
  std::int32_t OpenFile(const std::string& path, const std::string& password, std::string& fileKey);
  void CloseFile(std::int32_t index);  // open count - 1
  // Counts an open handle again after the directory was loaded anew.
  void CountOpenHandle(std::int32_t index);
  std::int32_t OpenCount(std::int32_t index) const;  // -1 for an invalid index
  bool CheckFilePassword(const std::string& path, const std::string& password) const;

  bool RenameFile(const std::string& oldPath, const std::string& newPath);
  bool CreateDir(const std::string& path);
  bool ForceDirectories(const std::string& path);
  bool DirectoryExists(const std::string& path);

  // attributes: extra kinds to list (16 = folders too); hidden, system and
  // volume entries are never listed. Returns kFindOk, kFindNotFound or
  // kFindNoMore; the search slot stays allocated until FindClose.
  std::int32_t FindFirst(const std::string& pattern, std::int32_t attributes, TSearchRec& rec);
  std::int32_t FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);

  std::int32_t EntriesPerDirPage() const { return entries_per_page_; }
  const TIntegerArray& Pages() const { return pages_; }
  std::int32_t CurrentFolder() const { return kRootFolder; }
  std::int32_t LastError() const { return last_error_; }
  const TDIRArray& Array() const { return array_; }

 private:
  struct SearchSlot {
    bool used = false;
    std::vector<std::int32_t> results;
    std::size_t read = 0;
  };
  void WriteDirPage(std::int32_t pageIndex, const char* saveMsg);
  TDirEntry NewEntry(std::int32_t parent, const std::string& name) const;
  // The folder a split path names: its number, -1 root, < -1 unresolved or
  // not a folder.
  std::int32_t ResolveFolder(const std::string& folder, bool hasFolder) const;
  void FillSearchRec(std::int32_t index, TSearchRec& rec) const;

  TPageFileManager& pm_;
  TFreeSpaceManager& fsm_;
  TDIRArray array_;
  TIntegerArray pages_;
  // NextPageNo of each directory page as last read or written.
  TIntegerArray next_pages_;
  TIntegerArray open_counts_;
  std::int32_t entries_per_page_ = 0;
  std::int32_t page_data_length_ = 0;
  std::int32_t last_error_ = kErrNone;
  std::int32_t last_added_ = -1;
  std::vector<SearchSlot> slots_;
  TRepairFindings findings_;
  // Pages whose last write failed: memory is ahead of them until rewritten.
  std::set<std::int32_t> unsaved_pages_;
  // Changes entry `index` in memory only and notes its page in `pages`; an
  // index outside the array is written at once (WriteItem).
  void UpdateItemOnly(std::int32_t index, const TDirEntry& entry, std::set<std::int32_t>& pages);
  // Writes the directory pages listed in `pages` (WriteDirPage takes each
  // out of its set).
  void WritePages(const std::set<std::int32_t>& pages);
  // Pages holding entries changed in memory by WriteItemDeferred alone.
  std::set<std::int32_t> deferred_pages_;
  // Pages holding entries changed in memory by TouchItem alone.
  std::set<std::int32_t> lazy_pages_;
};

// Splits a path at its last separator that is not the final character:
// folder part and name (a trailing separator is dropped from the name).
// hasFolder is false when there is no such separator; a path whose only
// separator is its first character has an empty folder part (the root).
void SplitContainerPath(const std::string& path, std::string& folder, std::string& name,
                        bool& hasFolder);

}  // namespace bp
