/*
 * Checks TTreeModel on a small fixed tree, with no view or session around it. The fixture fills a
 * TNodeTree and hands it to the model; the tests then name items by row path and mostly compare
 * the whole tree as one outline string, so a move that disturbs another branch shows up too. Drops
 * go through mimeData, canDropMimeData and dropMimeData, the calls a Qt view makes.
 */
#include "app/tree_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSignalSpy>
#include <memory>

namespace bp {
namespace {

// Titles of a subtree as "a(b,c),d", read through the model.
std::string Outline(const QAbstractItemModel& m, const QModelIndex& parent = {}) {
  // Recursion ends at items without rows; the invalid default parent stands for the top level.
  std::string out;
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    if (r) out += ",";
    out += i.data().toString().toStdString();
    if (m.rowCount(i)) out += "(" + Outline(m, i) + ")";
  }
  return out;
}

class TreeModelTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  // a(a1,a2(a21)),b,c
  void Build() {
    // The model lets go of the tree before Clear removes the nodes its indexes refer to; the drop
    // test calls Build again while the model is still attached.
    model.SetTree(nullptr);
    tree.Clear();
    TTreeNode* a = Add(nullptr, "a");
    Add(a, "a1");
    Add(Add(a, "a2"), "a21");
    Add(nullptr, "b", 0x0000FF);
    Add(nullptr, "c");
    model.SetTree(&tree);
  }
  TTreeNode* Add(TTreeNode* parent, const std::string& title, std::int32_t colour = 0xFFFFFF) {
    TTreeNode* n = tree.AddChild(parent);
    // TotalCount is read after AddChild, so in a new tree a gets 1, a1 2, a2 3, a21 4, b 5 and c
    // 6.
    n->Data = {static_cast<std::int32_t>(tree.TotalCount()), parent ? 20 : 18, colour, title};
    return n;
  }
  QModelIndex At(std::initializer_list<int> path) {
    // An empty path gives the invalid index; {0, 1, 0} leads through a and a2 to a21.
    QModelIndex i;
    for (int r : path) i = model.index(r, 0, i);
    return i;
  }

  // Order matters: the model points at the tree and the tester at the model, and members are
  // destroyed in reverse. Warning mode logs broken model rules instead of aborting.
  TNodeTree tree;
  TTreeModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(TreeModelTest, ShowsTitleIconColourAndKeepsExpansionInTheNode) {
  EXPECT_EQ(Outline(model), "a(a1,a2(a21)),b,c");
  const QModelIndex b = At({1});
  EXPECT_EQ(b.data(TTreeModel::ImageIndexRole).toInt(), 18);
  EXPECT_EQ(At({0, 1}).data(TTreeModel::ImageIndexRole).toInt(), 20);
  EXPECT_EQ(b.data(Qt::BackgroundRole).value<QColor>(), QColor(0xFF, 0, 0));  // 0x00BBGGRR
  EXPECT_EQ(model.parent(At({0, 1, 0})), At({0, 1}));
  EXPECT_FALSE(model.flags(b) & Qt::ItemIsEditable);

  EXPECT_TRUE(model.setData(At({0}), true, TTreeModel::ExpandedRole));
  EXPECT_TRUE(tree.GetFirst()->Expanded());
  EXPECT_TRUE(At({0}).data(TTreeModel::ExpandedRole).toBool());
}

TEST_F(TreeModelTest, MovesUpAndDownWithTheirSubtreeAndStopAtTheEnds) {
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
  EXPECT_FALSE(model.MoveUp(At({0})));
  EXPECT_FALSE(model.MoveDown(At({2})));
  EXPECT_FALSE(model.MoveUp(At({0, 0})));
  EXPECT_TRUE(model.MoveDown(At({0})));
  EXPECT_EQ(Outline(model), "b,a(a1,a2(a21)),c");
  // After the first move a is in row 1, so {1, 1} is a2.
  EXPECT_TRUE(model.MoveUp(At({1, 1})));
  EXPECT_EQ(Outline(model), "b,a(a2(a21),a1),c");
  // The three refused moves must not announce anything.
  EXPECT_EQ(moved.count(), 2);
}

TEST_F(TreeModelTest, DropMakesTheItemThePreviousSiblingOfTheTarget) {
  struct Case {
    std::vector<int> source;
    std::vector<int> target;  // empty: dropped where there is no item
    const char* outline;
  };
  const Case cases[] = {
      {{2}, {0, 1, 0}, "a(a1,a2(c,a21)),b"},  // into a deeper level
      {{0, 1, 0}, {}, "a21,a(a1,a2),b,c"},    // outside every item: first top-level
      {{1}, {1}, "a(a1,a2(a21)),b,c"},        // onto itself: nothing
      {{2}, {0}, "c,a(a1,a2(a21)),b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outline);
    // A fresh tree for each case, so the paths count from the same start.
    Build();
    QModelIndex source, target;
    for (int r : c.source) source = model.index(r, 0, source);
    for (int r : c.target) target = model.index(r, 0, target);
    std::unique_ptr<QMimeData> data(model.mimeData({source}));
    // Row -1 means dropped on the target itself, not between two rows.
    ASSERT_TRUE(model.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, target));
    model.dropMimeData(data.get(), Qt::MoveAction, -1, 0, target);
    EXPECT_EQ(Outline(model), c.outline);
  }
}

TEST_F(TreeModelTest, DropIntoItsOwnSubtreeIsRefusedWithTheMessage) {
  QSignalSpy refused(&model, &TTreeModel::moveRefused);
  std::unique_ptr<QMimeData> data(model.mimeData({At({0})}));
  EXPECT_FALSE(model.dropMimeData(data.get(), Qt::MoveAction, -1, 0, At({0, 1, 0})));
  EXPECT_EQ(Outline(model), "a(a1,a2(a21)),b,c");
  ASSERT_EQ(refused.count(), 1);
  EXPECT_EQ(refused[0][0].toString(),
            "Target node cannot be a child node of the node to be moved.");

  // Data from elsewhere is not taken.
  QMimeData foreign;
  // The right MIME type alone is not enough.
  foreign.setData(TTreeModel::kMimeType, "garbage");
  EXPECT_FALSE(model.canDropMimeData(&foreign, Qt::MoveAction, -1, 0, At({1})));
  TTreeModel other;
  TNodeTree other_tree;
  other_tree.AddChild(nullptr)->Data.Title = "x";
  other.SetTree(&other_tree);
  // Well-formed data, but made by another model.
  std::unique_ptr<QMimeData> from_other(other.mimeData({other.index(0, 0)}));
  EXPECT_FALSE(model.canDropMimeData(from_other.get(), Qt::MoveAction, -1, 0, At({1})));
}

}  // namespace
}  // namespace bp
