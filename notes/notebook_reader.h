// Reading a notebook without changing it: its database object connected
// read-only and its two tables open read-only, bound by the names of
// notes/schema.h as the program binds its own (BindNotebookTables). Another
// program (the window) may hold the notebook open meanwhile; nothing is
// written, not even an index rebuilt in memory.
//
// Life cycle: the constructor connects the database (or throws, leaving
// nothing open), OpenTables opens both tables (or throws, leaving them
// closed); the destructor closes the tables, then the database.
#pragma once

#include <functional>
#include <string>

#include "engine/database.h"
#include "engine/viza_dataset.h"

namespace bp {

// Points `trees` and `texts` at the notebook's TREE and TEXT tables under
// the database name `database`, each with a minimal record cache (notes are
// read a row at a time).
void BindNotebookTables(const std::string& database, TVizaTable& trees, TVizaTable& texts);

class TNotebookReader {
 public:
  // Connects to the notebook `path` under the database name `database`,
  // which no other database object of this process may use meanwhile.
  // `password` is asked only for a protected notebook. Throws what the
  // connection raised.
  TNotebookReader(const std::string& database, const std::string& path,
                  const std::function<std::string()>& password);
  // Opens TREE and TEXT; throws when one cannot be opened.
  void OpenTables();
  TNotebookReader(const TNotebookReader&) = delete;
  TNotebookReader& operator=(const TNotebookReader&) = delete;

  TVizaDatabase& Database() { return db_; }
  TVizaTable& Trees() { return trees_; }
  TVizaTable& Texts() { return texts_; }

 private:
  // Declared first: the tables close (as they are destroyed) before the
  // database disconnects.
  TVizaDatabase db_;
  TVizaTable trees_;
  TVizaTable texts_;
};

}  // namespace bp
