/*
 * Ties the search pane, the background indexer and the match marks in the editor to the open
 * notebook. Opening a notebook makes a source that the pane and the indexer share by raw pointer,
 * and closing it detaches both before the source goes. A chosen hit travels from the pane through
 * OpenHit, which moves to the note and then marks the terms, after which the match commands step
 * through them. The indexer's signals feed the status bar label and refresh a visible pane.
 */
#include "app/notebook_search.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTextEdit>

#include "app/command_set.h"
#include "app/note_editor.h"
#include "app/notebook_session.h"
#include "app/search_highlight.h"
#include "app/search_indexer.h"
#include "app/search_pane.h"
#include "notes/notebook_trees.h"
#include "platform/codepage.h"

namespace bp {

namespace {
constexpr int kDockWidth = 340;
}  // namespace

TNotebookSearch::TNotebookSearch(QMainWindow* window, TNotebookSession& session,
                                 TCommands& commands, TNoteEditor& editor, QStatusBar* status)
    : QObject(window),
      session_(session),
      commands_(commands),
      editor_(editor),
      factory_(&MakeNotebookSearchSource) {
  dock_ = new QDockWidget(tr("Find in Notebook"), window);
  dock_->setObjectName(QStringLiteral("SearchDock"));
  dock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  dock_->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                     QDockWidget::DockWidgetFloatable);
  pane_ = new TSearchPane(dock_);
  pane_->setMinimumWidth(200);
  pane_->setEnabled(false);
  dock_->setWidget(pane_);
  window->addDockWidget(Qt::RightDockWidgetArea, dock_);
  dock_->hide();

  highlight_ = new TSearchHighlight(editor_.Editor(), this);
  indexer_ = new TSearchIndexer(this);
  progress_ = new QLabel(status);
  progress_->setObjectName(QStringLiteral("IndexProgress"));
  progress_->setContentsMargins(3, 0, 3, 0);
  progress_->hide();
  status->addPermanentWidget(progress_);

  // Looked up anew on each call, so the pane gets the tab active at that moment. The result is 0
  // when no notebook is open or no tree tab is active.
  pane_->SetCurrentTree([this]() -> std::int32_t {
    const TTreeTab* tab = session_.IsOpen() ? session_.Trees().ActiveTreeTab() : nullptr;
    return tab ? tab->Id : 0;
  });
  connect(pane_, &TSearchPane::openRequested, this, &TNotebookSearch::OpenHit);
  connect(pane_, &TSearchPane::leaveRequested, this, [this] {
    QTextEdit* note = editor_.Editor();
    // Focus stays where it is when the note field is hidden or disabled and could not take typing.
    if (note->isVisible() && note->isEnabled()) note->setFocus(Qt::ShortcutFocusReason);
  });

  connect(commands_.FindInNotebook, &QAction::triggered, this, &TNotebookSearch::ShowPane);
  connect(commands_.NextMatch, &QAction::triggered, this, [this] { StepMatch(1); });
  connect(commands_.PreviousMatch, &QAction::triggered, this, [this] { StepMatch(-1); });
  connect(commands_.SearchMenu, &QMenu::aboutToShow, this, &TNotebookSearch::UpdateMatchCommands);
  connect(highlight_, &TSearchHighlight::activeChanged, this,
          &TNotebookSearch::UpdateMatchCommands);
  // F3 belongs to Find Next; while the matches of a search are marked it
  // steps through them instead. The key reaches the action as a shortcut
  // event, so the menu item "Find Next" itself keeps its meaning.
  commands_.FindNext->installEventFilter(this);
  // The user's own Find takes F3 back.
  for (QAction* find : {commands_.Find, commands_.Replace})
    connect(find, &QAction::triggered, highlight_, &TSearchHighlight::Clear);
  // Gives both commands their first state. It reads highlight_, which therefore has to exist by
  // now.
  UpdateMatchCommands();

  connect(indexer_, &TSearchIndexer::progressed, this, &TNotebookSearch::ShowIndexProgress);
  connect(indexer_, &TSearchIndexer::finished, this, [this] {
    ShowIndexProgress();
    // A hidden pane is left alone, since ShowPane refreshes it when it comes back.
    if (dock_->isVisible()) pane_->Refresh();
  });
  connect(indexer_, &TSearchIndexer::failed, this, [this](const QString& error) {
    indexError_ = error;
    ShowIndexProgress();
    if (dock_->isVisible()) pane_->Refresh();
  });

