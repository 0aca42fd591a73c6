// Salvage of a table whose files came out of a container repair with holes:
// pages that failed their check were rebuilt as zeros, and the repair named
// their byte ranges. Before the table is repaired record by record, its
// files are mended in place so that one bad page costs only what lay on it:
//
//   N.dat  records that touch a lost range are taken out; a lost header
//          block is made again from the table's known shape (when the caller
//          knows one) and the records that follow it are kept.
//   N.bif  values whose blocks in N.bdf touch a lost range are emptied; a
//          lost or unreadable map empties every value (the map is one zlib
//          stream: nothing in it can be trusted once a byte is gone).
//   N.idx  always marked stale, so the indexes are built again from the
//          mended records; a lost one is emptied (the table then keeps its
//          automatic indexes, and the repair adds the shape's own).
//
// Everything taken out is counted and, where the record's ID could still be
// read, named, so that a repair can say what it cost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/plain_file_system.h"
#include "engine/field_defs.h"
#include "protection/compression_level.h"

namespace bp {

// A byte range of one of the store's files that holds no trustworthy data.
struct TLostFileRange {
  std::string File;  // the store's file name, e.g. "TEXT.dat"
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
};

// What a table is known to look like when its own header is lost.
struct TTableShape {
  std::string Name;
  std::vector<TFieldDef> Fields;
  std::vector<TIndexDef> Indexes;
  TCompressionLevel Compression = clNone;
};

// What a mend took out of one table.
struct TTableSalvage {
  bool Mended = false;         // something was lost and the files changed
  bool HeaderRebuilt = false;  // from the shape
  bool HeaderLost = false;     // and no shape to rebuild it from: unusable
  std::int32_t RecordsLost = 0;
  std::vector<std::int32_t> ValuesLost;  // record IDs whose BLOB values were emptied
  bool IndexesLost = false;
};

// Mends the files of `table` in `store` against the lost ranges. Nothing is
// written when no range touches the table's files. `shape` may be null.
// Throws when a file cannot be read or written.
TTableSalvage aaMendTableFiles(TAbstractPlainFileSystem& store, const std::string& table,
                               const std::vector<TLostFileRange>& lost, const TTableShape* shape);

}  // namespace bp
