// Notebooks for tests of the window and the session: one made with the
// program's two tables under a password, and what `bpn check` verifies on a
// closed one. Header-only, so the tests that use it need no extra library.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/table_check.h"
#include "engine/viza_dataset.h"

namespace bp {

// A notebook under `password` holding the TREE and TEXT tables as the program
// creates them, and no rows: the first opening seeds its first tree.
inline void MakeProtectedNotebook(const std::string& path, const std::string& password) {
  TVizaDatabase maker;
  maker.SetDatabaseName("MAKER");
  maker.SetDatabaseFileName(path);
  maker.SetPassword(password);
  maker.CreateDatabase();
  TVizaTable t;
  t.SetDatabaseName("MAKER");
  t.SetBLOBCompression(clFastest);
  t.SetTableName("TREE");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false},
                   {"IMG", ftInteger, 0, false},
                   {"TITLE", ftString, 50, false},
                   {"TREE", ftBlob, 0, false}};
  t.IndexDefs() = {{"PrimaryKey", "ID", "", "", ixPrimary}};
  t.CreateTable();
  t.SetTableName("TEXT");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"TEXT", ftBlob, 0, false}};
  t.CreateTable();
}

// Every table of a closed notebook opened read-only and checked record by
// record: the problems found, empty when sound. `table_names` and `text_ids`, when given, receive
// the tables found and the IDs of the TEXT table's rows. `password`: the notebook's.
inline std::vector<std::string> CheckNotebookTables(const std::string& path,
                                                    std::vector<std::string>* table_names = nullptr,
                                                    std::set<std::int64_t>* text_ids = nullptr,
                                                    const std::string& password = {}) {
  std::vector<std::string> problems;
  // Named, so the table object joins this read-only database rather than a
  // window's own (closed) one on the same file.
  TVizaDatabase db;
  db.SetDatabaseName("CHECK");
  db.SetDatabaseFileName(path);
  db.SetReadOnly(true);
  db.SetPassword(password);
  db.SetConnected(true);
  TVizaTable table;
  table.SetDatabaseName("CHECK");
  table.SetReadOnly(true);
  std::vector<std::string> names;
  table.GetTableNames(names);
  for (const std::string& name : names) {
    table.SetTableName(name);
    table.Open();
    for (const std::string& problem : aaCheckTable(*table.DataManager())) {
      problems.push_back(name + ": " + problem);
    }
    if (text_ids && (name == "TEXT" || name == "text")) {
      for (table.First(); !table.Eof(); table.Next()) {
        text_ids->insert(table.FieldByName("ID").AsInteger());
      }
    }
    table.Close();
  }
  if (table_names) *table_names = names;
  return problems;
}

}  // namespace bp