  connect(&session_, &TNotebookSession::opened, this, &TNotebookSearch::NotebookOpened);
  connect(&session_, &TNotebookSession::closed, this, &TNotebookSearch::NotebookClosed);
  connect(&session_, &TNotebookSession::activeTabChanged, this, [this] {
    if (dock_->isVisible() && pane_->Where()->currentIndex() == 1) pane_->Refresh();
  });
  // Another note shown (by the tree, a tab, a link): its marks went with it.
  connect(&session_, &TNotebookSession::currentNoteChanged, this, [this] {
    // OpenHit clears the old marks itself before it moves, so the note change it causes is skipped
    // here.
    if (!navigating_) highlight_->Clear();
  });
}

// The commands may be gone already (the window deletes its children in
// order); an event filter leaves with its object by itself.
TNotebookSearch::~TNotebookSearch() { indexer_->Stop(); }

// With a notebook already open, the source is rebuilt at once by running the opening steps again.
// An empty factory leaves the search without a source.
void TNotebookSearch::SetSourceFactory(TSourceFactory factory) {
  factory_ = std::move(factory);
  if (session_.IsOpen()) NotebookOpened();
}

void TNotebookSearch::SetBusy(std::function<bool()> busy) { indexer_->SetBusy(std::move(busy)); }

// Also runs while an earlier source is still in use, so the order matters: the indexer stops and
// the pane lets go before the assignment to source_ destroys the old object they point to.
void TNotebookSearch::NotebookOpened() {
  indexer_->Stop();
  pane_->SetSource(nullptr);
  source_ = factory_ ? factory_(session_) : nullptr;
  indexError_.clear();
  pane_->SetSource(source_.get());
  indexer_->Start(source_.get());
  ShowIndexProgress();
  if (dock_->isVisible()) pane_->Refresh();
}

void TNotebookSearch::NotebookClosed() {
  indexer_->Stop();
  highlight_->Clear();
  pane_->SetSource(nullptr);
  // Last user gone: the indexer was stopped and the pane detached above, so neither is left with a
  // dangling pointer.
  source_.reset();
  indexError_.clear();
  ShowIndexProgress();
}

void TNotebookSearch::HidePane() { dock_->hide(); }

void TNotebookSearch::ShowPane() {
  if (!session_.IsOpen()) return;
  // Read before show(), which changes it. A pane already on screen keeps its width and its answer
  // and just gets the focus.
  const bool hidden = dock_->isHidden();
  dock_->show();
  dock_->raise();
  if (hidden) {
    if (!dock_->isFloating()) {
      // Only a docked pane is resized; a floating one keeps the size of its own window.
      if (auto* window = qobject_cast<QMainWindow*>(parent()))
        window->resizeDocks({dock_}, {kDockWidth}, Qt::Horizontal);
    }
    // The notes may have changed while the pane was away.
    pane_->Refresh();
  }
  pane_->FocusQuery();
}

// Returns false for a row without a hit, and for a hit whose note can no longer be reached, which
// also puts a notice in the pane. The search terms are copied out before navigating for the same
// reason as the id.
bool TNotebookSearch::OpenHit(int row) {
  const TSearchHit* hit = pane_->Hit(row);
  if (!hit) return false;
  // Kept before anything moves: showing the item may run the query again.
  const std::int32_t text_id = hit->text_id;
  QStringList words;
  for (const std::string& term : pane_->Answer().terms)
    words << QString::fromStdU16String(Utf8ToUtf16(term));
  const std::vector<TSearchTerm> terms = SearchTerms(words, pane_->AnsweredQuery());

  highlight_->Clear();
  navigating_ = true;
  // navigator_ takes over the move when one is set; otherwise the session goes to the note
  // directly. The flag is up only during this call.
  const bool shown = navigator_ ? navigator_(text_id) : session_.GoToNote(text_id);
  navigating_ = false;
  if (!shown) {
    pane_->ShowNotice(tr("That item is no longer in the notebook."));
    return false;
  }
  // Marks are set after the move, because the editor must already hold the note they belong to.
  highlight_->Show(terms);
  UpdateMatchCommands();
  return true;
}

void TNotebookSearch::StepMatch(int direction) {
  highlight_->Step(direction);
  UpdateMatchCommands();
}

void TNotebookSearch::UpdateMatchCommands() {
  const bool active = highlight_->Active();
  commands_.NextMatch->setEnabled(active);
  commands_.PreviousMatch->setEnabled(active);
}

void TNotebookSearch::ShowIndexProgress() {
  QString text = indexer_->ProgressText();
  // Running progress wins over an error. A stored error shows once the progress text is empty, and
  // stays until a notebook is opened or closed; with both empty the label hides.
  if (text.isEmpty()) text = indexError_;
  progress_->setText(text);
  progress_->setToolTip(text);
  progress_->setVisible(!text.isEmpty());
}

bool TNotebookSearch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == commands_.FindNext && event->type() == QEvent::Shortcut && highlight_->Active()) {
    StepMatch(1);
    // Returning true swallows the shortcut, so FindNext is not triggered as well. With no active
    // marks the event passes on and F3 finds as usual.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace bp
