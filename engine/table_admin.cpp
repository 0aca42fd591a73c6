/*
 * Works on tables as a whole and answers questions about an open one. Creating, deleting and
 * renaming follow one pattern: borrow the table's storage object, refuse if table objects are
 * connected to it, set the store mode, then let the storage object do the work; the borrow ends
 * when the function returns or throws. The other functions mostly translate stored definitions
 * into names or resolve names to index positions. A negative field number in an index stands for
 * the key field, which is not among the data fields.
 */
#include "engine/table_admin.h"

#include <algorithm>

#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "engine/field_values.h"
#include "engine/index_key.h"
#include "engine/table_files.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp {
namespace {

constexpr std::size_t kMaxPasswordLength = 255;

// The storage object of a table for the length of one operation: released
// again on the way out (also when the operation throws) unless table objects
// are connected to it.
class TBorrowedManager {
 public:
  TBorrowedManager(TVizaDatabaseManager& location, const std::string& table)
      : manager_(aaGetDataManager(table, &location)) {}
  // The count is read at the end of the borrow, not at its start, so a storage object that table
  // objects are using by then stays connected.
  ~TBorrowedManager() {
    if (manager_->DatasetCount() == 0) aaDisconnectDataset(manager_, nullptr);
  }
  TBorrowedManager(const TBorrowedManager&) = delete;
  TBorrowedManager& operator=(const TBorrowedManager&) = delete;

  TVizaDataManager* operator->() const { return manager_; }
  bool Busy() const { return manager_->DatasetCount() > 0; }

 private:
  TVizaDataManager* manager_;
};

// Index comparisons over a table without records never fetch one.
class TNoRecords : public TIndexRecordSource {
 public:
  ConstRecordBytes IndexRecord(std::int32_t) override {
    Raise("TVizaDataSet.InternalCreateTable - no records to compare.");
  }
};

// Runs every check that creating the table would run, without touching any
// file, so a refused definition leaves an existing table of that name alone.
void CheckDefinitions(const TTableCreateSettings& s) {
  // Works on a throwaway definition and index list, in the order the steps depend on: the layout
  // is computed from the definition, and the index manager needs both. Refusals reach the caller
  // as exceptions.
  TTableDefinition def =
      BuildTableDefinition(s.FieldDefs, s.IndexDefs, s.BLOBCompression, s.Encrypted, 0);
  TTableLayout layout;
  ComputeTableLayout(def, layout);
  TNoRecords none;
  TIndexManager indexes(def, layout, none);
  indexes.CreateKeyIndexes(s.AutoIndexes);
  // Definitions named with a leading @ are not checked here; unnamed ones still are, because
  // empty() is tested before the first character.
  for (const TIndexDef& index : s.IndexDefs)
    if (index.Name.empty() || index.Name[0] != '@')
      indexes.AddIndex(index.Name, index.Fields, nullptr, index.CaseInsFields, index.DescFields,
                       static_cast<std::uint8_t>(index.Options));
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string IndexFieldName(const TTableDefinition& def, std::int32_t field) {
  return field < 0 ? def.Header.KeyFieldName
                   : def.Fields.at(static_cast<std::size_t>(field)).FieldName;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ";") + n;
  return out;
}

// True when the index's leading fields carry the names (all of its fields
// when exact).
bool IndexStartsWith(const TTableDefinition& def, const TIndexHeader& index,
                     const std::vector<std::string>& names, bool exact) {
  // This size check also keeps KeyFields[k] in range below. For the names A;B an index on A;B;C
  // passes unless exact is set; one on B;A fails at the first name.
  if (index.KeyFields.size() < names.size()) return false;
  if (exact && index.KeyFields.size() != names.size()) return false;
  for (std::size_t k = 0; k < names.size(); ++k)
    if (!SameTextNoCase(IndexFieldName(def, index.KeyFields[k]), names[k])) return false;
  return true;
}

int IndexForFieldList(const TVizaDataManager& table, const std::string& list, bool exact) {
  const std::vector<std::string> names = SplitFieldList(list);
  const TIndexManager& indexes = table.Indexes();
  // An empty list asks for no particular field and gets the index at position 0, or -1 when there
  // is none. IndexWithFieldList has to rule this case out before calling.
  if (names.empty()) return indexes.Count() > 0 ? 0 : -1;
  for (int i = 0; i < indexes.Count(); ++i) {
    const TIndexHeader& index = indexes.Definition(i);
    // Temporary indexes are passed over, but positions still count them, so the result can be used
    // as an index number directly.
    if (!index.IsTemporary() && IndexStartsWith(table.Definition(), index, names, exact)) return i;
  }
  return -1;
}

}  // namespace

TStoreMode TableStoreMode(bool in_memory, bool temporary) {
  if (temporary) return kStoreTemporary;
  return in_memory ? kStoreMemory : kStoreDatabase;
}

// ---- Creating, deleting, renaming ---------------------------------------------

