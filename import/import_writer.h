// The second half of an import: the staged trees (import_stage.h) go into
// an open notebook, each tree in one write group, so the notebook has the
// whole tree or none of it. Links between items of the source become item
// links (notes/item_link.h) once every item has its note.
#pragma once

#include <string>
#include <vector>

#include "import/import_stage.h"
#include "notes/notebook_trees.h"

namespace bp {

struct TImportTarget {
  // false: every staged tree becomes a new tree (tab) at the end, named after
  // it ("name (2)" when that title is taken).
  // true: into the tree being shown, as one new item per staged tree (named
  // the same way among its siblings) holding its items, as the last child of
  // `parent` (nullptr: the last top-level item).
  bool into_shown_tree = false;
  TTreeNode* parent = nullptr;
};

struct TImportResult {
  std::vector<std::string> titles;  // UTF-8: the new trees, or the new items
  int first_tab = -1;               // index of the first new tab
  TTreeNode* first_item = nullptr;  // the first new item (into the shown tree)
};

// Writes the stage. The current note and tree are saved first. `progress`
// gets 0..100 and cannot cancel: by now the source has been read whole.
// A link to an item the source does not hold loses its target (in the
// report). Throws Exception (kNotSavedMessage) when a tree's group could not be made
// durable; trees written before stay.
TImportResult WriteImport(TNotebookTrees& trees, const TImportStage& stage, TImportReport& report,
                          const TImportTarget& target, const TImportProgress& progress);

// `base` (UTF-8) or "base (2)", "base (3)", ... whichever is not among
// `taken` (code page, as stored); cut to `max_bytes` in the code page.
// Returned in the code page.
std::string UniqueTitle(const std::string& base, const std::vector<std::string>& taken,
                        std::size_t max_bytes);

}  // namespace bp
