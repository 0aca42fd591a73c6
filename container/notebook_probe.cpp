#include "container/notebook_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "container/container_errors.h"
#include "container/container_options.h"
#include "container/single_file_system.h"

namespace bp {
namespace {

// Another process holds a write lock on the file (how notebooks are held).
bool HeldByAnotherProcess(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

// Opens the container read-only; the error code, kErrNone when it opened.
std::int32_t OpenForReading(const std::string& path, const std::string* password) {
  try {
    TContainerOptions options;
    if (password) options.password = *password;
    options.mode = kOpenForReading;
    TESingleFileSystem::Open(path, options);
    return kErrNone;
  } catch (const EContainerError& e) {
    return e.Code();
  } catch (const std::exception&) {
    return kErrCorruptHeader;
  }
}

}  // namespace

TNotebookFault ProbeNotebook(const std::string& path, const std::string* password) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) return TNotebookFault::kMissing;
  if (fs::is_directory(status)) return TNotebookFault::kFolder;
  if (!fs::is_regular_file(status)) return TNotebookFault::kNotAFile;
  if (HeldByAnotherProcess(path)) return TNotebookFault::kHeld;
  const std::int32_t code = OpenForReading(path, password);
  if (code == kErrWrongPassword) return TNotebookFault::kWrongPassword;
  if (code == kErrCorruptHeader || code == kErrPageChecksum || code == kErrPageHeaderRead ||
      code == kErrPageDataRead || fs::file_size(path, ec) == 0)
    return TNotebookFault::kNotANotebook;
  // access() also answers for a file system mounted read-only, where even
  // root may not write.
  if (::access(path.c_str(), W_OK) != 0)
    return ::access(path.c_str(), R_OK) == 0 ? TNotebookFault::kReadOnly
                                             : TNotebookFault::kUnreadable;
  if (code == kErrAccessDenied) return TNotebookFault::kUnreadable;
  return TNotebookFault::kNone;
}

}  // namespace bp
