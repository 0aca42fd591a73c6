#include "cli/fs_notebook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "cli/password_prompt.h"
#include "cli/plain_reason.h"
#include "container/container_errors.h"
#include "container/notebook_probe.h"
#include "container/page_format.h"
#include "container/part_format.h"
#include "container/single_file_system.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp::cli {
namespace {

constexpr auto kRetryPause = std::chrono::milliseconds(200);

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// A failure whose whole message is already in the user's terms.
class EPlainFailure : public Exception {
 public:
  using Exception::Exception;
};

// Which stored structure an engine text is about, for the damage message.
// Empty when the text names none of them.
std::string DamagedStructure(std::string_view text) {
  static const struct {
    std::string_view prefix;
    const char* structure;
  } kStructures[] = {
      {"TESingleFileSystem.LoadHeader", "its header"},
      {"TPageFileManager.LoadHeader", "its header"},
      {"TFreeSpaceManager.", "its free-space map"},
      {"TDIRManager.", "its directory"},
      {"TDIRArray.", "its directory"},
      {"TUserFilePageMapManager.", "the page map of a file"},
      {"TESingleFileSystem.FileRead", "the pages of a file"},
      {"TPageFileManager.", "a page"},
  };
  for (const auto& s : kStructures)
    if (text.find(s.prefix) != std::string_view::npos) return s.structure;
  return {};
}

// Readable but not writable here, by its mode or a file system mounted
// read-only (where even root may not write).
bool IsReadOnly(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0 && ::access(path.c_str(), W_OK) != 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string NotebookPassword(const std::string& notebook) {
  if (!TESingleFileSystem::IsContainerEncrypted(notebook)) return {};
  if (!std::getenv("BPN_PASSWORD") && !TerminalAttached())
    throw EPlainFailure("notebook " + Quote(FullNotebookPath(notebook)) +
                        " is protected by a password: set BPN_PASSWORD to it, or run bpn on a "
                        "terminal to be asked");
  return ObtainPassword("BPN_PASSWORD", "Password for " + notebook + ": ", false);
}

// A repair also takes notebooks whose header is damaged; the header's cipher
// byte as it stands then decides whether to ask for the password.
std::string RepairPasswordFor(const std::string& notebook) {
  bool encrypted = false;
  try {
    encrypted = TESingleFileSystem::IsContainerEncrypted(notebook);
  } catch (const Exception&) {
    std::array<std::uint8_t, 1> cipher{};
    auto file = OpenDiskFile(notebook, fmOpenRead | fmShareDenyNone);
    encrypted = file && file->ReadAt(kPartHeaderSize + kHeaderEncryptionOffset, cipher) == 1 &&
                cipher[0] != 0;
  }
  if (!encrypted) return {};
  return ObtainPassword("BPN_PASSWORD", "Password for " + notebook + ": ", false);
}

std::string FullNotebookPath(const std::string& notebook) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(notebook, ec);
  return ec ? notebook : full.lexically_normal().string();
}

void RefuseFolder(const std::string& notebook) {
  if (IsDirectory(notebook))
    throw EPlainFailure(Quote(FullNotebookPath(notebook)) + " is a folder, not a notebook");
}

std::unique_ptr<TESingleFileSystem> OpenFsNotebook(const std::string& notebook, bool writable,
                                                   double wait_seconds) {
  RefuseFolder(notebook);
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(wait_seconds));
  for (;;) {
    try {
      TContainerOptions options;
      options.password = NotebookPassword(notebook);
      options.mode = writable ? kOpenForWriting : kOpenForReading;
      return TESingleFileSystem::Open(notebook, options);
    } catch (const EContainerError& e) {
      const bool busy = e.Code() == kErrLocked || e.Code() == kErrBeingChanged;
      if (!busy || std::chrono::steady_clock::now() + kRetryPause > deadline) throw;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::string ExplainFailure(const std::string& notebook, const std::exception& error,
                           bool advise_repair) {
  const std::string text = error.what();
  if (dynamic_cast<const EPlainFailure*>(&error)) return text;
  const std::string name = "notebook " + Quote(FullNotebookPath(notebook));
  const std::string repair_hint = advise_repair ? "; 'bpn fs repair' saves what can be saved" : "";
  const char* given = std::getenv("BPN_PASSWORD");
  const std::string password = given ? given : "";
  std::string first;
  bool covered = false;  // the first line says all the container's text says
  if (const auto* container = dynamic_cast<const EContainerError*>(&error)) {
    switch (container->Code()) {
      case kErrContainerMissing:
        first = name + " does not exist";
        break;
      case kErrLocked:
        first = name +
                " is in use: another program has it open for writing (--wait SECONDS waits "
                "for it)";
        break;
      case kErrBeingChanged:
        first = name + " is being changed by another program; try again";
        break;
      case kErrAccessDenied:
        first = IsReadOnly(notebook) ? name + " is read-only"
                                     : name + " cannot be opened: permission denied";
        break;
      case kErrWrongPassword:
        first = "wrong password for " + name;
        break;
      case kErrCannotCreate:
        first = name + " cannot be created";
        break;
      case kErrCorruptHeader:
        // A header that fails its checks is told by its text below; this is
        // a file whose first bytes are no container at all.
        if (!DamagedStructure(text).empty()) break;
        // A sound notebook that cannot be opened for writing is reported
        // the same way.
        if (ProbeNotebook(notebook, &password) == TNotebookFault::kReadOnly) {
          first = name + " is read-only";
          break;
        }
        first = Quote(FullNotebookPath(notebook)) +
                (DiskFileSize(notebook) == 0 ? " is empty, not a Branchpad notebook"
                                             : " is not a Branchpad notebook, or its header is "
                                               "damaged" +
                                                   repair_hint);
        break;
      default:
        break;
    }
    covered = !first.empty();
  }
  if (first.empty()) {
    const std::string structure = DamagedStructure(text);
    // bpn's own texts, and the engine's that bpn words as a whole command's
    // failure (main), pass as they are.
    if (structure.empty()) return text;
    first = name + " is damaged: " + structure + " cannot be read" + repair_hint;
  }
  // The container's own words go below when they say more than the line
  // above, in terms a user reads.
  const std::string detail = covered ? "" : PlainDetail(text);
  return detail.empty() ? first : first + "\n" + detail;
}

}  // namespace bp::cli
