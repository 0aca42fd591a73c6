/*
 * Holds the directory as a vector whose positions are the entry numbers, plus two vectors of entry
 * numbers sorted by name and by parent. Only live entries stand in the two indexes, and a deleted
 * entry keeps its place in the vector so that other entry numbers do not shift. Add and UpdateItem
 * store the entry first and link it afterwards, because the index searches read their keys from
 * the stored entries. Find resolves a path one component at a time through the name index, while
 * Children reads one run of equal keys from the parent index.
 */
#include "container/dir_array.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/names.h"

namespace bp {

// Bytes are compared as unsigned values, so those above 127 sort after ASCII whether or not char
// is signed. When one name is the start of the other, the shorter sorts first: "ab" comes before
// "ABC".
int CompareNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool MatchesMask(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Memoised over (name position, pattern position) so that patterns full of
  // stars stay polynomial: 0 unknown, 1 no, 2 yes.
  const std::size_t cols = pattern.size() + 1;
  // Either position may equal the length of its string, hence one extra row and one extra column.
  // The table is not resized during the recursion, so the reference m stays valid across the
  // nested calls.
  std::vector<std::uint8_t> memo((name.size() + 1) * cols, 0);
  auto match = [&](auto& self, std::size_t n, std::size_t p) -> bool {
    std::uint8_t& m = memo[n * cols + p];
    if (m != 0) return m == 2;
    bool result = false;
    // Tested before the end-of-name case so that a final star also accepts an empty rest: "abc*"
    // matches "abc".
    if (pattern.substr(p) == "*") {
      result = true;
    } else if (n == name.size()) {
      result = p == pattern.size();
    } else if (p == pattern.size()) {
      result = false;
    } else if (pattern[p] == '*') {
      // The star first takes nothing (k == n), then one character more on each try. For "a*c"
      // against "abc" it tries k = 1, where b fails against c, then k = 2, which matches.
      for (std::size_t k = n; k < name.size() && !result; ++k) result = self(self, k, p + 1);
    } else {
      const int a = static_cast<unsigned char>(name[n]);
      const int b = static_cast<unsigned char>(pattern[p]);
      const bool same = pattern[p] == '?' || a == b || a - b == 32 || b - a == 32;
      result = same && self(self, n + 1, p + 1);
    }
    m = result ? 2 : 1;
    return result;
  };
  return match(match, 0, 0);
}

// A step below 1 is raised to 1, so the reserve in Add asks for more room than is in use.
TDIRArray::TDIRArray(std::int32_t growStep) : grow_step_(std::max(growStep, 1)) {}

void TDIRArray::Clear() {
  items_.clear();
  by_name_.clear();
  by_parent_.clear();
}

// Changes capacity only; ItemCount() stays as it was. A negative size is caught by the same test,
// since the count is at least 0, so the cast below cannot wrap.
void TDIRArray::SetSize(std::int32_t newSize) {
  if (newSize < ItemCount()) {
    throw Exception("TDIRArray.SetSize - newSize < itemCount error.  newSize = " +
                    std::to_string(newSize) + " itemCount = " + std::to_string(ItemCount()));
  }
  items_.reserve(static_cast<std::size_t>(newSize));
}

// The entry must not refer to an element of this same array, because the reserve may move the
// elements before it is copied.
void TDIRArray::Add(const TDirEntry& entry) {
  if (items_.size() == items_.capacity())
    items_.reserve(items_.size() + static_cast<std::size_t>(grow_step_));
  items_.push_back(entry);
  if (!entry.IsDeleted) IndexInsert(ItemCount() - 1);
}

// The reference lasts only until the array grows or is cleared, and UpdateItem changes the entry
// behind it. Callers that modify an entry take a copy first.
const TDirEntry& TDIRArray::ReadItem(std::int32_t index) const {
  if (index < 0 || index >= ItemCount())
    throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(index));
  return items_[static_cast<std::size_t>(index)];
}

