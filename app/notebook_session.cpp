/*
 * Carries out the window's commands on the one open notebook: opening, saving, switching tabs,
 * editing items and finding a note again. A command such as SwitchTab or Save first takes the
 * pending edit from note_, writes it, then changes the trees, and last emits signals so that the
 * views reload from the session. Guarded stands between those commands and the engine and turns
 * exceptions into errorOccurred. The signals come after the guarded part, because the views read
 * Trees() and Note() when they hear them. close_failed_ carries the memory of a failed save from
 * one Close to the next.
 */
#include "app/notebook_session.h"

#include <QStringList>
#include <exception>

#include "container/journal_notices.h"
#include "notes/item_links.h"
#include "notes/notebook_trees.h"
#include "notes/schema.h"
#include "platform/codepage.h"

namespace bp {
namespace {

// Paths are UTF-8 on the file system; titles are stored in the code page.
std::string Local(const QString& text) { return text.toStdString(); }
std::string Stored(const QString& title) { return Utf16ToCodePage(title.toStdU16String()); }

}  // namespace

// A place with no item keeps its separator: tab 2 alone gives "2;", and the empty place gives
// "-1;", which FromText reads back as the empty place.
QString TNotebookPlace::ToText() const {
  QStringList path;
  for (int index : item) path << QString::number(index);
  return QString::number(tab) + QLatin1Char(';') + path.join(QLatin1Char('/'));
}

// The tab is set last, so a text that fails on the way never yields half a place: "2;0/x" has
// already pushed 0 when x fails, and the empty place is returned instead. Empty steps are skipped,
// so "2;" is tab 2 with no item.
TNotebookPlace TNotebookPlace::FromText(const QString& text) {
  TNotebookPlace place;
  const QStringList parts = text.split(QLatin1Char(';'));
  if (parts.size() != 2) return place;
  bool ok = false;
  const int tab = parts[0].toInt(&ok);
  if (!ok || tab < 0) return place;
  for (const QString& index : parts[1].split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    const int i = index.toInt(&ok);
    if (!ok || i < 0) return {};
    place.item.push_back(i);
  }
  place.tab = tab;
  return place;
}

TNotebookSession::TNotebookSession(QObject* parent) : QObject(parent) {}

TNotebookSession::~TNotebookSession() = default;

std::optional<std::string> TNotebookSession::AskPassword(const std::string& title,
                                                         const std::string& label,
                                                         const std::string& previous) {
  // Without an asker the answer is the same as a cancelled box.
  if (!asker_) return std::nullopt;
  std::optional<QString> typed =
      asker_(QString::fromStdString(title), QString::fromStdString(label),
             QString::fromStdString(previous));
  if (!typed) return std::nullopt;
  return Local(*typed);
}

void TNotebookSession::ShowMessage(const std::string& text) {
  emit message(QString::fromStdString(text));
}

// False has two sources: the command returned false itself, which reports nothing here, or it
// threw, which has been reported. Callers that must tell these apart keep their own variable, as
// InsertItem does with node.
bool TNotebookSession::Guarded(const std::function<bool()>& command) {
  try {
    return command();
  } catch (const std::exception& e) {
    emit errorOccurred(QString::fromStdString(e.what()));
    return false;
  }
}

// When WriteNote throws, NoteStored is not reached, so note_ is not told that the edit was stored
// and still holds it.
void TNotebookSession::StorePending() {
  const std::optional<TNoteEdit> edit = note_.Pending();
  if (edit) notebook_.Notes().WriteNote(edit->id, edit->body);
  NoteStored(edit);
}

bool TNotebookSession::StoreNote() {
  // With no notebook open this is false without any errorOccurred.
  return IsOpen() && Guarded([&] {
           StorePending();
           return true;
         });
}

void TNotebookSession::SaveNoteAndTree() {
  const std::optional<TNoteEdit> edit = note_.Pending();
  // Called even when the note has no edit, since the tree may have changed on its own.
  Trees().SaveCurrent(edit ? &*edit : nullptr);
  NoteStored(edit);
}

// Call it after the write has succeeded. With no edit it just ends the editing state, and
// noteSaved is not emitted because no row was written.
void TNotebookSession::NoteStored(const std::optional<TNoteEdit>& edit) {
  if (!edit) {
    note_.EndEdit();
    return;
  }
  note_.Stored(*edit);
  emit noteSaved(edit->id);
}

void TNotebookSession::NoteMoved() {
  Guarded([&] {
    note_.Follow();
    return true;
  });
  // Emitted even when Follow failed, so the views show what Note() now holds.
  emit currentNoteChanged();
}

bool TNotebookSession::Open(const QString& path) {
  const bool was_open = notebook_.IsOpen();
  // The notebook being left keeps what was typed into it, or stays open
  // when that cannot be written.
  if (was_open && !Guarded([&] {
        SaveNoteAndTree();
        return true;
      }))
    return false;
  close_failed_ = false;
  note_.Close();
  // The session passes itself as the prompts, so AskPassword and ShowMessage can be called back
  // while this runs.
  const bool ok = Guarded([&] { return notebook_.OpenNotebook(Local(path), *this); });
  // A journal found beside the notebook that was not its own was set aside
  // rather than applied; say so, whatever became of the open.
  for (const std::string& notice : TakeJournalNotices())
    emit message(QString::fromStdString(notice));
  if (ok && notebook_.IsOpen()) {
    emit opened(path);
    emit tabsChanged();
    emit treeReset();
    NoteMoved();
    // Told once the window shows the notebook, as a tab change tells it.
    if (!Trees().TreeLoaded()) emit message(QString::fromUtf8(kCannotLoadTreeMessage));
    return true;
  }
  // A failed open with nothing open now is told as closed, even when nothing was open before.
  if (was_open || !notebook_.IsOpen()) emit closed();
  return false;
}

// The open notebook is closed before the new file is tried, so a refused creation leaves none
// open. A Close that stays open after a failed save stops New before it touches the path.
bool TNotebookSession::New(const QString& path) {
  if (notebook_.IsOpen() && !Close()) return false;
  if (!Guarded([&] { return notebook_.CreateNotebook(Local(path), *this); })) return false;
  return Open(path);
}

// True means the notebook is gone, not that everything was saved. A first failed save sets
// close_failed_ and returns false; a second one finds the flag set, reports the error and closes
// without saving.
bool TNotebookSession::Close() {
  std::string error;
  std::optional<TNoteEdit> edit;
  try {
    edit = note_.Pending();
    notebook_.Close(edit ? &*edit : nullptr);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error.empty() && edit) emit noteSaved(edit->id);
  if (!error.empty() && notebook_.IsOpen()) {
    if (!close_failed_) {
      // The window stays open with what was typed, and says so.
      close_failed_ = true;
      emit errorOccurred(QString::fromStdString(error) + QStringLiteral("\n\n") +
                         QString::fromUtf8(kNotClosedMessage));
      return false;
    }
    emit errorOccurred(QString::fromStdString(error));
    Guarded([&] {
      notebook_.CloseWithoutSaving();
      return true;
    });
  } else if (!error.empty()) {
    emit errorOccurred(QString::fromStdString(error));
  }
  close_failed_ = false;
  note_.Close();
  emit closed();
  return true;
}

bool TNotebookSession::Save() {
  if (!notebook_.IsOpen()) return false;
  const bool ok = Guarded([&] {
    SaveNoteAndTree();
    return true;
  });
  // A good save clears the flag, so a later Close that fails warns again before it gives anything
  // up.
  if (ok) close_failed_ = false;
  return ok;
}

bool TNotebookSession::SwitchTab(int index) {
  const bool ok = Guarded([&] {
    SaveNoteAndTree();
    // A tree that cannot be loaded is a message, not a failure: the tab has changed and the result
    // stays true.
    if (!Trees().SwitchTab(index)) {
      emit message(QString::fromUtf8(kCannotLoadTreeMessage));
    }
    return true;
  });
  // Sends the tab that is really active, not index. If the save threw, the switch did not happen,
  // and this puts a clicked tab strip back.
  if (IsOpen()) emit activeTabChanged(Trees().ActiveTab());
  emit treeReset();
  NoteMoved();
  return ok;
}

bool TNotebookSession::AddTree(const QString& title, int image) {
  const bool ok = Guarded([&] {
    SaveNoteAndTree();
    Trees().AddNewTree(Stored(title), image);
    return true;
  });
  emit tabsChanged();
  emit treeReset();
  NoteMoved();
  return ok;
}

void TNotebookSession::SetTreeOptions(int image, const QString& title) {
  // Cut as the stored title will be, so the tab shows now what it shows at
  // the next open.
  Trees().SetTreeOptions(image, schema::StoredTreeTitle(Stored(title)));
  emit tabsChanged();
}

// The current note is not stored first, as it belongs to the tree being deleted. kLoadFailed still
// counts as deleted: only the refusal and an exception leave the views alone.
bool TNotebookSession::DeleteTree() {
  bool deleted = false;
  Guarded([&] {
    switch (Trees().DeleteActiveTree()) {
      case TNotebookTrees::TDeleteTreeResult::kRefusedLast:
        emit message(QString::fromUtf8(kDeleteLastTreeMessage));
        return false;
      case TNotebookTrees::TDeleteTreeResult::kLoadFailed:
        emit message(QString::fromUtf8(kCannotLoadTreeMessage));
        break;
      case TNotebookTrees::TDeleteTreeResult::kDeleted:
        break;
    }
    deleted = true;
    return true;
  });
  if (deleted) {
    emit tabsChanged();
    emit treeReset();
    NoteMoved();
  }
  return deleted;
}

std::optional<TImportResult> TNotebookSession::Import(const TImportStage& stage,
                                                      TImportReport& report,
                                                      const TImportTarget& target,
                                                      const TImportProgress& progress) {
  std::optional<TImportResult> result;
  Guarded([&] {
    SaveNoteAndTree();
    // Assigned before the new tree or item is shown, so an error while showing it still returns
    // the result of what was written.
    result = WriteImport(Trees(), stage, report, target, progress);
    if (result->first_tab >= 0 && !Trees().SwitchTab(result->first_tab))
      emit message(QString::fromUtf8(kCannotLoadTreeMessage));
    if (result->first_item) {
      result->first_item->Parent()->SetExpanded(true);
      Trees().FocusNode(result->first_item);
    }
    return true;
  });
  emit tabsChanged();
  emit treeReset();
  NoteMoved();
  return result;
}

TTreeNode* TNotebookSession::InsertItem(TInsertMode mode, const TEditItemProperties& edit) {
  TTreeNode* node = nullptr;
  Guarded([&] {
    StorePending();
    // The bp:: is needed: inside this class the plain name finds the member function.
    node = bp::InsertItem(Trees(), mode, edit);
    return node != nullptr;
  });
  if (node) {
    emit treeReset();
    NoteMoved();
  }
  return node;
}

bool TNotebookSession::DeleteItem() {
  // The focused item's note goes with it, changed or not.
  const bool ok = Guarded([&] { return DeleteFocusedItem(Trees()); });
  if (ok) {
    emit treeReset();
    NoteMoved();
  }
  return ok;
}

// When storing the note throws, the focus does not move. NoteMoved still runs, so a view that
// already selected the new row can return to the old one.
void TNotebookSession::FocusItem(TTreeNode* node) {
  if (!node || node == Trees().Tree().FocusedNode()) return;
  Guarded([&] {
    StorePending();
    Trees().FocusNode(node);
    return true;
  });
  NoteMoved();
}

TNotebookPlace TNotebookSession::CurrentPlace() {
  TNotebookPlace place;
  if (!IsOpen()) return place;
  TNotebookTrees& trees = Trees();
  place.tab = trees.ActiveTab();
  const TTreeNode* root = trees.Tree().Root();
  // Walks up from the focused item and puts each index in front. For the fourth child of the first
  // top-level item it inserts 3, then 0, giving 0/3. The root has no place in the path.
  for (const TTreeNode* node = trees.Tree().FocusedNode(); node && node != root;
       node = node->Parent())
    place.item.insert(place.item.begin(), static_cast<int>(node->Index()));
  return place;
}

void TNotebookSession::GoTo(const TNotebookPlace& place) {
  if (!IsOpen()) return;
  TNotebookTrees& trees = Trees();
  if (place.tab >= 0 && place.tab < static_cast<int>(trees.Tabs().size()) &&
      place.tab != trees.ActiveTab())
    SwitchTab(place.tab);
  TTreeNode* node = trees.Tree().Root();
  for (int index : place.item) {
    // Stops at the deepest item that still exists: with 0/3 and two children left under the first
    // item, that first item gets the focus.
    if (index < 0 || static_cast<std::size_t>(index) >= node->ChildCount()) break;
    node = node->Child(static_cast<std::size_t>(index));
  }
  if (node != trees.Tree().Root()) FocusItem(node);
}

bool TNotebookSession::GoToNote(std::int32_t text_id) {
  if (!IsOpen() || text_id <= 0) return false;
  TNotebookTrees& trees = Trees();
  // The shown tree is searched in memory first, so items not yet saved are found too.
  TTreeNode* node = FindNoteNode(trees.Tree(), text_id);
  if (!node) {
    // Another tree: look it up in the stored trees before anything changes.
    int tab = -1;
    Guarded([&] {
      for (const TItemInfo& item : ListNotebookItems(notebook_))
        if (item.text_id == text_id) {
          tab = item.tab;
          break;
        }
      return true;
    });
    // An error in the lookup leaves tab at -1. A hit in the active tab is refused as well, because
    // the tree in memory has just shown that the item is no longer there.
    if (tab < 0 || tab == trees.ActiveTab() ||
        tab >= static_cast<int>(trees.Tabs().size()))
      return false;
    SwitchTab(tab);
    node = FindNoteNode(trees.Tree(), text_id);
    if (!node) return false;
  }
  for (TTreeNode* p = node->Parent(); p && p != trees.Tree().Root(); p = p->Parent())
    p->SetExpanded(true);
  // FocusItem returns at once for the focused item and emits nothing, so the views are told here.
  if (node == trees.Tree().FocusedNode()) {
    NoteMoved();
    return true;
  }
  FocusItem(node);
  // FocusItem returns nothing and can fail to store the note left behind, so the focus itself is
  // checked.
  return node == trees.Tree().FocusedNode();
}

}  // namespace bp
