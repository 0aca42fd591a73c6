// TDIRArray: the directory held in memory. Entry i sits at position i; the
// live (not deleted) entries are also listed in two sorted indexes, by
// FileName (case-insensitive) and by ParentID, over which path lookup and
// wildcard search run in logarithmic time plus a walk over equal keys.
//
// Errors: invalid entry numbers and broken indexes raise bp::Exception with
// "TDIRArray.<op> - ..." texts; lookups return codes and never raise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/dir_format.h"

namespace bp {

// Container paths take either separator, "\" or "/".
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Case-insensitive ordering of names (ASCII letters fold; other bytes compare
// by value), the order of the name index.
int CompareNames(std::string_view a, std::string_view b);

// Wildcard match, case-insensitive: "*.*" matches all, "*" any run, "?" any
// one character; other characters match when equal or differing by 32.
bool MatchesMask(std::string_view name, std::string_view pattern);

class TDIRArray {
 public:
  explicit TDIRArray(std::int32_t growStep = 70);

  std::int32_t ItemCount() const { return static_cast<std::int32_t>(items_.size()); }
  std::int32_t LiveCount() const { return static_cast<std::int32_t>(by_name_.size()); }

  // Appends entry number ItemCount(); indexed unless deleted.
  void Add(const TDirEntry& entry);
  // Raises "TDIRArray.ReadItem - invalid itemNo = <n>".
  const TDirEntry& ReadItem(std::int32_t index) const;
  // Replaces entry `index`, keeping both indexes sorted. Raises
  // "TDIRArray.UpdateItem - invalid itemNo = <n>" and index-corruption texts.
  void UpdateItem(std::int32_t index, const TDirEntry& entry);
  // Reserves room; raises "TDIRArray.SetSize - newSize < itemCount error. ..."
  void SetSize(std::int32_t newSize);
  void Clear();

  // Resolves a path ("\" or "/" separators) from folder `start`: >= 0 entry
  // number, -1 root, -2 / -3 not found.
  std::int32_t Find(std::string_view path, std::int32_t start) const;

  // Entry numbers of the live entries with ParentID == folder, in index order.
  std::vector<std::int32_t> Children(std::int32_t folder) const;

 private:
  std::int32_t SearchName(std::string_view name, bool first) const;
  std::int32_t SearchParent(std::int32_t parent, bool first) const;
  std::size_t InsertPosName(std::string_view name) const;
  std::size_t InsertPosParent(std::int32_t parent) const;
  std::size_t PositionInName(std::int32_t index, const TDirEntry& e) const;
  std::size_t PositionInParent(std::int32_t index, const TDirEntry& e) const;
  void IndexInsert(std::int32_t index);
  void IndexRemove(std::size_t namePos, std::size_t parentPos);

  std::vector<TDirEntry> items_;
  std::vector<std::int32_t> by_name_;
  std::vector<std::int32_t> by_parent_;
  std::int32_t grow_step_;
};

}  // namespace bp
