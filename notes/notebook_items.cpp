/*
 * Creates or removes an item of the shown tree together with its note. On insert the node comes
 * first and the note row last, so a refusal has only a node to undo.
 */
#include "notes/notebook_items.h"

#include "notes/schema.h"

namespace bp {

TTreeNode* InsertItem(TNotebookTrees& trees, TInsertMode mode, const TEditItemProperties& edit) {
  TNodeTree& tree = trees.Tree();
  TTreeNode* focused = tree.FocusedNode();
  TTreeNode* node = nullptr;
  std::int32_t image = schema::kRootNodeImage;
  if (mode == TInsertMode::kChild && focused) {
    node = tree.AddChild(focused);
    image = schema::kChildNodeImage;
  } else if (mode == TInsertMode::kAfter && focused) {
    node = tree.InsertNode(focused, TAttachMode::amInsertAfter);
    image = schema::kChildNodeImage;
  } else {
    // kRoot lands here, as do the other modes when nothing is focused; the image stays the root
    // one.
    node = tree.AddChild(nullptr);
  }
  node->Data = TNodeData{0, image, schema::kNewNodeColor, std::string(schema::kNewNodeTitle)};
  if (edit && !edit(node->Data)) {
    tree.DeleteNode(node);
    return nullptr;
  }
  // The pending edit of the note being left is posted by the insert.
  node->Data.TextID = trees.Notes().InsertNote({});
  trees.FocusNode(node);
  return node;
}

bool DeleteFocusedItem(TNotebookTrees& trees) {
  TNodeTree& tree = trees.Tree();
  TTreeNode* focused = tree.FocusedNode();
  if (!focused) return false;
  // Called on trees, not tree, because the notes of the subtree must go too.
  trees.DeleteNode(focused);
  if (TTreeNode* first = tree.GetFirst()) trees.FocusNode(first);
  return true;
}

}  // namespace bp
