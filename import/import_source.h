// What every import reader hands the rest of the import: the outline of the
// trees and items it found, then, one item at a time, the item's note as a
// document. Readers only read; the stage (import_stage.h) keeps their notes
// aside and the writer (import_writer.h) puts them into a notebook, so a
// source that fails half-way never reaches the notebook.
//
// Everything a reader meets and cannot carry over goes into the report,
// never silently away.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notes/document.h"
#include "platform/errors.h"

namespace bp {

// Counts of what was imported and the list of what was not.
class TImportReport {
 public:
  // Something of kind `what` (e.g. "syntax highlighting language") in the
  // item `where` could not be carried over. Counted per kind; the first few
  // places are named.
  void NotCarried(const std::string& what, const std::string& where);
  // A remark that is not a loss (e.g. a shared node copied to each place).
  void Remark(const std::string& what, const std::string& where);

  std::size_t trees = 0;
  std::size_t items = 0;
  std::size_t pictures = 0;
  std::size_t tables = 0;
  std::size_t code_blocks = 0;
  std::size_t links = 0;

  struct TEntry {
    std::size_t count = 0;
    std::vector<std::string> places;  // at most kPlacesShown
  };
  static constexpr std::size_t kPlacesShown = 5;
  const std::map<std::string, TEntry>& Losses() const { return losses_; }
  const std::map<std::string, TEntry>& Remarks() const { return remarks_; }
  bool Lossless() const { return losses_.empty(); }

  // The report as lines for a person: counts, then what was not carried over.
  std::string Text() const;

 private:
  static void Add(std::map<std::string, TEntry>& to, const std::string& what,
                  const std::string& where);
  std::map<std::string, TEntry> losses_;
  std::map<std::string, TEntry> remarks_;
};

// One item of an outline. Items are listed depth first: an item's children
// follow it with depth + 1.
struct TImportItem {
  std::string title;  // UTF-8
  int depth = 0;      // 0 for a top-level item
  std::string key;    // the reader's handle of the item's content
  // The name links from other items of the same source use for this one;
  // empty when nothing can link to it.
  std::string link_key;
};

struct TImportTree {
  std::string title;  // UTF-8
  std::vector<TImportItem> items;
};

// A run tag that links to another item of the source being read: this
// prefix and that item's link_key. The writer turns it into an item link
// once the target has its note.
inline constexpr std::string_view kSourceItemLinkPrefix = "branchpad:import-item/";

class TImportReader {
 public:
  virtual ~TImportReader() = default;
  // The trees of the source with their items in order. Throws Exception
  // with a message for the user when the source cannot be read.
  virtual std::vector<TImportTree> ReadOutline(TImportReport& report) = 0;
  // The note of one item of the outline. Throws Exception.
  virtual TDocument ReadNote(const TImportItem& item, TImportReport& report) = 0;
};

// Called now and then with the work done so far (0 to 100); false cancels.
using TImportProgress = std::function<bool(int percent)>;

// Raised when the progress callback asked to stop.
class EImportCancelled : public Exception {
 public:
  EImportCancelled() : Exception("The import was cancelled; the notebook is unchanged.") {}
};

// The reader for `path`: a CherryTree document (.ctb, .ctd), a Markdown or
// text file, or a folder. Throws Exception with a message for the user for
// a protected CherryTree document (.ctz, .ctx), a path that is missing or
// unreadable, and any other kind of file.
std::unique_ptr<TImportReader> OpenImportSource(const std::string& path);

// The name a source gives its tree: the file name without its extension,
// or the folder's name.
std::string ImportSourceName(const std::string& path);

}  // namespace bp
