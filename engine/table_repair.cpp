// The repair of one table: the table is renamed to a backup, made again from
// the backup's definitions, and refilled record by record in key order. IDs
// are kept where they are sound, so that bookmarks and the notes' links
// between tables still lead where they did; duplicated or missing IDs get
// fresh ones above the highest, and the table's next ID ends up one above
// the highest ID it holds.
#include <algorithm>
#include <memory>
#include <unordered_set>

#include "engine/blob_stream.h"
#include "engine/data_manager.h"
#include "engine/engine_error.h"
#include "engine/field_values.h"
#include "engine/record_format.h"
#include "engine/table_admin.h"
#include "engine/viza_dataset.h"
#include "platform/errors.h"

namespace bp {
namespace {

constexpr const char* kCrLf = "\r\n";
// Longest field and index name a table takes.
constexpr std::size_t kMaxDefinitionName = 18;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Releases a storage object borrowed for a check unless a table object holds it.
class TBorrowedDataManager {
 public:
  TBorrowedDataManager(TVizaDatabaseManager& location, const std::string& table)
      : manager_(aaGetDataManager(table, &location)) {}
  ~TBorrowedDataManager() {
    if (manager_->DatasetCount() == 0) aaDisconnectDataset(manager_, nullptr);
  }
  TBorrowedDataManager(const TBorrowedDataManager&) = delete;
  TBorrowedDataManager& operator=(const TBorrowedDataManager&) = delete;
  bool Busy() const { return manager_->DatasetCount() > 0; }