// upper_bound places a new name behind the equal ones already listed, so entries sharing a name
// keep the order in which they were linked.
std::size_t TDIRArray::InsertPosName(std::string_view name) const {
  return static_cast<std::size_t>(
      std::upper_bound(by_name_.begin(), by_name_.end(), name,
                       [&](std::string_view key, std::int32_t i) {
                         return CompareNames(key, items_[static_cast<std::size_t>(i)].FileName) < 0;
                       }) -
      by_name_.begin());
}

std::size_t TDIRArray::InsertPosParent(std::int32_t parent) const {
  return static_cast<std::size_t>(
      std::upper_bound(by_parent_.begin(), by_parent_.end(), parent,
                       [&](std::int32_t key, std::int32_t i) {
                         return key < items_[static_cast<std::size_t>(i)].ParentID;
                       }) -
      by_parent_.begin());
}

// Returns a position in by_name_, not an entry number. It is the first of a run of equal names, so
// callers can reach the others by walking forward.
std::int32_t TDIRArray::SearchName(std::string_view name, bool) const {
  auto it = std::lower_bound(
      by_name_.begin(), by_name_.end(), name, [&](std::int32_t i, std::string_view key) {
        return CompareNames(items_[static_cast<std::size_t>(i)].FileName, key) < 0;
      });
  if (it == by_name_.end() || CompareNames(items_[static_cast<std::size_t>(*it)].FileName, name))
    return -1;
  return static_cast<std::int32_t>(it - by_name_.begin());
}

std::int32_t TDIRArray::SearchParent(std::int32_t parent, bool) const {
  auto it = std::lower_bound(by_parent_.begin(), by_parent_.end(), parent,
                             [&](std::int32_t i, std::int32_t key) {
                               return items_[static_cast<std::size_t>(i)].ParentID < key;
                             });
  if (it == by_parent_.end() || items_[static_cast<std::size_t>(*it)].ParentID != parent) return -1;
  return static_cast<std::int32_t>(it - by_parent_.begin());
}

// The same name may occur in several folders, so the run of equal names is walked until the entry
// number itself turns up. npos means that the index does not list the entry.
std::size_t TDIRArray::PositionInName(std::int32_t index, const TDirEntry& e) const {
  std::int32_t pos = SearchName(e.FileName, true);
  if (pos < 0) return std::string::npos;
  for (auto p = static_cast<std::size_t>(pos); p < by_name_.size(); ++p) {
    if (by_name_[p] == index) return p;
    if (CompareNames(items_[static_cast<std::size_t>(by_name_[p])].FileName, e.FileName)) break;
  }
  return std::string::npos;
}

std::size_t TDIRArray::PositionInParent(std::int32_t index, const TDirEntry& e) const {
  std::int32_t pos = SearchParent(e.ParentID, true);
  if (pos < 0) return std::string::npos;
  for (auto p = static_cast<std::size_t>(pos); p < by_parent_.size(); ++p) {
    if (by_parent_[p] == index) return p;
    if (items_[static_cast<std::size_t>(by_parent_[p])].ParentID != e.ParentID) break;
  }
  return std::string::npos;
}

// The entry must already be stored at this number and must not be listed yet; a second link would
// leave a stale one behind on removal.
void TDIRArray::IndexInsert(std::int32_t index) {
  const TDirEntry& e = items_[static_cast<std::size_t>(index)];
  by_name_.insert(by_name_.begin() + static_cast<std::ptrdiff_t>(InsertPosName(e.FileName)), index);
  by_parent_.insert(by_parent_.begin() + static_cast<std::ptrdiff_t>(InsertPosParent(e.ParentID)),
                    index);
}

void TDIRArray::IndexRemove(std::size_t namePos, std::size_t parentPos) {
  by_name_.erase(by_name_.begin() + static_cast<std::ptrdiff_t>(namePos));
  by_parent_.erase(by_parent_.begin() + static_cast<std::ptrdiff_t>(parentPos));
}

