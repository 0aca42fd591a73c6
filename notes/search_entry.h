// What the search index keeps of an item and of its note: the items of a
// stored tree with their titles and paths, a note's plain text (as the editor
// loads it) with its item links, and the compact form the text is stored in.
// Pure functions, no database.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bp {

class TNodeTree;

// Separates the titles of a stored path.
inline constexpr char kPathSeparator = '\x1f';

// An item as a stored tree names it.
struct TIndexedItem {
  std::int32_t text_id = 0;
  std::string title;  // UTF-8
  std::string path;   // UTF-8 titles above it, joined by kPathSeparator
  std::int64_t ord = 0;
};

// The items of a tree in depth-first order (nodes without a note left out).
std::vector<TIndexedItem> ItemsOf(const TNodeTree& nodes);
std::vector<std::string> SplitPath(const std::string& path);

// The plain text and item links of a stored note body.
struct TNoteText {
  std::string text;
  std::set<std::int32_t> links;
};
TNoteText NoteText(std::span<const std::uint8_t> body);

// A stored text: one byte of form, then the UTF-8 text as it is (form 0) or
// its length (4 bytes, little-endian) and its deflated bytes (form 1).
std::vector<std::uint8_t> Deflated(std::string_view text);
// The text of a stored form; nullopt for bytes that are none.
std::optional<std::string> Inflated(const std::uint8_t* bytes, std::size_t size);

}  // namespace bp
