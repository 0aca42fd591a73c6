// Files with access and sharing modes, behind one interface so that the
// container and the tests can swap a disk file for a memory one or for a
// fault-injecting wrapper.
//
// Sharing is emulated with open-file-description (OFD) locks over the whole
// file: an open that denies writing to others holds a lock, and an open that
// wants write access fails while another open denies writing. OFD locks belong
// to the open itself, so a second open in the same process is refused exactly
// like one in another process. A read-only open that denies nothing never
// takes or tests a lock and always succeeds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace bp {

// The file-mode word shared by the container, its part files and the plain
// file systems: fmCreate creates, otherwise the low two bits give the access
// and bits 0x10..0x40 the sharing. Values are stored by callers; keep them.
inline constexpr std::uint16_t fmCreate = 0xFFFF;
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;

enum class FileCreate { kOpenExisting, kCreateAlways };
enum class FileAccess { kRead, kWrite, kReadWrite };
enum class FileShare { kExclusive, kDenyWrite, kDenyNone };

// Who owns a file an open creates, and its permission bits: -1 leaves a
// field as the process would make it (0644 less the umask, the process's
// user and group).
struct FileOwnership {
  int mode = -1;
  int uid = -1;
  int gid = -1;
};

struct FileOpenOptions {
  FileCreate create = FileCreate::kOpenExisting;
  FileAccess access = FileAccess::kRead;
  FileShare share = FileShare::kDenyNone;
  bool delete_on_close = false;  // unlinked right after opening
  bool random_access = false;    // hint only
  // With kCreateAlways: the owner, group and exact permission bits (the
  // umask does not apply) the file gets before a byte is written to it.
  // An owner or group that cannot be had is left as made; group bits are
  // then dropped, so the file is never open to a group its model did not
  // trust.
  FileOwnership created;

  // Decodes a file-mode word (see fmCreate and friends).
  static FileOpenOptions FromMode(std::uint16_t mode);
};

// An open file addressed by absolute offsets. Not thread-safe; the program is
// single-threaded. Errors are reported by return value; LastError() holds the
// errno of the last failure.
class File {
 public:
  virtual ~File() = default;
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to buf.size() bytes at offset; returns the count read (short at
  // the end of the file) or -1 on error.
  virtual std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buf) = 0;
  // Writes all of data at offset, growing the file as needed.
  virtual bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) = 0;
  // Scatter/gather forms: the pieces lie end to end from offset and move as
  // one transfer (a run of pages with their headers, without first copying
  // them into one buffer). ReadAtV returns the bytes read (short at the end of
  // the file) or -1; WriteAtV returns the bytes known to be written, which are
  // all of them on success and fewer after a failure. The defaults move the
  // pieces one by one through ReadAt / WriteAt, so a wrapper that only
  // overrides those (a fault injector) sees, and can fail, every piece.
  virtual std::int64_t ReadAtV(std::int64_t offset,
                               std::span<const std::span<std::uint8_t>> pieces);
  virtual std::int64_t WriteAtV(std::int64_t offset,
                                std::span<const std::span<const std::uint8_t>> pieces);
  virtual std::int64_t Size() = 0;
  // Sets the end of file (shrinks or grows with zeros).
  virtual bool SetSize(std::int64_t size) = 0;
  virtual bool Flush() = 0;
  // Asks for the bytes written so far in [offset, offset + length) to start
  // on their way to the disk now, without waiting for them, so that a long
  // stream of writes has its device time overlap the writing instead of all
  // of it falling on the Flush that follows. Only a hint: nothing is durable
  // before Flush, and the default does nothing.
  virtual void StartWriteBack(std::int64_t offset, std::int64_t length) {
    (void)offset;
    (void)length;
  }
  virtual bool Writable() const = 0;
  virtual int LastError() const = 0;
};

// Opens a file on disk. Returns nullptr on failure and stores errno in *error:
// EAGAIN when another open's sharing mode refuses this one, EACCES when the
// file's permissions do, ENOENT when it is missing.
std::unique_ptr<File> OpenDiskFile(const std::string& path, const FileOpenOptions& options,
                                   int* error = nullptr);
inline std::unique_ptr<File> OpenDiskFile(const std::string& path, std::uint16_t mode,
                                          int* error = nullptr) {
  return OpenDiskFile(path, FileOpenOptions::FromMode(mode), error);
}

// True when another open (in this or another process) holds the file for
// writing with writing denied to others: its contents may be changing now.
bool HeldForWritingElsewhere(const std::string& path);

// A growable file held in memory; optionally starting with the given bytes.
std::unique_ptr<File> NewMemoryFile(std::vector<std::uint8_t> initial = {});

// Whole-file helpers on the disk's file system. Paths are UTF-8.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool DeleteDiskFile(const std::string& path);
bool RenameDiskFile(const std::string& from, const std::string& to);
bool CopyDiskFile(const std::string& from, const std::string& to, bool fail_if_exists);
bool ForceDiskDirectories(const std::string& path);
std::int64_t DiskFileSize(const std::string& path);  // -1 when missing
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out);
// The permission bits of a disk file (st_mode & 07777), -1 when it is missing.
int DiskFileMode(const std::string& path);
// Owner, group and permission bits of a disk file (through symbolic links);
// all -1 when it is missing.
FileOwnership DiskFileOwnership(const std::string& path);
// The file a path names once symbolic links are followed (the path itself
// when it is no link, or the link cannot be followed).
std::string ResolvedDiskPath(const std::string& path);
bool SetDiskFileMode(const std::string& path, int mode);
// Makes the folder's entries (names created, renamed or deleted in it)
// durable; false when the folder cannot be opened or synced.
bool SyncDiskDirectory(const std::string& folder);
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data);

// What DeleteDiskFile, RenameDiskFile and SyncDiskDirectory did, told after
// each success to a test that models the disk (a power-cut layer): a name
// deleted (`path`), a name renamed (`path` to `to`), a folder synced (`path`).
enum class DiskNameChange { kDeleted, kRenamed, kFolderSynced };
using DiskNameObserver =
    std::function<void(DiskNameChange change, const std::string& path, const std::string& to)>;
// Makes `observer` the process-wide one (an empty one: nobody is told) and
// returns the previous one.
DiskNameObserver SetDiskNameObserver(DiskNameObserver observer);
std::string ErrnoText(int error);

}  // namespace bp
