#include "app/tree_panel.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>

#include "app/command_set.h"
#include "app/form_item_properties.h"
#include "app/notebook_session.h"
#include "app/tree_images.h"
#include "app/tree_model.h"
#include "platform/codepage.h"
#include "platform/version.h"

namespace bp {
namespace {

// Hovering over a collapsed item during a drag opens it after this long.
constexpr int kAutoExpandDelayMs = 700;

QString Shown(const std::string& title) {
  return QString::fromStdU16String(CodePageToUtf16(title));
}
std::string Stored(const QString& title) { return Utf16ToCodePage(title.toStdU16String()); }

// Every message box of the program has the program's name as its title.
QString MessageTitle() { return QString::fromLatin1(kProductName); }

// Icons come from the image list by number; the text keeps a readable
// contrast on whatever row colour the item has, light or dark theme alike.
class TItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->icon = TreeImage(index.data(TTreeModel::ImageIndexRole).toInt());
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->decorationSize = QSize(16, 16);
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.canConvert<QColor>()) {
      const QColor text = background.value<QColor>().lightnessF() < 0.5 ? Qt::white : Qt::black;
      option->palette.setColor(QPalette::Text, text);
    }
  }
};

}  // namespace

// The view: whole rows in the item's colour, and drag and drop that moves
// the focused item before the item under the mouse. Qt's own handling would
// silently refuse a drop into the dragged item's subtree and remove the
// dragged row itself; here the model moves the item (or refuses with its
// message) and the source does nothing after the drag.
class TTreePanel::TView : public QTreeView {
 public:
  explicit TView(QWidget* parent) : QTreeView(parent) {
    // Qt's own timer toggles the hovered item, closing open ones too; a drag
    // here only ever opens a collapsed item.
    setAutoExpandDelay(-1);
    expandTimer_.setSingleShot(true);
    expandTimer_.setInterval(kAutoExpandDelayMs);
    connect(&expandTimer_, &QTimer::timeout, this, [this] {
      if (state() == DraggingState && hover_.isValid() && !isExpanded(hover_)) expand(hover_);
    });
  }

