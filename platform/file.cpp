#include "platform/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace bp {

FileOpenOptions FileOpenOptions::FromMode(std::uint16_t mode) {
  FileOpenOptions o;
  if (mode == fmCreate) {
    o.create = FileCreate::kCreateAlways;
    o.access = FileAccess::kReadWrite;
    o.share = FileShare::kExclusive;
    return o;
  }
  switch (mode & 3) {
    case 1:
      o.access = FileAccess::kWrite;
      break;
    case 2:
      o.access = FileAccess::kReadWrite;
      break;
    default:
      o.access = FileAccess::kRead;
      break;
  }
  switch (mode & 0xF0) {
    case fmShareDenyWrite:
      o.share = FileShare::kDenyWrite;
      break;
    case fmShareDenyNone:
      o.share = FileShare::kDenyNone;
      break;
    // Compatibility mode and "deny read" are treated as exclusive.
    default:
      o.share = FileShare::kExclusive;
      break;
  }
  return o;
}

std::int64_t File::ReadAtV(std::int64_t offset, std::span<const std::span<std::uint8_t>> pieces) {
  std::int64_t done = 0;
  for (const auto& p : pieces) {
    const std::int64_t got = ReadAt(offset + done, p);
    if (got < 0) return done > 0 ? done : -1;
    done += got;
    if (got < static_cast<std::int64_t>(p.size())) break;
  }
  return done;
}

std::int64_t File::WriteAtV(std::int64_t offset,
                            std::span<const std::span<const std::uint8_t>> pieces) {
  std::int64_t done = 0;
  for (const auto& p : pieces) {
    if (!WriteAt(offset + done, p)) break;
    done += static_cast<std::int64_t>(p.size());
  }
  return done;
}

