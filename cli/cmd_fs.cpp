// `bpn fs`: the file system inside a notebook container.
//
// Every subcommand exits 0 on success and otherwise prints one line
// "bpn: <message>" and exits 1 (2 for a misuse of the command line).
// Passwords come from BPN_PASSWORD / BPN_NEW_PASSWORD or a no-echo prompt.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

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
    "  fs repair NOTEBOOK                rebuild, dropping damaged files\n"
    "  fs passwd NOTEBOOK                change or (empty) remove the password\n"
    "  Passwords: BPN_PASSWORD, BPN_NEW_PASSWORD, or asked on the terminal.\n";

constexpr std::int32_t kChunk = 1 << 16;
constexpr std::uint16_t kWriteMode = fmOpenReadWrite | fmShareDenyWrite;
constexpr std::uint16_t kReadMode = fmOpenRead | fmShareDenyNone;

class UsageError : public Exception {
 public:
  using Exception::Exception;
};

// The notebook's password: only asked for when the notebook has one.
std::string PasswordFor(const std::string& notebook) {
  if (!TESingleFileSystem::IsContainerEncrypted(notebook)) return {};
  return ObtainPassword("BPN_PASSWORD", "Password for " + notebook + ": ", false);
}

std::unique_ptr<TESingleFileSystem> OpenNotebook(const std::string& notebook, bool writable) {
  TContainerOptions options;
  options.password = PasswordFor(notebook);
  options.mode = writable ? kOpenForWriting : kOpenForReading;
  try {
    return TESingleFileSystem::Open(notebook, options);
  } catch (const EContainerError& e) {
    // A notebook another program writes to cannot be had for writing; say
    // so in the user's terms rather than in the container's.
    if (e.Code() == kErrLocked)
      throw Exception("notebook \"" + notebook +
                      "\" is open for writing in another program; it can only be read now");
    throw;
  }
}

