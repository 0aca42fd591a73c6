/*
 * Moves the window between items and keeps what it shows about them up to date. Follow, Back and
 * Forward go through Show, which stores the open note and asks the session for the other one. The
 * session's signal arrives in NoteShown, which records the step and refreshes the path bar,
 * broken-link marks, status text and buttons. The item and link lists are read on first need, and
 * tree changes drop or patch them. While walking_ is set, notes that come up are not added to the
 * history.
 */
#include "app/item_navigator.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <exception>
#include <unordered_set>

#include "app/command_set.h"
#include "app/item_link_mime.h"
#include "app/link_dialog.h"
#include "app/note_editor.h"
#include "app/notebook_session.h"
#include "app/path_bar.h"
#include "app/tree_model.h"
#include "app/tree_panel.h"
#include "notes/item_link.h"
#include "notes/notebook.h"
#include "notes/search_index.h"
#include "platform/codepage.h"

namespace bp {
namespace {

// How long the status bar tells of a link that leads nowhere.
constexpr int kStatusMessageMs = 6000;
// Typing pauses this long before the note's links and words are looked at.
constexpr int kTypingPauseMs = 400;

QString Utf8(const std::string& text) { return QString::fromStdString(text); }
// For titles taken from tree nodes and tabs, which are in the code page; the texts of TItemInfo go
// through Utf8 instead. Swapping the two garbles letters outside ASCII.
QString Shown(const std::string& code_page_title) {
  return QString::fromStdU16String(CodePageToUtf16(code_page_title));
}

// Trims first, so a line break around dropped text does not hide the link. No value means the text
// is not a link to an item.
std::optional<std::int32_t> LinkTarget(const QString& href) {
  return ItemLinkTarget(href.trimmed().toStdString());
}

}  // namespace

TItemNavigator::TItemNavigator(QMainWindow& window, TNotebookSession& session, TNoteEditor& editor,
                               TTreePanel& tree, TCommands& commands)
    : QObject(&window), window_(window), session_(session), editor_(editor), tree_(tree) {
  QStyle* style = window_.style();
  back_ = new QAction(style->standardIcon(QStyle::SP_ArrowBack), tr("Back"), this);
  back_->setObjectName(QStringLiteral("GoBack"));
  back_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
  back_->setStatusTip(tr("Show the item shown before this one"));
  forward_ = new QAction(style->standardIcon(QStyle::SP_ArrowForward), tr("Forward"), this);
  forward_->setObjectName(QStringLiteral("GoForward"));
  forward_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
  forward_->setStatusTip(tr("Show the item shown after this one"));
  window_.addAction(back_);
  window_.addAction(forward_);
  connect(back_, &QAction::triggered, this, &TItemNavigator::GoBack);
  connect(forward_, &QAction::triggered, this, &TItemNavigator::GoForward);
  commands.ViewMenu->addSeparator();
  commands.ViewMenu->addActions({back_, forward_});

  copyLink_ = new QAction(tr("Copy Link to Item"), this);
  copyLink_->setObjectName(QStringLiteral("CopyLinkToItem"));
  copyLink_->setStatusTip(tr("Copy a link to this item; paste it into a note"));
  connect(copyLink_, &QAction::triggered, this, &TItemNavigator::CopyLink);
  commands.TreeMenu->addSeparator();
  commands.TreeMenu->addAction(copyLink_);

  // The path bar sits right above the note's text.
  pathBar_ = new TPathBar(&editor_);
  if (auto* column = qobject_cast<QVBoxLayout*>(editor_.layout()))
    column->insertWidget(0, pathBar_);
  connect(pathBar_, &TPathBar::treeClicked, this, [this] { tree_.View()->setFocus(); });
  connect(pathBar_, &TPathBar::itemClicked, this, &TItemNavigator::Follow);

  status_ = new QLabel(window_.statusBar());
  status_->setObjectName(QStringLiteral("ItemStatus"));
  status_->setContentsMargins(3, 0, 3, 0);
  window_.statusBar()->addWidget(status_, 1);

  typing_ = new QTimer(this);
  // Each change of the text starts the timer again, so a burst of typing leads to one pass over
  // the note, 400 ms after its last change.
  typing_->setSingleShot(true);
  typing_->setInterval(kTypingPauseMs);
  connect(typing_, &QTimer::timeout, this, [this] {
    MarkBroken();
    UpdateStatus();
  });
  // Bound to the document the editor has now, so this relies on the editor keeping that document
  // for every note.
  connect(editor_.Editor()->document(), &QTextDocument::contentsChanged, typing_,
          qOverload<>(&QTimer::start));

  connect(&editor_, &TNoteEditor::itemLinkActivated, this, &TItemNavigator::Follow);
  editor_.SetLinkAsker([this](QString& target, QString& text) {
    return TLinkDialog::Ask(&window_, Items(), target, text);
  });
  tree_.SetDeleteNotice([this](const TTreeNode* node) { return DeleteNotice(node); });

  connect(&session_, &TNotebookSession::currentNoteChanged, this, &TItemNavigator::NoteShown);
  connect(&session_, &TNotebookSession::treeReset, this, &TItemNavigator::TreeChanged);
  // A renamed or moved item can change the path on display, so the bar is redrawn here as well as
  // the lists dropped.
  connect(&tree_, &TTreePanel::treeModified, this, [this] {
    TreeChanged();
    UpdatePathBar();
  });
  // An import brings notes whose links were never read.
  connect(&session_, &TNotebookSession::tabsChanged, this, [this] { links_.reset(); });
  connect(&session_, &TNotebookSession::opened, this, &TItemNavigator::ForgetAll);
  connect(&session_, &TNotebookSession::closed, this, &TItemNavigator::ForgetAll);

  QTextEdit* edit = editor_.Editor();
  // The application filter below also sees the viewport's events and runs before this one, so an
  // event that is not consumed passes through eventFilter twice.
  edit->viewport()->installEventFilter(this);
  // The mouse's back and forward buttons work over the whole window.
  qApp->installEventFilter(this);
  // The window takes its parts down before this: nothing may reach them then.
  connect(&editor_, &QObject::destroyed, this, [this] {
    qApp->removeEventFilter(this);
    // The filter on the viewport is still installed at this point; eventFilter checks this flag
    // before it touches editor_.
    editorGone_ = true;
  });
  UpdateActions();
}

// Removing the filter again after the editor's end has already done so does no harm.
TItemNavigator::~TItemNavigator() { qApp->removeEventFilter(this); }

// Runs on opening and on closing: note IDs mean something only within one notebook, so neither
// lists nor history may carry over.
void TItemNavigator::ForgetAll() {
  items_.reset();
  itemIndex_.clear();
  links_.reset();
  history_.Clear();
  // Must be zero before NoteShown runs, or it would take the old notebook's note for one just left
  // and look up its links in the new notebook.
  shown_ = 0;
  pathBar_->Clear();
  status_->clear();
  if (session_.IsOpen()) NoteShown();
  UpdateActions();
}

// The list is created before it is filled, so a failed read counts as an empty list and is not
// tried again on each call. The reference holds until items_ is next reset.
const std::vector<TItemInfo>& TItemNavigator::Items() {
  if (!items_) {
    items_.emplace();
    itemIndex_.clear();
    if (session_.IsOpen()) {
      try {
        *items_ = ListNotebookItems(session_.Notebook());
      } catch (const std::exception&) {
        // A tree that cannot be read shows its items as it can; the tables
        // failing altogether leave the list empty until the next change.
      }
    }
    for (std::size_t i = 0; i < items_->size(); ++i) itemIndex_.emplace((*items_)[i].text_id, i);
  }
  return *items_;
}

// Null means the notebook has no such item, which is how links are found to be broken. The pointer
// leads into items_, so do not keep it across a tree change.
const TItemInfo* TItemNavigator::ItemOf(std::int32_t text_id) {
  // Fills the index if needed; without this call the lookup could use entries from a list already
  // dropped.
  Items();
  const auto found = itemIndex_.find(text_id);
  return found == itemIndex_.end() ? nullptr : &(*items_)[found->second];
}

// Reads the links of the whole notebook once; RefreshLinksOf and TreeChanged then patch the result
// instead of reading all notes again.
const std::vector<TItemLinkRow>& TItemNavigator::Links() {
  if (!links_) {
    links_.emplace();
    if (session_.IsOpen()) {
      try {
        *links_ = ListNotebookLinks(session_.Notebook(), Items());
      } catch (const std::exception&) {
      }
    }
  }
  return *links_;
}

// Replaces the rows of one note. With no list cached there is nothing to patch, as the next call
// of Links reads everything afresh. Old rows go first, so a repeated call adds no duplicates and
// an item that is gone leaves none behind.
void TItemNavigator::RefreshLinksOf(std::int32_t text_id) {
  if (!links_ || text_id <= 0) return;
  std::erase_if(*links_, [text_id](const TItemLinkRow& row) { return row.from == text_id; });
  const TItemInfo* item = ItemOf(text_id);
  if (!item) return;
  try {
    for (TItemLinkRow row : ListNotebookLinks(session_.Notebook(), {*item})) {
      // The call above was given a list of one item, so whether the target exists is decided here
      // against the full list.
      row.broken = ItemOf(row.to) == nullptr;
      links_->push_back(row);
    }
  } catch (const std::exception&) {
  }
}

void TItemNavigator::TreeChanged() {
  // Must come first: the ItemOf calls below then rebuild the list from the changed tree and judge
  // the links by it.
  items_.reset();
  if (!links_) return;
  // Links from notes that are gone go with them; links to them now break.
  std::erase_if(*links_, [this](const TItemLinkRow& row) { return ItemOf(row.from) == nullptr; });
  for (TItemLinkRow& row : *links_) row.broken = ItemOf(row.to) == nullptr;
}

// Runs whenever the session reports another current note, and with ID 0 when no item has the
// focus; the history ignores 0. The buttons come last because they depend on the history and on
// shown_.
void TItemNavigator::NoteShown() {
  const TTreeNode* node = session_.IsOpen() ? session_.Trees().Tree().FocusedNode() : nullptr;
  const std::int32_t id = node ? node->Data.TextID : 0;
  // The note left behind was posted on the way: what it links to now counts.
  if (shown_ != 0 && shown_ != id) RefreshLinksOf(shown_);
  shown_ = id;
  if (!walking_) history_.Visit(id);
  UpdatePathBar();
  MarkBroken();
  UpdateStatus();
  UpdateActions();
}

// Returns the items that link to this one, without repeats, in the order first met. Links from the
// item to itself and from items no longer in the notebook are left out.
std::vector<std::int32_t> TItemNavigator::LinkedFrom(std::int32_t text_id) {
  std::vector<std::int32_t> from;
  // The notebook's index keeps the links with the notes once it is built;
  // until then the links read here stand in.
  TSearchIndex& index = session_.Notebook().Search();
  bool indexed = false;
  if (session_.IsOpen() && index.IsOpen() && index.Complete()) {
    try {
      from = index.LinksTo(text_id);
      indexed = true;
    } catch (const std::exception&) {
    }
  }
  // Also reached when the index threw: the assignment did not happen then, so the list is still
  // empty.
  if (!indexed)
    for (const TItemLinkRow& row : Links())
      if (row.to == text_id) from.push_back(row.from);
  std::vector<std::int32_t> out;
  std::unordered_set<std::int32_t> seen;
  // For item 3, the linkers 5, 7, 5, 3 become 5, 7, provided both still exist.
  for (std::int32_t id : from)
    if (id != text_id && ItemOf(id) && seen.insert(id).second) out.push_back(id);
  return out;
}

void TItemNavigator::UpdatePathBar() {
  const TTreeNode* node = session_.IsOpen() ? session_.Trees().Tree().FocusedNode() : nullptr;
  const TTreeTab* tab = session_.IsOpen() ? session_.Trees().ActiveTreeTab() : nullptr;
  if (!node || !tab) {
    pathBar_->Clear();
    return;
  }
  std::vector<TPathBar::TPart> parts;
  // Climbs from the item to the tree's root, which is left out, and inserts at the front so that
  // the topmost item comes first: Deep, then Target above it, gives Target, Deep.
  for (const TTreeNode* n = node; n && n != session_.Trees().Tree().Root(); n = n->Parent())
    parts.insert(parts.begin(), {Shown(n->Data.Title), n->Data.TextID});
  pathBar_->ShowPath(Shown(tab->Title), parts);
  std::vector<TPathBar::TPart> linkers;
  for (std::int32_t from : LinkedFrom(node->Data.TextID)) {
    const TItemInfo* item = ItemOf(from);
    if (!item) continue;
    QString where = Utf8(item->tree);
    for (const std::string& part : item->path) where += QStringLiteral(" \u203A ") + Utf8(part);
    linkers.push_back({Utf8(item->title.empty() ? "(untitled)" : item->title) +
                           QStringLiteral("    \u2014 ") + where,
                       from});
  }
  pathBar_->ShowLinkedFrom(linkers);
}

void TItemNavigator::UpdateStatus() {
  if (!session_.IsOpen() || !editor_.IsNoteShown()) {
    status_->clear();
    return;
  }
  QString where;
  if (const TItemInfo* item = ItemOf(shown_)) where = Utf8(ItemPathText(*item));
  static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
  // Anything between blanks counts as a word, so "a - b" has three; empty text has none, since
  // empty parts are skipped.
  const qsizetype words =
      editor_.Editor()->document()->toPlainText().split(kBlanks, Qt::SkipEmptyParts).size();
  const QString size = words == 1 ? tr("1 word") : tr("%1 words").arg(words);
  status_->setText(where.isEmpty() ? size : where + QStringLiteral("  \u2014  ") + size);
}

void TItemNavigator::UpdateActions() {
  const bool open = session_.IsOpen();
  back_->setEnabled(open && history_.CanGoBack());
  forward_->setEnabled(open && history_.CanGoForward());
  copyLink_->setEnabled(open && shown_ != 0);
}

// Builds the marks anew: its own old ones are recognised by a property and dropped, then one is
// added for each broken stretch. They are extra selections of the view, so the note's text and
// formats stay untouched and the typing timer is not started again.
void TItemNavigator::MarkBroken() {
  QTextEdit* edit = editor_.Editor();
  // Marks of others (the matches of a search) stay.
  static constexpr int kBrokenMark = QTextFormat::UserProperty + 0x11c;
  QList<QTextEdit::ExtraSelection> marks;
  for (const QTextEdit::ExtraSelection& other : edit->extraSelections()) {
    if (!other.format.hasProperty(kBrokenMark)) marks << other;
  }
  if (session_.IsOpen() && editor_.IsNoteShown()) {
    QTextCharFormat look;
    look.setProperty(kBrokenMark, true);
    look.setFontStrikeOut(true);
    look.setForeground(edit->palette().color(QPalette::Disabled, QPalette::Text));
    QTextDocument* doc = edit->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat f = fragment.charFormat();
        if (!f.isAnchor()) continue;
        const auto target = LinkTarget(f.anchorHref());
        // Links that do not lead to an item, such as web addresses, have no target here and stay
        // unmarked.
        if (!target || ItemOf(*target)) continue;
        QTextCursor range(doc);
        range.setPosition(fragment.position());
        // A link with mixed formatting consists of several fragments, and each gets its own mark.
        range.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        marks.append({range, look});
      }
    }
  }
  edit->setExtraSelections(marks);
}

