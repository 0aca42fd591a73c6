// Markdown (CommonMark with the GitHub tables, strike-through and task
// lists, parsed by md4c) and plain text as note documents.
#pragma once

#include <string>
#include <string_view>

#include "import/import_source.h"
#include "notes/document.h"

namespace bp {

// `folder` is where pictures named by relative paths are looked for; what
// the note cannot hold goes into the report under `where`.
TDocument MarkdownToNote(std::string_view markdown, const std::string& folder,
                         const std::string& where, TImportReport& report);
// One paragraph per line.
TDocument TextToNote(std::string_view text);

// One entry of an index page as `bpn notebook export --format md` writes it:
// "## Tree" headings, each followed by a nested list of links to the items'
// files.
struct TIndexEntry {
  int depth = 0;  // -1 for a tree heading, 0 for a top-level item, ...
  std::string title;
  std::string target;  // the link, percent-decoded
};
std::vector<TIndexEntry> ParseMarkdownIndex(std::string_view markdown);

}  // namespace bp
