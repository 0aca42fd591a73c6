// TVizaDataManager: the storage object of one table of one database. Every
// table object opened on that table connects to it; it owns the table's open
// files, its header, the record page cache and the write-behind log, and
// runs the record operations, flushes and the password check. Its files live
// in a location (TVizaDatabaseManager, database_location.h), which serves the
// storage objects of every table kept there.
//
// States and the functions behind each transition:
//
//   closed --ConnectDataset (first)--> open --(conversion, BLOB repair)-->
//   open completed --DisconnectDataset (last) / store-mode change--> closed
//
//   open completed --a flush fails--> failed: record changes are refused
//   (the log keeps every entry, and a later FlushBuffers that succeeds
//   returns to open completed); closing still tries to write everything.
//
// While open the header in memory is authoritative; the copy on disk is
// rewritten at every flush. The read-only request, forced read-only flag and
// store mode are fixed while open.
//
// Durability: every write of a flush happens in WritePending, which ends by
// syncing every file it touched, so a completed flush survives a power cut.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/blob_store.h"
#include "engine/buffer_log.h"
#include "engine/database_location.h"
#include "engine/dataset_link.h"
#include "engine/field_defs.h"
#include "engine/index_manager.h"
#include "engine/record_pages.h"
#include "engine/table_format.h"

namespace bp {

// Results of ConnectDataset.
inline constexpr int kConnectOk = 0;
inline constexpr int kConnectNoTable = -1;
inline constexpr int kConnectCancelled = -2;
inline constexpr int kConnectWrongPassword = -3;
inline constexpr int kConnectCannotOpen = -4;

// Oldest format the conversion can bring forward when the table has BLOBs.
inline constexpr double kOldestConvertibleBLOBVersion = 1.249;

class TVizaDataManager : private TRecordSource, private TBLOBStoreHost, private TIndexRecordSource {
 public:
  TVizaDataManager(std::string table_name, TVizaDatabaseManager& database);
  ~TVizaDataManager() override;
  TVizaDataManager(const TVizaDataManager&) = delete;
  TVizaDataManager& operator=(const TVizaDataManager&) = delete;

  // Settings for creating a table, set by the table object beforehand.
  TCompressionLevel CompressionLevel = clNone;
  std::int32_t BLOBBlockSize = 512;
  bool EncryptedSetting = false;
  std::string Password;  // at most 255 characters are used
  TStoreMode StoreMode = kStoreDatabase;
  bool ReadOnlyRequest = false;
  bool MinimalRecordCache = false;

  // Creates the files of a new table (replacing an existing one's) and leaves
  // it closed.
  void CreateTable(const std::vector<TFieldDef>& fields, const std::vector<TIndexDef>& indexes,
                   std::int32_t records_per_page = 1000, bool auto_indexes = false);
  // One of the kConnect* results; the table opens with the first table object.
  // The table object's settings are read, never changed: what the storage
  // object decides for it (ForcedReadOnly, PasswordFromPrompt) it asks
  // afterwards. The link must stay alive until DisconnectDataset.
  int ConnectDataset(const TDatasetLink* dataset);
  // Closes the table when the last table object leaves.
  void DisconnectDataset(const TDatasetLink* dataset);
  std::size_t DatasetCount() const { return datasets_.size(); }

  void DeleteTable();
  void RenameTable(const std::string& new_name);
  // Writes everything pending and syncs the files. Nothing to do when read-only
  // or when nothing changed.
  void FlushBuffers();
  // For a table kept in memory: flush, then copy its files to the database's
  // store.
  void SaveInMemoryTable();
  // The header's Encrypted flag, reading the header when the table is closed.
  bool IsEncrypted();

  // Record operations. Buffers are RecordSize bytes (the table objects' are
  // longer; only RecordSize bytes are used). current_index -1 is the
  // physical order. Each returns the record's position in the current index.
  std::int32_t aaInsertRecord(std::uint8_t* buffer, int current_index);
  std::int32_t aaUpdateRecord(const std::uint8_t* buffer, int current_index,
                              std::int32_t record_no);
  std::int32_t aaDeleteRecord(int current_index, std::int32_t record_no);
  // Sets the last ID handed out, so that the next insert gets value + 1 (a
  // table repair keeps its records' IDs this way).
  void SetLastAutoIncValue(std::int32_t value);
  // The cached record in clear, valid until the next cache operation.
  const std::uint8_t* RecordPtr(std::int32_t record_no);
  void LockRecordPage(std::int32_t record_no) { cache_->LockRecordPage(record_no); }
  void UnlockRecordPage(std::int32_t record_no) { cache_->UnlockRecordPage(record_no); }
  // The table objects switch the periodic flush off during a post and back
  // on, with a check, when it ends.
  void SetAutoFlush(bool on);
  void PeriodicFlush() override;

  // The table's BLOB values (tables with BLOB fields, while open). The table
  // objects add a record's BLOB entries before inserting it and release them
  // (DeleteBLOBRecord) before deleting it.
  TBLOBStore& BLOBs();
  // The table's indexes (while open).
  TIndexManager& Indexes();
  const TIndexManager& Indexes() const;
  int InternalGetIndexNo(const std::string& name) const;