// Brings up the item's note, switching trees if needed, and returns whether that worked. The open
// note is stored first, before anything changes on the screen.
bool TItemNavigator::Show(std::int32_t text_id) {
  // A note that could not be written is not left behind (the error box has
  // said why).
  if (!session_.IsOpen() || !session_.StoreNote()) return false;
  // The first item of a tab passed on the way was never the user's choice:
  // only where the step ends counts for the history.
  const bool walking = walking_;
  walking_ = true;
  bool shown = false;
  if (FindNoteNode(session_.Trees().Tree(), text_id)) {
    shown = session_.GoToNote(text_id);
  } else {
    // Another tree: the view lets go of the items while they are replaced.
    TTreeModel* model = tree_.Model();
    TNodeTree* tree = model->Tree();
    // The model must not point into the tree while GoToNote replaces its nodes. It gets the same
    // tree object back afterwards, whether or not the item was found.
    model->SetTree(nullptr);
    shown = session_.GoToNote(text_id);
    model->SetTree(tree);
    tree_.Reset();
  }
  walking_ = walking;
  // Takes shown_, which NoteShown has set, as the place where the step ended. During a walk the
  // history has already moved its index, so nothing is added.
  if (shown && !walking_) history_.Visit(shown_);
  // NoteShown updated the buttons before the visit above was recorded, so they are set once more.
  UpdateActions();
  return shown;
}

