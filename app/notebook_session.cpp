#include "app/notebook_session.h"

#include <exception>

#include "notes/notebook_trees.h"
#include "platform/codepage.h"

namespace bp {
namespace {

// Paths are UTF-8 on the file system; titles are stored in the code page.
std::string Local(const QString& text) { return text.toStdString(); }
std::string Stored(const QString& title) { return Utf16ToCodePage(title.toStdU16String()); }

}  // namespace

TNotebookSession::TNotebookSession(QObject* parent) : QObject(parent) {}

TNotebookSession::~TNotebookSession() = default;

std::optional<std::string> TNotebookSession::AskPassword(const std::string& title,
                                                         const std::string& label,
                                                         const std::string& previous) {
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

bool TNotebookSession::Guarded(const std::function<bool()>& command) {
  try {
    return command();
  } catch (const std::exception& e) {
    emit errorOccurred(QString::fromStdString(e.what()));
    return false;
  }
}

bool TNotebookSession::Open(const QString& path) {
  const bool was_open = notebook_.IsOpen();
  close_failed_ = false;
  const bool ok = Guarded([&] { return notebook_.OpenNotebook(Local(path), *this); });
  if (ok && notebook_.IsOpen()) {
    emit opened(path);
    emit tabsChanged();
    emit treeReset();
    emit currentNoteChanged();
    // Told once the window shows the notebook, as a tab change tells it.
    if (!Trees().TreeLoaded()) emit message(QString::fromUtf8(kCannotLoadTreeMessage));
    return true;
  }
  if (was_open || !notebook_.IsOpen()) emit closed();
  return false;
}

bool TNotebookSession::New(const QString& path) {
  if (notebook_.IsOpen() && !Close()) return false;
  if (!Guarded([&] { return notebook_.CreateNotebook(Local(path), *this); })) return false;
  return Open(path);
}

bool TNotebookSession::Close() {
  std::string error;
  try {
    notebook_.Close();
  } catch (const std::exception& e) {
    error = e.what();
  }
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
  emit closed();
  return true;
}

bool TNotebookSession::Save() {
  if (!notebook_.IsOpen()) return false;
  const bool ok = Guarded([&] {
    Trees().SaveCurrent();
    return true;
  });
  if (ok) close_failed_ = false;
  return ok;
}

bool TNotebookSession::SwitchTab(int index) {
  const bool ok = Guarded([&] {
    if (!Trees().SwitchTab(index)) {
      emit message(QString::fromUtf8(kCannotLoadTreeMessage));
    }
    return true;
  });
  emit treeReset();
  emit currentNoteChanged();
  return ok;
}

bool TNotebookSession::AddTree(const QString& title, int image) {
  const bool ok = Guarded([&] {
    Trees().AddNewTree(Stored(title), image);
    return true;
  });
  emit tabsChanged();
  emit treeReset();
  emit currentNoteChanged();
  return ok;
}

void TNotebookSession::SetTreeOptions(int image, const QString& title) {
  Trees().SetTreeOptions(image, Stored(title));
  emit tabsChanged();
}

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
    emit currentNoteChanged();
  }
  return deleted;
}

std::optional<TImportResult> TNotebookSession::Import(const TImportStage& stage,
                                                      TImportReport& report,
                                                      const TImportTarget& target,
                                                      const TImportProgress& progress) {
  std::optional<TImportResult> result;
  Guarded([&] {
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
  emit currentNoteChanged();
  return result;
}

TTreeNode* TNotebookSession::InsertItem(TInsertMode mode, const TEditItemProperties& edit) {
  TTreeNode* node = nullptr;
  Guarded([&] {
    node = bp::InsertItem(Trees(), mode, edit);
    return node != nullptr;
  });
  if (node) {
    emit treeReset();
    emit currentNoteChanged();
  }
  return node;
}

bool TNotebookSession::DeleteItem() {
  const bool ok = Guarded([&] { return DeleteFocusedItem(Trees()); });
  if (ok) {
    emit treeReset();
    emit currentNoteChanged();
  }
  return ok;
}

void TNotebookSession::FocusItem(TTreeNode* node) {
  if (!node || node == Trees().Tree().FocusedNode()) return;
  Guarded([&] {
    Trees().FocusNode(node);
    return true;
  });
  emit currentNoteChanged();
}

TLoadedBody TNotebookSession::CurrentNote() {
  TLoadedBody body;
  Guarded([&] {
    body = notebook_.Notes().LoadCurrentNote();
    return true;
  });
  return body;
}

}  // namespace bp
