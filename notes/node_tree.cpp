/*
 * Implements the ordered tree behind the tree control, with walking, inserting, moving, deleting
 * and selecting. Structural changes to single nodes go through Attach and Detach, which keep
 * parent pointers, sibling indexes and the has-children flag in step. A move is a Detach followed
 * by an Attach, so the node object and pointers to it survive. The node total changes on
 * insertion, deletion and clearing, not on moves.
 */
#include "notes/node_tree.h"

#include <utility>

#include "platform/errors.h"

namespace bp {

namespace {

// The node after `node` in depth-first order, not leaving the subtree of
// `top` (nullptr: the whole tree).
TTreeNode* NextWithin(const TTreeNode* node, const TTreeNode* top) {
  if (node->FirstChild()) return node->FirstChild();
  // Climbs until an ancestor has a following sibling. Stopping at `top` before looking at its
  // siblings keeps the walk inside the subtree; with no `top` it ends at the hidden root, which
  // has no parent.
  while (node != top && node->Parent()) {
    if (TTreeNode* next = node->NextSibling()) return next;
    node = node->Parent();
  }
  return nullptr;
}

}  // namespace

TTreeNode* TTreeNode::PrevSibling() const {
  if (!parent_ || index_ == 0) return nullptr;
  return parent_->children_[index_ - 1].get();
}

TTreeNode* TTreeNode::NextSibling() const {
  // The root and detached nodes have no parent and so no siblings.
  if (!parent_ || index_ + 1 >= parent_->children_.size()) return nullptr;
  return parent_->children_[index_ + 1].get();
}

TNodeTree::TNodeTree() : root_(std::make_unique<TTreeNode>()) {}

// Clear frees the nodes iteratively; leaving it to the nested unique_ptrs would recurse once per
// level.
TNodeTree::~TNodeTree() { Clear(); }

TTreeNode* TNodeTree::GetNext(const TTreeNode* node) const {
  return node ? NextWithin(node, nullptr) : nullptr;
}

bool TNodeTree::HasAsParent(const TTreeNode* node, const TTreeNode* ancestor) {
  if (!node || !ancestor) return false;
  for (const TTreeNode* p = node->Parent(); p; p = p->Parent())
    if (p == ancestor) return true;
  return false;
}

void TNodeTree::Clear() {
  focused_ = nullptr;
  total_ = 0;
  // The root itself stays, so the tree can be filled again after clearing.
  std::vector<std::unique_ptr<TTreeNode>> top = std::move(root_->children_);
  root_->children_.clear();
  for (auto& node : top) DestroySubtree(std::move(node));
}

TTreeNode* TNodeTree::AddChild(TTreeNode* parent) {
  return InsertNode(parent ? parent : root_.get(), TAttachMode::amAddChildLast);
}

TTreeNode* TNodeTree::InsertNode(TTreeNode* target, TAttachMode mode) {
  TTreeNode* node = Attach(std::make_unique<TTreeNode>(), target, mode);
  ++total_;
  return node;
}

void TNodeTree::DeleteNode(TTreeNode* node) {
  if (!node || node == root_.get()) return;
  // Must run before the subtree is destroyed, since it follows parent links up from the focused
  // node.
  if (focused_ == node || HasAsParent(focused_, node)) focused_ = nullptr;
  total_ -= CountSubtree(node);
  DestroySubtree(Detach(node));
}

void TNodeTree::MoveTo(TTreeNode* source, TTreeNode* target, TAttachMode mode) {
  if (!source || source == root_.get() || source == target) return;
  // Tested before anything is detached, so a refused move leaves the tree as it was. A null target
  // passes and means the root.
  if (HasAsParent(target, source)) throw Exception(kWrongMoveError);
  // Detach renumbers the siblings before Attach reads the target's index. Moving A after B in
  // A,B,C: B drops to index 0, A goes in at 1, giving B,A,C.
  Attach(Detach(source), target, mode);
}

bool TNodeTree::MoveUp(TTreeNode* node) {
  TTreeNode* prev = node ? node->PrevSibling() : nullptr;
  if (!prev) return false;
  MoveTo(node, prev, TAttachMode::amInsertBefore);
  return true;
}

bool TNodeTree::MoveDown(TTreeNode* node) {
  TTreeNode* next = node ? node->NextSibling() : nullptr;
  if (!next) return false;
  MoveTo(node, next, TAttachMode::amInsertAfter);
  return true;
}

void TNodeTree::MoveBefore(TTreeNode* source, TTreeNode* target) {
  MoveTo(source, target, target ? TAttachMode::amInsertBefore : TAttachMode::amAddChildFirst);
}

void TNodeTree::Select(TTreeNode* node) {
  ClearSelection();
  if (node && node != root_.get()) node->SetState(kNodeStateSelected, true);
}

void TNodeTree::ClearSelection() {
  // Visits the whole tree, so each selection costs time in proportion to its size.
  for (TTreeNode* n = GetFirst(); n; n = GetNext(n)) n->SetState(kNodeStateSelected, false);
}

TTreeNode* TNodeTree::Attach(std::unique_ptr<TTreeNode> node, TTreeNode* target, TAttachMode mode) {
  if (!target) target = root_.get();
  // The root's parent is null, so a sibling mode must not reach the switch with the root as
  // target.
  if (target == root_.get()) {
    // The root has no siblings: before and after mean first and last.
    if (mode == TAttachMode::amInsertBefore) mode = TAttachMode::amAddChildFirst;
    if (mode == TAttachMode::amInsertAfter) mode = TAttachMode::amAddChildLast;
  }
  TTreeNode* parent = target;
  std::size_t pos = 0;
  switch (mode) {
    case TAttachMode::amInsertBefore:
      parent = target->parent_;
      pos = target->index_;
      break;
    case TAttachMode::amInsertAfter:
      parent = target->parent_;
      pos = target->index_ + 1;
      break;
    case TAttachMode::amAddChildFirst:
      pos = 0;
      break;
    case TAttachMode::amAddChildLast:
      pos = target->children_.size();
      break;
  }
  TTreeNode* raw = node.get();
  raw->parent_ = parent;
  parent->children_.insert(parent->children_.begin() + static_cast<std::ptrdiff_t>(pos),
                           std::move(node));
  // Nodes from the insertion point on have shifted by one.
  Renumber(parent, pos);
  if (parent != root_.get()) parent->SetState(kNodeStateHasChildren, true);
  return raw;
}

std::unique_ptr<TTreeNode> TNodeTree::Detach(TTreeNode* node) {
  TTreeNode* parent = node->parent_;
  const std::size_t pos = node->index_;
  // Ownership is taken out first, so the erase removes an empty slot and not the node.
  std::unique_ptr<TTreeNode> owned = std::move(parent->children_[pos]);
  parent->children_.erase(parent->children_.begin() + static_cast<std::ptrdiff_t>(pos));
  Renumber(parent, pos);
  if (parent != root_.get() && parent->children_.empty())
    parent->SetState(kNodeStateHasChildren, false);
  owned->parent_ = nullptr;
  owned->index_ = 0;
  return owned;
}

void TNodeTree::Renumber(TTreeNode* parent, std::size_t from) {
  for (std::size_t i = from; i < parent->children_.size(); ++i) parent->children_[i]->index_ = i;
}

std::size_t TNodeTree::CountSubtree(const TTreeNode* node) {
  std::size_t count = 0;
  // Passing `node` as the limit keeps its following siblings out of the count.
  for (const TTreeNode* n = node; n; n = NextWithin(n, node)) ++count;
  return count;
}

void TNodeTree::DestroySubtree(std::unique_ptr<TTreeNode> node) {
  // Emptying each node's child list before it dies keeps destruction flat,
  // however deep the tree.
  std::vector<std::unique_ptr<TTreeNode>> pending;
  pending.push_back(std::move(node));
  while (!pending.empty()) {
    std::unique_ptr<TTreeNode> n = std::move(pending.back());
    pending.pop_back();
    for (auto& child : n->children_) pending.push_back(std::move(child));
    n->children_.clear();
  }
}

}  // namespace bp
