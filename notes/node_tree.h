// TNodeTree: the data of the tree control as a plain structure.
//
// Every node carries its node record (TNodeData), the States word, the row
// height, the image alignment and the check fields. Children are kept in
// order; a hidden root node holds the top-level nodes. The GUI shows this
// structure through an item model; the tree stream saves and loads it.
//
// Ownership: the tree owns every node; a node owns its children. TTreeNode
// pointers stay valid while the node is in the tree, including across moves,
// and become invalid when the node or an ancestor is deleted or the tree is
// cleared. Deep trees never recurse: traversal, deletion and destruction are
// iterative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "notes/node_data.h"

namespace bp {

// Bits of the States word.
inline constexpr std::uint16_t kNodeStateInitialized = 1u << 0;
inline constexpr std::uint16_t kNodeStateDisabled = 1u << 3;
inline constexpr std::uint16_t kNodeStateExpanded = 1u << 5;
inline constexpr std::uint16_t kNodeStateHasChildren = 1u << 6;
inline constexpr std::uint16_t kNodeStateVisible = 1u << 7;
inline constexpr std::uint16_t kNodeStateSelected = 1u << 8;
// Bits that describe only a moment of the control's life (bits 1, 2, 4, 9);
// they are never stored.
inline constexpr std::uint16_t kNodeStateTransientMask =
    (1u << 1) | (1u << 2) | (1u << 4) | (1u << 9);
static_assert(kNodeStateTransientMask == 0x0216);

// Every node this program creates starts initialised and visible.
inline constexpr std::uint16_t kNewNodeStates = kNodeStateInitialized | kNodeStateVisible;
static_assert(kNewNodeStates == 0x81);
inline constexpr std::uint16_t kDefaultNodeHeight = 17;
inline constexpr std::uint8_t kDefaultNodeAlign = 50;

// Message of the refused move of a node into its own subtree.
inline constexpr const char* kWrongMoveError =
    "Target node cannot be a child node of the node to be moved.";

// Where a node goes relative to a target node.
enum class TAttachMode {
  amInsertBefore,   // previous sibling of the target
  amInsertAfter,    // next sibling of the target
  amAddChildFirst,  // first child of the target
  amAddChildLast,   // last child of the target
};

class TNodeTree;

class TTreeNode {
 public:
  TNodeData Data;
  std::uint16_t States = kNewNodeStates;
  std::uint16_t NodeHeight = kDefaultNodeHeight;
  std::uint8_t Align = kDefaultNodeAlign;
  std::uint8_t CheckState = 0;
  std::uint8_t CheckType = 0;

  TTreeNode() = default;
  TTreeNode(const TTreeNode&) = delete;
  TTreeNode& operator=(const TTreeNode&) = delete;

  // The parent; the hidden root for a top-level node, nullptr for the root.
  TTreeNode* Parent() const { return parent_; }
  // Position among the parent's children.
  std::size_t Index() const { return index_; }
  std::size_t ChildCount() const { return children_.size(); }
  TTreeNode* Child(std::size_t i) const { return children_[i].get(); }
  TTreeNode* FirstChild() const { return children_.empty() ? nullptr : children_.front().get(); }
  TTreeNode* LastChild() const { return children_.empty() ? nullptr : children_.back().get(); }
  TTreeNode* PrevSibling() const;
  TTreeNode* NextSibling() const;

  bool HasState(std::uint16_t bits) const { return (States & bits) == bits; }
  bool Expanded() const { return HasState(kNodeStateExpanded); }
  void SetExpanded(bool on) { SetState(kNodeStateExpanded, on); }
  void SetState(std::uint16_t bits, bool on) {
    States =
        on ? static_cast<std::uint16_t>(States | bits) : static_cast<std::uint16_t>(States & ~bits);
  }

 private:
  friend class TNodeTree;
  TTreeNode* parent_ = nullptr;
  std::size_t index_ = 0;
  std::vector<std::unique_ptr<TTreeNode>> children_;
};

class TNodeTree {
 public:
  TNodeTree();
  ~TNodeTree();
  TNodeTree(const TNodeTree&) = delete;
  TNodeTree& operator=(const TNodeTree&) = delete;

  // The hidden root; its children are the top-level nodes. It is never
  // shown, stored, moved or deleted.
  TTreeNode* Root() const { return root_.get(); }
  std::size_t TopLevelCount() const { return root_->ChildCount(); }
  // Number of nodes, the root not counted.
  std::size_t TotalCount() const { return total_; }
  bool Empty() const { return total_ == 0; }
  // The first top-level node, or nullptr.
  TTreeNode* GetFirst() const { return root_->FirstChild(); }
  // The node after `node` in depth-first order (a node, then its children,
  // then its following siblings), or nullptr after the last one.
  TTreeNode* GetNext(const TTreeNode* node) const;
  // True when `ancestor` is a proper ancestor of `node`.
  static bool HasAsParent(const TTreeNode* node, const TTreeNode* ancestor);

  // Removes every node.
  void Clear();

  // Appends a new node as the last child of `parent` (nullptr: top level).
  TTreeNode* AddChild(TTreeNode* parent);
  // Creates a new node at `mode` relative to `target` (nullptr: the root,
  // where the sibling modes mean first and last top-level node).
  TTreeNode* InsertNode(TTreeNode* target, TAttachMode mode);
  // Deletes `node` with its whole subtree.
  void DeleteNode(TTreeNode* node);

  // Moves `source` with its subtree to `mode` relative to `target` (nullptr:
  // the root). Moving a node relative to itself does nothing; a target inside
  // the moved subtree is refused with kWrongMoveError and nothing moves.
  void MoveTo(TTreeNode* source, TTreeNode* target, TAttachMode mode);
  // Move Up / Move Down: before the previous or after the next sibling.
  // Returns false, changing nothing, when there is no such sibling.
  bool MoveUp(TTreeNode* node);
  bool MoveDown(TTreeNode* node);
  // A drop: `source` becomes the previous sibling of `target`, at whatever
  // level; with no target it becomes the first top-level node.
  void MoveBefore(TTreeNode* source, TTreeNode* target);

  // The focused node, or nullptr. Deleting it (or an ancestor) or clearing the
  // tree leaves no focused node.
  TTreeNode* FocusedNode() const { return focused_; }
  void SetFocusedNode(TTreeNode* node) { focused_ = node; }
  // One node at most carries the selected flag.
  void Select(TTreeNode* node);
  void ClearSelection();

 private:
  // Places a detached node at `mode` relative to `target`.
  TTreeNode* Attach(std::unique_ptr<TTreeNode> node, TTreeNode* target, TAttachMode mode);
  std::unique_ptr<TTreeNode> Detach(TTreeNode* node);
  static void Renumber(TTreeNode* parent, std::size_t from);
  static std::size_t CountSubtree(const TTreeNode* node);
  static void DestroySubtree(std::unique_ptr<TTreeNode> node);

  std::unique_ptr<TTreeNode> root_;
  std::size_t total_ = 0;
  TTreeNode* focused_ = nullptr;
};

}  // namespace bp
