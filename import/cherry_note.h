// The content of one CherryTree node as both document forms store it, and
// its conversion into a note document. The .ctb and .ctd readers fill a
// TCherryNode each in their own way; BuildCherryNote is shared.
//
// A rich-text node is a sequence of text segments, each with the attributes
// of its <rich_text> element (weight, style, underline, strikethrough,
// foreground, background, scale, family, justification, link, indent), plus
// objects anchored in the text (pictures, tables, code boxes, anchors,
// embedded files). An object's offset counts characters of the node's text,
// each object before it taking one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/import_source.h"
#include "notes/document.h"

namespace bp {

struct TCherrySegment {
  std::map<std::string, std::string> attrs;
  std::string text;  // UTF-8
};

struct TCherryObject {
  enum class TKind { kPicture, kTable, kCodeBox, kAnchor, kEmbeddedFile, kLatex };
  TKind kind = TKind::kPicture;
  std::int64_t offset = 0;
  std::string justification;
  std::vector<std::uint8_t> png;               // picture
  std::vector<std::vector<std::string>> rows;  // table, in the order shown
  std::string text;                            // code box
  std::string syntax;                          // code box language
};

struct TCherryNode {
  std::string title;
  bool rich = true;        // false: plain text or code in `plain_text`
  std::string syntax;      // "custom-colors" for rich text, else a language
  std::string plain_text;  // a plain-text or code node
  std::vector<TCherrySegment> segments;
  std::vector<TCherryObject> objects;
  std::string tags;
};

// The rich text of a node as .ctb keeps it: "<node><rich_text ...>...</node>".
// Throws Exception when the XML cannot be read.
std::vector<TCherrySegment> ParseCherryRichText(std::string_view xml);
// A table's cells as .ctb keeps them: "<table><row><cell>..</cell>..</row>..</table>",
// with the header row stored last; returned with the header first.
std::vector<std::vector<std::string>> ParseCherryTable(std::string_view xml);
// Puts the stored header row (the last) first.
void CherryHeaderFirst(std::vector<std::vector<std::string>>& rows);

// The note of a node. Node links become source item links to the node's ID;
// what a note cannot hold is written into the report under `where`.
TDocument BuildCherryNote(const TCherryNode& node, const std::string& where, TImportReport& report);

// Standard Base64 without line structure; blanks are skipped. nullopt when
// the text is not Base64.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

}  // namespace bp
