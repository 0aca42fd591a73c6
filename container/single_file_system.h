// TESingleFileSystem: the container as its users see it. A file system inside
// one notebook file, with files addressed by path (read by the rules of
// container/container_path.h, so "." and ".." are never names), opened
// through integer handles, and the whole-container maintenance: the rebuild
// behind RepairFile and ChangePassword.
//
// Life cycle:
//   constructed  -> open      the constructor creates or opens the file and
//                             wires the page manager, free-space maps,
//                             directory and page maps; it throws on failure.
//   open         -> open      files and handles come and go; a rebuild swaps
//                             the layers for those of the rebuilt file (or, on
//                             any failure, keeps the old ones untouched).
//   open         -> gone      the destructor drops the handles and flushes.
// Handles opened before a rebuild are not carried over: close them first.
//
// Errors (codes and texts in container_errors.h): file-level operations
// return their result and leave a negative code in LastError() on every
// failure (kErrPathNotFound, kErrNotAFile, kErrWrongPassword, kErrReadOnly,
// kErrUnknownHandle, the page codes, kErrFileInUse, kErrNoSpace, ...);
// opening raises EContainerError whose Code() says why; broken structures
// raise bp::Exception with the lower layer's message. A path with a refused
// name fails with kErrInvalidName.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/dir_manager.h"
#include "container/free_space.h"
#include "container/page_file.h"
#include "container/page_map.h"
#include "container/sorted_ptr_array.h"
#include "platform/clock.h"

namespace bp {

// One entry of a folder listing (TESingleFileSystem::ListFolder).
struct TEntryInfo {
  std::string Name;  // the entry's name inside its folder
  std::string Path;  // full path from the root, "\" separated
  bool IsDirectory = false;
  bool IsEncrypted = false;  // a file with a password of its own
  std::uint64_t Size = 0;
  // FILETIME values (UTC, 100 ns since 1601) at two-second resolution.
  std::uint64_t CreationTime = 0;
  std::uint64_t LastWriteTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::int32_t Attributes = 0;
};

// What a container is made of, as a tool or a report shows it.
struct TContainerFacts {
  std::int32_t PageSize = 0;
  std::int32_t ExtentPageCount = 0;
  std::int32_t TotalPageCount = 0;
  std::int32_t LiveEntries = 0;       // files and folders
  std::int32_t DirectoryEntries = 0;  // deleted slots included
  bool Encrypted = false;
  std::int64_t Size = 0;  // the logical size of the container stream
};

class TESingleFileSystem {
 public:
  // percent runs from 0 to 100; setting cancel stops a rebuild.
  using TProgressEvent =
      std::function<void(TESingleFileSystem& sender, bool& cancel, double percent)>;
  using TNoSpaceEvent = std::function<void(TESingleFileSystem& sender)>;
  // Asked when a file's password is refused; set cancel to give up.
  using TPasswordEvent = std::function<void(TESingleFileSystem& sender, const std::string& path,
                                            bool& cancel, std::string& password)>;

  // Creates a new container (replacing any file of that name). In memory,
  // over an existing notebook file, it loads that notebook instead.
  static std::unique_ptr<TESingleFileSystem> Create(const std::string& file_name,
                                                    const TContainerOptions& options);
  // Opens an existing container with options.mode and options.password.
  // Raises EContainerError: kErrWrongPassword with the invalid-password text,
  // or the page manager's reasons (missing, locked, refused, damaged).
  static std::unique_ptr<TESingleFileSystem> Open(const std::string& file_name,
                                                  const TContainerOptions& options);
  // Opens the container of an open page manager, e.g. one over a container
  // image held in memory; the password is checked as Open checks it.
  static std::unique_ptr<TESingleFileSystem> Open(std::unique_ptr<TPageFileManager> page_file,
                                                  const std::string& password);
  // Opens a notebook for RepairFile alone. A notebook that opens normally is
  // opened so (for reading and writing). One that does not, because its
  // header, its free-space maps or its directory is damaged, is opened from
  // what can still be trusted (see container_salvage.cpp): it can be read and
  // repaired, nothing else, and the repair's log says what was damaged.
  // Raises the ordinary open's error when even that fails.
  static std::unique_ptr<TESingleFileSystem> OpenForRepair(const std::string& file_name,
                                                           const std::string& password);

