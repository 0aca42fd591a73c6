// TVizaDataset / TVizaTable: the table object, a cursor over one table of a
// location. It opens the table through the registries (database object,
// location, storage object), keeps its own record view (ordered by the
// current index, restricted by the filter, a key range and a master link),
// and inserts, edits, posts, cancels and deletes records with typed field
// access and BLOB streams. Several table objects on one table share its one
// storage object; each has its own view, which it patches after its own
// changes and rebuilds when the storage object's change counter shows that
// another one changed the table.
//
// Life cycle: closed --Open--> open (the storage object connected, the
// location registered) --Close--> closed. A failed open leaves the object
// closed and unregistered. Setting DatabaseName, DatabaseFileName or
// ReadOnly closes the table; so does the database disconnecting.
//
// The current record buffer is RecordSize + kRecordBufferExtra bytes in the
// record layout; its key slot holds the record's ID (for an insert, the ID
// the post will store). BLOB values of the current record live in a cache
// entry per BLOB field until the record is posted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/database_location.h"
#include "engine/dataset_link.h"
#include "engine/field_defs.h"
#include "engine/filter_values.h"
#include "engine/index_manager.h"
#include "engine/recordset.h"
#include "engine/table_format.h"

namespace bp {

class TVizaDataManager;
class TRecordView;
class TSearchParser;
class TBLOBCache;
struct TViewRestrictions;
struct TKeyRangeEnd;

// Progress of a table repair: sender, percent done, process number.
using TaaProgressEvent =
    std::function<void(TDataSet& sender, double percent_done, std::uint8_t process)>;

// What shows a storage object rebuilding all its indexes (a small window in
// the GUI): shown at the start with the table's name, told the rounded
// percentage after each index, and closed at the end.
class TIndexBuildView {
 public:
  virtual ~TIndexBuildView() = default;
  virtual void Show(const std::string& table_name) = 0;
  virtual void SetPercent(int percent) = 0;
  virtual void Close() = 0;
};

// A table object's own handler for index rebuilding reports.
using TIndexProgressEvent =
    std::function<void(TDataSet& sender, TIndexBuildStage stage, double percent)>;

// Progress code of copying records while a table is repaired.
inline constexpr std::uint8_t kProgressRepairTable = 3;

// The engine version a table object reports.
inline constexpr const char* kEngineVersionText = "4.15 ";

class TVizaDataset : public TDataSet, public TLocationTable {
 public:
  TVizaDataset();
  ~TVizaDataset() override;

  // Filtering: writing Filter stores the text; writing Filtered re-applies the
  // filter at once when open (also when it was already true) and moves to
  // the first record.
  void SetFilter(const std::string& filter) { filter_ = filter; }
  const std::string& Filter() const { return filter_; }
  void SetFilterOptions(TFilterOptions options) { filter_options_ = options; }
  TFilterOptions FilterOptions() const { return filter_options_; }
  void SetFiltered(bool filtered);
  bool Filtered() const { return filtered_; }

  // The table's data file exists in the location.
  bool Exists();
  std::string CurrentVersion() const { return kEngineVersionText; }

  // Everything from the last "." on is dropped (TREE.dat becomes TREE).
  void SetTableName(const std::string& name);
  const std::string& TableName() const { return table_name_; }
  // Each closes the table; a non-empty value clears the other.
  void SetDatabaseName(const std::string& name);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseFileName(const std::string& name);
  const std::string& DatabaseFileName() const { return database_file_name_; }

  // The definitions CreateTable uses; refilled from the table when it opens.
  std::vector<TFieldDef>& FieldDefs() { return field_defs_; }
  std::vector<TIndexDef>& IndexDefs() { return index_defs_; }

  // The order of the view.
  void SetIndexName(const std::string& name);
  const std::string& IndexName() const { return index_name_; }
  void SetIndexFieldNames(const std::string& names);
  // Selects an index by its number (0 is the key index) and moves to the
  // first record in its order.
  void OpenIndex(int index_no);
  const std::string& IndexFieldNames() const { return index_field_names_; }

