/*
 * Tests the tree's structure through a small sample tree whose layout is written as a string.
 * Tests change the sample and compare the new string, along with flags, focus, node totals and
 * visiting order. A separate test builds a chain 200000 nodes deep to exercise walking and freeing
 * at depth.
 */
#include "notes/node_tree.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/errors.h"

namespace bp {
namespace {

// The tree as "A(A1,A2(A2a)),B,C", by titles.
std::string Shape(const TTreeNode* parent) {
  // Besides building the string, checks each node's parent pointer and index, so every comparison
  // of shapes also verifies the links that moves must maintain. It recurses once per level and
  // suits shallow trees.
  std::string out;
  for (std::size_t i = 0; i < parent->ChildCount(); ++i) {
    const TTreeNode* n = parent->Child(i);
    EXPECT_EQ(n->Parent(), parent);
    EXPECT_EQ(n->Index(), i);
    if (i) out += ",";
    out += n->Data.Title;
    if (n->ChildCount()) out += "(" + Shape(n) + ")";
  }
  return out;
}

// A(A1, A2(A2a)), B, C, with each node reachable by title.
struct SampleTree {
  // A parent must be added before its children, because Add finds it by title. An unknown title
  // would give a null pointer from the map and place the node at the top level.
  SampleTree() {
    Add("A", nullptr);
    Add("A1", "A");
    Add("A2", "A");
    Add("A2a", "A2");
    Add("B", nullptr);
    Add("C", nullptr);
  }
  TTreeNode* Add(const std::string& title, const char* parent) {
    TTreeNode* n = tree.AddChild(parent ? node[parent] : nullptr);
    n->Data.Title = title;
    node[title] = n;
    return n;
  }
  std::string Shape() const { return bp::Shape(tree.Root()); }

