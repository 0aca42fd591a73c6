// The Repair command of the notes program and of `bpn repair`: the whole
// notebook in one step, and a report of everything it cost.
//
// 1. The database repair: the container is rebuilt (opened from what can
//    still be trusted when its header, maps or directory are damaged), then
//    each table is salvaged page by page and repaired record by record; the
//    notes tables' known layout stands in for a header that was lost.
// 2. The notes: a note row that no readable tree names is put under the tree
//    "Recovered items" (made when there is none), titled as a tree that was
//    cut short still names it, else by the first line of its text; a tree
//    item whose note row is gone, or whose note came back empty, is named as
//    lost.
//
// Nothing is ever dropped silently: the report lists what was lost or moved
// (counts, titles and IDs), and LostOrMoved is true whenever it lists any.
#pragma once

#include <string>
#include <vector>

#include "engine/database.h"

namespace bp {

inline constexpr const char* kRecoveredItemsTree = "Recovered items";

struct TNotebookRepairReport {
  bool Repaired = false;     // the database repair returned true
  bool LostOrMoved = false;  // something was lost or moved; Lines say what
  std::vector<std::string> Lines;
  // The lines joined with LF.
  std::string Text() const;
};

// The layout of the TREE and TEXT tables as a new notebook has them.
std::vector<TTableShape> NotebookTableShapes();

// Repairs the notebook `db` names (disconnected, file name and password
// set); delete_broken as RepairDatabase takes it. Refusals of the database
// repair raise as RepairDatabase does; the database is left disconnected.
TNotebookRepairReport RepairNotebook(TVizaDatabase& db, bool delete_broken = false);

}  // namespace bp
