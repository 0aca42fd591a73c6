// TUserFilePageMapManager: which container pages hold a file's bytes.
//
// Byte b of a file lives in the file's data page b / D at offset b % D of its
// data area (D = PageSize - 32, 4064 for 4 KB pages). The data page numbers are
// listed, in file order, in a chain of map pages that starts at the directory
// entry's FirstMapPageNo. A file of Size bytes owns ceil(Size / D) data pages
// and ceil(pages / MapEntriesPerPage) map pages; a file with a map but no data
// pages keeps its one first map page; a file without pages has
// FirstMapPageNo = -1.
//
// Map page (PageType 5, never enciphered, checksum type 0, whole data area):
//   page header NextPageNo  the next map page, -1 on the last
//   OFFSET      SIZE        DESCRIPTION
//   4*i         4           page number of data page k*MapEntriesPerPage + i
//   (MapEntriesPerPage = D / 4 = 1016 entries for 4 KB pages; entries past the
//   file's last data page carry no meaning)
//
// Data page: PageType 6, checksum type 0, the whole data area; EncryptionType
// 1 for a protected container or a file with its own password, else 0; pages
// allocated but never written are stored as zeros with EncryptionType 0.
//
// Caches: the map-page list and the data-page list of each file, keyed by its
// FirstMapPageNo, are read once and then kept as the working copies; growth
// and shrinking change them in place. A table holding more than 100 files is
// emptied at the next GetMaps.
//
// Errors: broken map chains throw bp::Exception; running out of space is a
// false result with LastError() = -17.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "container/container_types.h"
#include "container/sorted_ptr_array.h"

namespace bp {

class TPageFileManager;
class TFreeSpaceManager;

// The part of a directory entry the page maps work on. Callers copy it out of
// the entry and write the entry back when either field changed.
struct TFileRecord {
  PageNo FirstMapPageNo = kNoPage;
  std::uint64_t Size = 0;
};

// One open file of the facade.
struct TUserFileHandle {
  std::int32_t EntryNo = -1;
  std::uint64_t Position = 0;
  std::uint16_t Mode = 0;
  std::string FileKey;  // empty unless the file has a password of its own
};

class TUserFilePageMapManager {
 public:
  static constexpr std::size_t kMaxCachedFiles = 100;
  // The most a growth of a file being written adds beyond its need (4 MB
  // with 4 KB pages and 16-page extents).
  static constexpr std::int64_t kMaxGrowAheadExtents = 64;

  // Both managers must outlive this object.
  TUserFilePageMapManager(TPageFileManager& pages, TFreeSpaceManager& free_space);
  ~TUserFilePageMapManager();
  TUserFilePageMapManager(const TUserFilePageMapManager&) = delete;
  TUserFilePageMapManager& operator=(const TUserFilePageMapManager&) = delete;

  // The cached lists of a file that has a map; throws otherwise. The returned
  // references stay valid until the next call that may empty the caches.
  void GetMaps(const TFileRecord& file, TIntegerArray*& map_pages, TIntegerArray*& data_pages);
  // grow_ahead: the file is being written piece by piece, so the container
  // may grow by more than the new pages need (see AppendPages).
  bool AppendPages(TFileRecord& file, std::int32_t count, bool clear_new_pages,
                   bool grow_ahead = false);
  void DeletePagesFromEOF(TFileRecord& file, std::int32_t count);
  // Makes the map hold ceil(new_size / D) data pages; file.Size is left alone.
  bool SetFileSize(TFileRecord& file, bool clear_new_pages, std::uint64_t new_size,
                   bool grow_ahead = false);
  // The data pages covering [position, position + length), growing the file
  // first when grow is set and the range ends past its size. New pages are
  // written as zero pages unless clear_new_pages is false, for a caller that
  // writes every one of them itself.
  bool GetPagesForRange(TFileRecord& file, bool grow, TIntegerArray& pages, std::uint64_t length,
                        std::uint64_t position, bool clear_new_pages = true,
                        bool grow_ahead = false);

  std::int32_t LastError() const { return last_error_; }
  std::int32_t MapEntriesPerPage() const { return map_entries_per_page_; }
  std::int32_t DataSize() const { return data_size_; }

 private:
  void WriteMaps(const TIntegerArray& map_pages, const TIntegerArray& data_pages,
                 std::int32_t first, std::int32_t count);
  void BuildMaps(const TFileRecord& file);

  TPageFileManager& pages_;
  std::int32_t last_error_ = 0;
  TFreeSpaceManager& free_space_;
  TSortedPtrArray<TIntegerArray> map_lists_;
  TSortedPtrArray<TIntegerArray> data_lists_;
  std::int32_t map_entries_per_page_;
  std::int32_t data_size_;
};

}  // namespace bp
