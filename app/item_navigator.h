// TItemNavigator: moving between the items of the open notebook as one
// moves between pages: following item links in notes, Back and Forward
// through the items shown, the path bar above the note with its "Linked
// from" menu, the shown item's place and size in the status bar, and the
// links that point at what is about to be deleted.
//
// It also gives the window the ways to make item links: the Hyperlink
// dialog's "Item in this notebook", Copy Link to Item in the tree's menu, and
// an item dropped from the tree into the note.
//
// Which items exist and which notes link where is read from the notebook
// when first needed and kept: the item list is read again whenever the tree
// changes (an insert, a delete, a rename, a move, another tab), the links of
// a note again once it was left (and so posted), all links again after an
// import. A link is broken when no item has the note it names; the editor
// shows such a link struck through and grey (as a highlight of the view, so
// nothing of it reaches the stored note), and following it does nothing but
// say so in the status bar.
//
// The window, the session, the editor, the tree panel and the commands must
// outlive it.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/item_history.h"
#include "notes/item_links.h"

class QAction;
class QLabel;
class QMainWindow;
class QTimer;

namespace bp {

class TCommands;
class TNoteEditor;
class TNotebookSession;
class TPathBar;
class TTreeNode;
class TTreePanel;

class TItemNavigator : public QObject {
  Q_OBJECT

 public:
  TItemNavigator(QMainWindow& window, TNotebookSession& session, TNoteEditor& editor,
                 TTreePanel& tree, TCommands& commands);
  ~TItemNavigator() override;

  // Back (Alt+Left) and Forward (Alt+Right), for menus and tool bars.
  QAction* BackAction() const { return back_; }
  QAction* ForwardAction() const { return forward_; }
  // "Copy Link to Item", in the tree's menu.
  QAction* CopyLinkAction() const { return copyLink_; }
  TPathBar* PathBar() const { return pathBar_; }
  // The status bar's panel with the shown item's place and size.
  QLabel* StatusPanel() const { return status_; }
  const TItemHistory& History() const { return history_; }

  // Shows the item whose note is `text_id` as a followed link does: the note
  // shown now is written first. False when no item has that note (the status
  // bar says so; nothing else happens) or when the note shown could not be
  // written (its error was shown; it stays).
  bool Follow(std::int32_t text_id);
  void GoBack();
  void GoForward();
  // The line the Delete Item box adds for `node` and its subtree: how many
  // other items link to them ("3 other items link here"); empty for none.
  QString DeleteNotice(const TTreeNode* node);
  // The items whose notes link to the note `text_id` (not counting itself).
  std::vector<std::int32_t> LinkedFrom(std::int32_t text_id);
  // The item that owns the note `text_id`; nullptr when none does.
  const TItemInfo* ItemOf(std::int32_t text_id);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void NoteShown();
  void TreeChanged();
  void ForgetAll();
  const std::vector<TItemInfo>& Items();
  const std::vector<TItemLinkRow>& Links();
  void RefreshLinksOf(std::int32_t text_id);
  void MarkBroken();
  bool Show(std::int32_t text_id);
  void Walk(bool back);
  void UpdatePathBar();
  void UpdateStatus();
  void UpdateActions();
  void CopyLink();
  bool HandleDrag(QEvent* event);

  QMainWindow& window_;
  TNotebookSession& session_;
  TNoteEditor& editor_;
  TTreePanel& tree_;
  TItemHistory history_;
  TPathBar* pathBar_ = nullptr;
  QLabel* status_ = nullptr;
  QAction* back_ = nullptr;
  QAction* forward_ = nullptr;
  QAction* copyLink_ = nullptr;
  QTimer* typing_ = nullptr;  // looks at the note again once typing pauses

  std::optional<std::vector<TItemInfo>> items_;
  std::unordered_map<std::int32_t, std::size_t> itemIndex_;
  std::optional<std::vector<TItemLinkRow>> links_;
  std::int32_t shown_ = 0;   // the note shown when last looked
  bool walking_ = false;     // Back or Forward is showing an item
  bool editorGone_ = false;  // the window is being taken down
};

}  // namespace bp