namespace {

// Moves `pieces` from `offset` by preadv/pwritev, at most IOV_MAX pieces per
// call, resuming after short transfers. Returns the bytes moved; `error` is
// set when a call failed.
template <typename Piece, typename Call>
std::int64_t TransferV(std::int64_t offset, std::span<const Piece> pieces, bool stop_at_eof,
                       int& error, Call call) {
  std::vector<iovec> iov;
  iov.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::int64_t done = 0;
  std::size_t next = 0;  // first piece not yet wholly moved
  std::size_t skip = 0;  // bytes of pieces[next] already moved
  while (next < pieces.size()) {
    iov.clear();
    for (std::size_t i = next; i < pieces.size() && iov.size() < IOV_MAX; ++i) {
      const std::size_t from = i == next ? skip : 0;
      if (pieces[i].size() == from) continue;
      iov.push_back({const_cast<std::uint8_t*>(pieces[i].data()) + from, pieces[i].size() - from});
    }
    if (iov.empty()) break;
    ssize_t n = call(iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      if (!stop_at_eof) error = EIO;
      break;
    }
    done += n;
    // Advance over the pieces the call moved.
    std::size_t left = static_cast<std::size_t>(n);
    while (next < pieces.size() && left >= pieces[next].size() - skip) {
      left -= pieces[next].size() - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return done;
}

class DiskFile final : public File {
 public:
  DiskFile(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~DiskFile() override { ::close(fd_); }

  std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buf) override {
    std::size_t done = 0;
    while (done < buf.size()) {
      ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return -1;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
    if (!writable_) return Fail(EBADF);
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                           static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::int64_t ReadAtV(std::int64_t offset,
                       std::span<const std::span<std::uint8_t>> pieces) override {
    int e = 0;
    const std::int64_t got = TransferV(offset, pieces, true, e, [&](iovec* v, int n, off_t at) {
      return ::preadv(fd_, v, n, at);
    });
    if (e != 0) {
      error_ = e;
      return got > 0 ? got : -1;
    }
    return got;
  }

  std::int64_t WriteAtV(std::int64_t offset,
                        std::span<const std::span<const std::uint8_t>> pieces) override {
    if (!writable_) {
      error_ = EBADF;
      return 0;
    }
    int e = 0;
    const std::int64_t done = TransferV(offset, pieces, false, e, [&](iovec* v, int n, off_t at) {
      return ::pwritev(fd_, v, n, at);
    });
    if (e != 0) error_ = e;
    return done;
  }

  std::int64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error_ = errno;
      return -1;
    }
    return st.st_size;
  }

  bool SetSize(std::int64_t size) override {
    if (!writable_) return Fail(EBADF);
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail(errno);
    return true;
  }

  bool Flush() override {
    if (writable_ && ::fdatasync(fd_) != 0) return Fail(errno);
    return true;
  }

  void StartWriteBack(std::int64_t offset, std::int64_t length) override {
    // A failure here is not the caller's to handle: the same write-back
    // error shows again on the Flush that makes the bytes durable.
    if (writable_ && length > 0)
      (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                              SYNC_FILE_RANGE_WRITE);
  }

  bool Writable() const override { return writable_; }
  int LastError() const override { return error_; }

 private:
  bool Fail(int e) {
    error_ = e;
    return false;
  }
  int fd_;
  bool writable_;
  int error_ = 0;
};

class MemoryFile final : public File {
 public:
  explicit MemoryFile(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

  std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> buf) override {
    if (offset < 0) return -1;
    if (offset >= static_cast<std::int64_t>(data_.size())) return 0;
    std::size_t n = std::min(buf.size(), data_.size() - static_cast<std::size_t>(offset));
    std::copy_n(data_.begin() + offset, n, buf.begin());
    return static_cast<std::int64_t>(n);
  }
  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
    if (offset < 0) return false;
    std::size_t end = static_cast<std::size_t>(offset) + data.size();
    if (end > data_.size()) data_.resize(end);
    std::copy(data.begin(), data.end(), data_.begin() + offset);
    return true;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }
  bool SetSize(std::int64_t size) override {
    if (size < 0) return false;
    data_.resize(static_cast<std::size_t>(size));
    return true;
  }
  bool Flush() override { return true; }
  bool Writable() const override { return true; }
  int LastError() const override { return 0; }

 private:
  std::vector<std::uint8_t> data_;
};

// Takes or tests the sharing lock for an open. Returns 0 or an errno.
int ApplySharing(int fd, const FileOpenOptions& o) {
  const bool wants_write = o.access != FileAccess::kRead;
  struct flock fl {};
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // whole file, however large it grows
  if (o.share == FileShare::kDenyNone) {
    if (!wants_write) return 0;
    // Writing is refused while anyone denies it; a shared writer holds a
    // read lock so that a later "deny write" open sees it.
    fl.l_type = F_RDLCK;
  } else {
    // Deny write / exclusive: a writer holds the write lock; a reader holds a
    // read lock, which still keeps every writer out.
    fl.l_type = wants_write ? F_WRLCK : F_RDLCK;
  }
  // A lock conflict stays EAGAIN so that callers can tell it from a refusal
  // by the file's permissions (EACCES).
  if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return (errno == EACCES) ? EAGAIN : errno;
  return 0;
}

// Owner and group first, then the exact bits, all before any content: the
// file is never more open than it ends up.
bool ApplyOwnership(int fd, const FileOwnership& want) {
  int mode = want.mode & 07777;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const auto uid = want.uid >= 0 ? static_cast<uid_t>(want.uid) : st.st_uid;
  const auto gid = want.gid >= 0 ? static_cast<gid_t>(want.gid) : st.st_gid;
  if ((uid != st.st_uid || gid != st.st_gid) && ::fchown(fd, uid, gid) != 0) {
    // Only the owner's own groups are ours to give; failing that the group
    // stays ours, and it must not read what another group was trusted with.
    if (gid != st.st_gid && ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) mode &= ~070;
  }
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

}  // namespace

std::unique_ptr<File> OpenDiskFile(const std::string& path, const FileOpenOptions& o, int* error) {
  int flags = O_CLOEXEC;
  switch (o.access) {
    case FileAccess::kRead:
      flags |= O_RDONLY;
      break;
    // A write-only open still reads for the lock and for page read-backs.
    case FileAccess::kWrite:
    case FileAccess::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  bool created = false;
  if (o.create == FileCreate::kCreateAlways) {
    flags = (flags & ~O_ACCMODE) | O_RDWR | O_CREAT;
    created = !FileExists(path);
  }
  const bool owned = o.create == FileCreate::kCreateAlways && o.created.mode >= 0;
  // A file that must end up private starts no more open than its owner.
  int fd = ::open(path.c_str(), flags, owned ? (o.created.mode & 0600) : 0644);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  if (owned && !ApplyOwnership(fd, o.created)) {
    const int e = errno;
    ::close(fd);
    if (created) ::unlink(path.c_str());
    if (error) *error = e;
    return nullptr;
  }
  FileOpenOptions effective = o;
  if (o.create == FileCreate::kCreateAlways) effective.access = FileAccess::kReadWrite;
  if (int e = ApplySharing(fd, effective); e != 0) {
    ::close(fd);
    if (created) ::unlink(path.c_str());
    if (error) *error = e;
    return nullptr;
  }
  // Truncate only once the lock is ours, so a refused create never empties a
  // file another open is using.
  if (o.create == FileCreate::kCreateAlways && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    if (error) *error = e;
    return nullptr;
  }
  if (o.delete_on_close) ::unlink(path.c_str());
  if (o.random_access) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (error) *error = 0;
  return std::make_unique<DiskFile>(fd, effective.access != FileAccess::kRead);
}

bool HeldForWritingElsewhere(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Asking for a read lock conflicts only with a write lock: a writer that
  // denies writing to others. Our own test open holds no lock.
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type == F_WRLCK;
  ::close(fd);
  return held;
}

std::unique_ptr<File> NewMemoryFile(std::vector<std::uint8_t> initial) {
  return std::make_unique<MemoryFile>(std::move(initial));
}

namespace fs = std::filesystem;

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}
bool DirectoryExists(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
namespace {
DiskNameObserver& CurrentNameObserver() {
  static DiskNameObserver observer;
  return observer;
}
void TellNameObserver(DiskNameChange change, const std::string& path, const std::string& to = {}) {
  if (const DiskNameObserver& observer = CurrentNameObserver()) observer(change, path, to);
}
}  // namespace

DiskNameObserver SetDiskNameObserver(DiskNameObserver observer) {
  DiskNameObserver previous = std::move(CurrentNameObserver());
  CurrentNameObserver() = std::move(observer);
  return previous;
}

bool DeleteDiskFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return false;
  TellNameObserver(DiskNameChange::kDeleted, path);
  return true;
}
int DiskFileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}
FileOwnership DiskFileOwnership(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<int>(st.st_mode & 07777), static_cast<int>(st.st_uid),
          static_cast<int>(st.st_gid)};
}
std::string ResolvedDiskPath(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  const auto target = std::filesystem::canonical(path, ec);
  return ec ? path : target.string();
}
bool SetDiskFileMode(const std::string& path, int mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}
bool SyncDiskDirectory(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok) TellNameObserver(DiskNameChange::kFolderSynced, folder);
  return ok;
}
bool RenameDiskFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  TellNameObserver(DiskNameChange::kRenamed, from, to);
  return true;
}
bool CopyDiskFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  std::error_code ec;
  auto opt = fail_if_exists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
  return fs::copy_file(from, to, opt, ec) && !ec;
}
bool ForceDiskDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return DirectoryExists(path);
}
std::int64_t DiskFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
  auto f = OpenDiskFile(path, FileOpenOptions{});
  if (!f) return false;
  std::int64_t size = f->Size();
  if (size < 0) return false;
  out.resize(static_cast<std::size_t>(size));
  return f->ReadAt(0, out) == size;
}
bool WriteWholeFile(const std::string& path, std::span<const std::uint8_t> data) {
  FileOpenOptions o;
  o.create = FileCreate::kCreateAlways;
  o.access = FileAccess::kReadWrite;
  o.share = FileShare::kDenyWrite;
  auto f = OpenDiskFile(path, o);
  return f && f->WriteAt(0, data);
}
std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace bp