// The message appears only when the item is missing from the notebook. If it exists but could not
// be shown, this returns false without a message of its own.
bool TItemNavigator::Follow(std::int32_t text_id) {
  if (Show(text_id)) return true;
  if (ItemOf(text_id)) return false;
  window_.statusBar()->showMessage(tr("The item this link leads to was deleted."),
                                   kStatusMessageMs);
  return false;
}

// The history moves its index before the item is shown. With 1, 2, 3 standing at 3 and 2 deleted,
// Back yields 2, Forget removes it, and the walk ends at 1.
void TItemNavigator::Walk(bool back) {
  std::optional<std::int32_t> next = back ? history_.Back() : history_.Forward();
  while (next) {
    // Without the flag, showing the item would count as a new visit and cut off the steps ahead.
    walking_ = true;
    const bool shown = Show(*next);
    walking_ = false;
    if (shown) break;
    // The item is gone: it leaves the history and the walk goes on past it.
    history_.Forget(*next);
    if (back) {
      // Forget has already moved to the step before, so calling Back here would skip one. The walk
      // ends if that step is the item still on screen, as when 1, 2, 1 shrinks to 1, or if the
      // history is empty.
      next = history_.Current();
      if (*next == shown_ || *next == 0) next.reset();
    } else {
      // Forget left the index on the step before the removed one, so another Forward reaches the
      // step after it.
      next = history_.Forward();
    }
  }
  UpdateActions();
}

