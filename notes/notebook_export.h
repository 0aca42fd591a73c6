// Export of a whole notebook into a folder of ordinary documents that any
// browser, Markdown viewer or text editor reads.
//
//   OUTDIR/index.EXT                 every tree and item, linked to its file
//   OUTDIR/<tree>/                   one folder per tree
//   OUTDIR/<tree>/<item>.EXT         one file per item: its note
//   OUTDIR/<tree>/<item>/            the item's children, when it has any
//
// Names come from the titles, made safe for any file system (SafeFileName);
// siblings whose names would collide (compared without regard to ASCII case,
// for file systems that ignore it) are numbered "name (2)", "name (3)", ...
// Each note is rendered through the table of export formats
// (export_formats.h); its pictures become files beside its page.
//
// Reading goes through two open table objects on the notebook's TREE and TEXT
// tables, so the program can export the notebook it holds open and `bpn` a
// notebook it opened read-only. Nothing in the notebook changes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/viza_dataset.h"
#include "notes/document.h"
#include "notes/export_formats.h"

namespace bp {

struct TExportSummary {
  std::size_t trees = 0;
  std::size_t items = 0;
  std::string index_file;  // full path of the index page
};

// A title (UTF-8) as a file name: characters that some file system refuses
// ("/ \ : * ? " < > |" and control characters) become "_", leading blanks
// and trailing blanks and dots go, names the system reserves ("..", "CON",
// ...) get a "_", and long names are cut to a safe length without cutting a
// character. Never empty: an empty title becomes "untitled".
std::string SafeFileName(std::string_view title);

// Writes every tree of the notebook into `out_dir` (made when missing; files
// already there with the same names are replaced); `title` (UTF-8, usually
// the notebook's file name) heads the index page. `trees` and `texts` are
// open on TREE and TEXT; their filters and positions change. A tree whose
// stream cannot be read is exported with the items read before the fault.
// Throws bp::Exception when a file cannot be written.
TExportSummary ExportNotebook(TVizaTable& trees, TVizaTable& texts, TExportFormat format,
                              const std::string& out_dir, const std::string& title);

}  // namespace bp
