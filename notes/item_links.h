// Item links across a whole notebook: which items exist and where they sit,
// which items a note links to, and every link of the notebook with whether
// its target still exists. The window uses these for following links, the
// "Linked from" list and the warning before a deletion; `bpn` for `notebook
// links`, `notebook show --json` and `check`.
//
// Everything here reads: the table objects passed in are moved to other rows
// and filtered, nothing is written. Text in the results is UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/viza_dataset.h"
#include "notes/document.h"
#include "notes/node_tree.h"

namespace bp {

// One item of the notebook and the way to it.
struct TItemInfo {
  std::int32_t text_id = 0;       // its note: what an item link names
  int tab = 0;                    // the position of its tree among the TREE rows
  std::int32_t tree_id = 0;       // the TREE row
  std::string tree;               // the tree's title
  std::vector<std::string> path;  // titles from the top of the tree down to the parent
  std::string title;
};

// The item-link targets of a document (table cells included), in the order
// they appear, each once.
std::vector<std::int32_t> ItemLinkTargets(const TDocument& doc);
// The same for a stored note body in any form the notes are kept in.
std::vector<std::int32_t> ItemLinkTargets(std::span<const std::uint8_t> body);

// The node of `tree` whose note is `text_id`; nullptr when none.
TTreeNode* FindNoteNode(const TNodeTree& tree, std::int32_t text_id);

// Every item of every tree in tab order, each tree depth first. `trees` is
// open on TREE. When `shown` is given it stands for the stored stream of row
// `shown_id`: the tree the window shows is newer than its row until saved.
// A tree whose stream cannot be read contributes the items read before the
// fault.
std::vector<TItemInfo> ListNotebookItems(TVizaTable& trees, const TNodeTree* shown = nullptr,
                                         std::int32_t shown_id = 0);

class TNotebook;
// The same for an open notebook, with the tree it shows as it is in memory.
// Reads through table objects of its own on the notebook's tables, so the
// rows the notebook has current stay where they are.
std::vector<TItemInfo> ListNotebookItems(TNotebook& notebook);

// One item link: the note holding it, the note it names, and whether that
// note belongs to no item any more.
struct TItemLinkRow {
  std::int32_t from = 0;
  std::int32_t to = 0;
  bool broken = false;
  bool operator==(const TItemLinkRow&) const = default;
};

// The links of every item's note, in the order of `items`. `texts` is open
// on TEXT.
std::vector<TItemLinkRow> ListNotebookLinks(TVizaTable& texts, const std::vector<TItemInfo>& items);
// The same through a table object of its own on an open notebook's TEXT.
std::vector<TItemLinkRow> ListNotebookLinks(TNotebook& notebook,
                                            const std::vector<TItemInfo>& items);

// The notes outside `leaving` whose links name a note in `leaving`: the items
// a deletion of `leaving` would leave with broken links.
std::vector<std::int32_t> LinkersFromOutside(const std::vector<TItemLinkRow>& links,
                                             const std::unordered_set<std::int32_t>& leaving);

// "Tree › parent › item" as one line.
std::string ItemPathText(const TItemInfo& item, std::string_view separator = " \u203A ");

}  // namespace bp
