/*
 * Opens, creates and closes one notebook file through a database object and two table objects that
 * live as long as the TNotebook and are bound by its constructor. Opening first closes what was
 * open, then connects, turns away a read-only connection, and sets open_ just before the trees are
 * loaded. Close saves only while open_ is true, so the failure paths after connecting run with it
 * false and write nothing back. Creating borrows the tree table object to make both tables, then
 * gives it back its own name and leaves everything closed.
 */
#include "notes/notebook.h"

#include <filesystem>

#include "notes/schema.h"
#include "platform/errors.h"

namespace bp {

std::string FileExistsMessage(const std::string& path) {
  return "File exists: " + path + " Please select new database name!";
}

std::string HeldByOtherMessage(const std::string& path) {
  return "The File is used by other application. \n\r" + path;
}

std::string PasswordTitle(const std::string& path) {
  return "Database \"" + path + "\" authentification";
}

TNotebook::TNotebook() { BindTables(); }

TNotebook::~TNotebook() {
  try {
    Close();
  } catch (const Exception&) {
    // Nothing is left to tell; the tables flush what they can as they go.
  }
}

void TNotebook::BindTables() {
  db_.SetDatabaseName(std::string(schema::kDatabaseName));
  for (TVizaTable* table : {&tree_table_, &text_table_}) {
    table->SetMinimalRecordCache(true);
    table->SetDatabaseName(std::string(schema::kDatabaseName));
  }
  tree_table_.SetTableName(std::string(schema::kTreeTable));
  text_table_.SetTableName(std::string(schema::kTextTable));
}

void TNotebook::Close(const TNoteEdit* note) {
  // SaveCurrent runs while the tables are still open, and an exception from it skips the closing
  // below, which leaves open_ and the password as they were.
  if (open_ && tree_table_.Active()) trees_.SaveCurrent(note);
  CloseWithoutSaving();
}

void TNotebook::CloseWithoutSaving() {
  tree_table_.Close();
  text_table_.Close();
  db_.SetConnected(false);
  trees_.Clear();
  // The password goes from the database and from both tables, so the next file opened through the
  // same objects does not start with this one's.
  db_.SetPassword("");
  for (TVizaTable* table : {&tree_table_, &text_table_}) {
    table->SetEncrypted(false);
    table->SetPassword("");
  }
  open_ = false;
}

bool TNotebook::OpenNotebook(const std::string& path, TNotebookPrompts& prompts) {
  Close();
  db_.SetConnected(false);
  db_.SetDatabaseFileName(path);
  path_ = path;
  bool result = false;
  db_.SetReadOnly(false);
  if (db_.Encrypted()) {
    std::string previous;
    for (;;) {
      // Each attempt hands the previous text back to the prompt. The loop ends on a connection or
      // on nullopt; after a cancel the database is still disconnected, so the check below returns
      // false.
      std::optional<std::string> typed =
          prompts.AskPassword(PasswordTitle(path), kPasswordLabel, previous);
      if (!typed) break;
      previous = *typed;
      db_.SetPassword(*typed);
      try {
        db_.SetConnected(true);
        result = true;
        break;
      } catch (const Exception&) {
        // A wrong password is simply asked again.
        db_.SetConnected(false);
      }
    }
  } else {
    db_.SetConnected(true);
    result = true;
  }
  if (!db_.Connected()) return false;
  if (db_.ReadOnly()) {
    prompts.ShowMessage(HeldByOtherMessage(path));
    // open_ is still false from the Close at the top, so this disconnects without saving.
    Close();
    // Refused: reporting success here would leave callers believing a
    // notebook is open.
    return false;
  }
  db_.SetDatabaseFileName(path_);
  db_.SetConnected(true);
  open_ = true;
  try {
    EnterOpenState();
  } catch (...) {
    // Half-shown trees must not be written back over the file.
    open_ = false;
    Close();
    throw;
  }
  return result;
}

void TNotebook::EnterOpenState() {
  trees_.PrepareTables();
  trees_.LoadTreeTabs();
}

bool TNotebook::CreateNotebook(const std::string& path, TNotebookPrompts& prompts) {
  if (path.empty()) {
    prompts.ShowMessage(kBadFileNameMessage);
    return false;
  }
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    prompts.ShowMessage(FileExistsMessage(path));
    return false;
  }
  Close();
  TVizaTable& table = tree_table_;
  table.DisableControls();
  // One table object makes both tables in turn: name, fields and index are set for the tree table,
  // then again for the text table.
  table.SetTableName("");
  db_.SetDatabaseName(std::string(schema::kDatabaseName));
  db_.SetDatabaseFileName(path);
  if (!db_.DatabaseExists()) db_.CreateDatabase();

  table.SetBLOBCompression(clFastest);
  table.SetDatabaseName(std::string(schema::kDatabaseName));
  table.SetTableName(std::string(schema::kTreeTable));
  table.FieldDefs() = {
      {std::string(schema::kTreeFieldID), ftAutoInc, 0, false},
      {std::string(schema::kTreeFieldIMG), ftInteger, 0, false},
      {std::string(schema::kTreeFieldTITLE), ftString, schema::kTreeTitleSize, false},
      {std::string(schema::kTreeFieldTREE), ftBlob, 0, false}};
  table.IndexDefs() = {{std::string(schema::kPrimaryIndexName),
                        std::string(schema::kPrimaryIndexFields), "", "", ixPrimary}};
  if (!table.Exists()) table.CreateTable();

  table.SetBLOBCompression(clFastest);
  table.SetDatabaseName(std::string(schema::kDatabaseName));
  table.SetTableName(std::string(schema::kTextTable));
  table.FieldDefs() = {{std::string(schema::kTextFieldID), ftAutoInc, 0, false},
                       {std::string(schema::kTextFieldTEXT), ftBlob, 0, false}};
  table.IndexDefs() = {{std::string(schema::kPrimaryIndexName),
                        std::string(schema::kPrimaryIndexFields), "", "", ixPrimary}};
  if (!table.Exists()) table.CreateTable();

  table.Close();
  // BindTables runs only in the constructor, so the name must be put back here; otherwise the next
  // open would reach the text table through tree_table_.
  table.SetTableName(std::string(schema::kTreeTable));
  table.EnableControls();
  Close();
  return true;
}

}  // namespace bp