  // The panel's menu: at the mouse, which selects what it points at, or from
  // the keyboard at the focused row, which selects nothing new.
  std::function<void(const QPoint& pos, bool byMouse)> showMenu;

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.canConvert<QColor>()) {
      painter->fillRect(QRect(0, option.rect.y(), viewport()->width(), option.rect.height()),
                        background.value<QColor>());
    }
    QTreeView::drawRow(painter, option, index);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    if (!showMenu) return;
    if (event->reason() == QContextMenuEvent::Mouse) {
      showMenu(event->pos(), true);
    } else {
      const QRect row = visualRect(currentIndex());
      showMenu(row.isValid() ? row.center() : QPoint(0, 0), false);
    }
    event->accept();
  }

  // A press on another item's title may be the start of a drag of that item
  // into the note shown (where it becomes a link): the focus, and with it the
  // note, moves only when the button is released without a drag.
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint at = event->position().toPoint();
    const QModelIndex under = indexAt(at);
    if (event->button() == Qt::LeftButton && event->modifiers() == Qt::NoModifier &&
        under.isValid() && under != currentIndex() && visualRect(under).contains(at)) {
      pending_ = under;
      pendingAt_ = at;
      pressPending_ = true;
      setFocus(Qt::MouseFocusReason);
      event->accept();
      return;
    }
    pressPending_ = false;
    QTreeView::mousePressEvent(event);
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressPending_) return QTreeView::mouseMoveEvent(event);
    if ((event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - pendingAt_).manhattanLength() >=
            QApplication::startDragDistance()) {
      pressPending_ = false;
      DragItem(pending_);
    }
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!pressPending_) return QTreeView::mouseReleaseEvent(event);
    // A click after all: the press the view was kept from seeing comes now,
    // so it handles the click as it always does (at the place pressed, should
    // the items have been laid out again meanwhile).
    pressPending_ = false;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pendingAt_), event->globalPosition(),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QTreeView::mousePressEvent(&press);
    const QModelIndex clicked = indexAt(pendingAt_);
    if (clicked.isValid() && clicked != currentIndex()) setCurrentIndex(clicked);
    QTreeView::mouseReleaseEvent(event);
  }

  void startDrag(Qt::DropActions) override { DragItem(currentIndex()); }

  void DragItem(const QModelIndex& item) {
    if (!item.isValid()) return;
    QMimeData* data = model()->mimeData({item});
    if (!data) return;
    dragged_ = item;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(TreeImagePixmap(item.data(TTreeModel::ImageIndexRole).toInt(),
                                    devicePixelRatio() > 1 ? 2 : 1));
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    dragged_ = QPersistentModelIndex();
  }

  // The item a drag carries: the one the mouse took, else the focused one.
  QModelIndex Dragged() const {
    return dragged_.isValid() ? QModelIndex(dragged_) : currentIndex();
  }

  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!FromThisTree(event)) return event->ignore();
    QTreeView::dragEnterEvent(event);
    AcceptMove(event);
  }

  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!FromThisTree(event)) return event->ignore();
    // The base class scrolls at the edges and opens collapsed items; it also
    // refuses drops on the dragged subtree, which must reach dropEvent.
    QTreeView::dragMoveEvent(event);
    AcceptMove(event);
    ShowTarget(event->position().toPoint());
  }

  void dragLeaveEvent(QDragLeaveEvent* event) override {
    QTreeView::dragLeaveEvent(event);
    ShowTarget(std::nullopt);
  }

  void dropEvent(QDropEvent* event) override {
    ShowTarget(std::nullopt);
    stopAutoScroll();
    setState(NoState);
    if (!FromThisTree(event)) return event->ignore();
    AcceptMove(event);
    // Before the item under the mouse, at whatever level; where there is no
    // item, first at the top level.
    const QModelIndex target = indexAt(event->position().toPoint());
    static_cast<TTreeModel*>(model())->MoveBefore(Dragged(), target);
    if (currentIndex().isValid()) scrollTo(currentIndex());
  }

  void paintEvent(QPaintEvent* event) override {
    QTreeView::paintEvent(event);
    if (!dropLine_) return;
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(0, *dropLine_, viewport()->width(), *dropLine_);
  }

 private:
  // Only items of this very tree may be dropped here: the model knows its
  // own drags.
  bool FromThisTree(const QDropEvent* event) const {
    return model() && Dragged().isValid() &&
           model()->canDropMimeData(event->mimeData(), Qt::MoveAction, -1, -1, {});
  }

  static void AcceptMove(QDropEvent* event) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  }

  // The line above the row the item would land before; a collapsed row
  // hovered long enough opens.
  void ShowTarget(std::optional<QPoint> pos) {
    std::optional<int> line;
    const QModelIndex target = pos ? indexAt(*pos) : QModelIndex();
    if (target != hover_) {
      hover_ = target;
      if (target.isValid() && model()->hasChildren(target) && !isExpanded(target)) {
        expandTimer_.start();
      } else {
        expandTimer_.stop();
      }
    }
    if (pos) {
      line = target.isValid() ? visualRect(target).top() + 1 : 1;
    }
    if (line != dropLine_) {
      dropLine_ = line;
      viewport()->update();
    }
  }

  std::optional<int> dropLine_;
  QPersistentModelIndex hover_;
  QPersistentModelIndex pending_;  // pressed, not yet focused
  QPoint pendingAt_;
  bool pressPending_ = false;
  QPersistentModelIndex dragged_;  // while a drag of the view's own runs
  QTimer expandTimer_;
};