  // Used by CreateTable; while open, reading gives the table's stored values.
  void SetBLOBCompression(TCompressionLevel level) { blob_compression_ = level; }
  TCompressionLevel BLOBCompression() const;
  void SetBLOBBlockSize(std::int32_t size) { blob_block_size_ = size; }
  std::int32_t BLOBBlockSize() const { return blob_block_size_; }
  void SetEncrypted(bool encrypted) { link_.Encrypted = encrypted; }
  bool Encrypted() const;
  void SetPassword(const std::string& password) { link_.Password = password; }
  const std::string& Password() const { return link_.Password; }
  // Setting it closes an open table. A read-only location makes it true.
  void SetReadOnly(bool read_only);
  bool ReadOnly() const { return link_.ReadOnly; }
  // Changing it closes an open table: a shared storage object reads it to
  // choose its store while this object is connected.
  void SetInMemory(bool in_memory);
  bool InMemory() const { return link_.InMemory; }
  void SetAutoIndexes(bool auto_indexes) { auto_indexes_ = auto_indexes; }
  bool AutoIndexes() const { return auto_indexes_; }
  void SetMinimalRecordCache(bool minimal) { link_.MinimalRecordCache = minimal; }
  bool MinimalRecordCache() const { return link_.MinimalRecordCache; }
  void SetRecordsPerPage(std::int32_t count) { link_.RecordsPerPage = count; }
  std::int32_t RecordsPerPage() const { return link_.RecordsPerPage; }
  TaaProgressEvent OnProgress;
  // Index rebuilding reports: passed to OnIndexProgress when assigned;
  // otherwise shown through IndexBuildView (when set) with the bound
  // editors' notifications suspended meanwhile.
  TIndexProgressEvent OnIndexProgress;
  TIndexBuildView* IndexBuildView = nullptr;
  // Asked for the table password when the one set is refused at open; the
  // password entered becomes Password.
  void SetPasswordPrompt(TTablePasswordPrompt* prompt) { link_.PasswordPrompt = prompt; }
  TTablePasswordPrompt* PasswordPrompt() const { return link_.PasswordPrompt; }

  // Rebuilds this closed table record by record (engine/table_repair.cpp):
  // the table is renamed to a backup, re-created from the backup's
  // definitions and refilled. False, with the reasons in log (CR LF lines),
  // when some record could not be stored; the backup then stays and log
  // names it. Refusals and a table that cannot be re-created raise.
  bool RepairTable(std::string& log);
  // IDs of the records whose BLOB values the last RepairTable could not read
  // (they were left empty, and the log names them).
  const std::vector<std::int32_t>& RepairValuesLost() const { return repair_values_lost_; }

  // Table administration (on a closed table object).
  void CreateTable();
  void DeleteTable();
  void RenameTable(const std::string& new_name);
  void GetTableNames(std::vector<std::string>& names);

  bool CanModify() const override { return !link_.ReadOnly; }
  std::int32_t RecordCount() override;
  std::int32_t RecNo() override;
  void SetRecNo(std::int32_t rec_no) override;
  int CompareBookmarks(const std::optional<std::int32_t>& a,
                       const std::optional<std::int32_t>& b) override;
  bool BookmarkValid(const std::optional<std::int32_t>& bookmark) override;
  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;

  // Adds a whole record in one step from values in field order (the key
  // field's value is ignored); the new record becomes current.
  void InsertRecord(const std::vector<TFieldValue>& values);

  // The find operations: the first, next, prior or last record of the view
  // that satisfies Filter (whether Filtered or not). False when none does
  // (the position stays).
  bool FindFirst();
  bool FindNext();
  bool FindPrior();
  bool FindLast();

  // Key range on the current index, from the leading index fields' values;
  // exclusive ends leave equal keys out. Applied at once when open.
  void SetRange(const std::vector<TFieldValue>& start, const std::vector<TFieldValue>& end,
                bool start_exclusive = false, bool end_exclusive = false);
  void CancelRange();

  // Master-detail: the view holds the records whose leading current-index
  // fields equal the master's MasterFields (names separated by ";").
  void SetMasterSource(TDataSet* master);
  TDataSet* MasterSource() const { return master_; }
  void SetMasterFields(const std::string& fields);
  const std::string& MasterFields() const { return master_fields_; }

  // The storage object while open, else null.
  TVizaDataManager* DataManager() const { return dm_; }

  // TLocationTable.
  TVizaDatabase* LocationDatabase() const override { return database_; }
  bool TableActive() const override { return opened_; }
  void CloseForDisconnect() override { Close(); }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return opened_; }
  void InternalFirst() override;
  void InternalLast() override;
  TGetResult GetRecord(TGetMode mode, bool resync) override;
  void InternalInitRecord() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalGotoBookmark(std::int32_t id) override;
  void NoCurrentRecord() override;
  std::optional<std::int32_t> CurrentBookmark() override;
  TFieldValue GetFieldValue(const TField& field) override;
  void SetFieldValue(TField& field, const TFieldValue& value) override;