  int InternalGetFieldNo(const std::string& name) const;

  const std::string& TableName() const { return table_name_; }
  TVizaDatabaseManager& Database() const { return database_; }
  const TTableDefinition& Definition() const { return def_; }
  const TTableLayout& Layout() const { return layout_; }
  std::int32_t RecordCount() const override { return def_.Header.RecordCount; }
  // Bumped by every stored insert, update and delete; record views compare it
  // to know when they are stale.
  std::int32_t ChangeCounter() const { return def_.Header.ChangeCounter; }
  // The records in clear through the page cache, as the indexes and the
  // whole-table filter evaluation read them (while open).
  TIndexRecordSource& IndexRecords() { return *this; }
  bool IsOpen() const { return open_; }
  bool ReadOnly() const { return ReadOnlyRequest || forced_read_only_; }
  bool ForcedReadOnly() const { return forced_read_only_; }
  bool Failed() const { return failed_; }
  // Why the last ConnectDataset gave kConnectCannotOpen.
  const std::string& LastOpenError() const { return last_open_error_; }
  // Whether the last ConnectDataset took the password from the table
  // object's prompt; Password then holds the one accepted.
  bool PasswordFromPrompt() const { return password_from_prompt_; }
  TStoreMode ActiveStoreMode() const { return active_store_mode_; }
  // The open index file (a consistency check reads it as stored).
  TAbstractFile* IndexFile() const { return idx_; }
  const TaaRecordsArray* Cache() const { return cache_.get(); }
  const TaaBufferLogArray* Log() const { return log_.get(); }

 private:
  // TRecordSource: the log first, then the data file; deciphered.
  void ReadRecords(std::int32_t first, std::int32_t count, std::uint8_t* out) override;

  // TBLOBStoreHost: BLOB writes go through the log like record writes.
  void LogBLOBWrite(std::vector<std::uint8_t> buffer, const TaaBLOBPartsArray& extents) override;
  bool HasLoggedWrites() const override { return log_ && log_->EntryCount() > 0; }
  void FlushLoggedWrites() override { WritePending(); }

  // TIndexRecordSource: records in clear from the page cache.
  ConstRecordBytes IndexRecord(std::int32_t record_no) override;

  TStoreMode DetectFileStoreMode() const;
  std::unique_ptr<TBLOBStore> NewBLOBStore();
  void CopySettings(const TDatasetLink& dataset);
  int OpenTableFiles();
  bool OpenFiles(bool create);
  TAbstractFile* OpenOne(const std::string& ext, bool create);
  void CloseFiles();
  // Runs `work` on files it opens itself (CreateTable, IsEncrypted on a closed
  // table), then closes them and restores the caller's read-only request,
  // also when `work` throws.
  template <typename Work>
  void WithFilesBriefly(bool read_only, Work work);
  void CloseTable();
  bool CheckPassword();
  bool BLOBsAcceptPassword();
  void ConvertToCurrentTable();
  void CheckWritable(const char* operation) const;
  void CheckRecordNo(const char* operation, std::int32_t record_no) const;
  // The copy of a record that goes to the log (enciphered when the table is).
  std::vector<std::uint8_t> LogCopy(std::span<const std::uint8_t> record) const;
  // The single place a flush writes: log entries, headers, exact length,
  // then a sync of every file touched.
  void WritePending();
  std::int32_t StoredChangeCounter();
  std::string FileName(const char* ext) const;

  std::string table_name_;
  TVizaDatabaseManager& database_;
  std::vector<const TDatasetLink*> datasets_;
  std::int32_t records_per_page_ = 1000;

  TTableDefinition def_;
  TTableLayout layout_;
  bool header_loaded_ = false;

  TStoreMode active_store_mode_ = kStoreDatabase;
  TAbstractPlainFileSystem* fs_ = nullptr;
  TAbstractFile* dat_ = nullptr;
  TAbstractFile* idx_ = nullptr;
  TAbstractFile* bif_ = nullptr;
  TAbstractFile* bdf_ = nullptr;

  std::unique_ptr<TaaRecordsArray> cache_;
  std::unique_ptr<TaaBufferLogArray> log_;
  std::unique_ptr<TBLOBStore> blobs_;
  std::unique_ptr<TIndexManager> indexes_;

  bool open_ = false;
  bool open_completed_ = false;
  bool forced_read_only_ = false;
  bool auto_flush_ = true;
  bool failed_ = false;
  bool header_dirty_ = false;  // the header changed without a record change
  std::string last_open_error_;
  bool password_from_prompt_ = false;
};

// The registered storage object of (table, database), created on first use.
// Throws for a null database.
TVizaDataManager* aaGetDataManager(const std::string& table_name, TVizaDatabaseManager* database);
// Disconnects a table object and destroys the storage object when it was the
// last one.
void aaDisconnectDataset(TVizaDataManager* manager, const TDatasetLink* dataset);
// Closes and frees every storage object of a database that is going away.
void aaFreeDataManagers(TVizaDatabaseManager* database);
// Closes and frees every storage object (the engine shuts down).
void aaFreeAllDataManagers();
// Storage objects currently registered (for tests and diagnostics).
std::size_t aaDataManagerCount();

}  // namespace bp
