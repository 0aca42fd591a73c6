// Folders of Markdown and text files, single such files, and the choice of
// reader by what a path is.
//
// A folder becomes a tree: sub-folders become items, ".md"/".markdown" files
// items with their Markdown as the note, ".txt" files items with plain
// notes; "name.md" beside a folder "name" is one item whose children are in
// the folder (the shape our own export writes). Titles are the names without
// extension, in the natural order of the names. A folder with an index.md as
// `bpn notebook export --format md` writes it is read through that index, so
// trees, titles and order come back as they were.
//
// Every file is checked while the outline is read, so a folder that cannot
// be imported fails before anything is written: an unreadable file, a file
// named .md that holds binary data, a symbolic link that leads back into a
// folder being read.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "import/cherry_readers.h"
#include "import/import_source.h"
#include "import/markdown_note.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp {
namespace {

namespace fs = std::filesystem;

enum class TFileKind { kMarkdown, kText, kOther };

TFileKind KindOf(const fs::path& p) {
  const std::string ext = AsciiLowerCase(p.extension().string());
  if (ext == ".md" || ext == ".markdown") return TFileKind::kMarkdown;
  if (ext == ".txt") return TFileKind::kText;
  return TFileKind::kOther;
}

bool IsPictureName(const fs::path& p) {
  static const std::set<std::string> kPictures = {".png", ".jpg", ".jpeg", ".gif",
                                                  ".bmp", ".svg", ".webp"};
  return kPictures.count(AsciiLowerCase(p.extension().string())) != 0;
}

// "item 2" before "item 10"; otherwise without regard to ASCII case.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    const char ca = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    const char cb = static_cast<char>(std::tolower(static_cast<unsigned char>(b[j])));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("cannot read \"" + path + "\": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Exception("cannot read \"" + path + "\": " + std::strerror(errno));
  return bytes;
}

// Text files hold no zero bytes and few control characters.
bool LooksBinary(std::string_view bytes) {
  std::size_t control = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) return true;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') ++control;
  }
  return control * 20 > bytes.size();
}

// The text of a note file as UTF-8; a file that is not UTF-8 is read as
// Windows-1252, as older text files are.
std::string NoteText(const std::string& path) {
  std::string bytes = ReadWhole(path);
  if (LooksBinary(bytes))
    throw Exception("\"" + path +
                    "\" cannot be imported: it is named as a text file but holds "
                    "binary data.");
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  if (!IsValidUtf8(bytes)) bytes = CodePageToUtf8(bytes, CodePage::kWindows1252);
  return bytes;
}

class TFolderReader : public TImportReader {
 public:
  explicit TFolderReader(std::string path) : path_(std::move(path)) {}

  std::vector<TImportTree> ReadOutline(TImportReport& report) override {
    std::error_code ec;
    if (fs::is_regular_file(path_, ec)) {
      // One file: a tree holding one item.
      Check(path_);
      TImportTree tree{ImportSourceName(path_), {}};
      tree.items.push_back({fs::path(path_).stem().string(), 0, path_, {}});
      return {tree};
    }
    if (auto trees = FromIndex(report)) return *trees;
    TImportTree tree{ImportSourceName(path_), {}};
    std::set<std::pair<dev_t, ino_t>> open;
    Walk(path_, 0, tree.items, open, report);
    return {tree};
  }

  TDocument ReadNote(const TImportItem& item, TImportReport& report) override {
    if (item.key.empty()) return TextToNote("");
    const std::string text = NoteText(item.key);
    if (KindOf(item.key) == TFileKind::kText) return TextToNote(text);
    return MarkdownToNote(text, fs::path(item.key).parent_path().string(), item.title, report);
  }

 private:
  static void Check(const std::string& file) {
    if (KindOf(file) == TFileKind::kOther)
      throw Exception("\"" + file +
                      "\" cannot be imported: only .ctb, .ctd, .md, .markdown and "
                      ".txt files and folders can.");
    NoteText(file);
  }

