// What `bpn check` verifies, for tests of the window: every table of a closed
// notebook opened read-only and checked record by record. Empty when sound.
// Header-only, so the tests that use it need no extra library.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/table_check.h"
#include "engine/viza_dataset.h"

namespace bp {

// `table_names` and `text_ids`, when given, receive the tables found and the
// IDs of the TEXT table's rows.
inline std::vector<std::string> CheckNotebookTables(const std::string& path,
                                                    std::vector<std::string>* table_names = nullptr,
                                                    std::set<std::int64_t>* text_ids = nullptr) {
  std::vector<std::string> problems;
  // Named, so the table object joins this read-only database rather than a
  // window's own (closed) one on the same file.
  TVizaDatabase db;
  db.SetDatabaseName("CHECK");
  db.SetDatabaseFileName(path);
  db.SetReadOnly(true);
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