TTreePanel::TTreePanel(TNotebookSession& session, TCommands& commands, QWidget* parent)
    : QWidget(parent), session_(session), commands_(commands) {
  setObjectName(QStringLiteral("TreePanel"));
  model_ = new TTreeModel(this);
  model_->SetTree(&session_.Trees().Tree());

  view_ = new TView(this);
  view_->setObjectName(QStringLiteral("TREE"));
  view_->setHeaderHidden(true);
  view_->setModel(model_);
  view_->setItemDelegate(new TItemDelegate(view_));
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setAllColumnsShowFocus(true);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setExpandsOnDoubleClick(true);
  view_->setUniformRowHeights(true);  // large trees stay quick to lay out
  view_->setIconSize(QSize(16, 16));
  view_->setDragEnabled(true);
  view_->setAcceptDrops(true);
  view_->setDragDropMode(QAbstractItemView::DragDrop);
  view_->setDropIndicatorShown(false);  // the view draws its own line
  view_->showMenu = [this](const QPoint& pos, bool byMouse) { ShowContextMenu(pos, byMouse); };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  setFocusProxy(view_);

  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TTreePanel::CurrentChanged);
  // Expansion lives in the node states, so it is stored with the tree.
  const auto keepExpansion = [this](const QModelIndex& index, bool expanded) {
    const TTreeNode* node = model_->NodeAt(index);
    if (node && node->Expanded() != expanded) {
      model_->setData(index, expanded, TTreeModel::ExpandedRole);
    }
  };
  connect(view_, &QTreeView::expanded, this,
          [keepExpansion](const QModelIndex& index) { keepExpansion(index, true); });
  connect(view_, &QTreeView::collapsed, this,
          [keepExpansion](const QModelIndex& index) { keepExpansion(index, false); });
  // The refusal is shown once the drop is over, not inside the drag.
  connect(model_, &TTreeModel::moveRefused, this, &TTreePanel::ShowRefusal, Qt::QueuedConnection);
  connect(model_, &TTreeModel::itemMoved, this, [this] {
    UpdateCommands();
    emit treeModified();
  });

  connect(&session_, &TNotebookSession::treeReset, this, &TTreePanel::Reset);
  connect(&session_, &TNotebookSession::opened, this, &TTreePanel::Reset);
  connect(&session_, &TNotebookSession::closed, this, &TTreePanel::Reset);
  connect(&session_, &TNotebookSession::currentNoteChanged, this, &TTreePanel::SyncCurrent);

  // The item commands act on the tree, so their keys (Insert, Delete, F2,
  // Shift+arrows) work only while the tree has the focus and keep their
  // ordinary meaning in the editor.
  QWidget* window = qobject_cast<QWidget*>(commands_.parent());
  for (QAction* action :
       {commands_.InsertAfter, commands_.InsertRootItem, commands_.InsertChildItem,
        commands_.ItemProperties, commands_.DeleteItem, commands_.MoveUp, commands_.MoveDown}) {
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (window) window->removeAction(action);
    addAction(action);
  }
  for (QAction* action :
       {commands_.InsertAfter, commands_.InsertRootItem, commands_.InsertChildItem}) {
    connect(action, &QAction::triggered, this,
            [this, action] { InsertItem(action->data().toInt()); });
  }
  connect(commands_.ItemProperties, &QAction::triggered, this, &TTreePanel::EditItemProperties);
  connect(commands_.DeleteItem, &QAction::triggered, this, &TTreePanel::DeleteItem);
  for (QAction* action : {commands_.MoveUp, commands_.MoveDown}) {
    connect(action, &QAction::triggered, this, [this, action] {
      const int tag = action->data().toInt();
      if (tag == 1 || tag == 2) MoveItem(tag == 1);
    });
  }
  Reset();
}

TTreePanel::~TTreePanel() = default;

QTreeView* TTreePanel::View() const { return view_; }

TTreeNode* TTreePanel::FocusedNode() const {
  return session_.IsOpen() ? session_.Trees().Tree().FocusedNode() : nullptr;
}

void TTreePanel::Reset() {
  syncing_ = true;
  model_->Reset();
  TNodeTree& tree = session_.Trees().Tree();
  if (session_.IsOpen()) {
    // The view is laid out once, after every expanded item is known.
    for (TTreeNode* node = tree.GetFirst(); node; node = tree.GetNext(node)) {
      if (node->Expanded() && node->ChildCount() > 0) {
        view_->setExpanded(model_->IndexOf(node), true);
      }
    }
  }
  syncing_ = false;
  SyncCurrent();
  UpdateCommands();
}

void TTreePanel::SyncCurrent() {
  const QModelIndex focused = model_->IndexOf(FocusedNode());
  if (focused == view_->currentIndex()) return;
  syncing_ = true;
  if (focused.isValid()) {
    view_->setCurrentIndex(focused);
    view_->scrollTo(focused);
  } else {
    view_->selectionModel()->clear();
  }
  syncing_ = false;
  UpdateCommands();
}

void TTreePanel::CurrentChanged(const QModelIndex& current) {
  if (syncing_) return;
  TTreeNode* node = model_->NodeAt(current);
  if (node && session_.IsOpen() && node != FocusedNode()) {
    session_.FocusItem(node);
    emit focusedItemChanged(node);
  }
  UpdateCommands();
}

void TTreePanel::UpdateCommands() {
  const bool open = session_.IsOpen();
  const TTreeNode* node = FocusedNode();
  for (QAction* action :
       {commands_.InsertAfter, commands_.InsertRootItem, commands_.InsertChildItem}) {
    action->setEnabled(open);
  }
  commands_.ItemProperties->setEnabled(node != nullptr);
  commands_.DeleteItem->setEnabled(node != nullptr);
  commands_.MoveUp->setEnabled(node && node->PrevSibling());
  commands_.MoveDown->setEnabled(node && node->NextSibling());
}

