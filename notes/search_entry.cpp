/*
 * Turns trees and note bodies into the plain values a search index can store. ItemsOf joins the
 * titles above a node into one path, which SplitPath takes apart again; NoteText loads a body and
 * gathers its text and link targets. Deflated and Inflated are a pair that must agree on the
 * leading form byte and the header layout.
 */
#include "notes/search_entry.h"

#include <zlib.h>

#include <map>

#include "notes/body_loader.h"
#include "notes/item_link.h"
#include "notes/node_tree.h"
#include "platform/byte_order.h"
#include "platform/codepage.h"

namespace bp {
namespace {

constexpr std::uint8_t kStoredPlain = 0;
constexpr std::uint8_t kStoredDeflated = 1;
// Texts shorter than this are not worth deflating.
constexpr std::size_t kDeflateFrom = 64;

void CollectLinks(const std::vector<TParagraph>& paragraphs, std::set<std::int32_t>& out) {
  for (const TParagraph& p : paragraphs) {
    for (const TRun& run : p.runs)
      if (!run.tag.empty())
        if (auto target = ItemLinkTarget(run.tag)) out.insert(*target);
    // Cells hold paragraphs of their own, so links inside tables are reached by recursion.
    for (const TTable& table : p.table)
      for (const TTableCell& cell : table.cells) CollectLinks(cell.paragraphs, out);
  }
}

}  // namespace

std::vector<std::uint8_t> Deflated(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (text.size() >= kDeflateFrom && text.size() <= 0x7FFFFFFF) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    out.resize(5 + size);
    // zlib takes size as the room available and sets it to the bytes used. The result must beat
    // the plain form: 100 bytes of text take 101 plain, so zlib may use at most 95.
    if (compress2(out.data() + 5, &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), 6) == Z_OK &&
        size + 5 < text.size() + 1) {
      out.resize(5 + size);
      out[0] = kStoredDeflated;
      PutU32LE(out.data() + 1, static_cast<std::uint32_t>(text.size()));
      return out;
    }
  }
  // Empty text becomes this single byte, which Inflated reads back as an empty string, not
  // nullopt.
  out.assign(1, kStoredPlain);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

std::optional<std::string> Inflated(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return std::nullopt;
  if (bytes[0] == kStoredPlain)
    return std::string(reinterpret_cast<const char*>(bytes + 1), size - 1);
  if (bytes[0] != kStoredDeflated || size < 5) return std::nullopt;
  const std::uint32_t length = GetU32LE(bytes + 1);
  if (length > (1u << 30)) return std::nullopt;
  std::string text(length, '\0');
  uLongf got = length;
  // A stream longer than the stated length fails for lack of room; a shorter one shows in got.
  if (uncompress(reinterpret_cast<Bytef*>(text.data()), &got, bytes + 5,
                 static_cast<uLong>(size - 5)) != Z_OK ||
      got != length)
    return std::nullopt;
  return text;
}

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  if (path.empty()) return out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = path.find(kPathSeparator, at);
    out.push_back(path.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

std::vector<TIndexedItem> ItemsOf(const TNodeTree& nodes) {
  std::vector<TIndexedItem> items;
  std::map<const TTreeNode*, std::string> paths;  // a node's path as its children see it
  paths[nodes.Root()] = "";
  std::int64_t ord = 0;
  for (const TTreeNode* n = nodes.GetFirst(); n; n = nodes.GetNext(n)) {
    // The walk reaches parents before children, so this path is already set; map references
    // survive later inserts.
    const std::string& above = paths[n->Parent()];
    TIndexedItem item{n->Data.TextID, CodePageToUtf8(n->Data.Title), above, ord++};
    // Done for nodes without a note too, since their children may have one, and before item is
    // moved from. With B under A, B's path is A and its children's is A, separator, B.
    if (n->ChildCount() > 0)
      paths[n] = above.empty() ? item.title : above + kPathSeparator + item.title;
    if (item.text_id > 0) items.push_back(std::move(item));
  }
  return items;
}

TNoteText NoteText(std::span<const std::uint8_t> body) {
  TNoteText out;
  const TLoadedBody loaded = LoadNoteBody(body);
  out.text = loaded.doc.PlainText();
  CollectLinks(loaded.doc.paragraphs, out.links);
  return out;
}

}  // namespace bp