 private:
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Use Create or Open; the passkey keeps construction to them.
  TESingleFileSystem(Passkey, std::unique_ptr<TPageFileManager> page_file,
                     const std::string& password, std::uint16_t mode);
  ~TESingleFileSystem();
  TESingleFileSystem(const TESingleFileSystem&) = delete;
  TESingleFileSystem& operator=(const TESingleFileSystem&) = delete;

  // --- files and folders ---
  // Handle >= 0 or -1. fmCreate creates the file first (replacing a closed
  // one) with password, question and answer. A refused password of a file
  // with its own is asked again through OnPassword until accepted or
  // cancelled; without a handler it is refused (kErrWrongPassword).
  std::int32_t FileOpen(const std::string& path, std::uint16_t mode,
                        const std::string& password = {}, const std::string& question = {},
                        const std::string& answer = {});
  // >= 0, kErrFileInUse when the file exists and is open, or -1 with
  // LastError() set (kErrNoSpace, with OnNoSpace, when the directory could
  // not grow).
  std::int32_t FileCreate(const std::string& path, const std::string& password = {},
                          const std::string& question = {}, const std::string& answer = {});
  void FileClose(std::int32_t handle);
  std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t length);
  // Grows the file when writing past its end; bytes between the old end and
  // the write read as zeros. Fewer bytes than asked: see LastError().
  std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t length);
  // origin 0 start, 1 current, 2 end; no check against the size. A position
  // before the start is refused (the old one is returned).
  std::int64_t FileSeek(std::int32_t handle, std::int64_t offset, int origin);
  // The new size, or a negative error code.
  std::int64_t FileSetSize(std::int32_t handle, std::int64_t new_size);
  // The size of the open file (-6 for an unknown handle).
  std::int64_t FileGetSize(std::int32_t handle);

  // Any entry, file or folder.
  bool FileExists(const std::string& path);
  // False for a missing or open entry and for a folder that still holds
  // entries (they would be left unreachable).
  bool DeleteFile(const std::string& path);
  // False also when a folder would be moved into itself or below itself.
  bool RenameFile(const std::string& old_path, const std::string& new_path);
  std::int32_t FindFirst(const std::string& pattern, std::int32_t attributes, TSearchRec& rec);
  std::int32_t FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);
  // Creates the missing folders of path. False, with nothing made, when an
  // entry on the way is a file or a folder cannot be made.
  bool ForceDirectories(const std::string& path);
  bool DirectoryExists(const std::string& path);
  // The live entries directly inside `folder` ("\", "/" or "" for the root),
  // in directory order. False when the folder does not exist
  // (kErrPathNotFound) or names a file (kErrNotAFile).
  bool ListFolder(const std::string& folder, std::vector<TEntryInfo>& entries);

  // --- the container ---
  bool ContainerEncrypted() const;
  std::int64_t ContainerSize() const;
  TContainerFacts Facts() const;
  // Asks the system to make every page written so far durable. False (last
  // error kErrNotDurable) when it could not: the pages may be lost in a
  // power cut, although reads still see them.
  bool Flush();
  void SetInMemory(bool value);
  // Brackets a change of several operations (a table flush, a tree and its
  // note rows) that must reach the disk whole or not at all; see the write
  // groups of container/page_file.h. EndWriteGroup returns false (last error
  // kErrNotDurable) when the group failed or could not be made durable.
  // A mending group of one owner first undoes a failed group of another
  // that is still carried (see TPageFileManager::UndoCarriedGroup), so that
  // it never makes that one's half-written pages durable; when the undo
  // fails, the group cannot commit either.
  void BeginWriteGroup(bool mends = true, const void* owner = nullptr);
  bool EndWriteGroup(bool ok = true);
  // What opening found in the notebook's journal (see JournalNote there).
  const std::string& JournalNote() const { return page_file_->JournalNote(); }

  // Rebuilds the container without its deleted space (see the rebuild file).
  // strict drops files whose pages cannot be read. log receives CR LF lines.
  // False (and the container untouched) when refused, cancelled or failed.
  bool RepairFile(std::string& log, bool strict);
  // RepairFile for a repair that salvages: as RepairFile without strict, and
  // a file whose page map cannot be read is kept at its size with all of it
  // named in LostRanges, rather than failing the whole rebuild.
  bool SalvageFile(std::string& log);
  // What the last rebuild did with the files it found (folders not counted):
  // copied into the rebuilt container, or left out and named in the log;
  // and what it could not even find.
  struct TRebuildCounts {
    std::int32_t FilesKept = 0;
    std::int32_t FilesDropped = 0;
    // Directory pages that could not be read: the files and folders whose
    // entries they held are gone, and how many is not known.
    std::int32_t DirectoryPagesLost = 0;
    bool CutShort = false;  // the notebook file ends before its last page
    // Byte ranges of kept files whose pages could not be read: they came
    // back as zeros, and whoever reads those files must not trust them.
    struct TLostRange {
      std::string Path;  // as the directory names it, "\\" separated
      std::uint64_t Offset = 0;
      std::uint64_t Length = 0;
    };
    std::vector<TLostRange> LostRanges;
    // Kept files whose map was lost and whose several pages were found by
    // elimination: their bytes are the file's, but their order is a guess.
    std::vector<std::string> PagesGuessed;
  };
  const TRebuildCounts& LastRebuildCounts() const { return rebuild_counts_; }
  // The data pages of a file in file order (its page map's view), for tools
  // that relate a byte of the notebook file to the file it belongs to.
  bool FileDataPages(const std::string& path, std::vector<PageNo>& pages);
  // A new password (or none, for the empty one) re-keys every page by a
  // rebuild; the same password only renews the question fields.
  bool ChangePassword(const std::string& new_password, const std::string& question,
                      const std::string& answer);

  // Work on a file name without opening the container for use. They raise
  // as Open does when the file cannot be read.
  // CheckContainerPassword gives the container key through `key` when asked
  // (empty for a container without a password).
  static bool CheckContainerPassword(const std::string& file_name, const std::string& password,
                                     std::string* key = nullptr);
  static bool IsContainerEncrypted(const std::string& file_name);

  // --- state ---
  std::int32_t LastError() const { return last_error_; }
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  const std::string& FileName() const { return file_name_; }

  TProgressEvent OnProgress;
  TNoSpaceEvent OnNoSpace;
  TPasswordEvent OnPassword;

 private:
  // Tests look at the layers below through this (container_fixture_test.h).
  friend struct TESingleFileSystemInsides;
  struct RebuildContext;
  // What a repair-only open had to work around.
  struct TSalvage {
    bool Active = false;
    bool HeaderMended = false;
    bool MapsRebuilt = false;
  };

  TESingleFileSystem(std::unique_ptr<TPageFileManager> page_file, const std::string& password,
                     bool header_mended);
  // Every page the directory and the files' page maps hold.
  std::vector<PageNo> PagesInUse();
  // Adds a lost range of a kept file to the rebuild's counts, joined to the
  // range before it when they touch.
  void NoteLostRange(const std::string& path, std::uint64_t offset, std::uint64_t length);
  // Log lines about the damage a repair-only open worked around.
  void ReportSalvage(std::string& log);
  // False when an entry's folders do not all lead up to the root.
  bool ReachesRoot(std::int32_t index) const;

  bool Fail(std::int32_t code) {
    last_error_ = code;
    return false;
  }
  // Builds the layers above the page manager; clears the handles.
  void WireLayers(const std::string& password);
  void DropLayers();
  TUserFileHandle* Handle(std::int32_t handle) const;
  // The key that reads and writes the data pages of an entry.
  std::string DataKey(const TDirEntry& entry, const TUserFileHandle& handle) const;
  std::uint8_t DataEncryptionType(const TDirEntry& entry) const;
  // After a short write: the pages the map grew by for bytes past
  // written_end were never written, so they leave the file again.
  void DropUnwrittenPages(TFileRecord& rec, std::uint64_t written_end, std::uint64_t planned_end);
  // Zeros bytes [from, to) of the page that holds byte from (a file's old end).
  void ClearTail(const TDirEntry& entry, const TUserFileHandle& handle, std::uint64_t from,
                 std::uint64_t to);
  void FireNoSpace();
  void FireNoSpaceQuietly();
  bool AskPassword(const std::string& path, std::string& password);
  bool HasLiveChildren(std::int32_t index) const;
  // Deletes the listed folders that are still empty (undoes a partial
  // ForceDirectories).
  void RemoveFolders(const std::vector<std::string>& deepest_first);
  // True when folder is index or lies below it.
  bool IsWithin(std::int32_t index, std::int32_t folder) const;
  // Fires OnProgress; false when the handler asked to cancel.
  bool ReportProgress(double percent);
  bool Rebuild(std::string& log, bool strict, bool change_password, const std::string& new_password,
               const std::string& question, const std::string& answer);
  void CopyFile(RebuildContext& ctx, TESingleFileSystem& target, std::int32_t index,
                const std::string& path, std::string& log);
  // A salvage's search for the data pages of a file whose map is lost.
  void FindPagesOfLostMaps(RebuildContext& ctx);
  void ForceFolderOrThrow(const std::string& path, TESingleFileSystem& source);
  // Puts the rebuilt container in the old one's place and reopens it.
  bool SwapIn(std::unique_ptr<TESingleFileSystem> target, const std::string& password);
  // After the page file undid a change: loads the maps and the directory again.
  void ReloadLayers();
  // Opens the notebook of this name again after a swap on disk.
  bool ReopenSwapped(const std::string& password);
  void DeleteContainerFiles(const std::string& name);

  std::unique_ptr<TPageFileManager> page_file_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TFreeSpaceManager> free_space_;
  std::unique_ptr<TUserFilePageMapManager> page_map_;
  TSortedPtrArray<TUserFileHandle> handles_;
  bool read_only_ = false;
  bool exclusive_ = false;
  bool cancel_ = false;
  std::string password_;
  std::string file_name_;
  std::uint16_t mode_ = 0;
  double progress_position_ = 0;
  double progress_total_ = 0;
  TRebuildCounts rebuild_counts_;
  bool salvaging_ = false;
  TSalvage salvage_;
  bool in_memory_ = false;
  std::int32_t last_error_ = 0;
  // Kept between transfers: the pages of one, and the partial first and last
  // page of one.
  TIntegerArray scratch_pages_;
  std::vector<std::uint8_t> scratch_;
  // Write groups the callers hold open (BeginWriteGroup .. EndWriteGroup).
  // Inside one that holds pages for the journal, FileWrite leaves a file's
  // directory entry (size, last-write time) changed in memory only; the
  // outermost EndWriteGroup writes it, so that it reaches the disk with the
  // group's other pages.
  std::int32_t group_depth_ = 0;
  // The last page a FileWrite left partly written, or a FileRead read only
  // in part, as clear bytes: a sequential writer or reader in pieces that do
  // not fill whole pages continues it with its next call, which then need not
  // read (and check, and decipher) it again. Forgotten by every other change
  // to a file's pages (ForgetKeptPage). A page kept by a read serves only the
  // read of the same handle that goes on where that one ended, so that a
  // reader sharing the notebook with a writer elsewhere sees no older bytes
  // than it would have without it.
  struct TKeptPage {
    PageNo Page = kNoPage;
    std::int32_t EntryNo = -1;
    std::uint64_t Index = 0;  // the page's place in its file
    std::vector<std::uint8_t> Bytes;
    std::int32_t ReadHandle = -1;  // the handle whose read kept it, else -1
    std::uint64_t ReadEnd = 0;     // where that read ended
  };
  TKeptPage kept_;
  // Where FileRead reads a partial last page; it trades places with the
  // kept page's bytes.
  std::vector<std::uint8_t> spare_page_;
  void ForgetKeptPage() { kept_.Page = kNoPage; }
  // Writes the directory entries FileWrite left in memory; false (last error
  // set) when a page could not be written.
  bool WriteDeferredEntries();
};

}  // namespace bp
