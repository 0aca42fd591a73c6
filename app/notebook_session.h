// TNotebookSession: the open notebook as the window sees it. It owns
// opening, creating, closing and saving, asks for passwords through a
// function the window gives it (a masked input box; tests give a script),
// and tells the views what happened through signals. No widgets.
//
// It is the one place that loads, stores and saves the current note
// (Note()): a view shows what Note() holds, hands its changes over, and is
// asked for them whenever the session stores the note: before the focus
// moves or a row is added (stored into the row), and at Save, Close and the
// commands that save the tree (stored with the tree as one change and
// flushed). An unchanged note is never written; a Save with nothing changed
// writes and syncs nothing.
//
// Every command catches the engine's errors and reports them with
// errorOccurred: the window shows that text in its one error box.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "app/current_note.h"
#include "import/import_writer.h"
#include "notes/body_loader.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"

namespace bp {

// Follows the error of a Close whose save failed.
inline constexpr const char* kNotClosedMessage =
    "The notebook stays open so that you can copy what you need to keep. Close it again to try "
    "once more; if saving fails again it is closed without the changes that could not be saved.";

// Where the user was in a notebook: the tab, and the focused item as child
// indexes from the top level down. As text: "2;0/3" (tab 2, fourth child of
// the first top-level item).
struct TNotebookPlace {
  int tab = -1;
  std::vector<int> item;

  QString ToText() const;
  // An unreadable text gives the empty place (tab -1).
  static TNotebookPlace FromText(const QString& text);
};

class TNotebookSession : public QObject, private TNotebookPrompts {
  Q_OBJECT

 public:
  // The masked password box: title, label, the text typed at the previous
  // attempt. nullopt when cancelled.
  using TPasswordAsker = std::function<std::optional<QString>(
      const QString& title, const QString& label, const QString& previous)>;

  explicit TNotebookSession(QObject* parent = nullptr);
  ~TNotebookSession() override;

  void SetPasswordAsker(TPasswordAsker asker) { asker_ = std::move(asker); }
  const TPasswordAsker& PasswordAsker() const { return asker_; }

  // Open (and Reopen): true when the notebook is open.
  bool Open(const QString& path);
  // New: makes the file, then opens it (its first tree is made then).
  bool New(const QString& path);
  // Close: the current note and tree are saved first. When they cannot be
  // saved, the error is reported with kNotClosedMessage and the notebook
  // stays open (false), so that nothing typed vanishes unseen. The next
  // Close tries to save again and, should that fail too, closes without
  // the changes that could not be written.
  bool Close();
  // Writes the current note and tree back without closing, when they
  // changed, and makes them durable.
  bool Save();

  bool IsOpen() const { return notebook_.IsOpen(); }
  QString Path() const { return QString::fromStdString(notebook_.Path()); }
  TNotebook& Notebook() { return notebook_; }
  TNotebookTrees& Trees() { return notebook_.Trees(); }

  // Tabs.
  bool SwitchTab(int index);
  bool AddTree(const QString& title, int image);
  void SetTreeOptions(int image, const QString& title);
  // Asks nothing: the window confirms first. Refuses the last tree with a
  // message.
  bool DeleteTree();

  // Writes an import that was read whole (import/import_stage.h) and shows
  // it: the first new tree becomes the active tab, or the first new item
  // under the focused one is focused. nullopt (after errorOccurred) when it
  // could not be written.
  std::optional<TImportResult> Import(const TImportStage& stage, TImportReport& report,
                                      const TImportTarget& target, const TImportProgress& progress);

  // Items.
  TTreeNode* InsertItem(TInsertMode mode, const TEditItemProperties& edit);
  bool DeleteItem();
  void FocusItem(TTreeNode* node);
  // The place of the open notebook, and the way back to one; a place that no
  // longer exists is followed as far as it goes.
  TNotebookPlace CurrentPlace();
  void GoTo(const TNotebookPlace& place);
  // Shows the item whose note is `text_id`: switches the tab (activeTabChanged),
  // selects the item, emits currentNoteChanged. False (nothing changes) when no
  // item has that note.
  bool GoToNote(std::int32_t text_id);

  // The focused item's note and what its view handed over.
  TCurrentNote& Note() { return note_; }
  // Writes the current note's changes into its row now (not yet flushed), as
  // leaving the item does. False, after errorOccurred, when it could not be
  // written: the changes stay with Note().
  bool StoreNote();
  // The focused item's note as a document, with the changes handed over
  // (empty when none).
  TLoadedBody CurrentNote() const { return note_.Document(); }

 signals:
  void opened(const QString& path);
  void closed();
  // Tabs were rebuilt, added, renamed or removed.
  void tabsChanged();
  // Another tab became the active one (SwitchTab, also when a command other
  // than a click on the tab strip asked for it).
  void activeTabChanged(int index);
  // Another tree is shown, or its items were inserted or deleted.
  void treeReset();
  // The focused item and its note changed.
  void currentNoteChanged();
  // The body of note `text_id` was written into its row.
  void noteSaved(std::int32_t text_id);
  // A message to show (refusals, the held-notebook message).
  void message(const QString& text);
  // An error of the engine that no command handles.
  void errorOccurred(const QString& text);

 private:
  std::optional<std::string> AskPassword(const std::string& title, const std::string& label,
                                         const std::string& previous) override;
  void ShowMessage(const std::string& text) override;
  // Runs a command, turning an engine error into errorOccurred.
  bool Guarded(const std::function<bool()>& command);
  // The current note's changes into its row, unflushed: the focus moves on
  // or a row is added. Engine errors pass up.
  void StorePending();
  // The current note's changes and the tree as one change, flushed. Engine
  // errors pass up.
  void SaveNoteAndTree();
  void NoteStored(const std::optional<TNoteEdit>& edit);
  // Another note may be current: Note() follows, currentNoteChanged tells.
  void NoteMoved();

  TNotebook notebook_;
  TCurrentNote note_{notebook_.Notes()};
  TPasswordAsker asker_;
  bool close_failed_ = false;  // the last Close could not save
};

}  // namespace bp
