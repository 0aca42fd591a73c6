// TTreePanel: the left panel of an open notebook, the tree of the shown tab.
//
// It shows the session's current tree through a TTreeModel in a QTreeView
// (icons from the tree image list, row colours, one full-row selection, no
// title editing) and runs the item commands of TCommands itself: Insert
// After / Root / Child, Item Properties, Delete Item, Move Up, Move Down. Their
// shortcuts work only while the focus is in the tree, so the same keys keep
// their meaning in the editor; the panel enables each command by state.
//
// Focus: when the user moves to another item, the panel focuses it in the
// session (TNotebookSession::FocusItem, which stores the note being left and
// selects the new one, announced by currentNoteChanged) and then emits
// focusedItemChanged. A slot that calls FocusItem again for the same item
// does nothing.
//
// The session and the commands must outlive the panel.
#pragma once

#include <QWidget>
#include <functional>

class QTreeView;

namespace bp {

class TCommands;
class TNotebookSession;
class TTreeModel;
class TTreeNode;

class TTreePanel : public QWidget {
  Q_OBJECT

 public:
  TTreePanel(TNotebookSession& session, TCommands& commands, QWidget* parent = nullptr);
  ~TTreePanel() override;

  // Shows the session's current tree again: items, expansion and the focused
  // item. Runs by itself on the session's treeReset; call it after changing
  // the tree behind the session's back.
  void Reset();

  // The view (object name "TREE") and its model, for the window and tests.
  QTreeView* View() const;
  TTreeModel* Model() const { return model_; }

  // A line the Delete Item box adds about the item to be deleted (empty:
  // nothing to add), such as the other items whose links would break.
  using TDeleteNotice = std::function<QString(const TTreeNode* node)>;
  void SetDeleteNotice(TDeleteNotice notice) { deleteNotice_ = std::move(notice); }

 signals:
  // The session's focused item is now `node` (never nullptr): after a user
  // focus change, an insert or a delete.
  void focusedItemChanged(TTreeNode* node);
  // Items were moved or their properties changed; the tree reaches its row
  // at the next save.
  void treeModified();

 private:
  class TView;

  void InsertItem(int mode);
  void EditItemProperties();
  void DeleteItem();
  void MoveItem(bool up);
  void ShowContextMenu(const QPoint& pos, bool byMouse);
  void CurrentChanged(const QModelIndex& current);
  // Makes the view's current row the session's focused item.
  void SyncCurrent();
  void ShowRefusal(const QString& message);
  void UpdateCommands();
  TTreeNode* FocusedNode() const;

  TNotebookSession& session_;
  TCommands& commands_;
  TTreeModel* model_ = nullptr;
  TView* view_ = nullptr;
  // Set while the panel itself moves the current row (Reset): those moves
  // are not the user's focus changes.
  bool syncing_ = false;
  TDeleteNotice deleteNotice_;
};

}  // namespace bp
