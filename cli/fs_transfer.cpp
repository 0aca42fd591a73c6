/*
 * Copies files and folder trees between the local disk and a notebook, in either direction. Each
 * command opens the notebook, turns its words into a list of items and a list of folders, makes
 * the folders, copies each item through one shared buffer, and renames the copies once all of them
 * are complete. Until then a copy lives under a temporary name kept in its item, and new folders
 * are noted in a list; on failure these two records tell the cleanup what to remove. Failures
 * travel as exceptions. Paths inside the notebook are normalised first and use backslashes, which
 * are turned into slashes for messages.
 */
#include "cli/fs_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "cli/fs_notebook.h"
#include "container/container_errors.h"
#include "container/container_path.h"
#include "container/single_file_system.h"
#include "platform/errors.h"

namespace bp::cli {
namespace {

namespace fs = std::filesystem;

// 1048576 bytes. The size must fit in a std::int32_t, because the container's read and write calls
// take and return their counts in that type.
constexpr std::size_t kChunk = 1 << 20;

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// Paths inside a notebook are shown as the shells here write them.
std::string Shown(std::string container_path) {
  for (char& c : container_path)
    if (c == '\\') c = '/';
  return container_path;
}

std::string SystemError(int error) { return std::strerror(error); }

// "\a\b" gives "b" and the root gives an empty name. Without a backslash, rfind returns npos, npos
// + 1 wraps to 0, and the whole text is returned.
std::string NameOf(const std::string& container_path) {
  return container_path.substr(container_path.rfind('\\') + 1);
}

// "\a\b" gives "\a" and "\a" gives the root, which is its own parent. The path must start with a
// backslash: without one it comes back unchanged, and the loops that climb to the root would not
// end.
std::string ParentOf(const std::string& container_path) {
  const std::size_t cut = container_path.rfind('\\');
  return cut == 0 ? "\\" : container_path.substr(0, cut);
}

// The root already is a separator, so "\" and "a" must give "\a", not two backslashes; "\d" and
// "a" give "\d\a".
std::string Join(const std::string& folder, const std::string& name) {
  return IsContainerRoot(folder) ? "\\" + name : folder + "\\" + name;
}

// Reads up to buffer.size() bytes; 0 at the end. A read error is a failure,
// never a short file.
std::size_t ReadSome(int fd, std::vector<std::uint8_t>& buffer, const std::string& what) {
  std::size_t got = 0;
  // A pipe or terminal may hand over less than was asked for, so reading goes on until the buffer
  // is full or the source ends. A signal that interrupts the call (EINTR) is no error and the read
  // is repeated.
  while (got < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception("cannot read " + what + ": " + SystemError(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void WriteAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno and could repeat forever, so it is reported as EIO.
    // A partial write is normal, and the loop goes on with the rest.
    if (n <= 0) throw Exception("cannot write " + what + ": " + SystemError(n < 0 ? errno : EIO));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// "put 3/10 files" on a terminal; nothing when standard error is redirected.
class Progress {
 public:
  Progress(const char* verb, std::size_t total)
      : verb_(verb), total_(total), shown_(total > 1 && ::isatty(STDERR_FILENO)) {}
  void Step(std::size_t done) const {
    if (!shown_) return;
    // The carriage return puts the cursor back at the start of the line, so each step overwrites
    // the last; only the final step ends the line.
    std::fprintf(stderr, "\r%s %zu/%zu files", verb_, done, total_);
    if (done == total_) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }

 private:
  const char* verb_;
  std::size_t total_;
  bool shown_;
};

enum class Kind { kMissing, kFile, kFolder };

// What a normalised path names in the notebook. Only a folder can be listed.
Kind KindOf(TESingleFileSystem& nb, const std::string& path) {
  if (IsContainerRoot(path)) return Kind::kFolder;
  // Existence is asked first, because ListFolder failing would otherwise not tell a missing path
  // from a file.
  if (!nb.FileExists(path)) return Kind::kMissing;
  std::vector<TEntryInfo> entries;
  return nb.ListFolder(path, entries) ? Kind::kFolder : Kind::kFile;
}

// --- put ---------------------------------------------------------------------

struct PutItem {
  std::string source;  // local file; empty: standard input
  std::string target;  // normalised path inside the notebook
  // Empty until CopyIn picks a name, and empty again once the rename has succeeded. Whatever is
  // still set when a put fails is deleted by PutFiles.
  std::string temp;    // where it is written before it takes its name
};

// A name taken from the local disk, as a name inside the notebook.
std::string StorableName(const std::string& local_name, const std::string& local_path) {
  // On Linux a\b is one legal file name, but inside a notebook it would mean the file b in the
  // folder a.
  if (local_name.find('\\') != std::string::npos)
    throw Exception(Quote(local_path) +
                    " cannot be stored: its name holds a backslash, which separates folders "
                    "inside a notebook");
  // Checked here because names joined to an already normalised folder do not pass through
  // Normalized again.
  if (local_name.find_first_of("\r\n") != std::string::npos)
    throw Exception(Quote(local_path) + " cannot be stored: its name holds a line break");
  return local_name;
}

std::string Normalized(const std::string& path) {
  const auto normalized = NormalizeContainerPath(path);
  if (!normalized) throw Exception(Quote(path) + " is not a valid name: it holds a line break");
  return *normalized;
}

void AddTree(const std::string& local_dir, const std::string& target, std::vector<PutItem>& items,
             std::vector<std::string>& folders) {
  // A folder is listed before its contents, so parents come before children, and a folder without
  // files is still created.
  folders.push_back(target);
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // The listing is finished before any recursion, so only one directory is open at a time however
  // deep the tree is. An error also ends the loop, and only ec tells it from the real end.
  for (fs::directory_iterator it(local_dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec) throw Exception("cannot read the folder " + Quote(local_dir) + ": " + ec.message());
  for (const auto& e : entries) {
    const std::string path = e.path().string();
    const std::string name = StorableName(e.path().filename().string(), path);
    // Both tests follow symbolic links, so a link is stored as what it points to. Sockets, pipes,
    // devices and dangling links stop the whole plan.
    if (e.is_directory(ec)) {
      AddTree(path, Join(target, name), items, folders);
    } else if (e.is_regular_file(ec)) {
      items.push_back({path, Join(target, name), {}});
    } else {
      throw Exception(Quote(path) + " is not a regular file");
    }
  }
}

// What goes where, decided and checked before the notebook is touched.
void PlanPut(const std::vector<std::string>& a, bool recursive, std::vector<PutItem>& items,
             std::vector<std::string>& folders, TESingleFileSystem& nb) {
  // a holds the notebook, the destination and then the local sources. It needs at least two words
  // and a non-empty destination, since back() is called on it below.
  const std::string& dest = a[1];
  const std::string target = Normalized(dest);
  const bool dest_is_folder = KindOf(nb, target) == Kind::kFolder;
  // Looked for in the word as typed, so "/h/" means a folder even when the notebook has nothing of
  // that name.
  const bool ends_in_separator = dest.back() == '/' || dest.back() == '\\';
  const std::size_t sources = a.size() - 2;
  if (sources == 0) {
    if (ends_in_separator || IsContainerRoot(target) || dest_is_folder)
      throw Exception(Quote(dest) + " is a folder; standard input needs a file name");
    items.push_back({{}, target, {}});
    return;
  }
  // Several sources, or a destination written or existing as a folder, go
  // into that folder under their own names; a single directory with -r
  // becomes the destination itself.
  const bool into = sources > 1 || ends_in_separator || dest_is_folder || IsContainerRoot(target);
  for (std::size_t i = 2; i < a.size(); ++i) {
    const std::string& local = a[i];
    std::error_code ec;
    const auto status = fs::status(local, ec);
    if (ec || !fs::exists(status))
      throw Exception("cannot read " + Quote(local) + ": no such file");
    // For a source written as "docs/" the name is empty, and its contents then go straight into
    // the target; "docs" put into the existing folder /d goes to /d/docs.
    const std::string name =
        StorableName(fs::path(local).lexically_normal().filename().string(), local);
    if (fs::is_directory(status)) {
      if (!recursive) throw Exception(Quote(local) + " is a directory (use -r)");
      const bool as_dest = sources == 1 && !dest_is_folder && !ends_in_separator;
      AddTree(local, as_dest || name.empty() ? target : Join(target, name), items, folders);
    } else {
      // With /d an existing folder, a.txt put to /d becomes /d/a.txt; put alone to a missing /x,
      // it becomes /x itself.
      items.push_back({local, into ? Join(target, name) : target, {}});
    }
  }
}

// Checks that every file can take its place: no folder where a file goes, no
// file where a folder goes, no name twice.
void CheckPutTargets(TESingleFileSystem& nb, const std::vector<PutItem>& items,
                     const std::vector<std::string>& folders) {
  std::set<std::string> seen;
  // Only the letters A to Z are changed, independent of the locale, so "\D\A.txt" and "\d\a.txt"
  // count as the same target. It serves the duplicate check alone; the stored name keeps its case.
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  };
  for (const auto& f : folders) {
    if (KindOf(nb, f) == Kind::kFile)
      throw Exception(Quote(Shown(f)) + " is a file in the notebook, not a folder");
  }
  for (const auto& item : items) {
    if (NameOf(item.target).size() > kMaxFileNameLength)
      throw Exception(Quote(Shown(item.target)) + ": the name is too long");
    if (!seen.insert(lower(item.target)).second)
      throw Exception(Quote(Shown(item.target)) + " would be written twice");
    if (KindOf(nb, item.target) == Kind::kFolder)
      throw Exception(Quote(Shown(item.target)) + " is a folder in the notebook");
    // Climbs from the target until something exists. For /f/x/y with a file /f, /f/x is missing
    // and the climb goes on to /f, which is refused. An existing folder ends the search, as what
    // lies above it must be folders too.
    for (std::string up = ParentOf(item.target); !IsContainerRoot(up); up = ParentOf(up)) {
      const Kind kind = KindOf(nb, up);
      if (kind == Kind::kFile)
        throw Exception(Quote(Shown(up)) + " is a file in the notebook, not a folder");
      if (kind == Kind::kFolder) break;
    }
  }
}

// The folders of path that do not exist yet, deepest first.
std::vector<std::string> MissingFolders(TESingleFileSystem& nb, const std::string& folder) {
  std::vector<std::string> missing;
  // For "\a\b\c" when only "\a" exists, this gives "\a\b\c" and then "\a\b".
  for (std::string up = folder; !IsContainerRoot(up) && !nb.FileExists(up); up = ParentOf(up))
    missing.push_back(up);
  return missing;
}

void MakeFolder(TESingleFileSystem& nb, const std::string& folder, std::vector<std::string>& made) {
  // Must be worked out before ForceDirectories runs, since afterwards nothing is missing and the
  // cleanup would not know which folders are new.
  auto missing = MissingFolders(nb, folder);
  if (missing.empty()) return;
  if (!nb.ForceDirectories(folder))
    throw Exception(nb.LastError() == kErrNoSpace
                        ? "not enough space in the notebook for the folder " + Quote(Shown(folder))
                        : "cannot create the folder " + Quote(Shown(folder)) + " (error " +
                              std::to_string(nb.LastError()) + ")");
  // Reversed, so that made lists parents before children; the cleanup relies on this when it walks
  // the list backwards.
  made.insert(made.end(), missing.rbegin(), missing.rend());
}

// Copies one source into a temporary file in the target's own folder and leaves its name in
// item.temp. Giving it the final name is left to PutFiles. serial is the item's index and keeps
// the temporary names of one command apart.
void CopyIn(TESingleFileSystem& nb, PutItem& item, std::vector<std::uint8_t>& chunk,
            std::int32_t serial, std::vector<std::string>& made) {
  int fd = STDIN_FILENO;
  const std::string what = item.source.empty() ? "standard input" : Quote(item.source);
  if (!item.source.empty()) {
    fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Exception("cannot read " + what + ": " + SystemError(errno));
  }
  // Closes the source on every way out, including the throws below, but leaves standard input
  // open.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) ::close(fd);
    }
  } closer{fd};
  // A source that cannot be read at all fails before the notebook changes.
  std::size_t n = ReadSome(fd, chunk, what);
  const std::string folder = ParentOf(item.target);
  MakeFolder(nb, folder, made);
  // Item 2 of process 4711 tries .bpn-put-4711-2, then -3 and so on while the name is taken.
  // item.temp is set before the file is created, so a failed creation is covered by the cleanup as
  // well.
  for (std::int32_t k = serial;; ++k) {
    item.temp = Join(folder, ".bpn-put-" + std::to_string(::getpid()) + "-" + std::to_string(k));
    if (!nb.FileExists(item.temp)) break;
  }
  const std::int32_t h = nb.FileOpen(item.temp, fmCreate);
  if (h < 0)
    throw Exception("cannot create " + Quote(Shown(item.target)) + " (error " +
                    std::to_string(nb.LastError()) + ")");
  // The whole copy is one write group: made durable once at its end rather
  // than at every chunk, and undone whole after a crash.
  nb.BeginWriteGroup();
  try {
    // n still holds the first chunk, read before the notebook was changed. For an empty source it
    // is 0, the loop is skipped and an empty file is stored.
    for (; n > 0; n = ReadSome(fd, chunk, what)) {
      const auto want = static_cast<std::int32_t>(n);
      if (nb.FileWrite(h, chunk.data(), want) != want)
        throw Exception(nb.LastError() == kErrNoSpace
                            ? "not enough space in the notebook for " + Quote(Shown(item.target))
                            : "cannot write " + Quote(Shown(item.target)) + " (error " +
                                  std::to_string(nb.LastError()) + ")");
    }
  } catch (...) {
    nb.EndWriteGroup(false);
    nb.FileClose(h);
    throw;
  }
  // Single writes may have succeeded and the group still fail here, so this result decides whether
  // the copy counts. The file is closed in both cases before the failure is thrown.
  const bool durable = nb.EndWriteGroup(true);
  nb.FileClose(h);
  if (!durable)
    throw Exception("cannot write " + Quote(Shown(item.target)) + " (error " +
                    std::to_string(nb.LastError()) + ")");
}

// --- get ---------------------------------------------------------------------

struct GetItem {
  std::string source;  // normalised path inside the notebook
  std::string target;  // local file; empty: standard output
  // Stays empty for standard output. While it is set, GetFiles still has to rename the file or,
  // after a failure, remove it.
  std::string part;    // where it is written before it takes its name
};

// A stored name as a local file name. A damaged or foreign notebook may hold
// any bytes in a name; none may lead outside the folder it is written to.
std::string LocalName(const std::string& stored, const std::string& container_path) {
  // The length 2 is needed: built from the literal alone, the string would end at the zero byte
  // and only the slash would be searched for.
  if (stored.empty() || stored == "." || stored == ".." ||
      stored.find_first_of(std::string("/\0", 2)) != std::string::npos)
    throw Exception(Quote(Shown(container_path)) +
                    " cannot be written here: its name is not a valid file name");
  return stored;
}

void AddStoredTree(TESingleFileSystem& nb, const std::string& source, const std::string& local,
                   std::vector<GetItem>& items, std::vector<std::string>& dirs, int depth) {
  // Stops a damaged notebook whose folders contain each other from recursing without end. The
  // first folder has depth 0, so depth 1000 is the last one accepted.
  if (depth > 1000) throw Exception(Quote(Shown(source)) + ": folders nested too deep");
  dirs.push_back(local);
  std::vector<TEntryInfo> entries;
  if (!nb.ListFolder(source, entries))
    throw Exception("cannot list " + Quote(Shown(source)) + " (error " +
                    std::to_string(nb.LastError()) + ")");
  for (const TEntryInfo& e : entries) {
    const std::string path = Join(source, e.Name);
    const std::string target = (fs::path(local) / LocalName(e.Name, path)).string();
    if (e.IsDirectory)
      AddStoredTree(nb, path, target, items, dirs, depth + 1);
    else
      items.push_back({path, target, {}});
  }
}

void PlanGet(const std::vector<std::string>& a, bool recursive, TESingleFileSystem& nb,
             std::vector<GetItem>& items, std::vector<std::string>& dirs) {
  // One path alone goes to standard output; otherwise the last word is the
  // local destination.
  const bool to_stdout = a.size() == 2;
  // For a notebook, /a, /b and out, this gives 2 sources, a[1] and a[2], with out as the
  // destination.
  const std::size_t sources = to_stdout ? 1 : a.size() - 2;
  const std::string dest = to_stdout ? std::string() : a.back();
  std::error_code ec;
  const bool dest_is_dir = !to_stdout && fs::is_directory(dest, ec);
  for (std::size_t i = 1; i <= sources; ++i) {
    const std::string source = Normalized(a[i]);
    const Kind kind = KindOf(nb, source);
    if (kind == Kind::kMissing) throw Exception(Quote(a[i]) + " not found in the notebook");
    const bool folder = kind == Kind::kFolder;
    if (folder && !recursive) throw Exception(Quote(a[i]) + " is a folder (use -r)");
    if (folder && to_stdout) throw Exception("a folder cannot go to standard output");
    // The root has no name of its own, so its contents go directly into the destination, even when
    // that directory already exists.
    const std::string name =
        IsContainerRoot(source) ? std::string() : LocalName(NameOf(source), source);
    const bool into = sources > 1 || dest_is_dir;
    const std::string target =
        to_stdout ? std::string()
                  : (into && !name.empty() ? (fs::path(dest) / name).string() : dest);
    if (folder)
      AddStoredTree(nb, source, target, items, dirs, 0);
    else
      items.push_back({source, target, {}});
  }
  // Planning only reads, so nothing has been written locally when this refuses.
  if (sources > 1 && !dest_is_dir) throw Exception(Quote(dest) + " is not a directory");
}

void CopyOut(TESingleFileSystem& nb, GetItem& item, std::vector<std::uint8_t>& chunk) {
  const std::int32_t h = nb.FileOpen(item.source, fmOpenRead);
  if (h < 0)
    throw Exception(nb.LastError() == kErrWrongPassword
                        ? "wrong password for " + Quote(Shown(item.source))
                        : "cannot open " + Quote(Shown(item.source)) + " (error " +
                              std::to_string(nb.LastError()) + ")");
  int fd = STDOUT_FILENO;
  const std::string what = item.target.empty() ? "standard output" : Quote(item.target);
  if (!item.target.empty()) {
    // The part file lies beside its target, so the later rename stays within one directory. O_EXCL
    // makes the open fail when the name is already taken, instead of overwriting that file.
    item.part = item.target + ".bpn-part-" + std::to_string(::getpid());
    fd = ::open(item.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // errno is saved first because closing the notebook file may change it. part is cleared
      // because this call created no file, and the cleanup must not remove one that belongs to
      // someone else.
      const int error = errno;
      item.part.clear();
      nb.FileClose(h);
      throw Exception("cannot write " + what + ": " + SystemError(error));
    }
  }
  try {
    const std::int64_t size = nb.FileGetSize(h);
    std::int64_t done = 0;
    for (;;) {
      const std::int32_t n = nb.FileRead(h, chunk.data(), static_cast<std::int32_t>(chunk.size()));
      if (nb.LastError() != 0 || n < 0)
        throw Exception("cannot read " + Quote(Shown(item.source)) + " (error " +
                        std::to_string(nb.LastError()) + ")");
      if (n == 0) break;
      WriteAll(fd, chunk.data(), static_cast<std::size_t>(n), what);
      done += n;
    }
    // A read that returns 0 before the recorded size is reached would otherwise pass for a
    // complete but shorter file.
    if (done != size)
      throw Exception("cannot read " + Quote(Shown(item.source)) + ": it ended after " +
                      std::to_string(done) + " of " + std::to_string(size) + " bytes");
    // close can report a write error that showed up late, so its result counts. exchange sets fd
    // to -1 beforehand, which keeps the handler below from closing the same descriptor twice.
    if (fd != STDOUT_FILENO && ::close(std::exchange(fd, -1)) != 0)
      throw Exception("cannot write " + what + ": " + SystemError(errno));
  } catch (...) {
    if (fd != STDOUT_FILENO && fd >= 0) ::close(fd);
    nb.FileClose(h);
    throw;
  }
  nb.FileClose(h);
}

}  // namespace

int PutFiles(const std::vector<std::string>& a, const TransferOptions& options) {
  auto nb = OpenFsNotebook(a[0], true, options.wait_seconds);
  std::vector<PutItem> items;
  std::vector<std::string> folders;
  // Planning and checking only read the notebook, so a request refused by either leaves it
  // unchanged. Both must come before the first MakeFolder.
  PlanPut(a, options.recursive, items, folders, *nb);
  CheckPutTargets(*nb, items, folders);
  std::vector<std::string> made;  // folders this command made, in order
  std::vector<std::uint8_t> chunk(kChunk);
  Progress progress("put", items.size());
  try {
    for (const auto& f : folders) MakeFolder(*nb, f, made);
    for (std::size_t i = 0; i < items.size(); ++i) {
      CopyIn(*nb, items[i], chunk, static_cast<std::int32_t>(i), made);
      progress.Step(i + 1);
    }
    // Everything is in the notebook: now the copies take their names.
    for (auto& item : items) {
      if (nb->FileExists(item.target) && !nb->DeleteFile(item.target))
        throw Exception("cannot replace " + Quote(Shown(item.target)) + " (error " +
                        std::to_string(nb->LastError()) + ")");
      if (!nb->RenameFile(item.temp, item.target))
        throw Exception("cannot store " + Quote(Shown(item.target)) + " (error " +
                        std::to_string(nb->LastError()) + ")");
      // Marks the item as stored, so that a failure on a later item does not lead the cleanup to
      // this one.
      item.temp.clear();
    }
  } catch (...) {
    try {
      for (const auto& item : items)
        if (!item.temp.empty()) nb->DeleteFile(item.temp);
      // Temporary files go first, then the folders from the deepest up, so a folder's new
      // subfolders are gone before its own turn. Results are ignored, and the throw below passes
      // on the original failure.
      for (auto it = made.rbegin(); it != made.rend(); ++it) nb->DeleteFile(*it);
    } catch (const Exception&) {
      // The first failure is the one to report.
    }
    throw;
  }
  return 0;
}

int GetFiles(const std::vector<std::string>& a, const TransferOptions& options) {
  auto nb = OpenFsNotebook(a[0], false, options.wait_seconds);
  std::vector<GetItem> items;
  std::vector<std::string> dirs;
  PlanGet(a, options.recursive, *nb, items, dirs);
  std::vector<std::string> made;  // local folders this command made, in order
  std::vector<std::uint8_t> chunk(kChunk);
  Progress progress("got", items.size());
  try {
    for (const auto& d : dirs) {
      // A directory that was already there is used as it is and stays out of made, so the cleanup
      // does not try to remove it. mkdir creates one level only, which works because parents come
      // first in dirs.
      if (fs::is_directory(d)) continue;
      if (::mkdir(d.c_str(), 0777) != 0)
        throw Exception("cannot create the directory " + Quote(d) + ": " + SystemError(errno));
      made.push_back(d);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      CopyOut(*nb, items[i], chunk);
      progress.Step(i + 1);
    }
    for (auto& item : items) {
      if (item.part.empty()) continue;
      // rename replaces an existing target in one step, so a reader finds either the old file or
      // the complete new one.
      if (::rename(item.part.c_str(), item.target.c_str()) != 0)
        throw Exception("cannot write " + Quote(item.target) + ": " + SystemError(errno));
      item.part.clear();
    }
  } catch (...) {
    for (const auto& item : items)
      if (!item.part.empty()) ::unlink(item.part.c_str());
    // rmdir removes only empty directories, so one that already holds a renamed file, or anything
    // else, stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::rmdir(it->c_str());
    throw;
  }
  return 0;
}

}  // namespace bp::cli