void TItemNavigator::GoBack() { Walk(true); }
void TItemNavigator::GoForward() { Walk(false); }

// Gathers the IDs of the node and everything below it, then counts the items outside that set
// which link into it. An empty text means there is nothing to warn of.
QString TItemNavigator::DeleteNotice(const TTreeNode* node) {
  if (!node) return {};
  std::unordered_set<std::int32_t> leaving;
  std::vector<const TTreeNode*> stack{node};
  while (!stack.empty()) {
    const TTreeNode* n = stack.back();
    stack.pop_back();
    leaving.insert(n->Data.TextID);
    for (std::size_t i = 0; i < n->ChildCount(); ++i) stack.push_back(n->Child(i));
  }
  // A set, so an outside item that links to two of the deleted items counts once.
  std::unordered_set<std::int32_t> linkers;
  for (std::int32_t id : leaving)
    for (std::int32_t from : LinkedFrom(id))
      if (!leaving.count(from)) linkers.insert(from);
  const std::size_t count = linkers.size();
  if (count == 0) return {};
  return count == 1 ? tr("1 other item links here.") : tr("%1 other items link here.").arg(count);
}

void TItemNavigator::CopyLink() {
  const TTreeNode* node = session_.IsOpen() ? session_.Trees().Tree().FocusedNode() : nullptr;
  if (!node) return;
  auto* data = new QMimeData;
  PutItemLink(*data, node->Data.TextID, Shown(node->Data.Title));
  // The clipboard takes ownership of the data, so it is not deleted here.
  QApplication::clipboard()->setMimeData(data);
  window_.statusBar()->showMessage(tr("Link copied: paste it into a note."), kStatusMessageMs);
}

