// The formats a note is exported in, as one table: each row names the format,
// its file extension and the function that renders a note in it. Export Note,
// Export Notebook, `bpn notebook export` and `bpn body decode` all render
// through this table, so a new format is one row and one render function.
//
// HTML and Markdown keep what a note holds: text styles (HTML as CSS
// classes; Markdown bold, italic and strike-out), links whose scheme a
// browser may follow safely, bullet and numbered lists, tables (HTML with
// merged cells; Markdown as pipe tables, or as HTML inside the Markdown where
// a table has merged cells or cells holding lists or tables), horizontal
// lines and pictures. Text keeps the text.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "notes/document.h"

namespace bp {

enum class TExportFormat { kHtml, kMarkdown, kText };

// Where the pictures of a rendered note go: given a picture and the file
// extension its bytes call for ("png"), stores it and returns its path
// relative to the page (UTF-8, not yet encoded for a link).
using TPlacePicture = std::function<std::string(const TPicture&, std::string_view extension)>;

// Where a link of a rendered note leads: given its target as stored,
// returns the address to write (already encoded for a link), or nullopt to
// show the link's text without a link.
using TLinkTarget = std::function<std::optional<std::string>(std::string_view target)>;

struct TRenderOptions {
  std::string title;            // the HTML page's title (UTF-8)
  TPlacePicture place_picture;  // empty: pictures are embedded as data addresses
  TLinkTarget link_target;      // empty: every safe target is written as stored
};

struct TExportFormatInfo {
  TExportFormat format;
  const char* name;       // as menus show it: "HTML"
  const char* extension;  // "html"; also the format's name on bpn's command line
  std::string (*render)(const TDocument& doc, const TRenderOptions& options);
};

// Every format, in the order menus list them.
std::span<const TExportFormatInfo> ExportFormats();
const TExportFormatInfo& ExportFormatInfo(TExportFormat format);
// The format whose extension is `extension` (ASCII case ignored); nullptr
// for any other.
const TExportFormatInfo* FindExportFormat(std::string_view extension);

// "html", "md", "txt" (the file extensions); nullopt for any other name.
std::optional<TExportFormat> ExportFormatFromName(std::string_view name);
const char* ExportExtension(TExportFormat format);

// Text made safe inside HTML elements and quoted attribute values.
std::string HtmlEscape(std::string_view text);

// True when a link target may become a live link in an exported page: a
// relative address or one of the schemes a browser follows without running
// anything (http, https, mailto, ftp, file), or a link to another item
// ("branchpad:item/<id>"). Targets such as "javascript:" or "data:" are
// shown as text.
bool IsSafeLinkTarget(std::string_view target);

// A relative path percent-encoded for a link: letters, digits, "-._~" and
// "/" stay, every other byte (blanks, parentheses, non-ASCII) is encoded,
// which both HTML and Markdown read as the same file.
std::string LinkPath(std::string_view path);

// The file extension that picture bytes call for ("png", "jpg", ...; "bin"
// when the bytes are of no known image format).
std::string PictureExtension(const TPicture& picture);

// One note in each format. `options.title` heads the HTML page.
std::string NoteToHtml(const TDocument& doc, const TRenderOptions& options);
std::string NoteToMarkdown(const TDocument& doc, const TRenderOptions& options);
std::string NoteToText(const TDocument& doc, const TRenderOptions& options);
inline std::string NoteToHtml(const TDocument& doc, std::string_view title) {
  return NoteToHtml(doc, TRenderOptions{std::string(title), {}, {}});
}
inline std::string NoteToMarkdown(const TDocument& doc) { return NoteToMarkdown(doc, {}); }
inline std::string NoteToText(const TDocument& doc) { return NoteToText(doc, {}); }

// Writes one note as the file `path` in `format`; its pictures become files
// beside it named after the page ("note-1.png", ...), replacing files of the
// same names. `title` (UTF-8) heads an HTML page. Throws bp::Exception when
// a file cannot be written.
void ExportNoteFile(const TDocument& doc, TExportFormat format, const std::string& path,
                    const std::string& title);

}  // namespace bp