 private:
  class TMasterLink;

  TTableLocationRequest LocationRequest() const;
  void CreateTableIn(TVizaDatabaseManager& location);
  void OpenTable();
  void CloseTable();
  void RaiseOpenError(int result);
  void RefillDefs();
  void CreateFieldObjects();
  void ChooseOpenIndex();
  void UseIndex(int index_no);
  // Restrictions for the view, parsing what changed.
  TViewRestrictions Restrictions(bool rebuild = false);
  void ParseFilterIfChanged();
  void RebuildViewAndFirst();
  bool AcceptedByFilterEvent(std::int32_t record_no);
  void LoadRecord(std::int32_t record_no, std::vector<std::uint8_t>& buffer);
  void DropBlobCache();
  std::uint8_t* ActiveBuffer();
  const std::uint8_t* ActiveBufferConst() const;
  std::int32_t BufferId() const;
  std::int32_t PositionOfId(std::int32_t id);
  // The physical record of the current record buffer, or -1.
  std::int32_t CurrentPhysicalRecord();
  bool MasterActive() const;
  void RebuildMaster();
  void ApplyRange();
  std::unique_ptr<TKeyRangeEnd> RangeKey(const std::vector<TFieldValue>& values, bool exclusive);
  std::vector<int> CurrentIndexFieldNos() const;
  void IndexBuildReport(TIndexBuildStage stage, int percent);
  // Walks the view from position `from` in one direction for a record that
  // satisfies Filter and makes it current.
  bool FindFrom(std::int32_t from, int step);

  // Settings.
  std::string filter_;
  TFilterOptions filter_options_ = 0;
  TFilterOptions parsed_filter_options_ = 0;
  bool filtered_ = false;
  std::string table_name_;
  std::string database_name_;
  std::string database_file_name_;
  std::vector<TFieldDef> field_defs_;
  std::vector<TIndexDef> index_defs_;
  std::string index_name_;
  std::string index_field_names_;
  TCompressionLevel blob_compression_ = clNone;
  std::int32_t blob_block_size_ = 512;
  bool auto_indexes_ = true;
  TDataSet* master_ = nullptr;
  std::string master_fields_;
  // The settings the storage object opens the table with (Encrypted,
  // Password, ReadOnly, InMemory, MinimalRecordCache, RecordsPerPage,
  // PasswordPrompt), kept here once and handed over as they are.
  TDatasetLink link_;

  // Run-time state.
  bool opened_ = false;
  TVizaDatabase* database_ = nullptr;
  TVizaDatabaseManager* location_ = nullptr;
  TVizaDataManager* dm_ = nullptr;
  std::unique_ptr<TRecordView> view_;
  int current_index_ = 0;
  std::vector<std::uint8_t> buffer_;         // the current record
  std::vector<std::uint8_t> filter_buffer_;  // the record OnFilterRecord sees
  std::unique_ptr<TBLOBCache> blob_cache_;   // one entry per BLOB field
  std::unique_ptr<TSearchParser> filter_parser_;
  std::unique_ptr<TSearchParser> master_parser_;
  std::unique_ptr<TSearchParser> find_parser_;
  std::string parsed_filter_;
  bool filter_parsed_ = false;
  std::string parsed_master_;
  bool range_active_ = false;
  std::unique_ptr<TKeyRangeEnd> range_start_;
  std::unique_ptr<TKeyRangeEnd> range_end_;
  std::vector<TFieldValue> range_start_values_, range_end_values_;
  bool range_start_exclusive_ = false, range_end_exclusive_ = false;
  std::unique_ptr<TMasterLink> master_link_;
  // ReadOnly was turned on by a read-only location or storage object, not by
  // the caller: closing turns it off again, so the next notebook opened
  // through this object is not refused changes it allows.
  bool forced_read_only_ = false;
  // The record OnFilterRecord is looking at.
  std::int32_t filter_record_no_ = -1;
  // InsertRecord is posting.
  bool adding_record_ = false;
  std::vector<std::int32_t> repair_values_lost_;
};

class TVizaTable : public TVizaDataset {
 public:
  using TVizaDataset::TVizaDataset;
};

}  // namespace bp
