// `bpn fs`: the file system inside a notebook container.
//
// Every subcommand exits 0 on success and otherwise prints one line
// "bpn: <message>" and exits 1 (2 for a misuse of the command line). A repair
// that had to leave files out exits 3: it worked, but something was lost.
// Passwords come from BPN_PASSWORD / BPN_NEW_PASSWORD or a no-echo prompt.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "cli/password_prompt.h"
#include "container/single_file_system.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp::cli {
namespace {

constexpr const char* kUsage =
    "  fs new NOTEBOOK                   create an empty notebook container\n"
    "  fs ls NOTEBOOK [FOLDER]           list a folder: d|f, size, last write (UTC), path\n"
    "  fs put NOTEBOOK PATH [LOCALFILE]  store a file (stdin without LOCALFILE)\n"
    "  fs get NOTEBOOK PATH [LOCALFILE]  read a file (stdout without LOCALFILE)\n"
    "  fs rm NOTEBOOK PATH               delete a file or an empty folder\n"
    "  fs mv NOTEBOOK OLD NEW            rename or move a file or folder\n"
    "  fs mkdir NOTEBOOK PATH            create a folder and its parents\n"
    "  fs info NOTEBOOK                  container geometry and counts as JSON\n"
    "  fs compact NOTEBOOK               rebuild without deleted space\n"
    "  fs repair NOTEBOOK                rebuild, dropping damaged files (exit 3 if any)\n"
    "  fs passwd NOTEBOOK                change or (empty) remove the password\n"
    "  Passwords: BPN_PASSWORD, BPN_NEW_PASSWORD, or asked on the terminal.\n";

// Transfers of a megabyte keep per-call work small against the bytes moved.
constexpr std::int32_t kChunk = 1 << 20;
constexpr int kExitRepairDropped = 3;
constexpr std::uint16_t kWriteMode = fmOpenReadWrite | fmShareDenyWrite;
constexpr std::uint16_t kReadMode = fmOpenRead | fmShareDenyNone;

// The notebook's password: only asked for when the notebook has one.
std::string PasswordFor(const std::string& notebook) {
  if (!TESingleFileSystem::IsContainerEncrypted(notebook)) return {};
  return ObtainPassword("BPN_PASSWORD", "Password for " + notebook + ": ", false);
}

// Opens through `open`, saying in the user's terms when another program
// holds the notebook.
template <typename OpenFn>
std::unique_ptr<TESingleFileSystem> Opened(const std::string& notebook, OpenFn open) {
  try {
    return open();
  } catch (const EContainerError& e) {
    // A notebook another program writes to cannot be had for writing; say
    // so in the user's terms rather than in the container's.
    if (e.Code() == kErrLocked)
      throw Exception("notebook \"" + notebook +
                      "\" is open for writing in another program; it can only be read now");
    throw;
  }
}

std::unique_ptr<TESingleFileSystem> OpenNotebook(const std::string& notebook, bool writable) {
  TContainerOptions options;
  options.password = PasswordFor(notebook);
  options.mode = writable ? kOpenForWriting : kOpenForReading;
  return Opened(notebook, [&] { return TESingleFileSystem::Open(notebook, options); });
}

std::string IsoTime(std::uint64_t filetime) {
  std::time_t t = static_cast<std::time_t>(FileTimeToUnixSeconds(filetime));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// CR LF-terminated log lines as output lines. The container writes paths
// with backslashes; here they read as everywhere else on this system.
void PrintLog(const std::string& log, std::ostream& out) {
  std::string line;
  for (char c : log) {
    if (c == '\r') continue;
    if (c == '\\') c = '/';
    if (c == '\n') {
      out << line << "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out << line << "\n";
}

std::string FirstLogLine(const std::string& log, const std::string& fallback) {
  std::string line = log.substr(0, log.find_first_of("\r\n"));
  return line.empty() ? fallback : line;
}

void ShowProgressOnTerminal(TESingleFileSystem& fs, const std::string& what) {
  if (!::isatty(STDERR_FILENO)) return;
  fs.OnProgress = [what](TESingleFileSystem&, bool&, double percent) {
    std::fprintf(stderr, "\r%s %3d%%", what.c_str(), static_cast<int>(percent));
    if (percent >= 100) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  };
}

void Need(const std::vector<std::string>& a, std::size_t min, std::size_t max) {
  if (a.size() < min || a.size() > max) throw UsageError("wrong number of arguments");
}

std::string ParentOf(const std::string& path) {
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
  std::size_t cut = path.find_last_of("/\\", end == 0 ? 0 : end - 1);
  if (cut == std::string::npos || cut == 0) return {};
  return path.substr(0, cut);
}

// --- subcommands (args[0] is the notebook) ---

int New(const std::vector<std::string>& a) {
  Need(a, 1, 1);
  if (FileExists(a[0])) throw Exception("\"" + a[0] + "\" already exists");
  std::string password = ObtainPassword("BPN_PASSWORD", "New password: ", true);
  TContainerOptions options;
  options.password = password;
  TESingleFileSystem::Create(a[0], options);
  return 0;
}

int List(const std::vector<std::string>& a) {
  Need(a, 1, 2);
  auto fs = OpenNotebook(a[0], false);
  std::string folder = a.size() > 1 ? a[1] : "\\";
  std::vector<TEntryInfo> entries;
  if (!fs->ListFolder(folder, entries)) {
    if (fs->LastError() == kErrNotAFile) throw Exception("\"" + folder + "\" is not a folder");
    throw Exception("folder \"" + folder + "\" not found");
  }
  std::map<std::string, std::string> lines;  // sorted by path
  for (const TEntryInfo& e : entries) {
    // The container separates folders with backslashes; shells here use slashes,
    // and the other commands take either.
    std::string path = e.Path;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::ostringstream line;
    line << (e.IsDirectory ? "d " : "f ") << e.Size << " " << IsoTime(e.LastWriteTime) << " "
         << path;
    lines[path] = line.str();
  }
  std::string out;
  for (const auto& [path, line] : lines) out += line + "\n";
  WriteOutput("-", out);
  return 0;
}

int Put(const std::vector<std::string>& a) {
  Need(a, 2, 3);
  // The input streams through one chunk at a time, so memory stays flat
  // whatever the size of the file.
  std::unique_ptr<File> local;
  if (a.size() == 3) {
    local = OpenDiskFile(a[2], fmOpenRead | fmShareDenyNone);
    if (!local) throw Exception("cannot read \"" + a[2] + "\"");
  }
  std::vector<std::uint8_t> chunk(kChunk);
  std::int64_t read_at = 0;
  auto next_chunk = [&]() -> std::size_t {
    if (local) {
      const std::int64_t got = local->ReadAt(read_at, chunk);
      if (got < 0) throw Exception("cannot read \"" + a[2] + "\"");
      read_at += got;
      return static_cast<std::size_t>(got);
    }
    std::size_t got = 0;
    while (got < chunk.size()) {
      const ssize_t n = ::read(STDIN_FILENO, chunk.data() + got, chunk.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Exception("cannot read standard input");
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
  auto fs = OpenNotebook(a[0], true);
  std::string parent = ParentOf(a[1]);
  if (!parent.empty() && !fs->ForceDirectories(parent))
    throw Exception("cannot create folder \"" + parent + "\"");
  // Listing succeeds for folders only (DirectoryExists also accepts files).
  if (std::vector<TEntryInfo> inside; fs->ListFolder(a[1], inside))
    throw Exception("\"" + a[1] + "\" is a folder");
  std::int32_t h = fs->FileOpen(a[1], fmCreate);
  if (h < 0)
    throw Exception("cannot create \"" + a[1] + "\" (error " + std::to_string(fs->LastError()) +
                    ")");
  try {
    while (std::size_t n = next_chunk()) {
      const auto want = static_cast<std::int32_t>(n);
      if (fs->FileWrite(h, chunk.data(), want) != want) {
        throw Exception(fs->LastError() == kErrNoSpace ? "not enough space for \"" + a[1] + "\""
                                                       : "cannot write \"" + a[1] + "\" (error " +
                                                             std::to_string(fs->LastError()) + ")");
      }
    }
  } catch (...) {
    fs->FileClose(h);
    throw;
  }
  fs->FileClose(h);
  return 0;
}

int Get(const std::vector<std::string>& a) {
  Need(a, 2, 3);
  auto fs = OpenNotebook(a[0], false);
  std::int32_t h = fs->FileOpen(a[1], kReadMode);
  if (h < 0) throw Exception("file \"" + a[1] + "\" not found");
  // Streams one chunk at a time. A local file is written beside its final
  // name and renamed only once everything was read, so a failed read never
  // leaves a half file where a good one may have been.
  std::unique_ptr<File> local;
  std::string part_name;
  if (a.size() == 3) {
    part_name = a[2] + ".bpn-part";
    FileOpenOptions o;
    o.create = FileCreate::kCreateAlways;
    o.access = FileAccess::kReadWrite;
    o.share = FileShare::kDenyWrite;
    local = OpenDiskFile(part_name, o);
    if (!local) {
      fs->FileClose(h);
      throw Exception("cannot write \"" + a[2] + "\"");
    }
  }
  std::vector<std::uint8_t> chunk(kChunk);
  std::int64_t written = 0;
  auto fail = [&](const std::string& message) {
    fs->FileClose(h);
    if (local) {
      local.reset();
      DeleteDiskFile(part_name);
    }
    throw Exception(message);
  };
  for (;;) {
    std::int32_t n = fs->FileRead(h, chunk.data(), kChunk);
    if (fs->LastError() != 0)
      fail("cannot read \"" + a[1] + "\" (error " + std::to_string(fs->LastError()) + ")");
    if (n <= 0) break;
    if (local) {
      if (!local->WriteAt(written, std::span(chunk.data(), static_cast<std::size_t>(n))))
        fail("cannot write \"" + a[2] + "\"");
      written += n;
    } else {
      std::cout.write(reinterpret_cast<const char*>(chunk.data()), n);
      if (!std::cout) fail("cannot write to standard output");
    }
  }
  fs->FileClose(h);
  if (local) {
    local.reset();
    if (!RenameDiskFile(part_name, a[2])) {
      DeleteDiskFile(part_name);
      throw Exception("cannot write \"" + a[2] + "\"");
    }
  } else {
    std::cout.flush();
    if (!std::cout) throw Exception("cannot write to standard output");
  }
  return 0;
}

int Remove(const std::vector<std::string>& a) {
  Need(a, 2, 2);
  auto fs = OpenNotebook(a[0], true);
  if (!fs->DeleteFile(a[1])) {
    switch (fs->LastError()) {
      case kErrPathNotFound:
        throw Exception("\"" + a[1] + "\" not found");
      case kErrFolderNotEmpty:
        throw Exception("folder \"" + a[1] + "\" is not empty");
      default:
        throw Exception("cannot delete \"" + a[1] + "\"");
    }
  }
  return 0;
}

int Move(const std::vector<std::string>& a) {
  Need(a, 3, 3);
  auto fs = OpenNotebook(a[0], true);
  if (!fs->FileExists(a[1])) throw Exception("\"" + a[1] + "\" not found");
  if (!fs->RenameFile(a[1], a[2]))
    throw Exception("cannot rename \"" + a[1] + "\" to \"" + a[2] + "\"");
  return 0;
}

int MakeDir(const std::vector<std::string>& a) {
  Need(a, 2, 2);
  auto fs = OpenNotebook(a[0], true);
  if (!fs->ForceDirectories(a[1])) throw Exception("cannot create folder \"" + a[1] + "\"");
  return 0;
}

int Info(const std::vector<std::string>& a) {
  Need(a, 1, 1);
  auto fs = OpenNotebook(a[0], false);
  const TContainerFacts facts = fs->Facts();
  nlohmann::ordered_json j;
  j["page_size"] = facts.PageSize;
  j["extent_pages"] = facts.ExtentPageCount;
  j["total_pages"] = facts.TotalPageCount;
  j["dir_entries_live"] = facts.LiveEntries;
  j["dir_entries_total"] = facts.DirectoryEntries;
  j["encrypted"] = facts.Encrypted;
  j["file_size"] = DiskFileSize(a[0]);
  WriteOutput("-", j.dump(2) + "\n");
  return 0;
}

// A repair also takes notebooks whose header is damaged; the header's
// cipher byte as it stands then decides whether to ask for the password.
std::string RepairPasswordFor(const std::string& notebook) {
  try {
    return PasswordFor(notebook);
  } catch (const Exception&) {
    std::array<std::uint8_t, 1> cipher{};
    auto file = OpenDiskFile(notebook, kReadMode);
    if (!file || file->ReadAt(kPartHeaderSize + kHeaderEncryptionOffset, cipher) != 1 ||
        cipher[0] == 0)
      return {};
    return ObtainPassword("BPN_PASSWORD", "Password for " + notebook + ": ", false);
  }
}

std::unique_ptr<TESingleFileSystem> OpenForRebuild(const std::string& notebook, bool strict) {
  if (!strict) return OpenNotebook(notebook, true);
  const std::string password = RepairPasswordFor(notebook);
  return Opened(notebook, [&] { return TESingleFileSystem::OpenForRepair(notebook, password); });
}

int Rebuild(const std::vector<std::string>& a, bool strict) {
  Need(a, 1, 1);
  auto fs = OpenForRebuild(a[0], strict);
  ShowProgressOnTerminal(*fs, strict ? "repairing" : "compacting");
  std::string log;
  bool ok = fs->RepairFile(log, strict);
  if (!ok)
    throw Exception(
        FirstLogLine(log, "rebuild failed (error " + std::to_string(fs->LastError()) + ")"));
  std::ostringstream lines;
  PrintLog(log, lines);
  if (strict) {
    const auto& counts = fs->LastRebuildCounts();
    lines << "repaired: " << counts.FilesKept << " files kept, " << counts.FilesDropped
          << " dropped\n";
  }
  WriteOutput("-", lines.str());
  if (!strict) return 0;
  return fs->LastRebuildCounts().FilesDropped > 0 ? kExitRepairDropped : 0;
}

int ChangePassword(const std::vector<std::string>& a) {
  Need(a, 1, 1);
  // Only an explicit empty value removes a password; a missing one must not.
  if (!std::getenv("BPN_NEW_PASSWORD") && !TerminalAttached())
    throw Exception("no new password: set BPN_NEW_PASSWORD (empty to remove the password)");
  auto fs = OpenNotebook(a[0], true);
  std::string password = ObtainPassword("BPN_NEW_PASSWORD", "New password: ", true);
  if (password.empty() && !fs->ContainerEncrypted()) return 0;  // nothing to remove
  ShowProgressOnTerminal(*fs, "re-keying");
  if (!fs->ChangePassword(password, "", ""))
    throw Exception("cannot change the password (error " + std::to_string(fs->LastError()) + ")");
  return 0;
}

int RunFs(const std::vector<std::string>& args) {
  static const std::map<std::string, std::function<int(const std::vector<std::string>&)>> table = {
      {"new", New},
      {"ls", List},
      {"put", Put},
      {"get", Get},
      {"rm", Remove},
      {"mv", Move},
      {"mkdir", MakeDir},
      {"info", Info},
      {"passwd", ChangePassword},
      {"compact", [](const auto& a) { return Rebuild(a, false); }},
      {"repair", [](const auto& a) { return Rebuild(a, true); }}};
  if (args.empty()) throw UsageError("fs needs a subcommand; see 'bpn fs --help'");
  auto it = table.find(args[0]);
  if (it == table.end()) throw UsageError("unknown fs subcommand \"" + args[0] + "\"");
  try {
    // No fs subcommand has options: a word starting with "-" is refused
    // unless it follows "--".
    return it->second(ParseArgs(std::vector<std::string>(args.begin() + 1, args.end())).positional);
  } catch (const UsageError& e) {
    throw UsageError("fs " + args[0] + ": " + e.what());
  }
}

}  // namespace

Command FsCommand() { return {"fs", "files inside a notebook container", kUsage, RunFs}; }

}  // namespace bp::cli
