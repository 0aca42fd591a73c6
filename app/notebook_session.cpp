#include "app/notebook_session.h"

#include <QStringList>
#include <exception>

#include "notes/notebook_trees.h"
#include "notes/schema.h"
#include "platform/codepage.h"

namespace bp {
namespace {

// Paths are UTF-8 on the file system; titles are stored in the code page.
std::string Local(const QString& text) { return text.toStdString(); }
std::string Stored(const QString& title) { return Utf16ToCodePage(title.toStdU16String()); }

}  // namespace

QString TNotebookPlace::ToText() const {
  QStringList path;
  for (int index : item) path << QString::number(index);
  return QString::number(tab) + QLatin1Char(';') + path.join(QLatin1Char('/'));
}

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
  const bool ok = Guarded([&] { return notebook_.OpenNotebook(Local(path), *this); });
  if (ok && notebook_.IsOpen()) {
    emit opened(path);
    emit tabsChanged();
    emit treeReset();
    emit currentNoteChanged();
    return true;
  }
  if (was_open || !notebook_.IsOpen()) emit closed();
  return false;
}

bool TNotebookSession::New(const QString& path) {
  if (notebook_.IsOpen()) Close();
  if (!Guarded([&] { return notebook_.CreateNotebook(Local(path), *this); })) return false;
  return Open(path);
}

void TNotebookSession::Close() {
  Guarded([&] {
    notebook_.Close();
    return true;
  });
  emit closed();
}

bool TNotebookSession::Save() {
  if (!notebook_.IsOpen()) return false;
  return Guarded([&] {
    Trees().SaveCurrent();
    return true;
  });
}

bool TNotebookSession::SwitchTab(int index) {
  const bool ok = Guarded([&] {
    if (!Trees().SwitchTab(index)) {
      emit message(QString::fromUtf8(kCannotLoadTreeMessage));
    }
    return true;
  });
  if (IsOpen()) emit activeTabChanged(Trees().ActiveTab());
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
  // Cut as the stored title will be, so the tab shows now what it shows at
  // the next open.
  Trees().SetTreeOptions(image, schema::StoredTreeTitle(Stored(title)));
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

TNotebookPlace TNotebookSession::CurrentPlace() {
  TNotebookPlace place;
  if (!IsOpen()) return place;
  TNotebookTrees& trees = Trees();
  place.tab = trees.ActiveTab();
  const TTreeNode* root = trees.Tree().Root();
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
    if (index < 0 || static_cast<std::size_t>(index) >= node->ChildCount()) break;
    node = node->Child(static_cast<std::size_t>(index));
  }
  if (node != trees.Tree().Root()) FocusItem(node);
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