  void Walk(const std::string& root, int depth, std::vector<TImportItem>& items,
            std::set<std::pair<dev_t, ino_t>>& open, TImportReport& report) {
    // Folders are walked with recursion only as deep as the folders go on
    // the disk, which the file system itself limits.
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0)
      throw Exception("cannot read the folder \"" + root + "\": " + std::strerror(errno));
    if (!open.insert({st.st_dev, st.st_ino}).second)
      throw Exception("\"" + root +
                      "\" cannot be imported: a symbolic link leads back into a "
                      "folder that contains it (a link loop).");
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) throw Exception("cannot read the folder \"" + root + "\": " + ec.message());
    struct TEntry {
      std::string name;  // title
      std::string file;  // the note file, if any
      std::string folder;
    };
    std::vector<TEntry> entries;
    auto entry = [&](const std::string& name) -> TEntry& {
      for (TEntry& e : entries)
        if (e.name == name) return e;
      entries.push_back({name, {}, {}});
      return entries.back();
    };
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path p = it->path();
      const std::string name = p.filename().string();
      if (!name.empty() && name[0] == '.') continue;  // hidden files and folders
      std::error_code kind_error;
      if (fs::is_directory(p, kind_error)) {
        entry(name).folder = p.string();
      } else if (fs::is_regular_file(p, kind_error)) {
        if (KindOf(p) == TFileKind::kOther) {
          if (!IsPictureName(p))
            report.NotCarried("file that is not a note (left out)", p.string());
          continue;
        }
        Check(p.string());
        entry(p.stem().string()).file = p.string();
      } else if (fs::is_symlink(fs::symlink_status(p, kind_error))) {
        report.NotCarried("broken symbolic link (left out)", p.string());
      } else {
        report.NotCarried("special file (left out)", p.string());
      }
    }
    if (ec) throw Exception("cannot read the folder \"" + root + "\": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const TEntry& a, const TEntry& b) { return NaturalLess(a.name, b.name); });
    for (const TEntry& e : entries) {
      items.push_back({e.name, depth, e.file, {}});
      if (!e.folder.empty()) Walk(e.folder, depth + 1, items, open, report);
    }
    open.erase({st.st_dev, st.st_ino});
  }

  // Our own Markdown export: the index names the trees and, depth first, the
  // items with their files.
  std::optional<std::vector<TImportTree>> FromIndex(TImportReport&) {
    const std::string index = path_ + "/index.md";
    std::error_code ec;
    if (!fs::is_regular_file(index, ec)) return std::nullopt;
    const std::vector<TIndexEntry> entries = ParseMarkdownIndex(NoteText(index));
    std::vector<TImportTree> trees;
    for (const TIndexEntry& e : entries) {
      if (e.depth < 0) {
        trees.push_back({e.title, {}});
        continue;
      }
      const std::string file = path_ + "/" + e.target;
      if (trees.empty() || e.target.empty() || e.target.find("..") != std::string::npos ||
          !fs::is_regular_file(file, ec))
        return std::nullopt;  // not an index of ours: read the folder as it is
      Check(file);
      trees.back().items.push_back(
          {e.title == "(untitled)" ? std::string() : e.title, e.depth, file, {}});
    }
    if (trees.empty()) return std::nullopt;
    return trees;
  }

  std::string path_;
};

bool EndsWith(const std::string& s, const char* ext) {
  const std::string e = ext;
  return s.size() >= e.size() && AsciiLowerCase(s.substr(s.size() - e.size())) == e;
}

}  // namespace

std::string ImportSourceName(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (p.filename().empty()) p = p.parent_path();
  std::error_code ec;
  if (fs::is_directory(p, ec)) return p.filename().string();
  return p.stem().string();
}

std::unique_ptr<TImportReader> OpenImportSource(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    throw Exception("cannot import \"" + path + "\": no such file or folder");
  if (fs::is_directory(status)) return std::make_unique<TFolderReader>(path);
  if (EndsWith(path, ".ctz") || EndsWith(path, ".ctx"))
    throw Exception("\"" + path +
                    "\" is a password-protected CherryTree document. Open it in "
                    "CherryTree and save an unprotected copy (.ctb or .ctd), then import that.");
  if (EndsWith(path, ".ctb")) return MakeCtbReader(path);
  if (EndsWith(path, ".ctd")) return MakeCtdReader(path);
  if (EndsWith(path, ".md") || EndsWith(path, ".markdown") || EndsWith(path, ".txt"))
    return std::make_unique<TFolderReader>(path);
  throw Exception("\"" + path +
                  "\" cannot be imported: only .ctb, .ctd, .md, .markdown and .txt "
                  "files and folders can.");
}

void TImportReport::Add(std::map<std::string, TEntry>& to, const std::string& what,
                        const std::string& where) {
  TEntry& e = to[what];
  ++e.count;
  if (e.places.size() < kPlacesShown &&
      std::find(e.places.begin(), e.places.end(), where) == e.places.end())
    e.places.push_back(where);
}

void TImportReport::NotCarried(const std::string& what, const std::string& where) {
  Add(losses_, what, where);
}

void TImportReport::Remark(const std::string& what, const std::string& where) {
  Add(remarks_, what, where);
}

std::string TImportReport::Text() const {
  std::string out = "Imported " + std::to_string(trees) + (trees == 1 ? " tree" : " trees") + ", " +
                    std::to_string(items) + (items == 1 ? " item" : " items") + " (" +
                    std::to_string(pictures) + " pictures, " + std::to_string(tables) +
                    " tables, " + std::to_string(code_blocks) + " code blocks, " +
                    std::to_string(links) + " links).\n";
  auto list = [&](const std::map<std::string, TEntry>& entries) {
    for (const auto& [what, e] : entries) {
      out += "  " + what + ": " + std::to_string(e.count) + " (";
      for (std::size_t i = 0; i < e.places.size(); ++i) out += (i ? ", " : "") + e.places[i];
      if (e.count > e.places.size()) out += ", ...";
      out += ")\n";
    }
  };
  if (!remarks_.empty()) {
    out += "Notes:\n";
    list(remarks_);
  }
  if (losses_.empty()) {
    out += "Everything was carried over.\n";
  } else {
    out += "Not carried over:\n";
    list(losses_);
  }
  return out;
}

}  // namespace bp