void aaCreateTable(TVizaDatabaseManager& location, const std::string& table,
                   const TTableCreateSettings& s) {
  TBorrowedManager manager(location, table);
  if (manager.Busy()) Raise("TVizaDataSet.InternalCreateTable - Table is busy, table " + table);
  // Every refusal comes before the old table is deleted: replacing a table
  // must not end with no table at all.
  if (s.BLOBBlockSize < 1) Raise("TVizaDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  CheckDefinitions(s);

  manager->CompressionLevel = s.BLOBCompression;
  manager->BLOBBlockSize = s.BLOBBlockSize;
  manager->EncryptedSetting = s.Encrypted;
  manager->Password = s.Password.substr(0, std::min(s.Password.size(), kMaxPasswordLength));
  // Has to be set before DeleteTable, so that the old table is removed from the same store in
  // which the new one is created.
  manager->StoreMode = TableStoreMode(s.InMemory, s.Temporary);
  // Stands outside the try block: if the old table cannot be deleted, the error goes straight to
  // the caller and no second delete is attempted.
  manager->DeleteTable();
  try {
    manager->CreateTable(s.FieldDefs, s.IndexDefs, s.RecordsPerPage, s.AutoIndexes);
  } catch (...) {
    // A table cut short by a failing store is worse than none: its header
    // could promise files that were never written.
    try {
      // A failure here is swallowed so that the caller gets the first error, which the throw below
      // passes on unchanged.
      manager->DeleteTable();
    } catch (...) {
    }
    throw;
  }
}

void aaDeleteTable(TVizaDatabaseManager& location, const std::string& table, TStoreMode store_mode) {
  TBorrowedManager manager(location, table);
  if (manager.Busy()) Raise("TVizaDataSet.InternalDeleteTable - Table is busy, table " + table);
  manager->StoreMode = store_mode;
  manager->DeleteTable();
}

void aaRenameTable(TVizaDatabaseManager& location, const std::string& table,
                   const std::string& new_name, TStoreMode store_mode) {
  TBorrowedManager manager(location, table);
  if (manager.Busy()) Raise("TVizaDataSet.InternalRenameTable - Table is busy, table " + table);
  // Renaming over a table that is open elsewhere would pull its files from
  // under its storage object.
  if (!SameTextNoCase(table, new_name)) {
    // Lives only inside this block, so the target's storage object is released before the rename
    // starts. When the names differ only in letter case the target is the table itself, already
    // checked above.
    TBorrowedManager target(location, new_name);
    if (target.Busy()) Raise("TVizaDataSet.InternalRenameTable - Table is busy, table " + new_name);
  }
  manager->StoreMode = store_mode;
  manager->RenameTable(new_name);
}

std::vector<std::string> aaGetTableNames(TVizaDatabaseManager& location) {
  std::vector<std::string> names;
  location.Store().ListFiles(kDataFileExt, names);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return AsciiLowerCase(a) < AsciiLowerCase(b);
  });
  return names;
}

bool aaTableExists(TVizaDatabaseManager& location, const std::string& table, TStoreMode store_mode) {
  return location.StoreFor(store_mode).FileExists(TableFileName(table, kDataFileExt));
}

