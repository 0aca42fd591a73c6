// TTreeModel: the shown tree (notes/node_tree) as a Qt item model, one
// column, no I/O. It shows each item's title, icon number and row colour,
// keeps expansion in the node states (so collapsed branches are stored with
// the tree), and moves items: Move Up / Move Down and drag and drop inside
// the tree, where a drop makes the dragged item the previous sibling of the
// item under the mouse.
//
// The tree belongs to the notebook; the model only points at it. After the
// notebook changes the tree behind the model's back (a tree is loaded,
// items are inserted or deleted) call Reset().
#pragma once

#include <QAbstractItemModel>
#include <QColor>

#include "notes/node_tree.h"

namespace bp {

class TTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role {
    ImageIndexRole = Qt::UserRole + 1,  // int: the icon number
    ExpandedRole,                       // bool, settable
    TextIdRole,                         // int: the item's note
  };
  static constexpr const char* kMimeType = "application/x-branchpad-item";

  explicit TTreeModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}

  void SetTree(TNodeTree* tree);
  TNodeTree* Tree() const { return tree_; }
  void Reset();

  TTreeNode* NodeAt(const QModelIndex& index) const;
  QModelIndex IndexOf(const TTreeNode* node) const;

  // Row colour of a stored 0x00BBGGRR value.
  static QColor RowColour(std::int32_t bgr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The item's record changed (Item Properties).
  void NodeChanged(const TTreeNode* node);

  // Move Up / Move Down; false when the item is already first / last.
  bool MoveUp(const QModelIndex& index);
  bool MoveDown(const QModelIndex& index);
  // A drop of `source` on `target` (invalid: where there is no item). A
  // target inside the moved subtree is refused with moveRefused and
  // nothing moves; a drop on itself does nothing. True when it moved.
  bool MoveBefore(const QModelIndex& source, const QModelIndex& target);

  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 signals:
  // The tree refused a move; the text is the message to show.
  void moveRefused(const QString& message);
  // An item was moved by the user (the tree needs saving).
  void itemMoved();

 private:
  // Moves `source` to `mode` relative to `target` with the row notifications.
  bool MoveNode(TTreeNode* source, TTreeNode* target, TAttachMode mode);
  QModelIndex DecodeDragged(const QMimeData* data) const;

  TNodeTree* tree_ = nullptr;
};

}  // namespace bp
