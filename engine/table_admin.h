// What a table object does to tables as a whole, and what it learns from an
// open table, without a record set: creating, deleting and renaming tables,
// listing them, the definitions an open table reports, the unique-index check
// of a post, and choosing an index by name or by field names.
//
// Every operation that touches a table's storage object finds or creates it
// in the location's registry and releases it afterwards, also when it fails,
// unless table objects are connected to it (then the table is busy and the
// operation is refused).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/data_manager.h"
#include "engine/database_location.h"
#include "engine/field_defs.h"
#include "engine/record_format.h"
#include "protection/compression_level.h"

namespace bp {

struct TTableCreateSettings {
  std::vector<TFieldDef> FieldDefs;
  std::vector<TIndexDef> IndexDefs;
  TCompressionLevel BLOBCompression = clNone;
  std::int32_t BLOBBlockSize = 512;
  bool Encrypted = false;
  std::string Password;  // at most 255 characters are kept
  bool AutoIndexes = true;
  bool InMemory = false;
  bool Temporary = false;
  std::int32_t RecordsPerPage = 1000;
};

// The store mode a table object's settings select: temporary, memory, or the
// location's own store.
TStoreMode TableStoreMode(bool in_memory, bool temporary);

// Creates the table, replacing an existing one of that name. Refused when
// table objects are connected to it ("TVizaDataSet.InternalCreateTable -
// Table is busy, table " + name) and for a BLOB block size below 1
// ("TVizaDataSet.InternalCreateTable - BlobBlockSize must be > 0"). The
// definitions are checked before an existing table is touched, so a refused
// definition leaves the old table as it was.
void aaCreateTable(TVizaDatabaseManager& location, const std::string& table,
                   const TTableCreateSettings& settings);
// Deletes the table's files; refused when busy ("TVizaDataSet.InternalDeleteTable -
// Table is busy, table " + name).
void aaDeleteTable(TVizaDatabaseManager& location, const std::string& table,
                   TStoreMode store_mode = kStoreDatabase);
// Renames the table's files; refused when the table or a table of the new
// name is busy ("TVizaDataSet.InternalRenameTable - Table is busy, table " +
// name).
void aaRenameTable(TVizaDatabaseManager& location, const std::string& table,
                   const std::string& new_name, TStoreMode store_mode = kStoreDatabase);
// The names of all tables in the location's store (every ".dat" file, without
// the extension), sorted without regard to case.
std::vector<std::string> aaGetTableNames(TVizaDatabaseManager& location);
// True when the table's data file exists in the store of that mode.
bool aaTableExists(TVizaDatabaseManager& location, const std::string& table,
                   TStoreMode store_mode = kStoreDatabase);

// Drops everything from the last "." on: "TREE.dat" gives "TREE".
std::string StripTableExtension(const std::string& name);

// Adds to defs every field object definition whose name defs lacks (names
// compared without regard to case), with its type, size and Required flag.
void AddMissingFieldDefs(std::vector<TFieldDef>& defs, const std::vector<TFieldDef>& fields);

// The definitions an open table reports: the data fields in stored order, then
// the key field last as ftAutoInc; string sizes without the terminating zero
// (wide strings: without its two bytes), bytes fields their stored size, other
// types 0.
std::vector<TFieldDef> FieldDefsOf(const TVizaDataManager& table);
// One definition per stored index: fields joined by ";", options primary (the
// first field is the key), unique, descending, case-insensitive, and the
// descending and case-insensitive field lists.
std::vector<TIndexDef> IndexDefsOf(const TVizaDataManager& table);

// The unique-index check of a post: for every unique index, a stored record
// with the same key values and an ID other than own_id raises EDatabaseError
// operation + " - key violation." CR LF "Table name = " "<table>" "." CR LF
// "Unique index name = " "<index>" "." (names in double quotes, inner double
// quotes doubled). operation is e.g. "TVizaDataSet.InternalPost".
void CheckUniqueIndexes(TVizaDataManager& table, ConstRecordBytes record, std::int32_t own_id,
                        const char* operation);
// The key-violation text itself.
std::string KeyViolationMessage(const char* operation, const std::string& table,
                                const std::string& index);

// Choosing the index (numbers are positions in the storage object's index
// list; 0 is the key index).
// By name, without regard to case; an empty name selects 0. Throws "Error in
// TVizaDataSet.OpenIndex - index "<name>" not found!" and, for a table without
// indexes, "Error in TVizaDataSet.OpenIndex - empty index header list.".
int IndexForName(const TVizaDataManager& table, const std::string& name);
// By name without throwing: -1 when there is no such index.
int FindIndexByName(const TVizaDataManager& table, const std::string& name);
// The first index (in definition order) with at least as many fields as the
// list names (split at "," and ";", blanks trimmed) whose leading fields carry
// those names; -1 when none does. An empty list selects 0.
int IndexForFieldNames(const TVizaDataManager& table, const std::string& names);
// The index whose field list is exactly the list named; -1 when none is.
int IndexWithFieldList(const TVizaDataManager& table, const std::string& names);
// Checks an index number: "Error in TVizaDataSet.OpenIndex - empty index header
// list." or "Error in TVizaDataSet.OpenIndex - index number "<n>" not found!".
void CheckIndexNumber(const TVizaDataManager& table, int index_no);

}  // namespace bp