void TDIRArray::UpdateItem(std::int32_t index, const TDirEntry& entry) {
  if (index < 0 || index >= ItemCount())
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(index));
  const TDirEntry& old = items_[static_cast<std::size_t>(index)];
  const bool old_live = !old.IsDeleted;
  std::size_t name_pos = 0, parent_pos = 0;
  if (old_live) {
    // Both positions are found before either index is touched, so an exception here leaves entries
    // and indexes as they were.
    name_pos = PositionInName(index, old);
    if (name_pos == std::string::npos) {
      throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " +
                      std::to_string(index) + ", ItemCount = " + std::to_string(ItemCount()) +
                      ", FileName = \"" + old.FileName + "\"");
    }
    parent_pos = PositionInParent(index, old);
    if (parent_pos == std::string::npos) {
      throw Exception("TDIRArray.UpdateItem - old parentID position not found. Position = " +
                      std::to_string(index) + ", ItemCount = " + std::to_string(ItemCount()) +
                      ", ParentID = " + std::to_string(old.ParentID));
    }
    IndexRemove(name_pos, parent_pos);
  }
  // The old links must be gone by now: overwriting a key that is still listed would break the sort
  // order on which the binary searches depend. From here on, the reference old shows the new
  // entry.
  items_[static_cast<std::size_t>(index)] = entry;
  if (!entry.IsDeleted) IndexInsert(index);
}

// The result is a copy, so the array may change while a caller walks it. The root works like other
// folders, its number -1 being an ordinary key.
std::vector<std::int32_t> TDIRArray::Children(std::int32_t folder) const {
  std::vector<std::int32_t> out;
  std::int32_t pos = SearchParent(folder, true);
  if (pos < 0) return out;
  for (auto p = static_cast<std::size_t>(pos);
       p < by_parent_.size() && items_[static_cast<std::size_t>(by_parent_[p])].ParentID == folder;
       ++p) {
    out.push_back(by_parent_[p]);
  }
  return out;
}

std::int32_t TDIRArray::Find(std::string_view path, std::int32_t start) const {
  if (path == "\\" || path == "/") return kRootFolder;
  if (path.empty() || start < kRootFolder || start >= ItemCount()) return -2;
  std::int32_t cur = start;
  std::size_t begin = 0;
  for (bool first = true;; first = false) {
    std::size_t end = begin;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    std::string_view comp = path.substr(begin, end - begin);
    if (comp.empty()) {
      // Only a leading separator may give an empty component, and it means the root. A doubled or
      // trailing one, as in "docs\", ends in -2.
      if (!first) return -2;
      cur = kRootFolder;
    } else if (comp == "..") {
      // A parent number read from a damaged file may point anywhere.
      if (cur < kRootFolder || cur >= ItemCount()) return -3;
      if (cur != kRootFolder) cur = items_[static_cast<std::size_t>(cur)].ParentID;
    } else {
      // Names are stored cut to this length, so a longer component has to be cut too before it can
      // match.
      if (comp.size() > kMaxFileNameLength) comp = comp.substr(0, kMaxFileNameLength);
      std::int32_t pos = SearchName(comp, true);
      if (pos < 0) return -2;
      auto p = static_cast<std::size_t>(pos);
      // Looks for the first entry in folder cur from the start of the equal names on. The walk may
      // run past those names, so the name is compared again below. A name found nowhere gives -2;
      // one found only in other folders gives -3.
      while (p < by_name_.size() && items_[static_cast<std::size_t>(by_name_[p])].ParentID != cur)
        ++p;
      if (p == by_name_.size() ||
          CompareNames(items_[static_cast<std::size_t>(by_name_[p])].FileName, comp) != 0) {
        return -3;
      }
      cur = by_name_[p];
    }
    if (end >= path.size()) break;
    begin = end + 1;
  }
  return cur;
}

}  // namespace bp
