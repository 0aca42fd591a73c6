// `bpn fs`: the file system inside a notebook container.
//
// Every subcommand exits 0 on success and otherwise prints one line
// "bpn: <message>" and exits 1 (2 for a misuse of the command line).
// Passwords come from BPN_PASSWORD / BPN_NEW_PASSWORD or a no-echo prompt.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

#include "cli/cli_io.h"
#include "cli/command.h"
#include "cli/fs_notebook.h"
#include "cli/fs_transfer.h"
#include "cli/password_prompt.h"
#include "container/container_path.h"
#include "container/single_file_system.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp::cli {
namespace {

// Looks up the first word after `fs` in a table of handlers, takes the options out of the rest and
// runs the handler on what remains, with the notebook as its first word. Options travel beside the
// argument list: TakeOptions leaves them in g_wait_seconds and g_transfer, so it has to run before
// a handler reads them. Handlers report failure by throwing; RunFs puts the subcommand's name
// before misuse messages and has ExplainFailure reword other errors about the notebook. Text for
// standard output is collected first and written in one call, so a failure halfway leaves no
// partial listing or report.
constexpr const char* kUsage =
    "  fs new NOTEBOOK                   create an empty notebook container\n"
    "  fs ls NOTEBOOK [FOLDER]           list a folder: d|f, size, last write (UTC), path\n"
    "  fs put [-r] NOTEBOOK PATH [LOCAL...]\n"
    "                                    store files (stdin without LOCAL); with several,\n"
    "                                    or PATH a folder or ending in /, into PATH; -r\n"
    "                                    stores a local folder as PATH\n"
    "  fs get [-r] NOTEBOOK PATH [PATH...] [LOCAL]\n"
    "                                    read files (one PATH alone: to stdout); with\n"
    "                                    several, or LOCAL a directory, into LOCAL; -r\n"
    "                                    writes a folder as LOCAL\n"
    "  fs rm NOTEBOOK PATH               delete a file or an empty folder\n"
    "  fs mv NOTEBOOK OLD NEW            rename or move a file or folder\n"
    "  fs mkdir NOTEBOOK PATH            create a folder and its parents\n"
    "  fs info NOTEBOOK                  container geometry and counts as JSON\n"
    "  fs compact NOTEBOOK               rebuild the container without deleted space (a notes "
    "notebook: bpn compact)\n"
    "  fs repair NOTEBOOK                rebuild, dropping damaged files, exit 3 if any (its "
    "tables too: bpn repair)\n"
    "  fs passwd NOTEBOOK                change or (empty) remove the container password (a notes "
    "notebook: bpn passwd)\n"
    "  --wait SECONDS (commands that write): wait for a notebook another program holds.\n"
    "  Passwords: BPN_PASSWORD, BPN_NEW_PASSWORD, or asked on the terminal.\n";

// --wait: how long a writing command waits for a notebook another program
// holds (0: it is refused at once).
double g_wait_seconds = 0;

// Exit status of a repair that had to drop files.
constexpr int kExitRepairDropped = 3;

// A reader passes 0 whatever g_wait_seconds holds; only a writing open waits. The caller owns the
// container, which stays open as long as the returned pointer lives.
std::unique_ptr<TESingleFileSystem> OpenNotebook(const std::string& notebook, bool writable) {
  return OpenFsNotebook(notebook, writable, writable ? g_wait_seconds : 0);
}

// strict is true for repair and false for compact. Compact needs a notebook that opens normally
// for writing; repair has its own way in, with its own password lookup, and calls RefuseFolder
// itself first.
std::unique_ptr<TESingleFileSystem> OpenForRebuild(const std::string& notebook, bool strict) {
  if (!strict) return OpenNotebook(notebook, true);
  RefuseFolder(notebook);
  return TESingleFileSystem::OpenForRepair(notebook, RepairPasswordFor(notebook));
}

// The time is broken down as UTC, so the listing doesn't depend on the machine's time zone. A
// value that converts to Unix second 86400 prints as 1970-01-02T00:00:00Z.
std::string IsoTime(std::uint64_t filetime) {
  std::time_t t = static_cast<std::time_t>(FileTimeToUnixSeconds(filetime));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // A four-digit year gives 20 characters plus the terminating zero, which fits with room to
  // spare.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// CR LF-terminated log lines as output lines.
void PrintLog(const std::string& log, std::ostream& out) {
  // Holds the current line until its LF arrives. The log text `File "\d\x" deleted.` followed by
  // CR LF comes out as `File "/d/x" deleted.` and a single LF. Every backslash is turned, not only
  // those in paths.
  std::string line;
  for (char c : log) {
    if (c == '\r') continue;
    if (c == '\\') c = '/';  // the container's log names paths Windows-style
    if (c == '\n') {
      out << line << "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  // A last line without LF is still printed, and gets one. An empty log prints nothing.
  if (!line.empty()) out << line << "\n";
}

// Without a line break find_first_of gives npos and substr takes the whole log. An empty log, or
// one that starts with a line break, yields the fallback, so the error message is never blank.
std::string FirstLogLine(const std::string& log, const std::string& fallback) {
  std::string line = log.substr(0, log.find_first_of("\r\n"));
  return line.empty() ? fallback : line;
}

// Progress goes to standard error and only when that is a terminal, so scripts that capture it get
// nothing but the error line.
void ShowProgressOnTerminal(TESingleFileSystem& fs, const std::string& what) {
  if (!::isatty(STDERR_FILENO)) return;
  // The label is captured by value because the callback runs later, during the rebuild or
  // re-keying, when the caller's temporary string is gone.
  fs.OnProgress = [what](TESingleFileSystem&, bool&, double percent) {
    // The carriage return makes each report overwrite the one before. The fraction is cut off, not
    // rounded: 41.9 shows as 41%. The line is ended only once 100 is reached.
    std::fprintf(stderr, "\r%s %3d%%", what.c_str(), static_cast<int>(percent));
    if (percent >= 100) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  };
}

// Both bounds are inclusive and count the notebook but no options, which are already gone. List's
// bounds of 1 and 2 thus accept NOTEBOOK alone or NOTEBOOK FOLDER.
void Need(const std::vector<std::string>& a, std::size_t min, std::size_t max) {
  if (a.size() < min || a.size() > max) throw UsageError("wrong number of arguments");
}

// --- subcommands (args[0] is the notebook) ---

int New(const std::vector<std::string>& a) {
  Need(a, 1, 1);
  // Checked before the password is asked for, so nobody types one for a name that is then refused.
  if (FileExists(a[0])) throw Exception("\"" + a[0] + "\" already exists");
  std::string password = ObtainPassword("BPN_PASSWORD", "New password: ", true);
  // The password is passed on even when empty; the tests create unencrypted notebooks that way.
  TContainerOptions options;
  options.password = password;
  TESingleFileSystem::Create(a[0], options);
  return 0;
}

int List(const std::vector<std::string>& a) {
  Need(a, 1, 2);
  auto fs = OpenNotebook(a[0], false);
  // Without FOLDER the root is listed.
  std::string folder = a.size() > 1 ? a[1] : "\\";
  std::vector<TEntryInfo> entries;
  if (!fs->ListFolder(folder, entries)) {
    // A path that names a file gets its own message; other failures are reported as a folder that
    // was not found.
    if (fs->LastError() == kErrNotAFile) throw Exception("\"" + folder + "\" is not a folder");
    throw Exception("folder \"" + folder + "\" not found");
  }
  std::map<std::string, std::string> lines;  // sorted by path
  for (const TEntryInfo& e : entries) {
    // The container separates folders with backslashes; shells here use slashes,
    // and the other commands take either.
    std::string path = e.Path;
    std::replace(path.begin(), path.end(), '\\', '/');
    // One entry per line, whatever an older notebook holds in its names.
    for (char& c : path)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    // A finished line looks like `f 5242880 2024-01-02T03:04:05Z /notes/4/f5242880`. The path
    // comes last, so spaces in a name don't shift the other columns.
    std::ostringstream line;
    line << (e.IsDirectory ? "d " : "f ") << e.Size << " " << IsoTime(e.LastWriteTime) << " "
         << path;
    lines[path] = line.str();
  }
  // An empty folder gives empty output and still succeeds.
  std::string out;
  for (const auto& [path, line] : lines) out += line + "\n";
  WriteOutput("-", out);
  return 0;
}

// Works for files and for empty folders. A folder with contents is refused, so removing a tree
// means deleting from the leaves up.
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
  // RenameFile's failure is reported with one general message, so a missing source is singled out
  // beforehand.
  if (!fs->FileExists(a[1])) throw Exception("\"" + a[1] + "\" not found");
  if (!fs->RenameFile(a[1], a[2]))
    throw Exception("cannot rename \"" + a[1] + "\" to \"" + a[2] + "\"");
  return 0;
}

int MakeDir(const std::vector<std::string>& a) {
  Need(a, 2, 2);
  auto fs = OpenNotebook(a[0], true);
  // kErrNotAFile means here that some part of the path is already taken by a file; in List the
  // same code marks a path that is no folder.
  if (!fs->ForceDirectories(a[1]))
    throw Exception(fs->LastError() == kErrNotAFile
                        ? "cannot create folder \"" + a[1] + "\": a file is in the way"
                        : "cannot create folder \"" + a[1] + "\"");
  return 0;
}

int Info(const std::vector<std::string>& a) {
  Need(a, 1, 1);
  auto fs = OpenNotebook(a[0], false);
  const TContainerFacts facts = fs->Facts();
  // The ordered variant prints the keys in the order they are set below, not alphabetically.
  nlohmann::ordered_json j;
  j["page_size"] = facts.PageSize;
  j["extent_pages"] = facts.ExtentPageCount;
  j["total_pages"] = facts.TotalPageCount;
  j["dir_entries_live"] = facts.LiveEntries;
  j["dir_entries_total"] = facts.DirectoryEntries;
  j["encrypted"] = facts.Encrypted;
  // Measured on the file on disk, while the other values come from the open container.
  j["file_size"] = DiskFileSize(a[0]);
  WriteOutput("-", j.dump(2) + "\n");
  return 0;
}

int Rebuild(const std::vector<std::string>& a, bool strict) {
  Need(a, 1, 1);
  auto fs = OpenForRebuild(a[0], strict);
  ShowProgressOnTerminal(*fs, strict ? "repairing" : "compacting");
  std::string log;
  // RepairFile fills the log even when it fails, and its first line then becomes the error
  // message. The error number is used only if that line is empty.
  bool ok = fs->RepairFile(log, strict);
  if (!ok)
    throw Exception(
        FirstLogLine(log, "rebuild failed (error " + std::to_string(fs->LastError()) + ")"));
  std::ostringstream lines;
  PrintLog(log, lines);
  // These counts belong to the rebuild that just ran, so they are read after RepairFile.
  const auto& counts = fs->LastRebuildCounts();
  if (strict) {
    lines << "repaired: " << counts.FilesKept << " files kept, " << counts.FilesDropped
          << " dropped";
    // Entries on a directory page that was lost are files nobody can count:
    // "0 dropped" must not read as "nothing lost".
    if (counts.DirectoryPagesLost > 0)
      lines << ", and the entries of " << counts.DirectoryPagesLost
            << " lost directory page(s)";
    lines << "\n";
  }
  WriteOutput("-", lines.str());
  if (!strict) return 0;
  // Exit 3 doesn't depend on the dropped count alone: "0 dropped" with one lost directory page, or
  // a rebuild that was cut short, also ends in 3. A header that was merely mended ends in 0.
  const bool lost = counts.FilesDropped > 0 || counts.DirectoryPagesLost > 0 || counts.CutShort;
  return lost ? kExitRepairDropped : 0;
}

int ChangePassword(const std::vector<std::string>& a) {
  Need(a, 1, 1);
  // Only an explicit empty value removes a password; a missing one must not.
  if (!std::getenv("BPN_NEW_PASSWORD") && !TerminalAttached())
    throw Exception("no new password: set BPN_NEW_PASSWORD (empty to remove the password)");
  // Opened before the new password is asked for, so a notebook that cannot be opened ends the
  // command first.
  auto fs = OpenNotebook(a[0], true);
  std::string password = ObtainPassword("BPN_NEW_PASSWORD", "New password: ", true);
  if (password.empty() && !fs->ContainerEncrypted()) return 0;  // nothing to remove
  ShowProgressOnTerminal(*fs, "re-keying");
  if (!fs->ChangePassword(password, "", ""))
    throw Exception("cannot change the password (error " + std::to_string(fs->LastError()) + ")");
  return 0;
}

// TakeOptions sets only the recursive flag here; Transfer fills in the wait on its own copy.
TransferOptions g_transfer;

int Transfer(const std::vector<std::string>& a, bool put) {
  // There is no upper limit, since several files may follow. What the words mean is left to
  // PutFiles and GetFiles.
  Need(a, 2, std::numeric_limits<std::size_t>::max());
  TransferOptions options = g_transfer;
  options.wait_seconds = g_wait_seconds;
  return put ? PutFiles(a, options) : GetFiles(a, options);
}

// Takes the options out of the subcommand's words: -r (put, get) and
// --wait SECONDS (commands that write).
std::vector<std::string> TakeOptions(const std::string& sub,
                                     const std::vector<std::string>& words) {
  // The subcommands that accept --wait; elsewhere it is refused as an unknown option. A new
  // writing subcommand needs an entry here as well as in RunFs's table.
  static const std::set<std::string> writing = {"put",     "rm",     "mv",    "mkdir",
                                                "compact", "repair", "passwd"};
  const bool transfer = sub == "put" || sub == "get";
  // The first list names options that take a value, the second those that stand alone.
  const ParsedArgs parsed = ParseArgs(
      words, writing.count(sub) ? std::vector<std::string>{"--wait"} : std::vector<std::string>{},
      transfer ? std::vector<std::string>{"-r"} : std::vector<std::string>{});
  g_transfer.recursive = parsed.Has("-r");
  if (parsed.Has("--wait")) {
    const std::string& value = parsed.options.at("--wait");
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // The empty test is needed because strtod turns "" into 0 with end at the terminator, which
    // would pass. "5s" stops at the s; "-1" and "nan" fail the negated comparison, since NaN
    // compares false with everything; "inf" exceeds the limit of 86400. "2.5" is accepted.
    if (value.empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400)
      throw UsageError("--wait needs a number of seconds");
    g_wait_seconds = seconds;
  }
  return parsed.positional;
}

int RunFs(const std::vector<std::string>& args) {
  // Compact and repair share one handler, as do put and get; the lambdas fix the flag that tells
  // them apart.
  static const std::map<std::string, std::function<int(const std::vector<std::string>&)>> table = {
      {"new", New},
      {"ls", List},
      {"put", [](const auto& a) { return Transfer(a, true); }},
      {"get", [](const auto& a) { return Transfer(a, false); }},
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
  // Declared outside the try block because the last handler below still needs the notebook's name.
  std::vector<std::string> words;
  try {
    words = TakeOptions(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const UsageError& e) {
    // Turns "wrong number of arguments" into "fs get: wrong number of arguments" and keeps the
    // type, so it still counts as misuse.
    throw UsageError("fs " + args[0] + ": " + e.what());
  }
  // Handlers are tried in order, so misuse is caught first and isn't explained as a notebook
  // failure. With no words there is no notebook to name, and New's own messages already fit; both
  // pass through unchanged.
  try {
    return it->second(words);
  } catch (const UsageError& e) {
    throw UsageError("fs " + args[0] + ": " + e.what());
  } catch (const std::exception& e) {
    // A plain line about the notebook before the container's own text.
    if (words.empty() || args[0] == "new") throw;
    throw Exception(ExplainFailure(words[0], e, args[0] != "repair"));
  }
}

}  // namespace

// The only name here with external linkage; everything above sits in an unnamed namespace.
Command FsCommand() { return {"fs", "files inside a notebook container", kUsage, RunFs}; }

}  // namespace bp::cli