  TNodeTree tree;
  // Plain pointers into the tree. They survive moves, but an entry must not be used once its node
  // is deleted.
  std::map<std::string, TTreeNode*> node;
};

class NodeTreeTest : public ::testing::Test, public SampleTree {};

TEST_F(NodeTreeTest, MovesKeepSubtreesAndRefuseTargetsInsideThem) {
  using Op = std::function<void(SampleTree&)>;
  // One operation on a new sample tree, with the shape expected afterwards. For refused moves that
  // is the unchanged starting shape.
  struct Case {
    const char* name;
    Op op;
    const char* expected;
    bool refused;
  };
  auto n = [](SampleTree& t, const char* title) { return t.node[title]; };
  const Case cases[] = {
      {"move up a second child", [&](SampleTree& t) { EXPECT_TRUE(t.tree.MoveUp(n(t, "A2"))); },
       "A(A2(A2a),A1),B,C", false},
      {"move up a first child does nothing",
       [&](SampleTree& t) { EXPECT_FALSE(t.tree.MoveUp(n(t, "A1"))); }, "A(A1,A2(A2a)),B,C", false},
      {"move down a top-level node with its subtree",
       [&](SampleTree& t) { EXPECT_TRUE(t.tree.MoveDown(n(t, "A"))); }, "B,A(A1,A2(A2a)),C", false},
      {"move down the last node does nothing",
       [&](SampleTree& t) { EXPECT_FALSE(t.tree.MoveDown(n(t, "C"))); }, "A(A1,A2(A2a)),B,C",
       false},
      {"drop a deep node before a top-level node",
       [&](SampleTree& t) { t.tree.MoveBefore(n(t, "A2a"), n(t, "B")); }, "A(A1,A2),A2a,B,C",
       false},
      {"drop a top-level node before a child",
       [&](SampleTree& t) { t.tree.MoveBefore(n(t, "C"), n(t, "A1")); }, "A(C,A1,A2(A2a)),B",
       false},
      {"drop on no node makes the first top-level node",
       [&](SampleTree& t) { t.tree.MoveBefore(n(t, "C"), nullptr); }, "C,A(A1,A2(A2a)),B", false},
      {"drop onto itself does nothing",
       [&](SampleTree& t) { t.tree.MoveBefore(n(t, "A2"), n(t, "A2")); }, "A(A1,A2(A2a)),B,C",
       false},
      {"move after the next sibling",
       [&](SampleTree& t) { t.tree.MoveTo(n(t, "A1"), n(t, "A2"), TAttachMode::amInsertAfter); },
       "A(A2(A2a),A1),B,C", false},
      {"move as last child of a leaf",
       [&](SampleTree& t) { t.tree.MoveTo(n(t, "B"), n(t, "A2a"), TAttachMode::amAddChildLast); },
       "A(A1,A2(A2a(B))),C", false},
      {"drop onto a grandchild is refused",
       [&](SampleTree& t) { t.tree.MoveBefore(n(t, "A"), n(t, "A2a")); }, "A(A1,A2(A2a)),B,C",
       true},
      {"drop onto a child is refused",
       [&](SampleTree& t) { t.tree.MoveBefore(n(t, "A2"), n(t, "A2a")); }, "A(A1,A2(A2a)),B,C",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new tree for each case, so that no move affects the next one; the fixture's own tree is
    // not used here.
    SampleTree t;
    if (c.refused) {
      try {
        c.op(t);
        ADD_FAILURE() << "move was not refused";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Target node cannot be a child node of the node to be moved.");
      }
    } else {
      c.op(t);
    }
    // Checked after refusals too: a refused move must neither rearrange nor lose nodes, and the
    // total stays at six throughout.
    EXPECT_EQ(t.Shape(), c.expected);
    EXPECT_EQ(t.tree.TotalCount(), 6u);
  }
}

TEST_F(NodeTreeTest, HasChildrenFlagFollowsTheChildren) {
  EXPECT_TRUE(node["A2"]->HasState(kNodeStateHasChildren));
  EXPECT_FALSE(node["B"]->HasState(kNodeStateHasChildren));
  // A2a is A2's only child, so its departure must clear the flag.
  tree.MoveBefore(node["A2a"], node["B"]);
  EXPECT_FALSE(node["A2"]->HasState(kNodeStateHasChildren));
  // Compares the whole word, showing that nothing but the two initial bits remains set.
  EXPECT_EQ(node["A2"]->States, kNewNodeStates);
  tree.MoveTo(node["C"], node["B"], TAttachMode::amAddChildFirst);
  EXPECT_TRUE(node["B"]->HasState(kNodeStateHasChildren));
}

TEST_F(NodeTreeTest, InsertAfterAndAppendPlaceNewNodesWithDefaults) {
  TTreeNode* after_a1 = tree.InsertNode(node["A1"], TAttachMode::amInsertAfter);
  after_a1->Data.Title = "X";
  TTreeNode* after_c = tree.InsertNode(node["C"], TAttachMode::amInsertAfter);
  after_c->Data.Title = "Y";
  // With no target, inserting before means becoming the first top-level node.
  TTreeNode* first = tree.InsertNode(nullptr, TAttachMode::amInsertBefore);
  first->Data.Title = "Z";
  EXPECT_EQ(Shape(), "Z,A(A1,X,A2(A2a)),B,C,Y");
  // Six sample nodes plus the three inserted.
  EXPECT_EQ(tree.TotalCount(), 9u);
  EXPECT_EQ(after_a1->States, 0x81);
  EXPECT_EQ(after_a1->NodeHeight, 17);
  EXPECT_EQ(after_a1->Align, 50);
  EXPECT_EQ(after_a1->Data, (TNodeData{0, 0, 0, "X"}));
}

TEST_F(NodeTreeTest, DeleteRemovesTheSubtreeAndItsFocus) {
  // The focus sits two levels below the node being deleted, so the ancestor check has to find it.
  tree.SetFocusedNode(node["A2a"]);
  tree.DeleteNode(node["A"]);
  EXPECT_EQ(Shape(), "B,C");
  // A, A1, A2 and A2a are gone, leaving two of six.
  EXPECT_EQ(tree.TotalCount(), 2u);
  EXPECT_EQ(tree.FocusedNode(), nullptr);

  // Deleting a sibling must leave the focus alone; only the deletion of C itself would drop it.
  tree.SetFocusedNode(node["C"]);
  tree.DeleteNode(node["B"]);
  EXPECT_EQ(tree.FocusedNode(), node["C"]);
  tree.DeleteNode(node["C"]);
  EXPECT_TRUE(tree.Empty());
  EXPECT_EQ(tree.GetFirst(), nullptr);
}

TEST_F(NodeTreeTest, GetNextVisitsEachNodeBeforeItsChildrenThenSiblings) {
  std::string order;
  for (TTreeNode* n = tree.GetFirst(); n; n = tree.GetNext(n)) order += n->Data.Title + " ";
  EXPECT_EQ(order, "A A1 A2 A2a B C ");
}

TEST_F(NodeTreeTest, SelectKeepsOneSelectedNode) {
  tree.Select(node["A1"]);
  // A1 is not deselected explicitly; selecting C has to do it.
  tree.Select(node["C"]);
  EXPECT_FALSE(node["A1"]->HasState(kNodeStateSelected));
  EXPECT_TRUE(node["C"]->HasState(kNodeStateSelected));
  tree.ClearSelection();
  EXPECT_FALSE(node["C"]->HasState(kNodeStateSelected));
}

TEST(NodeTreeDepthTest, VeryDeepTreeIsWalkedAndFreedWithoutRecursion) {
  TNodeTree tree;
  TTreeNode* n = nullptr;
  // Each new node becomes the child of the one before, and the initial null puts the first at the
  // top level. One call per level would risk exhausting the stack at this depth.
  for (int i = 0; i < 200000; ++i) n = tree.AddChild(n);
  std::size_t seen = 0;
  for (TTreeNode* p = tree.GetFirst(); p; p = tree.GetNext(p)) ++seen;
  EXPECT_EQ(seen, 200000u);
  // Frees a chain of 199999 nodes in one deletion, leaving the single top-level node.
  tree.DeleteNode(tree.GetFirst()->FirstChild());
  EXPECT_EQ(tree.TotalCount(), 1u);
  // Grown again, the chain is left for the tree's destructor.
  n = tree.GetFirst();
  for (int i = 0; i < 200000; ++i) n = tree.AddChild(n);
}

}  // namespace
}  // namespace bp