void TTreePanel::InsertItem(int mode) {
  if (!session_.IsOpen()) return;
  if (mode < 1 || mode > 3) mode = static_cast<int>(TInsertMode::kRoot);
  TTreeNode* node = session_.InsertItem(static_cast<TInsertMode>(mode), [this](TNodeData& data) {
    const TItemExchange edited = TForm_Item_Properties::Run(
        this, TPropertiesMode::kNote, {data.ImageIndex, data.Color, Shown(data.Title)});
    if (edited.ImageIndex < 0) return false;
    data.ImageIndex = edited.ImageIndex;
    data.Color = edited.Color;
    data.Title = Stored(edited.Title);
    return true;
  });
  view_->setFocus();
  // A refused insert took its item away again; the view may have laid it
  // out while the dialog was open.
  if (!node) Reset();
  if (node) {
    emit treeModified();
    emit focusedItemChanged(node);
  }
}

void TTreePanel::EditItemProperties() {
  TTreeNode* node = FocusedNode();
  if (!node) return;
  const TItemExchange edited = TForm_Item_Properties::Run(
      this, TPropertiesMode::kNote,
      {node->Data.ImageIndex, node->Data.Color, Shown(node->Data.Title)});
  view_->setFocus();
  if (edited.ImageIndex < 0) return;
  node->Data.ImageIndex = edited.ImageIndex;
  node->Data.Color = edited.Color;
  node->Data.Title = Stored(edited.Title);
  model_->NodeChanged(node);
  emit treeModified();
}

void TTreePanel::DeleteItem() {
  if (!FocusedNode()) return;
  // No is the default: a stray Enter must not take a branch of notes away.
  // The box names the item and what goes with it.
  const TTreeNode* node = FocusedNode();
  std::function<int(const TTreeNode*)> below = [&below](const TTreeNode* n) {
    int count = 0;
    for (std::size_t i = 0; i < n->ChildCount(); ++i) count += 1 + below(n->Child(i));
    return count;
  };
  const int children = below(node);
  const QString title = QString::fromStdU16String(CodePageToUtf16(node->Data.Title));
  QMessageBox confirm(QMessageBox::Question, MessageTitle(), tr(kConfirmDeleteItemMessage),
                      QMessageBox::Yes | QMessageBox::No, this);
  confirm.setObjectName(QStringLiteral("ConfirmBox"));
  QString notice = deleteNotice_ ? deleteNotice_(node) : QString();
  if (!notice.isEmpty()) notice.prepend(QStringLiteral("\n\n"));
  confirm.setInformativeText(
      (children == 0 ? tr("\"%1\" and its note will be deleted.").arg(title)
       : children == 1
           ? tr("\"%1\" and its one child item, with their notes, will be deleted.").arg(title)
           : tr("\"%1\" and its %2 child items, with their notes, will be deleted.")
                 .arg(title)
                 .arg(children)) +
      notice);
  confirm.setDefaultButton(QMessageBox::No);
  const auto answer = static_cast<QMessageBox::StandardButton>(confirm.exec());
  view_->setFocus();
  if (answer != QMessageBox::Yes) return;
  // The session focuses the first item afterwards; its treeReset shows it.
  if (!session_.DeleteItem()) return;
  emit treeModified();
  if (TTreeNode* first = FocusedNode()) emit focusedItemChanged(first);
}

void TTreePanel::MoveItem(bool up) {
  const QModelIndex index = model_->IndexOf(FocusedNode());
  if (!index.isValid()) return;
  if (up ? model_->MoveUp(index) : model_->MoveDown(index)) {
    view_->scrollTo(view_->currentIndex());
  }
}

void TTreePanel::ShowContextMenu(const QPoint& pos, bool byMouse) {
  const QModelIndex under = view_->indexAt(pos);
  if (byMouse && under.isValid() && under != view_->currentIndex()) view_->setCurrentIndex(under);
  if (!FocusedNode()) return;
  commands_.TreeMenu->popup(view_->viewport()->mapToGlobal(pos));
}

void TTreePanel::ShowRefusal(const QString& message) {
  QMessageBox::critical(this, MessageTitle(), message);
}

}  // namespace bp
