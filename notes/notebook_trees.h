// The trees of an open notebook: one tab per TREE row, the nodes of the
// current tree, and the moments they are written back.
//
// The current tree lives in memory (Tree()) while it is shown; node commands
// change only that copy. It reaches its TREE row when SaveCurrent runs:
// before another tab is shown, before a tree is added, when an item is
// deleted and when the notebook closes, and only when it differs from what
// its row holds. TEXT rows, in contrast, are created and deleted at once; a
// deletion of notes is stored together with the tree or TREE row that named
// them. An edited note body reaches its row through SaveCurrent too, in the
// same change as its tree, or alone through TNoteRows::WriteNote.
//
// The table objects belong to the notebook (notebook.h) and stay alive
// longer than this object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/write_group.h"
#include "engine/viza_dataset.h"
#include "notes/node_tree.h"
#include "notes/notebook_rows.h"

namespace bp {

// Shown when a stored tree cannot be read; the nodes read before the fault
// stay.
inline constexpr const char* kCannotLoadTreeMessage = "Can not load tree.";
inline constexpr const char* kDeleteLastTreeMessage = "You can not delete last TREE from database.";
inline constexpr const char* kConfirmDeleteTreeMessage = "Do you really want to delete TREE?";
// Raised when a save or a deletion could not be made durable.
inline constexpr const char* kNotSavedMessage =
    "The note and its tree could not be saved to the disk.";

// A note body to store, and the note it belongs to.
struct TNoteEdit {
  std::int32_t id = 0;
  std::vector<std::uint8_t> body;
};

// A tab: the TREE row's ID, icon and title.
struct TTreeTab {
  std::int32_t Id = 0;
  std::int32_t Image = 0;
  std::string Title;
  bool operator==(const TTreeTab&) const = default;
};

class TNotebookTrees {
 public:
  TNotebookTrees(TVizaTable& tree_table, TNoteRows& notes) : trees_(tree_table), notes_(notes) {}
  TNotebookTrees(const TNotebookTrees&) = delete;
  TNotebookTrees& operator=(const TNotebookTrees&) = delete;

  TNodeTree& Tree() { return tree_; }
  TNoteRows& Notes() { return notes_; }
  TVizaTable& TreeTable() { return trees_; }
  const std::vector<TTreeTab>& Tabs() const { return tabs_; }
  // Index of the active tab, -1 when there is none.
  int ActiveTab() const { return active_; }
  const TTreeTab* ActiveTreeTab() const;

  // Opening: when TREE holds no row, the first tree "Default" with its first
  // node and note is made and stored.
  void PrepareTables();
  // One tab per TREE row in table order; loads the first tree. False when
  // that tree could not be read (kCannotLoadTreeMessage).
  bool LoadTreeTabs();
  // Replaces the shown tree by the one stored in row `id` and focuses its
  // first node. False when the stream could not be read; the nodes read
  // before the fault stay and nothing is focused.
  bool LoadTree(std::int32_t id);
  // False while the shown tree is one whose stored stream could not be read.
  // Such a tree is never written back: its row keeps the damaged stream for
  // a repair to work on, and only its title and icon are saved.
  bool TreeLoaded() const { return tree_loaded_; }
  // Focuses the first top-level node (selecting its note), or closes TEXT
  // when the tree is empty.
  void FocusFirstNode();
  // The focus moves to `node` and its note is selected. An edit of the note
  // being left must have been written first (TNoteRows::WriteNote).
  void FocusNode(TTreeNode* node);

  // Stores `note` (when given) and the current tree, when it changed since it
  // was loaded or last stored, as one change, and flushes the tables. Nothing
  // is written when nothing changed. A note whose row is gone (its node was
  // deleted) is not written: that would add a row no node points to.
  void SaveCurrent(const TNoteEdit* note = nullptr);
  // Whether the shown tree, its title or icon differ from its row.
  bool TreeChanged();
  // Deletes `node` with its subtree and the notes of all of them, and stores
  // the tree in the same change as the deletion of the notes.
  void DeleteNode(TTreeNode* node);
  void SaveTreeRow(std::int32_t id, std::int32_t image, const std::string& title);
  // On the current TREE row in edit or insert state: stores the shown tree
  // (unless it was not loaded), the title (cut to the stored size) and the
  // icon; posts; returns the ID.
  std::int32_t StoreTree(std::int32_t image, const std::string& title);
  // Saves the current tree, then adds an empty tree as the last tab and makes
  // it active.
  void CreateTree(const std::string& title, std::int32_t image);
  // Gives the current, empty tree its first node "My Notes" and note.
  void SeedFirstNode();
  // Appends `nodes` (built elsewhere, their notes already stored) as a new
  // TREE row and tab without showing it; returns the tab's index. The
  // caller brackets it in its write group.
  int AddStoredTree(TNodeTree& nodes, const std::string& title, std::int32_t image);
  // "Add New Tree" after its dialog was applied.
  void AddNewTree(const std::string& title, std::int32_t image);

  // A tab change: the tree being left is saved, the new one loaded. False
  // when the new tree could not be read.
  bool SwitchTab(int index);
  // "Tree Options" applied: the active tab changes at once, its row at the
  // next save.
  void SetTreeOptions(std::int32_t image, const std::string& title);

  enum class TDeleteTreeResult { kRefusedLast, kDeleted, kLoadFailed };
  // Deletes the active tree with the notes of all its nodes and its row, and
  // shows the tab to its right (the first one when it was the last). The
  // last tree is refused (kDeleteLastTreeMessage).
  TDeleteTreeResult DeleteActiveTree();

  // Forgets tabs and nodes (the notebook closes).
  void Clear();

 private:
  // Starts a write group on the notebook's store when a table is open for
  // writing; `group` stays empty otherwise.
  void BeginWriteGroup(std::optional<TWriteGroup>& group);
  void AddTreeTab(std::int32_t id, std::int32_t image, const std::string& title);

  // The shown tree as its row now holds it, so that a save without changes
  // writes nothing.
  void RememberStored(const TTreeTab& tab);
  // The tab of TREE row `id` (empty when none).
  TTreeTab RowTab(std::int32_t id) const;

  TVizaTable& trees_;
  TNoteRows& notes_;
  TNodeTree tree_;
  bool tree_loaded_ = true;
  TTreeTab stored_tab_;
  std::vector<std::uint8_t> stored_tree_;
  std::vector<TTreeTab> tabs_;
  int active_ = -1;
};

// The first note of a new tree: "Date: " + short date + " Time:" + long time
// of now.
std::string FirstNoteBody();

}  // namespace bp
