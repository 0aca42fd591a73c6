// TNotebook: the notebook file that is open, with its database object and
// the two table objects, and the steps that open, create and close it.
//
// States: closed --OpenNotebook (connected, writable)--> open
//         open --Close, OpenNotebook, CreateNotebook--> closed (first the
//         current note and tree are saved)
// A notebook that another program holds connects read-only and is refused:
// it is closed again after the message. While open, Trees() holds the tabs
// and the shown tree, Notes() the TEXT rows.
//
// Whatever needs the user (the password box, messages) goes through
// TNotebookPrompts, so the window, the command line and tests each answer
// in their own way.
#pragma once

#include <optional>
#include <string>

#include "engine/database.h"
#include "engine/viza_dataset.h"
#include "notes/notebook_rows.h"
#include "notes/notebook_trees.h"
#include "notes/search_index.h"

namespace bp {

inline constexpr const char* kBadFileNameMessage = "Bad Database file name!";
inline constexpr const char* kPasswordLabel = "Enter password: ";

// "File exists: " + path + " Please select new database name!"
std::string FileExistsMessage(const std::string& path);
// "The File is used by other application. " + LF + CR + path
std::string HeldByOtherMessage(const std::string& path);
// "Database " + '"' + path + '"' + " authentification"
std::string PasswordTitle(const std::string& path);

class TNotebookPrompts {
 public:
  virtual ~TNotebookPrompts() = default;
  // The masked one-line password box. `previous` is what was typed at the
  // previous attempt for this notebook (empty at the first). nullopt when
  // the user cancels.
  virtual std::optional<std::string> AskPassword(const std::string& title, const std::string& label,
                                                 const std::string& previous) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
};

class TNotebook {
 public:
  TNotebook();
  ~TNotebook();
  TNotebook(const TNotebook&) = delete;
  TNotebook& operator=(const TNotebook&) = delete;

  // Opens `path` as the current notebook, asking for the password while it
  // is wrong, and shows its trees (the first tree is made when it has none).
  // True when it is open. False when the password box was cancelled or the
  // file is held by another program (after that message). Errors of the
  // engine for a notebook without password pass up; the notebook is closed.
  bool OpenNotebook(const std::string& path, TNotebookPrompts& prompts);
  // Makes a new notebook file with both tables; refuses an empty name and an
  // existing file (with their messages). Leaves no notebook open.
  bool CreateNotebook(const std::string& path, TNotebookPrompts& prompts);
  // Saves `note` (an edit of the current note, when given) and the current
  // tree, closes the tables and the file, and forgets the password. When the
  // save fails the error passes up and the notebook stays open.
  void Close(const TNoteEdit* note = nullptr);
  // Closes without saving the current note and tree: what was not written
  // yet is dropped (a write that failed halfway is undone by the journal at
  // the next open).
  void CloseWithoutSaving();

  bool IsOpen() const { return open_; }
  const std::string& Path() const { return path_; }
  TVizaDatabase& Database() { return db_; }
  TVizaTable& TreeTable() { return tree_table_; }
  TVizaTable& TextTable() { return text_table_; }
  TNoteRows& Notes() { return notes_; }
  TNotebookTrees& Trees() { return trees_; }
  // The notebook's full-text index (open while the notebook is).
  TSearchIndex& Search() { return search_; }

 private:
  void EnterOpenState();
  void BindTables();

  TVizaDatabase db_;
  TVizaTable tree_table_;
  TVizaTable text_table_;
  TNoteRows notes_{text_table_};
  TNotebookTrees trees_{tree_table_, notes_};
  TSearchIndex search_{tree_table_, text_table_};
  std::string path_;
  bool open_ = false;
};

}  // namespace bp
