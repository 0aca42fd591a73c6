/*
 * Connects a notebook read-only and binds its two tables to it by database name, leaving them
 * closed until OpenTables is called.
 */
#include "notes/notebook_reader.h"

#include "notes/schema.h"

namespace bp {

void BindNotebookTables(const std::string& database, TVizaTable& trees, TVizaTable& texts) {
  for (TVizaTable* table : {&trees, &texts}) {
    table->SetMinimalRecordCache(true);
    table->SetDatabaseName(database);
  }
  trees.SetTableName(std::string(schema::kTreeTable));
  texts.SetTableName(std::string(schema::kTextTable));
}

TNotebookReader::TNotebookReader(const std::string& database, const std::string& path,
                                 const std::function<std::string()>& password) {
  db_.SetDatabaseName(database);
  db_.SetDatabaseFileName(path);
  db_.SetReadOnly(true);
  // Needs the file name set above, and must come before connecting, which uses the password.
  if (db_.Encrypted()) db_.SetPassword(password());
  db_.SetConnected(true);
  BindNotebookTables(database, trees_, texts_);
  trees_.SetReadOnly(true);
  texts_.SetReadOnly(true);
}

void TNotebookReader::OpenTables() {
  try {
    trees_.Open();
    texts_.Open();
  } catch (...) {
    // If TEXT fails after TREE has opened, TREE must not stay open alone.
    trees_.Close();
    throw;
  }
}

}  // namespace bp