 private:
  TVizaDataManager* manager_;
};

// The backup's records in key order; physical order when the key index
// cannot be built (its records cannot all be read).
std::vector<std::int32_t> RecordsInKeyOrder(TVizaDataManager& table) {
  try {
    return table.Indexes().Array(0);
  } catch (const std::exception&) {
    std::vector<std::int32_t> order(static_cast<std::size_t>(table.RecordCount()));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    return order;
  }
}

}  // namespace

bool TVizaDataset::RepairTable(std::string& log) {
  if (opened_) Raise("Error in TVizaDataset.InternalRepairTable - table is opened.");
  if (!Exists())
    Raise("Error in TVizaDataset.InternalRepairTable - table " + Quoted(table_name_) +
          " does not exist.");
  {
    TVizaDatabaseManager& location = aaLocationForTableAdmin(LocationRequest(), false);
    bool busy = false;
    {
      TBorrowedDataManager manager(location, table_name_);
      busy = manager.Busy();
    }
    aaReleaseLocationIfUnused(location);
    if (busy) Raise("TVizaDataSet.InternalRepairTable - Table is busy, table " + table_name_);
  }

  log.clear();
  repair_values_lost_.clear();
  bool result = true;
  const std::string own_name = table_name_;
  auto backup = std::make_unique<TVizaTable>();
  backup->SetDatabaseName(database_name_);
  backup->SetDatabaseFileName(database_file_name_);
  backup->SetPassword(link_.Password);
  backup->SetInMemory(link_.InMemory);
  backup->SetRecordsPerPage(link_.RecordsPerPage);
  backup->SetMinimalRecordCache(link_.MinimalRecordCache);
  backup->SetTableName(own_name + "_backup");
  for (int n = 0; backup->Exists(); ++n)
    backup->SetTableName(own_name + "_backup" + std::to_string(n));
  const std::string backup_name = backup->TableName();

  Close();
  try {
    RenameTable(backup_name);
  } catch (const std::exception&) {
    table_name_ = own_name;
    Raise("Error in TVizaDataset.RepairTable - can not rename table.");
  }
  table_name_ = own_name;
  // This object is renamed back to the table's own name whatever happens
  // next; the backup's table goes back when nothing was made in its place.
  auto rename_back = [&] {
    table_name_ = backup_name;
    try {
      RenameTable(own_name);
    } catch (const std::exception&) {
      // The backup then keeps its name; nothing is lost.
    }
    table_name_ = own_name;
  };
  try {
    backup->Open();
  } catch (const std::exception&) {
    rename_back();
    Raise("Error in TVizaDataset.RepairTable - can not open table:" + own_name);
  }

  // The definitions of the backup, as a table is made from them.
  field_defs_.clear();
  for (const TFieldDef& def : backup->FieldDefs()) {
    TFieldDef copy = def;
    copy.Name = def.Name.substr(0, kMaxDefinitionName);
    field_defs_.push_back(copy);
  }
  index_defs_.clear();
  for (const TIndexDef& def : backup->IndexDefs()) {
    TIndexDef copy = def;
    copy.Name = def.Name.substr(0, kMaxDefinitionName);
    if (!copy.Name.empty() && copy.Name[0] == '@') continue;  // made with the table
    index_defs_.push_back(copy);
  }
  blob_compression_ = backup->BLOBCompression();
  blob_block_size_ = backup->BLOBBlockSize();
  link_.Encrypted = backup->Encrypted();
  link_.Password = backup->Password();

  try {
    CreateTable();
    Open();
  } catch (const std::exception&) {
    try {
      Close();
    } catch (const std::exception&) {
    }
    backup->Close();
    rename_back();
    Raise("Error in TVizaDataset.RepairTable - invalid table structure.");
  }

  TVizaDataManager& source = *backup->DataManager();
  const TTableDefinition& source_def = source.Definition();
  const TTableLayout& source_layout = source.Layout();
  const std::vector<std::int32_t> order = RecordsInKeyOrder(source);
  // The backup was opened in key order (no IndexName or IndexFieldNames);
  // its records are read through its storage object one by one, so one
  // that cannot be read costs only itself.
  First();
  std::uint8_t progress_code = kProgressRepairTable;
  double progress = 0;

  // First pass: the highest ID, read from the clear trailer of each record.
  std::int32_t max_id = 0;
  for (std::int32_t record_no : order) {
    try {
      const ConstRecordBytes stored(source.RecordPtr(record_no),
                                    static_cast<std::size_t>(source_layout.RecordSize));
      max_id = std::max(max_id, GetRecordKey(stored, source_layout));
    } catch (const std::exception&) {
      // An unreadable record is reported by the second pass.
    }
  }

  std::unordered_set<std::int32_t> used_ids;
  const double step = order.empty() ? 0 : 100.0 / static_cast<double>(order.size());
  std::int32_t r = 0;
  for (std::int32_t record_no : order) {
    ++r;
    if (OnProgress) OnProgress(*this, progress, progress_code);
    bool value_lost = false;
    try {
      Insert();
      const TTableLayout& layout = dm_->Layout();
      const std::uint8_t* stored = source.RecordPtr(record_no);
      const std::vector<std::uint8_t> record(stored, stored + source_layout.RecordSize);
      std::copy_n(record.begin(),
                  std::min<std::size_t>(record.size(), static_cast<std::size_t>(layout.RecordSize)),
                  buffer_.begin());

      for (std::size_t f = 0; f < source_def.Fields.size(); ++f) {
        const int field_no = static_cast<int>(f);
        TField* field = FindField(FieldNameOf(source_def, field_no).substr(0, kMaxDefinitionName));
        if (field == nullptr || FieldIsNull(source_def, source_layout, record, field_no)) continue;
        if (field->IsBlob()) {
          try {
            std::vector<std::uint8_t> bytes;
            source.BLOBs().aaReadBLOBValue(bytes, field_no, record_no);
            std::unique_ptr<TStream> stream = CreateBlobStream(*field, kBlobModeWrite);
            stream->Write(bytes.data(), bytes.size());
          } catch (const std::exception&) {
            // A damaged value leaves the field empty rather than the record
            // out, and is named: an empty note is a lost note.
            std::unique_ptr<TStream> stream = CreateBlobStream(*field, kBlobModeWrite);
            value_lost = true;
          }
          continue;
        }
        try {
          field->SetValue(ReadFieldValue(source_def, source_layout, record, field_no));
        } catch (const std::exception&) {
          field->Clear();
        }
      }

      const std::int32_t stored_id = GetRecordKey(record, source_layout);
      std::int32_t id = stored_id;
      if (stored_id <= 0 || used_ids.count(stored_id) != 0) id = ++max_id;
      used_ids.insert(id);
      // Storing the record hands out exactly this ID.
      dm_->SetLastAutoIncValue(id - 1);
      SetRecordKey(RecordBytes(buffer_.data(), layout.RecordSize), layout, id);
      Post();
      if (value_lost) {
        repair_values_lost_.push_back(id);
        log += "Error in TVizaTable.RepairTable - a BLOB value of record ID " + std::to_string(id) +
               " could not be read; left empty." + kCrLf;
      }
    } catch (const std::exception&) {
      try {
        Cancel();
      } catch (const std::exception&) {
      }
      result = false;
      log += "Error in TVizaTable.RepairTable - error while saving data. Invalid record #" +
             std::to_string(r) + kCrLf;
    }
    progress += step;
  }
  dm_->SetLastAutoIncValue(max_id);

  backup->Close();
  if (result) {
    backup->DeleteTable();
  } else {
    log +=
        "Errors occured while repairing table. Original table is copied as " + Quoted(backup_name);
  }
  Close();
  backup.reset();
  if (OnProgress) OnProgress(*this, 100, progress_code);
  return result;
}

}  // namespace bp