std::string IsoTime(std::uint64_t filetime) {
  std::time_t t = static_cast<std::time_t>(FileTimeToUnixSeconds(filetime));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// CR LF-terminated log lines as output lines.
void PrintLog(const std::string& log, std::ostream& out) {
  std::string line;
  for (char c : log) {
    if (c == '\r') continue;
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
  std::int32_t parent = fs->Directory().Find(folder);
  if (parent < -1) throw Exception("folder \"" + folder + "\" not found");
  if (parent >= 0 && !fs->Directory().ReadItem(parent).IsDirectory)
    throw Exception("\"" + folder + "\" is not a folder");
  std::map<std::string, std::string> lines;  // sorted by path
  for (std::int32_t i = 0; i < fs->Directory().ItemCount(); ++i) {
    TDirEntry e = fs->Directory().ReadItem(i);
    if (e.IsDeleted || e.ParentID != parent) continue;
    // The container separates folders with backslashes; shells here use slashes,
    // and the other commands take either.
    std::string path = fs->Directory().FullPath(i);
    std::replace(path.begin(), path.end(), '\\', '/');
    std::ostringstream line;
    line << (e.IsDirectory ? "d " : "f ") << e.Size << " " << IsoTime(e.LastWriteTime) << " "
         << path;
    lines[path] = line.str();
  }
  for (const auto& [path, line] : lines) std::cout << line << "\n";
  return 0;
}

int Put(const std::vector<std::string>& a) {
  Need(a, 2, 3);
  std::vector<std::uint8_t> data;
  if (a.size() == 3) {
    if (!ReadWholeFile(a[2], data)) throw Exception("cannot read \"" + a[2] + "\"");
  } else {
    std::vector<char> chunk(kChunk);
    while (std::cin.read(chunk.data(), kChunk) || std::cin.gcount() > 0)
      data.insert(data.end(), chunk.begin(), chunk.begin() + std::cin.gcount());
  }
  auto fs = OpenNotebook(a[0], true);
  std::string parent = ParentOf(a[1]);
  if (!parent.empty() && !fs->ForceDirectories(parent))
    throw Exception("cannot create folder \"" + parent + "\"");
  if (std::int32_t at = fs->Directory().Find(a[1]);
      at >= 0 && fs->Directory().ReadItem(at).IsDirectory)
    throw Exception("\"" + a[1] + "\" is a folder");
  std::int32_t h = fs->FileOpen(a[1], fmCreate);
  if (h < 0)
    throw Exception("cannot create \"" + a[1] + "\" (error " + std::to_string(fs->LastError()) +
                    ")");
  std::size_t done = 0;
  while (done < data.size()) {
    std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(kChunk, data.size() - done));
    std::int32_t w = fs->FileWrite(h, data.data() + done, n);
    if (w != n) {
      fs->FileClose(h);
      throw Exception(fs->LastError() == kErrNoSpace ? "not enough space for \"" + a[1] + "\""
                                                     : "cannot write \"" + a[1] + "\" (error " +
                                                           std::to_string(fs->LastError()) + ")");
    }
    done += static_cast<std::size_t>(n);
  }
  fs->FileClose(h);
  return 0;
}

int Get(const std::vector<std::string>& a) {
  Need(a, 2, 3);
  auto fs = OpenNotebook(a[0], false);
  std::int32_t h = fs->FileOpen(a[1], kReadMode);
  if (h < 0) throw Exception("file \"" + a[1] + "\" not found");
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> chunk(kChunk);
  for (;;) {
    std::int32_t n = fs->FileRead(h, chunk.data(), kChunk);
    if (fs->LastError() != 0) {
      fs->FileClose(h);
      throw Exception("cannot read \"" + a[1] + "\" (error " + std::to_string(fs->LastError()) +
                      ")");
    }
    if (n <= 0) break;
    data.insert(data.end(), chunk.begin(), chunk.begin() + n);
  }
  fs->FileClose(h);
  if (a.size() == 3) {
    if (!WriteWholeFile(a[2], data)) throw Exception("cannot write \"" + a[2] + "\"");
  } else {
    std::cout.write(reinterpret_cast<const char*>(data.data()),
                    static_cast<std::streamsize>(data.size()));
    std::cout.flush();
  }
  return 0;
}

int Remove(const std::vector<std::string>& a) {
  Need(a, 2, 2);
  auto fs = OpenNotebook(a[0], true);
  const std::int32_t at = fs->Directory().Find(a[1]);
  if (at < 0) throw Exception("\"" + a[1] + "\" not found");
  const bool folder = fs->Directory().ReadItem(at).IsDirectory != 0;
  if (folder && !fs->Directory().Array().Children(at).empty())
    throw Exception("folder \"" + a[1] + "\" is not empty");
  if (!fs->DeleteFile(a[1])) throw Exception("cannot delete \"" + a[1] + "\"");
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
  TPageFileManager& pf = fs->PageFile();
  nlohmann::ordered_json j;
  j["page_size"] = pf.Header().PageSize;
  j["extent_pages"] = pf.Header().ExtentPageCount;
  j["total_pages"] = pf.Header().TotalPageCount;
  j["dir_entries_live"] = fs->Directory().Array().LiveCount();
  j["dir_entries_total"] = fs->Directory().ItemCount();
  j["encrypted"] = fs->ContainerEncrypted();
  j["file_size"] = DiskFileSize(a[0]);
  std::cout << j.dump(2) << "\n";
  return 0;
}

int Rebuild(const std::vector<std::string>& a, bool strict) {
  Need(a, 1, 1);
  auto fs = OpenNotebook(a[0], true);
  ShowProgressOnTerminal(*fs, strict ? "repairing" : "compacting");
  std::string log;
  bool ok = fs->RepairFile(log, strict);
  if (!ok)
    throw Exception(
        FirstLogLine(log, "rebuild failed (error " + std::to_string(fs->LastError()) + ")"));
  PrintLog(log, std::cout);
  return 0;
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
  if (args.empty()) {
    std::cerr << "Usage: bpn fs SUBCOMMAND NOTEBOOK ...\n" << kUsage;
    return 2;
  }
  auto it = table.find(args[0]);
  if (it == table.end()) {
    Fail("unknown fs subcommand \"" + args[0] + "\"");
    return 2;
  }
  try {
    return it->second(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const UsageError& e) {
    Fail(std::string("fs ") + args[0] + ": " + e.what());
    return 2;
  }
}

BPN_COMMAND("fs", "files inside a notebook container", kUsage, RunFs);

}  // namespace
}  // namespace bp::cli
