/*
 * Presents a borrowed node tree to Qt's views and turns user moves into tree moves. Every index
 * carries a raw node pointer, and the tree's root is represented by the invalid index, so two
 * small conversions tie the Qt side to the nodes. Buttons and drops all end in one move routine,
 * which brackets the change with Qt's row notifications. A drag carries the item's path of rows,
 * which is resolved to an index again on dropping.
 */
#include "app/tree_model.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>

#include "app/item_link_mime.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace bp {

void TTreeModel::SetTree(TNodeTree* tree) {
  // The pointer changes between the two calls so that views discard their old indexes, which point
  // into the previous tree. A null tree gives an empty model.
  beginResetModel();
  tree_ = tree;
  endResetModel();
}

void TTreeModel::Reset() {
  // Views must let go of all their indexes, since a deleted node would leave its pointer behind in
  // them.
  beginResetModel();
  endResetModel();
}

// Null means no tree or no item. The pointer is taken from the index as it is, so the index must
// come from this model and its node must still exist.
TTreeNode* TTreeModel::NodeAt(const QModelIndex& index) const {
  if (!tree_ || !index.isValid()) return nullptr;
  return static_cast<TTreeNode*>(index.internalPointer());
}

QModelIndex TTreeModel::IndexOf(const TTreeNode* node) const {
  // The root gets the invalid index, Qt's way of naming the invisible parent, so top-level items
  // report no parent.
  if (!tree_ || !node || node == tree_->Root()) return {};
  return createIndex(static_cast<int>(node->Index()), 0, const_cast<TTreeNode*>(node));
}

QColor TTreeModel::RowColour(std::int32_t bgr) {
  // Red is in the low byte: 0x000080FF gives red 255, green 128, blue 0. The top byte is ignored.
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

QModelIndex TTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!tree_ || column != 0 || row < 0) return {};
  const TTreeNode* owner = parent.isValid() ? NodeAt(parent) : tree_->Root();
  // DecodeDragged relies on this bound to reject a path whose rows no longer exist.
  if (static_cast<std::size_t>(row) >= owner->ChildCount()) return {};
  return createIndex(row, 0, owner->Child(static_cast<std::size_t>(row)));
}

QModelIndex TTreeModel::parent(const QModelIndex& child) const {
  const TTreeNode* node = NodeAt(child);
  return node ? IndexOf(node->Parent()) : QModelIndex();
}

int TTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  if (!tree_ || parent.column() > 0) return 0;
  const TTreeNode* owner = parent.isValid() ? NodeAt(parent) : tree_->Root();
  return static_cast<int>(owner->ChildCount());
}

int TTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TTreeModel::data(const QModelIndex& index, int role) const {
  const TTreeNode* node = NodeAt(index);
  if (!node) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdU16String(CodePageToUtf16(node->Data.Title));
    case Qt::BackgroundRole:
      return RowColour(node->Data.Color);
    case ImageIndexRole:
      return node->Data.ImageIndex;
    case ExpandedRole:
      return node->Expanded();
    case TextIdRole:
      return node->Data.TextID;
    default:
      return {};
  }
}

bool TTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TTreeNode* node = NodeAt(index);
  // Expansion is the only thing a view can write; other roles are refused.
  if (!node || role != ExpandedRole) return false;
  node->SetExpanded(value.toBool());
  emit dataChanged(index, index, {ExpandedRole});
  return true;
}

