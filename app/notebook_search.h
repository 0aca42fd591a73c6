// TNotebookSearch: searching the open notebook from the window. It owns the
// search pane (in a dock beside the note, "SearchDock"), the marks of the
// matches in the note, and the background build of the index, and wires them
// to the session, the commands and the note editor.
//
// Why a dock on the right: the tree stays in view beside the results, so an
// opened result shows at once where its item lives, and the user can move the
// pane to the other side, float it or close it like any dock.
//
//   Search > "Find in Notebook" (Ctrl+Shift+F)  shows the pane, query focused
//   Enter / double-click on a result             shows its item in its tab,
//                                                the note scrolled to the
//                                                first match, all marked
//   F3 / Shift+F3                                next / previous match while
//                                                the marks are shown; F3 is
//                                                Find Next again once they go
//   Escape in the pane                           back to the note
//
// The index is built in the background when the notebook opens without a
// complete one; the status bar shows how far ("IndexProgress"), and answers
// meanwhile say that they are incomplete. When the build is through, the
// shown query runs again.
#pragma once

#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/search_source.h"

class QAction;
class QDockWidget;
class QLabel;
class QMainWindow;
class QStatusBar;

namespace bp {

class TCommands;
class TNoteEditor;
class TNotebookSession;
class TSearchHighlight;
class TSearchIndexer;
class TSearchPane;

class TNotebookSearch : public QObject {
  Q_OBJECT

 public:
  using TSourceFactory = std::function<std::unique_ptr<TSearchSource>(TNotebookSession&)>;
  // Shows a result's item; false when it is gone. The window writes the note
  // being left first and keeps its tree view away from the tree meanwhile.
  using TNavigator = std::function<bool(std::int32_t text_id)>;

  // Everything given must outlive this object; the dock joins `window`.
  TNotebookSearch(QMainWindow* window, TNotebookSession& session, TCommands& commands,
                  TNoteEditor& editor, QStatusBar* status);
  ~TNotebookSearch() override;

  // Where answers come from; the notebook's own index unless replaced
  // (tests). Applies at once when a notebook is open.
  void SetSourceFactory(TSourceFactory factory);
  void SetNavigator(TNavigator navigator) { navigator_ = std::move(navigator); }
  // While true, the index build waits.
  void SetBusy(std::function<bool()> busy);

  // Ctrl+Shift+F.
  void ShowPane();
  // Opens result `row` of the pane's answer; false when its item is gone.
  bool OpenHit(int row);
  // The notebook is closed for good (not for maintenance): the pane goes.
  void HidePane();

  QDockWidget* Dock() const { return dock_; }
  TSearchPane* Pane() const { return pane_; }
  TSearchHighlight* Highlight() const { return highlight_; }
  TSearchIndexer* Indexer() const { return indexer_; }
  QLabel* ProgressLabel() const { return progress_; }
  TSearchSource* Source() const { return source_.get(); }

 private:
  void NotebookOpened();
  void NotebookClosed();
  void ShowIndexProgress();
  void StepMatch(int direction);
  void UpdateMatchCommands();
  bool eventFilter(QObject* watched, QEvent* event) override;

  TNotebookSession& session_;
  TCommands& commands_;
  TNoteEditor& editor_;
  TSourceFactory factory_;
  TNavigator navigator_;
  std::unique_ptr<TSearchSource> source_;
  QDockWidget* dock_;
  TSearchPane* pane_;
  TSearchHighlight* highlight_;
  TSearchIndexer* indexer_;
  QLabel* progress_;
  QString indexError_;
  // Set while OpenHit shows an item: its note change is ours, not the user's.
  bool navigating_ = false;
};

}  // namespace bp
