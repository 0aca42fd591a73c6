#include "notes/notebook_export.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "notes/body_loader.h"
#include "notes/byte_stream.h"
#include "notes/item_link.h"
#include "notes/notebook_rows.h"
#include "notes/schema.h"
#include "notes/tree_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp {
namespace {

namespace fs = std::filesystem;

// Room for a numbering suffix and the extension within the 255 bytes that
// common file systems allow for one name.
constexpr std::size_t kMaxNameBytes = 120;

bool IsForbidden(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

// Device names that one widespread file system refuses, with or without an
// extension.
bool IsReservedName(const std::string& name) {
  const std::string stem = AsciiLowerCase(name.substr(0, name.find('.')));
  static const std::set<std::string> kReserved = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  return kReserved.count(stem) != 0;
}

void TrimName(std::string& name) {
  const auto first = name.find_first_not_of(' ');
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
}

std::string MarkdownText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != 0 && std::strchr("\\`*_[]<>#|~&!", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

void MakeFolder(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) throw Exception("cannot make folder \"" + path + "\": " + error.message());
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (file) file.close();
  if (!file) throw Exception("cannot write \"" + path + "\": " + std::strerror(errno));
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  WriteTextFile(path, std::string(bytes.begin(), bytes.end()));
}

// Gives names to the entries of one folder: each name is taken for both a
// file (name + extension) and a folder (name), so an item's children folder
// can never meet another item's file.
class TFolderNames {
 public:
  explicit TFolderNames(std::string extension) : extension_(std::move(extension)) {}
  void Reserve(const std::string& name) { used_.insert(AsciiLowerCase(name)); }
  std::string Take(const std::string& safe_name) {
    for (int n = 1;; ++n) {
      const std::string name = n == 1 ? safe_name : safe_name + " (" + std::to_string(n) + ")";
      const std::string key = AsciiLowerCase(name);
      if (used_.count(key) || used_.count(key + extension_)) continue;
      used_.insert(key);
      used_.insert(key + extension_);
      return name;
    }
  }
  // A file name for an item's picture: "<item>-<n>.<extension>", clear of
  // every other name of the folder.
  std::string TakePicture(const std::string& item, std::string_view extension) {
    for (int n = 1;; ++n) {
      const std::string name = item + "-" + std::to_string(n) + "." + std::string(extension);
      const std::string key = AsciiLowerCase(name);
      if (used_.count(key) || used_.count(key + extension_)) continue;
      used_.insert(key);
      used_.insert(key + extension_);
      return name;
    }
  }

 private:
  std::string extension_;  // with its dot
  std::set<std::string> used_;
};

// A title as the index shows it; an empty one would leave nothing to click.
std::string Shown(std::string title) { return title.empty() ? "(untitled)" : title; }

struct TIndexEntry {
  int depth = 0;  // 0 for a tree, 1 for its top-level items, ...
  std::string title;
  std::string link;  // relative to the export folder; empty for a tree
};

class TExporter {
 public:
  TExporter(TExportFormat format, std::string out_dir)
      : format_(format),
        extension_(std::string(".") + ExportExtension(format)),
        out_dir_(std::move(out_dir)),
        top_(extension_) {
    top_.Reserve("index" + extension_);
  }

  // Names the tree's folder and every item's page. Nothing is rendered yet:
  // a page may link to any other, so every page needs its name first.
  void Tree(const std::string& title, const TNodeTree& nodes) {
    const std::string folder = top_.Take(SafeFileName(title));
    MakeFolder(out_dir_ + "/" + folder);
    index_.push_back({0, Shown(title), folder + "/"});
    ++summary_.trees;

    std::unordered_map<const TTreeNode*, std::string> folder_of;  // of a node's children
    std::unordered_map<const TTreeNode*, std::string> name_of;
    folder_of[nodes.Root()] = folder;
    NameChildren(*nodes.Root(), folder, name_of);
    // Depth first without recursion: trees can be very deep.
    std::vector<std::pair<const TTreeNode*, int>> stack;
    PushChildren(*nodes.Root(), 1, stack);
    while (!stack.empty()) {
      const auto [node, depth] = stack.back();
      stack.pop_back();
      const std::string& dir = folder_of.at(node->Parent());
      const std::string& name = name_of.at(node);
      const std::string item_title = Shown(CodePageToUtf8(node->Data.Title));
      const std::string file = dir + "/" + name + extension_;
      pages_.push_back({node, dir, name, item_title});
      page_of_.try_emplace(node->Data.TextID, file);
      index_.push_back({depth, item_title, file});
      ++summary_.items;
      if (node->ChildCount() > 0) {
        const std::string child_dir = dir + "/" + name;
        MakeFolder(out_dir_ + "/" + child_dir);
        folder_of[node] = child_dir;
        NameChildren(*node, child_dir, name_of);
        PushChildren(*node, depth + 1, stack);
      }
    }
  }

  // Writes every page named by Tree.
  void WritePages(TVizaTable& texts) {
    for (const TPage& page : pages_)
      WriteTextFile(out_dir_ + "/" + page.dir + "/" + page.name + extension_,
                    Render(NoteOf(*page.node, texts), page.title, page.dir, page.name));
  }

  TExportSummary Finish(const std::string& title) {
    summary_.index_file = out_dir_ + "/index" + extension_;
    WriteTextFile(summary_.index_file, Index(title));
    return summary_;
  }

 private:
  static void PushChildren(const TTreeNode& parent, int depth,
                           std::vector<std::pair<const TTreeNode*, int>>& stack) {
    for (std::size_t i = parent.ChildCount(); i-- > 0;) stack.push_back({parent.Child(i), depth});
  }

  void NameChildren(const TTreeNode& parent, const std::string& dir,
                    std::unordered_map<const TTreeNode*, std::string>& name_of) {
    TFolderNames& names = names_.try_emplace(dir, extension_).first->second;
    for (std::size_t i = 0; i < parent.ChildCount(); ++i) {
      const TTreeNode* child = parent.Child(i);
      name_of[child] = names.Take(SafeFileName(CodePageToUtf8(child->Data.Title)));
    }
  }

  static TDocument NoteOf(const TTreeNode& node, TVizaTable& texts) {
    SelectRow(texts, node.Data.TextID);
    if (texts.IsEmpty()) return TDocument{};
    return LoadNoteBody(ReadBlobField(texts, schema::kTextFieldTEXT)).doc;
  }

  // The note's page; its pictures are written beside it, in `dir`.
  std::string Render(const TDocument& doc, const std::string& title, const std::string& dir,
                     const std::string& name) {
    TRenderOptions options;
    options.title = title;
    // A link to another item leads to that item's page, relative to this
    // one; a link to an item that is gone leads nowhere and stays text.
    options.link_target = [&](std::string_view target) -> std::optional<std::string> {
      const std::optional<std::int32_t> id = ItemLinkTarget(target);
      if (!id) return std::string(target);
      const auto page = page_of_.find(*id);
      if (page == page_of_.end()) return std::nullopt;
      std::string up;
      for (std::size_t depth = std::count(dir.begin(), dir.end(), '/') + 1; depth > 0; --depth)
        up += "../";
      return LinkPath(up + page->second);
    };
    options.place_picture = [&](const TPicture& picture, std::string_view extension) {
      const std::string file = names_.at(dir).TakePicture(name, extension);
      WriteFile(out_dir_ + "/" + dir + "/" + file, picture.data);
      return file;
    };
    return ExportFormatInfo(format_).render(doc, options);
  }

  std::string Index(const std::string& title) const {
    switch (format_) {
      case TExportFormat::kHtml:
        return HtmlIndex(title);
      case TExportFormat::kMarkdown:
        return MarkdownIndex(title);
      case TExportFormat::kText:
        return TextIndex(title);
    }
    return {};
  }

  std::string HtmlIndex(const std::string& title) const {
    std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                      HtmlEscape(title) + "</title>\n</head>\n<body>\n<h1>" + HtmlEscape(title) +
                      "</h1>\n";
    int open = 0;  // lists open below the current tree
    auto close_to = [&](int depth) {
      for (; open > depth; --open) out += "</li>\n</ul>\n";
    };
    for (const TIndexEntry& e : index_) {
      if (e.depth == 0) {
        close_to(0);
        out += "<h2>" + HtmlEscape(e.title) + "</h2>\n";
        continue;
      }
      if (e.depth > open) {
        // Depths grow one level at a time: an item's children follow it.
        out += "\n<ul>\n";
        ++open;
      } else {
        close_to(e.depth);
        out += "</li>\n";
      }
      out += "<li><a href=\"" + HtmlEscape(LinkPath(e.link)) + "\">" + HtmlEscape(e.title) + "</a>";
    }
    close_to(0);
    out += "</body>\n</html>\n";
    return out;
  }

  std::string MarkdownIndex(const std::string& title) const {
    std::string out = "# " + MarkdownText(title) + "\n";
    for (const TIndexEntry& e : index_) {
      if (e.depth == 0) {
        out += "\n## " + MarkdownText(e.title) + "\n\n";
        continue;
      }
      out += std::string(static_cast<std::size_t>(e.depth - 1) * 2, ' ') + "- [" +
             MarkdownText(e.title) + "](" + LinkPath(e.link) + ")\n";
    }
    return out;
  }

  std::string TextIndex(const std::string& title) const {
    std::string out = title + "\n";
    for (const TIndexEntry& e : index_) {
      if (e.depth == 0) {
        out += "\n" + e.title + "\n";
        continue;
      }
      out += std::string(static_cast<std::size_t>(e.depth) * 2, ' ') + e.title + "  (" + e.link +
             ")\n";
    }
    return out;
  }

  struct TPage {
    const TTreeNode* node;
    std::string dir;  // the folder of the page, relative to out_dir_
    std::string name;
    std::string title;
  };

  TExportFormat format_;
  std::vector<TPage> pages_;
  std::unordered_map<std::int32_t, std::string> page_of_;  // by note: the page's file
  std::string extension_;
  std::string out_dir_;
  TFolderNames top_;
  std::unordered_map<std::string, TFolderNames> names_;  // by folder, relative to out_dir_
  std::vector<TIndexEntry> index_;
  TExportSummary summary_;
};

}  // namespace

std::string SafeFileName(std::string_view title) {
  std::string name;
  for (char c : title) name += IsForbidden(static_cast<unsigned char>(c)) ? '_' : c;
  TrimName(name);
  if (name.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    // Back up to the first byte of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    TrimName(name);
  }
  if (name.empty()) return "untitled";
  if (IsReservedName(name)) name += '_';
  return name;
}

TExportSummary ExportNotebook(TVizaTable& trees, TVizaTable& texts, TExportFormat format,
                              const std::string& out_dir, const std::string& title) {
  MakeFolder(out_dir);
  TExporter exporter(format, out_dir);
  std::vector<std::string> unreadable;
  std::vector<std::unique_ptr<TNodeTree>> all;  // alive until every page is written
  trees.SetFiltered(false);
  if (!trees.Active()) trees.Open();
  for (trees.First(); !trees.Eof(); trees.Next()) {
    const std::string tree_title =
        CodePageToUtf8(trees.FieldByName(std::string(schema::kTreeFieldTITLE)).AsString());
    TNodeTree& nodes = *all.emplace_back(std::make_unique<TNodeTree>());
    bool readable = true;
    try {
      ByteStream stream(ReadBlobField(trees, schema::kTreeFieldTREE));
      LoadTreeFromStream(nodes, stream);
    } catch (const Exception&) {
      // The items read before the fault are exported; the rest cannot be.
      readable = false;
    }
    exporter.Tree(tree_title, nodes);
    if (!readable) unreadable.push_back(tree_title);
  }
  exporter.WritePages(texts);
  TExportSummary summary = exporter.Finish(title);
  summary.unreadable_trees = std::move(unreadable);
  return summary;
}

}  // namespace bp