Qt::ItemFlags TTreeModel::flags(const QModelIndex& index) const {
  // The empty area accepts drops too, which lets an item be dropped outside every other item.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  // No in-place editing of titles: they change through the properties dialog.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

void TTreeModel::NodeChanged(const TTreeNode* node) {
  const QModelIndex index = IndexOf(node);
  if (index.isValid()) emit dataChanged(index, index);
}

// A null target stands for the top level. The tree is changed only after every check has passed,
// so a false result means nothing moved.
bool TTreeModel::MoveNode(TTreeNode* source, TTreeNode* target, TAttachMode mode) {
  if (!tree_ || !source || source == target) return false;
  if (target && TNodeTree::HasAsParent(target, source)) {
    emit moveRefused(QString::fromUtf8(kWrongMoveError));
    return false;
  }
  // Qt wants the row in front of which the item lands, counted while the source is still in place.
  // Moving row 0 below row 1 therefore gives 1 + 1 = 2, not 1.
  TTreeNode* dest_parent = nullptr;
  std::size_t dest_row = 0;
  if (!target) {
    dest_parent = tree_->Root();
    dest_row = mode == TAttachMode::amInsertAfter ? dest_parent->ChildCount() : 0;
  } else if (mode == TAttachMode::amInsertBefore || mode == TAttachMode::amInsertAfter) {
    dest_parent = target->Parent();
    dest_row = target->Index() + (mode == TAttachMode::amInsertAfter ? 1 : 0);
  } else {
    dest_parent = target;
    dest_row = mode == TAttachMode::amAddChildLast ? target->ChildCount() : 0;
  }
  // Read before the move, because the node's own index changes with it.
  const int row = static_cast<int>(source->Index());
  // Qt refuses a move that would leave the item where it is; so does the tree.
  if (!beginMoveRows(IndexOf(source->Parent()), row, row, IndexOf(dest_parent),
                     static_cast<int>(dest_row))) {
    return false;
  }
  // The tree may change only between the begin and end calls, or views would hold rows that no
  // longer match it.
  tree_->MoveTo(source, target, mode);
  endMoveRows();
  emit itemMoved();
  return true;
}

bool TTreeModel::MoveUp(const QModelIndex& index) {
  TTreeNode* node = NodeAt(index);
  if (!node || !node->PrevSibling()) return false;
  // Going in front of the previous sibling swaps the two; the parent stays the same.
  return MoveNode(node, node->PrevSibling(), TAttachMode::amInsertBefore);
}

bool TTreeModel::MoveDown(const QModelIndex& index) {
  TTreeNode* node = NodeAt(index);
  if (!node || !node->NextSibling()) return false;
  return MoveNode(node, node->NextSibling(), TAttachMode::amInsertAfter);
}

bool TTreeModel::MoveBefore(const QModelIndex& source, const QModelIndex& target) {
  // An invalid target becomes null, which MoveNode turns into row 0 of the top level.
  return MoveNode(NodeAt(source), NodeAt(target), TAttachMode::amInsertBefore);
}

QStringList TTreeModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

QMimeData* TTreeModel::mimeData(const QModelIndexList& indexes) const {
  // Only the first index is dragged, even if several are passed.
  if (indexes.isEmpty() || !NodeAt(indexes.first())) return nullptr;
  // The dragged item as its path of rows, with this model's identity: items
  // move only inside the tree they come from.
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // The model's address serves as its identity, so it has meaning only in this process and while
  // the model lives.
  out << quint64(reinterpret_cast<quintptr>(this));
  QList<int> path;
  // Climbing from the item and prepending gives the path from the top down: the second child of
  // the third top-level item becomes 2, 1.
  for (const TTreeNode* n = NodeAt(indexes.first()); n && n != tree_->Root(); n = n->Parent()) {
    path.prepend(static_cast<int>(n->Index()));
  }
  out << path;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kMimeType), bytes);
  // Dropped into a note, the item becomes a link to it.
  const TTreeNode* node = NodeAt(indexes.first());
  PutItemLink(*data, node->Data.TextID,
              QString::fromStdU16String(CodePageToUtf16(node->Data.Title)));
  return data;
}

QModelIndex TTreeModel::DecodeDragged(const QMimeData* data) const {
  if (!tree_ || !data || !data->hasFormat(QString::fromLatin1(kMimeType))) return {};
  QDataStream in(data->data(QString::fromLatin1(kMimeType)));
  quint64 owner = 0;
  QList<int> path;
  in >> owner >> path;
  // Truncated data and items from another model both end here as an invalid index.
  if (in.status() != QDataStream::Ok || owner != reinterpret_cast<quintptr>(this)) return {};
  QModelIndex index;
  // Follows the path one level at a time; an empty path also yields the invalid index.
  for (int row : path) {
    index = this->index(row, 0, index);
    if (!index.isValid()) return {};
  }
  return index;
}

bool TTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                 const QModelIndex&) const {
  // Checks the dragged data but not the target. A drop into the item's own branch passes here and
  // is refused in MoveNode, which can then report it.
  return action == Qt::MoveAction && DecodeDragged(data).isValid();
}

bool TTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                              const QModelIndex& parent) {
  const QModelIndex source = DecodeDragged(data);
  if (action != Qt::MoveAction || !source.isValid()) return false;
  // On an item: before it. Between items: before the item below the gap, or
  // last under the parent when the gap is at the end. Outside every item:
  // the first top-level item.
  if (row < 0) return MoveBefore(source, parent);
  // With three children, row 3 is the gap after the last one: there is no item below, so the move
  // goes to the end.
  const QModelIndex below = index(row, 0, parent);
  if (below.isValid()) return MoveBefore(source, below);
  TTreeNode* owner = parent.isValid() ? NodeAt(parent) : nullptr;
  // Inserting after a null target means last at the top level.
  if (!owner) return MoveNode(NodeAt(source), nullptr, TAttachMode::amInsertAfter);
  return MoveNode(NodeAt(source), owner, TAttachMode::amAddChildLast);
}

}  // namespace bp
