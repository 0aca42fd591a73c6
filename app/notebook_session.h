// TNotebookSession: the open notebook as the window sees it. It owns
// opening, creating, closing and saving, asks for passwords through a
// function the window gives it (a masked input box; tests give a script),
// and tells the views what happened through signals. No widgets.
//
// Every command catches the engine's errors and reports them with
// errorOccurred: the window shows that text in its one error box.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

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
  // Writes the current note and tree back without closing.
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

  // The focused item's note as a document (empty when none).
  TLoadedBody CurrentNote();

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

  TNotebook notebook_;
  TPasswordAsker asker_;
  bool close_failed_ = false;  // the last Close could not save
};

}  // namespace bp