// Drag enter and drag move events derive from QDropEvent, so one cast serves all three kinds.
// Returning false leaves the event to the editor's normal handling, for example for ordinary text.
bool TItemNavigator::HandleDrag(QEvent* event) {
  auto* drop = static_cast<QDropEvent*>(event);
  const QMimeData* data = drop->mimeData();
  if (!data || !data->hasText()) return false;
  const auto target = LinkTarget(data->text());
  if (!target || !session_.IsOpen() || !editor_.IsNoteShown()) return false;
  // Taken here even while the note is only shown: the drop starts the edit.
  if (event->type() != QEvent::Drop) {
    drop->acceptProposedAction();
    return true;
  }
  QTextEdit* edit = editor_.Editor();
  // The title comes from the rich text with its markup stripped; a drag with plain text alone
  // gives an empty title.
  QString title =
      data->hasHtml() ? QTextDocumentFragment::fromHtml(data->html()).toPlainText() : QString();
  // Moves the caret to the drop point first, so the link goes there and not where the caret last
  // stood.
  edit->setTextCursor(edit->cursorForPosition(drop->position().toPoint()));
  editor_.MakeHyperlink(QString::fromStdString(ItemLink(*target)), title.trimmed());
  drop->acceptProposedAction();
  edit->setFocus();
  return true;
}

// Serves both the viewport and the whole application; returning true stops the event from going
// further.
bool TItemNavigator::eventFilter(QObject* watched, QEvent* event) {
  if (editorGone_) return false;
  QTextEdit* edit = editor_.Editor();
  if (watched == edit->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        if (HandleDrag(event)) return true;
        break;
      case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto target = LinkTarget(edit->anchorAt(help->pos()));
        // Other links and plain text keep the editor's own tooltip handling.
        if (!target) break;
        const TItemInfo* item = ItemOf(*target);
        QToolTip::showText(
            help->globalPos(),
            item ? Utf8(ItemPathText(*item)) : tr("The item this link leads to was deleted."),
            edit->viewport());
        return true;
      }
      default:
        break;
    }
  }
  if (event->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // The application filter also receives events for objects that are not widgets, for which this
    // is null. The test of the window below leaves presses in dialogs alone.
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool back = mouse->button() == Qt::BackButton;
    if ((back || mouse->button() == Qt::ForwardButton) && widget && widget->window() == &window_ &&
        session_.IsOpen()) {
      back ? GoBack() : GoForward();
      // The press is consumed even when there is no step to take, so the widget under the pointer
      // does not act on it.
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace bp