std::string StripTableExtension(const std::string& name) {
  // Only the last dot counts: A.B.dat gives A.B, and a name without a dot comes back unchanged.
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

void AddMissingFieldDefs(std::vector<TFieldDef>& defs, const std::vector<TFieldDef>& fields) {
  for (const TFieldDef& f : fields) {
    // defs is searched as it grows, so a name that occurs twice in fields is added once, and an
    // entry already there keeps its own type and size.
    const bool known = std::any_of(defs.begin(), defs.end(), [&](const TFieldDef& d) {
      return SameTextNoCase(d.Name, f.Name);
    });
    if (!known) defs.push_back(f);
  }
}

// ---- What an open table reports -------------------------------------------------

std::vector<TFieldDef> FieldDefsOf(const TVizaDataManager& table) {
  const TTableDefinition& def = table.Definition();
  std::vector<TFieldDef> out;
  out.reserve(def.Fields.size() + 1);
  for (const TFieldHeader& f : def.Fields) {
    TFieldDef d;
    d.Name = f.FieldName;
    d.DataType = static_cast<TFieldType>(f.FieldType);
    d.Required = f.Required;
    // The declared size, without what the slot adds (a string's zero).
    const TFieldTypeTraits& traits = FieldTypeTraitsOf(f.FieldType);
    // Takes the slot's extra bytes off again: a string declared with 20 characters and stored in
    // 21 bytes reports 20.
    if (traits.DeclaredSize) d.Size = f.FieldSize - traits.SlotBytes;
    out.push_back(std::move(d));
  }
  // The key's name is in the header, not among def.Fields, so its definition is put together
  // separately.
  TFieldDef key;
  key.Name = def.Header.KeyFieldName;
  key.DataType = ftAutoInc;
  out.push_back(std::move(key));
  return out;
}

std::vector<TIndexDef> IndexDefsOf(const TVizaDataManager& table) {
  const TTableDefinition& def = table.Definition();
  const TIndexManager& indexes = table.Indexes();
  std::vector<TIndexDef> out;
  for (int i = 0; i < indexes.Count(); ++i) {
    const TIndexHeader& index = indexes.Definition(i);
    // Leaving these out means a position in the result may differ from the index number used by
    // the functions that choose an index.
    if (index.IsTemporary()) continue;
    std::vector<std::string> fields, descending, case_insensitive;
    for (std::size_t k = 0; k < index.KeyFields.size(); ++k) {
      const std::string name = IndexFieldName(def, index.KeyFields[k]);
      fields.push_back(name);
      if (!index.Ascending(k)) descending.push_back(name);
      if (index.CaseInsensitive(k)) case_insensitive.push_back(name);
    }
    TIndexDef d;
    d.Name = index.IndexName;
    d.Fields = JoinNames(fields);
    d.DescFields = JoinNames(descending);
    d.CaseInsFields = JoinNames(case_insensitive);
    // The options are rebuilt from what the index holds rather than copied: primary follows from
    // the first field being the key, and descending and case-insensitive from either the
    // whole-index flag or the option bit.
    if (!index.KeyFields.empty() && index.KeyFields[0] < 0) d.Options |= ixPrimary;
    if (index.Options & ixUnique) d.Options |= ixUnique;
    if (index.DescendingAll || (index.Options & ixDescending)) d.Options |= ixDescending;
    if (index.CaseInsensitiveAll || (index.Options & ixCaseInsensitive))
      d.Options |= ixCaseInsensitive;
    out.push_back(std::move(d));
  }
  return out;
}

// ---- Unique indexes -------------------------------------------------------------

std::string KeyViolationMessage(const char* operation, const std::string& table,
                                const std::string& index) {
  return std::string(operation) + " - key violation.\r\nTable name = " + Quoted(table) +
         ".\r\nUnique index name = " + Quoted(index) + ".";
}

// own_id must be the record's own ID, or for a new record one that no stored record has; a stored
// record with that ID does not count as a violation.
void CheckUniqueIndexes(TVizaDataManager& table, ConstRecordBytes record, std::int32_t own_id,
                        const char* operation) {
  TIndexManager& indexes = table.Indexes();
  const TIndexKeyContext context{table.Definition(), table.Layout()};
  const auto record_size = static_cast<std::size_t>(table.Layout().RecordSize);
  for (int i = 0; i < indexes.Count(); ++i) {
    const TIndexHeader& index = indexes.Definition(i);
    if (!(index.Options & ixUnique)) continue;
    // Every stored record with equal key values lies just before the
    // insertion point; the record being edited is among them under its own ID.
    const std::int32_t end = indexes.InsertionPoint(i, record);
    const std::vector<std::int32_t>& array = indexes.Array(i);
    // Walks back over the run of equal keys. With stored keys A, B, B, C and a new B the insertion
    // point is 3: positions 2 and 1 compare as equal and position 0 ends the walk. The record's
    // own entry is stepped over without ending the walk, since another equal key may lie before
    // it.
    for (std::int32_t p = end - 1; p >= 0; --p) {
      const ConstRecordBytes other(table.RecordPtr(array[static_cast<std::size_t>(p)]),
                                   record_size);
      if (CompareIndexKeys(context, index, record, other) != 0) break;
      if (GetRecordKey(other, table.Layout()) != own_id)
        throw EDatabaseError(KeyViolationMessage(operation, table.TableName(), index.IndexName));
    }
  }
}

// ---- Choosing the index ---------------------------------------------------------

int FindIndexByName(const TVizaDataManager& table, const std::string& name) {
  return table.Indexes().InternalGetIndexNo(name);
}

int IndexForName(const TVizaDataManager& table, const std::string& name) {
  // Comes before the empty-name shortcut, so the 0 returned there is a valid position.
  if (table.Indexes().Count() == 0)
    Raise("Error in TVizaDataSet.OpenIndex - empty index header list.");
  if (name.empty()) return 0;
  const int i = FindIndexByName(table, name);
  if (i < 0) Raise("Error in TVizaDataSet.OpenIndex - index " + Quoted(name) + " not found!");
  return i;
}

int IndexForFieldNames(const TVizaDataManager& table, const std::string& names) {
  return IndexForFieldList(table, names, false);
}

int IndexWithFieldList(const TVizaDataManager& table, const std::string& names) {
  if (SplitFieldList(names).empty()) return -1;
  return IndexForFieldList(table, names, true);
}

void CheckIndexNumber(const TVizaDataManager& table, int index_no) {
  const int count = table.Indexes().Count();
  if (count == 0) Raise("Error in TVizaDataSet.OpenIndex - empty index header list.");
  if (index_no < 0 || index_no >= count)
    Raise("Error in TVizaDataSet.OpenIndex - index number \"" + std::to_string(index_no) +
          "\" not found!");
}

}  // namespace bp
