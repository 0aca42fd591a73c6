// The item commands on the shown tree: insert an item with its note, delete
// an item with the notes of its whole subtree. Moves change only the tree
// (TNodeTree::MoveUp, MoveDown, MoveBefore) and reach the TREE row at the
// next save.
#pragma once

#include <functional>

#include "notes/node_data.h"
#include "notes/notebook_trees.h"

namespace bp {

inline constexpr const char* kConfirmDeleteItemMessage = "Do you really want to delete ITEM?";

// Where "Insert" puts a new item.
enum class TInsertMode {
  kChild = 1,  // last child of the focused item (top level without one)
  kRoot = 2,   // last top-level item
  kAfter = 3,  // right after the focused item (last top-level without one)
};

// Asks for the properties of a new item (the properties dialog); false when
// the user closed it without applying.
using TEditItemProperties = std::function<bool(TNodeData& data)>;

// Creates the item where `mode` says, with the defaults of its place, lets
// `edit` change its record, and then gives it an empty note and focuses it.
// Returns the new item, or nullptr (and no item, no row) when `edit` refused.
TTreeNode* InsertItem(TNotebookTrees& trees, TInsertMode mode, const TEditItemProperties& edit);

// Deletes the focused item with its subtree and every note among them, saves
// the tree in the same change, then focuses the first top-level item, if any.
// False when nothing is focused.
bool DeleteFocusedItem(TNotebookTrees& trees);

}  // namespace bp
