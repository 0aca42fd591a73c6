#include "engine/data_manager.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "container/write_group.h"
#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "engine/record_cipher.h"
#include "engine/record_format.h"
#include "engine/table_files.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/names.h"
#include "protection/cipher.h"

namespace bp {
namespace {

constexpr std::size_t kMaxPasswordLength = 255;
// The password check runs at least this long, so guessing stays slow.
constexpr std::uint64_t kPasswordCheckMs = 256;
// Tables before this version lack the case-insensitive text indexes.
constexpr double kCaseInsensitiveIndexVersion = 2.099;

std::vector<std::unique_ptr<TVizaDataManager>>& Registry() {
  static std::vector<std::unique_ptr<TVizaDataManager>> registry;
  return registry;
}

// Copies one file between stores, replacing the target.
void CopyFileBetweenStores(TAbstractPlainFileSystem& from, TAbstractPlainFileSystem& to,
                           const std::string& name) {
  TAbstractFile* src = from.OpenFile(name, false, false, true);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(src->GetSize()));
  src->Seek(0, kSeekFromBeginning);
  if (!bytes.empty()) src->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  from.CloseFile(src);
  TAbstractFile* dst = to.OpenFile(name, true, false, false);
  if (!bytes.empty()) dst->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  dst->SetSize(static_cast<std::int32_t>(bytes.size()));
  dst->Flush();
  to.CloseFile(dst);
}

constexpr const char* kTableExts[] = {kDataFileExt, kIndexFileExt, kBLOBMapFileExt,
                                      kBLOBDataFileExt};

}  // namespace

TVizaDataManager::TVizaDataManager(std::string table_name, TVizaDatabaseManager& database)
    : table_name_(std::move(table_name)), database_(database) {}

TVizaDataManager::~TVizaDataManager() {
  if (open_) CloseTable();
  CloseFiles();
}

std::string TVizaDataManager::FileName(const char* ext) const {
  return TableFileName(table_name_, ext);
}

int TVizaDataManager::InternalGetFieldNo(const std::string& name) const {
  return bp::InternalGetFieldNo(def_, name);
}

// ---- Store modes and files ------------------------------------------------

TStoreMode TVizaDataManager::DetectFileStoreMode() const {
  if (datasets_.empty())
    Raise("TVizaDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
  bool any_temporary = false;
  bool any_memory = false;
  bool any_other = false;
  for (const TDatasetLink* d : datasets_) {
    // A temporary table belongs to the one table object that made it.
    if (any_temporary && !d->Temporary)
      Raise(
          "TVizaDataManager.DetectFileStoreMode - more then one dataset was opened in "
          "temporary mode!");
    any_temporary = any_temporary || d->Temporary;
    (d->InMemory ? any_memory : any_other) = true;
  }
  if (any_temporary) return kStoreTemporary;
  if (any_memory && any_other)
    Raise(
        "TVizaDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not "
        "InMemory modes.");
  return any_memory ? kStoreMemory : kStoreDatabase;
}

void TVizaDataManager::CopySettings(const TDatasetLink& dataset) {
  records_per_page_ = dataset.RecordsPerPage;
  Password = dataset.Password.substr(0, kMaxPasswordLength);
  MinimalRecordCache = dataset.MinimalRecordCache;
  ReadOnlyRequest = dataset.ReadOnly;
}

TAbstractFile* TVizaDataManager::OpenOne(const std::string& ext, bool create) {
  const std::string name = FileName(ext.c_str());
  TAbstractFile* file = nullptr;
  try {
    // Table files in a folder are held against other writers while open, so
    // a second process gets them read-only; files in a notebook are covered
    // by the notebook's own hold.
    const bool hold = !ReadOnlyRequest && fs_->StoreMode() == kStoreDisk;
    file = fs_->OpenFile(name, create, hold, ReadOnlyRequest);
  } catch (const std::exception&) {
    file = nullptr;
  }
  if (file == nullptr)
    Raise("TVizaDataManager.OpenFiles - can not open file \"" + name + "\", bCreated = " +
          (create ? "1" : "0") + ", ReadOnly = " + (ReadOnlyRequest ? "1" : "0"));
  if (!ReadOnlyRequest && file->ReadOnly()) forced_read_only_ = true;
  return file;
}

bool TVizaDataManager::OpenFiles(bool create) {
  active_store_mode_ = StoreMode;
  fs_ = &database_.StoreFor(StoreMode);
  if (StoreMode == kStoreMemory && !create) {
    // A memory table starts as a copy of the stored one.
    TAbstractPlainFileSystem& store = database_.Store();
    for (const char* ext : kTableExts) {
      const std::string name = FileName(ext);
      if (!fs_->FileExists(name) && store.FileExists(name))
        CopyFileBetweenStores(store, *fs_, name);
    }
  }
  if (!create && !fs_->FileExists(FileName(kDataFileExt))) return false;
  dat_ = OpenOne(kDataFileExt, create);
  try {
    idx_ = OpenOne(kIndexFileExt, create);
  } catch (const Exception&) {
    if (ReadOnlyRequest) throw;
    // A lost index file is rebuilt from the records.
    idx_ = OpenOne(kIndexFileExt, true);
  }
  if (!create && !header_loaded_) {
    OpenTable(*dat_, FileName(kDataFileExt), def_, layout_);
    header_loaded_ = true;
  }
  if (create || layout_.HasBlobs()) {
    bif_ = OpenOne(kBLOBMapFileExt, create);
    bdf_ = OpenOne(kBLOBDataFileExt, create);
  }
  if (log_) log_->SetFiles(dat_, bdf_);
  return true;
}

void TVizaDataManager::CloseFiles() {
  for (TAbstractFile** f : {&bdf_, &bif_, &idx_, &dat_}) {
    if (*f != nullptr && fs_ != nullptr) {
      try {
        fs_->CloseFile(*f);
      } catch (...) {
        // Closing goes on for the other files.
      }
    }
    *f = nullptr;
  }
}

// ---- Creation, deletion, renaming -----------------------------------------

void TVizaDataManager::CreateTable(const std::vector<TFieldDef>& fields,
                                   const std::vector<TIndexDef>& indexes,
                                   std::int32_t records_per_page, bool auto_indexes) {
  if (open_) Raise("TVizaDataManager.CreateTable - table \"" + table_name_ + "\" is open.");
  records_per_page_ = records_per_page;
  if (BLOBBlockSize <= 0) BLOBBlockSize = 512;
  TTableDefinition def = BuildTableDefinition(fields, indexes, CompressionLevel, EncryptedSetting,
                                              NewKeyFieldSuffix());
  TTableLayout layout;
  ComputeTableLayout(def, layout);
  WithFilesBriefly(false, [&] {
    // The table's files come into being together: a crash leaves all of
    // them or none, and the notebook is made durable once, not per file.
    TWriteGroup group(database_.StoreFor(StoreMode), true, this);
    def_ = std::move(def);
    layout_ = std::move(layout);
    header_loaded_ = true;
    OpenFiles(true);
    SaveTableHeaders(*dat_, def_);
    header_dirty_ = false;
    dat_->SetSize(layout_.DataStart);
    if (!layout_.HasBlobs()) {
      fs_->CloseFile(bdf_);
      fs_->CloseFile(bif_);
      bdf_ = bif_ = nullptr;
      fs_->DeleteFile(FileName(kBLOBDataFileExt));
      fs_->DeleteFile(FileName(kBLOBMapFileExt));
    } else {
      std::unique_ptr<TBLOBStore> blobs = NewBLOBStore();
      blobs->Attach(bif_, bdf_);
      blobs->Create();
      blobs->SaveBLOBMap();
    }
    TIndexManager table_indexes(def_, layout_, static_cast<TIndexRecordSource&>(*this));
    table_indexes.CreateKeyIndexes(auto_indexes);
    // "@" names belong to the automatic indexes.
    for (const TIndexDef& index : indexes)
      if (index.Name.empty() || index.Name[0] != '@')
        table_indexes.AddIndex(index.Name, index.Fields, nullptr, index.CaseInsFields,
                               index.DescFields, static_cast<std::uint8_t>(index.Options));
    table_indexes.SaveIndexesToDisk(*idx_);
    for (TAbstractFile* f : {dat_, idx_, bif_, bdf_})
      if (f != nullptr) f->Flush();
    if (!group.Commit())
      throw Exception("TVizaDataManager.CreateTable - table \"" + table_name_ +
                      "\" could not be made durable.");
  });
}

void TVizaDataManager::DeleteTable() {
  if (open_) Raise("TVizaDataManager.DeleteTable - table \"" + table_name_ + "\" is open.");
  bp::DeleteTable(database_.StoreFor(StoreMode), table_name_);
}

void TVizaDataManager::RenameTable(const std::string& new_name) {
  if (open_) Raise("TVizaDataManager.RenameTable - table \"" + table_name_ + "\" is open.");
  bp::RenameTable(database_.StoreFor(StoreMode), table_name_, new_name);
  table_name_ = new_name;
}

bool TVizaDataManager::IsEncrypted() {
  if (open_) return def_.Header.Encrypted != 0;
  if (datasets_.empty()) StoreMode = kStoreDatabase;
  bool encrypted = false;
  WithFilesBriefly(true, [&] {
    if (OpenFiles(false)) encrypted = def_.Header.Encrypted != 0;
  });
  return encrypted;
}

template <typename Work>
void TVizaDataManager::WithFilesBriefly(bool read_only, Work work) {
  const bool keep_read_only = ReadOnlyRequest;
  ReadOnlyRequest = read_only;
  auto restore = [&] {
    CloseFiles();
    header_loaded_ = false;
    ReadOnlyRequest = keep_read_only;
  };
  try {
    work();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- Connecting, opening and closing --------------------------------------

int TVizaDataManager::ConnectDataset(const TDatasetLink* dataset) {
  password_from_prompt_ = false;
  if (!datasets_.empty()) {
    if ((dataset->InMemory && active_store_mode_ != kStoreMemory) ||
        (!dataset->InMemory && active_store_mode_ == kStoreMemory))
      Raise(
          "TVizaDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
          "modes.");
    if (dataset->Temporary != (active_store_mode_ == kStoreTemporary))
      Raise(
          "TVizaDataManager.ConnectDataset - Cannot open dataset in both Temporary and other "
          "modes.");
  }
  datasets_.push_back(dataset);
  if (datasets_.size() > 1) {
    // Every later table object of an enciphered table must bring its
    // password, whatever it asked for.
    const bool encrypted = dataset->Encrypted || (open_ && def_.Header.Encrypted != 0);
    if (encrypted && dataset->Password != Password) {
      datasets_.pop_back();
      Raise("TVizaDataManager.ConnectDataset - Inavlid password for table \"" + table_name_ + "\"");
    }
    if (ReadOnlyRequest && !dataset->ReadOnly && !forced_read_only_) ReadOnlyRequest = false;
    return kConnectOk;
  }
  int result = kConnectCannotOpen;
  try {
    CopySettings(*dataset);
    StoreMode = DetectFileStoreMode();
    result = OpenTableFiles();
    if (result == kConnectWrongPassword && dataset->PasswordPrompt != nullptr) {
      std::string entered;
      while (result == kConnectWrongPassword) {
        if (!dataset->PasswordPrompt->AskTablePassword(table_name_, entered)) {
          result = kConnectCancelled;
          break;
        }
        Password = entered.substr(0, kMaxPasswordLength);
        password_from_prompt_ = true;
        result = OpenTableFiles();
      }
    }
  } catch (...) {
    datasets_.pop_back();
    throw;
  }
  if (result != kConnectOk) {
    datasets_.pop_back();
    return result;
  }
  if (forced_read_only_) ReadOnlyRequest = true;
  return kConnectOk;
}

int TVizaDataManager::OpenTableFiles() {
  header_loaded_ = false;
  last_open_error_.clear();
  forced_read_only_ = false;
  try {
    // Opening a file writes its access time: the table's files take one
    // group (one journal and sync) between them rather than one each. What
    // the opens wrote is whole either way, so the group commits even when
    // the open fails; it mends nothing, so a failed flush of another table
    // does not become durable through it.
    bool opened = false;
    {
      TWriteGroup group(database_.StoreFor(StoreMode), false);
      try {
        opened = OpenFiles(false);
      } catch (...) {
        group.Commit();
        throw;
      }
      group.Commit();
    }
    if (!opened) {
      CloseFiles();
      return kConnectNoTable;
    }
    if (layout_.HasBlobs() && def_.Header.Version < kOldestConvertibleBLOBVersion) {
      CloseFiles();
      header_loaded_ = false;
      // Not a damaged file but one this version cannot convert: say so
      // rather than report a file that cannot be opened.
      throw EInvalidOperation(
          "Error in TVizaDataManager.ConvertToCurrentTable - table \"" + table_name_ +
          "\" was written by version " + FormatVersion(def_.Header.Version) +
          ", whose BLOBs this version cannot convert. Please contact the vendor of this "
          "program.");
    }
    cache_ =
        std::make_unique<TaaRecordsArray>(static_cast<TRecordSource&>(*this), layout_.RecordSize,
                                          MinimalRecordCache, records_per_page_);
    if (layout_.HasBlobs()) {
      blobs_ = NewBLOBStore();
      blobs_->Attach(bif_, bdf_);
      blobs_->Load();
    }
    if (def_.Header.Encrypted && !CheckPassword()) {
      blobs_.reset();
      cache_.reset();
      CloseFiles();
      header_loaded_ = false;
      return kConnectWrongPassword;
    }
  } catch (const EInvalidOperation&) {
    throw;
  } catch (const Exception& e) {
    last_open_error_ = e.Message();
    blobs_.reset();
    cache_.reset();
    CloseFiles();
    header_loaded_ = false;
    return kConnectCannotOpen;
  }
  open_ = true;
  failed_ = false;
  log_ = std::make_unique<TaaBufferLogArray>(dat_, layout_.DataStart, layout_.RecordSize, bdf_,
                                             blobs_ ? blobs_->BlockSize() : 0);
  try {
    indexes_ =
        std::make_unique<TIndexManager>(def_, layout_, static_cast<TIndexRecordSource&>(*this));
    indexes_->SetProgressHandler([this](TIndexBuildStage stage, int percent) {
      // A table object may close while told; walk a copy.
      const std::vector<const TDatasetLink*> datasets = datasets_;
      for (const TDatasetLink* dataset : datasets)
        if (dataset->IndexProgress) dataset->IndexProgress(static_cast<int>(stage), percent);
    });
    indexes_->Load(*idx_);
    if (def_.Header.Version < kCurrentTableVersion - 0.001) ConvertToCurrentTable();
    if (blobs_ && blobs_->RecordCount() > def_.Header.RecordCount && !ReadOnly()) {
      // Entries of records that never made it into the data file (a crash
      // between the two writes) are released, so their blocks are reused.
      while (blobs_->RecordCount() > def_.Header.RecordCount)
        blobs_->DeleteBLOBRecord(blobs_->RecordCount() - 1);
      ++def_.Header.ChangeCounter;
      WritePending();
    }
  } catch (...) {
    // A table that cannot be brought forward is not opened at all.
    indexes_.reset();
    blobs_.reset();
    log_.reset();
    cache_.reset();
    CloseFiles();
    open_ = false;
    header_loaded_ = false;
    throw;
  }
  open_completed_ = true;
  return kConnectOk;
}

bool TVizaDataManager::CheckPassword() {
  if (Password.empty()) return false;
  // Keying and running the cipher repeatedly makes each guess cost time.
  const std::uint64_t start = TickCount();
  std::vector<std::uint8_t> probe(static_cast<std::size_t>(layout_.DataSize));
  do {
    std::fill(probe.begin(), probe.end(), 0);
    TStringCipher cipher(Password);
    cipher.Encipher(probe);
    cipher.Decipher(probe);
  } while (TickCount() - start < kPasswordCheckMs);
  if (def_.Header.RecordCount == 0) return true;
  // A table of BLOB fields only has an empty data area, whose checksum is
  // the same under every password: the stored BLOB values have to decide.
  if (layout_.DataSize == 0) return BLOBsAcceptPassword();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(layout_.RecordSize));
  dat_->Seek(layout_.DataStart, kSeekFromBeginning);
  dat_->ReadBuffer(record.data(), layout_.RecordSize);
  try {
    ChangeBufferEncryption(record.data(), layout_, Password, false);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

bool TVizaDataManager::BLOBsAcceptPassword() {
  if (!blobs_) return true;
  std::vector<std::uint8_t> value;
  for (std::int32_t r = 0; r < def_.Header.RecordCount; ++r) {
    for (std::size_t f = 0; f < def_.Fields.size(); ++f) {
      if (!IsBlobFieldType(static_cast<TFieldType>(def_.Fields[f].FieldType))) continue;
      // The first value that is there, deciphered, must match its checksum;
      // under a wrong password it does not (or does not even decompress).
      try {
        blobs_->aaReadBLOBValue(value, static_cast<int>(f), r);
      } catch (const Exception&) {
        return false;
      }
      if (!value.empty()) return true;
    }
  }
  return true;  // nothing stored yet that could tell
}

void TVizaDataManager::ConvertToCurrentTable() {
  if (ReadOnly())
    Raise("Error in TVizaDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  const double version = def_.Header.Version;
  // BLOB values first: they are all read back before anything is changed,
  // so a table this version cannot convert is refused untouched.
  if (blobs_) blobs_->ConvertToCurrentVersion();
  TTableDefinition next = def_;
  next.Header.Version = kCurrentTableVersion;
  TTableLayout next_layout;
  ComputeTableLayout(next, next_layout);
  if (next_layout.RecordSize != layout_.RecordSize)
    Raise("Error in TVizaDataManager.ConvertToCurrentTable - table \"" + table_name_ +
          "\" of version " + FormatVersion(version) + " has too many fields to convert.");
  if (next_layout.BitmapSize != layout_.BitmapSize) {
    // Old tables kept an 8-byte null bitmap; the checksum moves up behind the
    // narrower one. Records are rewritten in place, the record size is kept.
    std::vector<std::uint8_t> old_record(static_cast<std::size_t>(layout_.RecordSize));
    std::vector<std::uint8_t> new_record(old_record.size());
    for (std::int32_t r = 0; r < def_.Header.RecordCount; ++r) {
      dat_->Seek(static_cast<std::int32_t>(layout_.FileSize(r)), kSeekFromBeginning);
      dat_->ReadBuffer(old_record.data(), layout_.RecordSize);
      std::fill(new_record.begin(), new_record.end(), 0);
      std::memcpy(new_record.data(), old_record.data(),
                  static_cast<std::size_t>(layout_.DataSize) + kRecordKeySize +
                      static_cast<std::size_t>(next_layout.BitmapSize));
      std::memcpy(new_record.data() + RecordChecksumOffset(next_layout),
                  old_record.data() + RecordChecksumOffset(layout_), kRecordChecksumSize);
      dat_->Seek(static_cast<std::int32_t>(layout_.FileSize(r)), kSeekFromBeginning);
      dat_->WriteBuffer(new_record.data(), layout_.RecordSize);
    }
  }
  def_ = std::move(next);
  layout_ = std::move(next_layout);
  ++def_.Header.ChangeCounter;
  cache_->Setup();
  if (version < kCaseInsensitiveIndexVersion) {
    // Older tables had no case-insensitive text indexes and ordered dates
    // differently: add the one and re-sort the other.
    for (const TFieldHeader& field : def_.Fields) {
      const std::string name = "@@" + field.FieldName;
      if (IsTextFieldType(field.FieldType) && name.size() <= kMaxStoredNameLength &&
          indexes_->InternalGetIndexNo(name) < 0)
        indexes_->AddIndex(name, field.FieldName, nullptr, field.FieldName, "", ixCaseInsensitive);
    }
    indexes_->RebuildAll();
  }
  WritePending();
  indexes_->SaveIndexesToDisk(*idx_);
  idx_->Flush();
}

void TVizaDataManager::CloseTable() {
  // The last flush, the index file and the closing of the files end as one
  // change, made durable once.
  std::optional<TWriteGroup> group;
  if (!ReadOnly() && open_completed_) {
    group.emplace(*fs_, true, this);
    try {
      if (blobs_ && blobs_->RecordCount() != def_.Header.RecordCount)
        Raise(
            "TVizaDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
      FlushBuffers();
      if (indexes_) {
        indexes_->SaveIfStale(*idx_);
        idx_->Flush();
      }
      dat_->SetSize(static_cast<std::int32_t>(layout_.FileSize(def_.Header.RecordCount)));
    } catch (const Exception&) {
      if (database_.OnCloseError)
        database_.OnCloseError(
            "TVizaDataManager.CloseTable - Cannot flush changes. Probably the table is opened "
            "by other application.");
    }
  }
  log_.reset();
  indexes_.reset();
  blobs_.reset();
  cache_.reset();
  CloseFiles();
  if (group && !group->Commit() && database_.OnCloseError)
    database_.OnCloseError("TVizaDataManager.CloseTable - the changes to table \"" + table_name_ +
                           "\" could not be made durable.");
  open_ = false;
  open_completed_ = false;
  header_loaded_ = false;
  failed_ = false;
}

void TVizaDataManager::DisconnectDataset(const TDatasetLink* dataset) {
  const auto it = std::find(datasets_.begin(), datasets_.end(), dataset);
  if (it == datasets_.end()) return;
  datasets_.erase(it);
  if (datasets_.empty()) {
    if (open_) CloseTable();
    return;
  }
  const TStoreMode mode = DetectFileStoreMode();
  if (mode != active_store_mode_ && open_) {
    CloseTable();
    StoreMode = mode;
    OpenTableFiles();
  }
}

// ---- Flushing -------------------------------------------------------------

std::int32_t TVizaDataManager::StoredChangeCounter() {
  std::uint8_t bytes[4];
  dat_->Seek(static_cast<std::int32_t>(kOffChangeCounter), kSeekFromBeginning);
  dat_->ReadBuffer(bytes, 4);
  return GetI32LE(bytes);
}

void TVizaDataManager::WritePending() {
  try {
    // Records, headers, BLOB blocks and the BLOB map reach the disk as one
    // change: a crash in the middle leaves the table as the last flush left it.
    // A failed flush of this table is mended by this one (the log still
    // holds all of it); one of another table is undone before this starts.
    TWriteGroup group(*fs_, true, this);
    log_->FlushBuffers();
    SaveTableHeaders(*dat_, def_);
    dat_->SetSize(static_cast<std::int32_t>(layout_.FileSize(def_.Header.RecordCount)));
    // The map is the table's largest write and is compressed whole: a flush
    // of record changes alone leaves it as it is on disk.
    const bool save_map = blobs_ && blobs_->MapChanged();
    if (save_map) blobs_->SaveBLOBMap();
    // Every file this flush may have written is synced before it counts as
    // done (the BLOB map save can cut the block file too).
    dat_->Flush();
    if (blobs_) {
      bif_->Flush();
      bdf_->Flush();
    }
    if (!group.Commit())
      throw Exception("TVizaDataManager.WritePending - the changes to table \"" + table_name_ +
                      "\" could not be made durable.");
    if (save_map) blobs_->MapSaved();
  } catch (...) {
    // The log still holds every entry; writing them again is safe, writing
    // new changes over a half-written table is not.
    failed_ = true;
    throw;
  }
  failed_ = false;
}

void TVizaDataManager::FlushBuffers() {
  if (!open_ || ReadOnly()) return;
  if (log_->EntryCount() == 0 && !failed_ && !header_dirty_ &&
      StoredChangeCounter() == def_.Header.ChangeCounter)
    return;
  WritePending();
}

void TVizaDataManager::SetAutoFlush(bool on) {
  auto_flush_ = on;
  if (on) PeriodicFlush();
}

void TVizaDataManager::PeriodicFlush() {
  if (auto_flush_ && !ReadOnly() && log_ && log_->NeedsFlush()) WritePending();
}

void TVizaDataManager::SaveInMemoryTable() {
  if (active_store_mode_ != kStoreMemory) return;
  FlushBuffers();
  if (indexes_) indexes_->SaveIndexesToDisk(*idx_);
  TAbstractPlainFileSystem& store = database_.Store();
  for (const char* ext : kTableExts) {
    const std::string name = FileName(ext);
    if (fs_->FileExists(name)) CopyFileBetweenStores(*fs_, store, name);
  }
}

std::unique_ptr<TBLOBStore> TVizaDataManager::NewBLOBStore() {
  TBLOBStoreSettings settings;
  settings.TableName = table_name_;
  for (const TFieldHeader& f : def_.Fields) settings.FieldTypes.push_back(f.FieldType);
  settings.BlockSize = BLOBBlockSize;
  settings.CompressionLevel = def_.Header.CompressionLevel;
  settings.Encrypted = def_.Header.Encrypted != 0;
  settings.Password = Password;
  settings.TableVersion = def_.Header.Version;
  return std::make_unique<TBLOBStore>(std::move(settings), static_cast<TBLOBStoreHost&>(*this));
}

TBLOBStore& TVizaDataManager::BLOBs() {
  if (!blobs_) Raise("TVizaDataManager.BLOBs - table \"" + table_name_ + "\" has no open BLOBs.");
  return *blobs_;
}

TIndexManager& TVizaDataManager::Indexes() {
  if (!indexes_) Raise("TVizaDataManager.Indexes - table \"" + table_name_ + "\" is not open.");
  return *indexes_;
}

const TIndexManager& TVizaDataManager::Indexes() const {
  if (!indexes_) Raise("TVizaDataManager.Indexes - table \"" + table_name_ + "\" is not open.");
  return *indexes_;
}

int TVizaDataManager::InternalGetIndexNo(const std::string& name) const {
  return indexes_ ? indexes_->InternalGetIndexNo(name) : -1;
}

ConstRecordBytes TVizaDataManager::IndexRecord(std::int32_t record_no) {
  if (!cache_) Raise("TVizaDataManager.IndexRecord - table \"" + table_name_ + "\" is not open.");
  return ConstRecordBytes(cache_->RecordPtr(record_no),
                          static_cast<std::size_t>(layout_.RecordSize));
}

void TVizaDataManager::LogBLOBWrite(std::vector<std::uint8_t> buffer,
                                    const TaaBLOBPartsArray& extents) {
  CheckWritable("aaWriteBLOBValue");
  log_->AddBLOBWrite(std::move(buffer), extents);
}

// ---- Records ----------------------------------------------------------------

void TVizaDataManager::ReadRecords(std::int32_t first, std::int32_t count, std::uint8_t* out) {
  const auto size = static_cast<std::size_t>(layout_.RecordSize);
  std::int32_t r = first;
  while (r < first + count) {
    std::uint8_t* dest = out + static_cast<std::size_t>(r - first) * size;
    if (const std::uint8_t* logged = log_ ? log_->FindLoggedRecord(r) : nullptr) {
      std::memcpy(dest, logged, size);
      ++r;
      continue;
    }
    // Read the run of records the log does not hold in one transfer.
    std::int32_t end = r + 1;
    while (end < first + count && !(log_ && log_->FindLoggedRecord(end))) ++end;
    dat_->Seek(static_cast<std::int32_t>(layout_.FileSize(r)), kSeekFromBeginning);
    dat_->ReadBuffer(dest, static_cast<std::int32_t>((end - r) * size));
    r = end;
  }
  if (def_.Header.Encrypted)
    for (std::int32_t i = 0; i < count; ++i)
      ChangeBufferEncryption(out + static_cast<std::size_t>(i) * size, layout_, Password, false);
}

void TVizaDataManager::CheckWritable(const char* operation) const {
  if (!open_) Raise(std::string("TVizaDataManager.") + operation + " - table is not open.");
  if (ReadOnly())
    Raise(std::string("TVizaDataManager.") + operation + " - table \"" + table_name_ +
          "\" is read-only.");
  if (failed_)
    Raise(std::string("TVizaDataManager.") + operation + " - the last changes to table \"" +
          table_name_ + "\" could not be written; close and open it again.");
}

void TVizaDataManager::CheckRecordNo(const char* operation, std::int32_t record_no) const {
  if (record_no < 0 || record_no >= def_.Header.RecordCount)
    Raise(std::string("TVizaDataManager.") + operation + " - invalid record number " +
          std::to_string(record_no) + ".");
}

std::vector<std::uint8_t> TVizaDataManager::LogCopy(std::span<const std::uint8_t> record) const {
  std::vector<std::uint8_t> copy(record.begin(), record.begin() + layout_.RecordSize);
  if (def_.Header.Encrypted) ChangeBufferEncryption(copy.data(), layout_, Password, true);
  return copy;
}

const std::uint8_t* TVizaDataManager::RecordPtr(std::int32_t record_no) {
  if (!open_) Raise("TVizaDataManager.RecordPtr - table is not open.");
  CheckRecordNo("RecordPtr", record_no);
  return cache_->RecordPtr(record_no);
}

void TVizaDataManager::SetLastAutoIncValue(std::int32_t value) {
  CheckWritable("SetLastAutoIncValue");
  if (def_.Header.LastAutoIncValue == value) return;
  def_.Header.LastAutoIncValue = value;
  // Not a change of the records (record views stay valid), but the header
  // must reach the file at the next flush.
  header_dirty_ = true;
}

std::int32_t TVizaDataManager::aaInsertRecord(std::uint8_t* buffer, int current_index) {
  CheckWritable("aaInsertRecord");
  TTableHeader& h = def_.Header;
  if (h.LastAutoIncValue == INT32_MAX || h.RecordCount == INT32_MAX ||
      layout_.FileSize(h.RecordCount + 1) > INT32_MAX)
    Raise("TVizaDataManager.aaInsertRecord - table \"" + table_name_ + "\" is full.");
  const std::int32_t key = h.LastAutoIncValue + 1;
  SetRecordKey(std::span(buffer, static_cast<std::size_t>(layout_.RecordSize)), layout_, key);
  const std::span<const std::uint8_t> record(buffer, static_cast<std::size_t>(layout_.RecordSize));
  std::vector<std::uint8_t> logged = LogCopy(record);
  indexes_->BeforeChange();
  const std::int32_t n = h.RecordCount;
  cache_->AppendRecord(buffer);
  h.LastAutoIncValue = key;
  ++h.ChangeCounter;
  ++h.RecordCount;
  const std::int32_t position = indexes_->OnInsert(record, n, current_index);
  log_->AddRecordWrite(n, logged);
  PeriodicFlush();
  return position;
}

std::int32_t TVizaDataManager::aaUpdateRecord(const std::uint8_t* buffer, int current_index,
                                              std::int32_t record_no) {
  CheckWritable("aaUpdateRecord");
  CheckRecordNo("aaUpdateRecord", record_no);
  indexes_->BeforeChange();
  cache_->LockRecordPage(record_no);
  std::int32_t position = 0;
  try {
    std::uint8_t* cached = cache_->RecordPtr(record_no);
    std::vector<std::uint8_t> record(buffer, buffer + layout_.RecordSize);
    // The hidden key is the record's identity: an update never changes it.
    SetRecordKey(record, layout_, GetRecordKey(std::span(cached, layout_.RecordSize), layout_));
    std::vector<std::uint8_t> logged = LogCopy(record);
    position = indexes_->OnUpdate(record, record_no, current_index);
    cached = cache_->RecordPtr(record_no);  // the index search may have used the cache
    std::memcpy(cached, record.data(), record.size());
    ++def_.Header.ChangeCounter;
    log_->AddRecordWrite(record_no, logged);
  } catch (...) {
    cache_->UnlockRecordPage(record_no);
    throw;
  }
  cache_->UnlockRecordPage(record_no);
  PeriodicFlush();
  return position;
}

std::int32_t TVizaDataManager::aaDeleteRecord(int current_index, std::int32_t record_no) {
  CheckWritable("aaDeleteRecord");
  CheckRecordNo("aaDeleteRecord", record_no);
  TTableHeader& h = def_.Header;
  const std::int32_t last = h.RecordCount - 1;
  indexes_->BeforeChange();
  const std::int32_t position = indexes_->OnDelete(record_no, current_index);
  std::vector<std::uint8_t> moved;
  if (record_no < last) {
    const std::uint8_t* last_record = cache_->RecordPtr(last);
    moved = LogCopy(std::span(last_record, static_cast<std::size_t>(layout_.RecordSize)));
  }
  // The log learns of the move before the cache does, so a page the cache
  // reloads while deleting already sees the moved record.
  if (!moved.empty()) log_->AddRecordWrite(record_no, moved);
  try {
    cache_->DeleteRecord(record_no);
  } catch (...) {
    // Leave the table as it was: forget the move and every cached page.
    if (!moved.empty()) log_->UndoLast();
    cache_->Setup();
    throw;
  }
  ++h.ChangeCounter;
  --h.RecordCount;
  PeriodicFlush();
  return position;
}

// ---- Registry -------------------------------------------------------------

TVizaDataManager* aaGetDataManager(const std::string& table_name, TVizaDatabaseManager* database) {
  if (database == nullptr) Raise("aaGetDataManager - nil pointer to DatabaseManager.");
  for (const auto& m : Registry())
    if (&m->Database() == database && SameTextNoCase(m->TableName(), table_name)) return m.get();
  Registry().push_back(std::make_unique<TVizaDataManager>(table_name, *database));
  return Registry().back().get();
}

void aaDisconnectDataset(TVizaDataManager* manager, const TDatasetLink* dataset) {
  manager->DisconnectDataset(dataset);
  if (manager->DatasetCount() > 0) return;
  auto& registry = Registry();
  const auto it = std::find_if(registry.begin(), registry.end(),
                               [manager](const auto& m) { return m.get() == manager; });
  if (it != registry.end()) registry.erase(it);
}

void aaFreeDataManagers(TVizaDatabaseManager* database) {
  auto& registry = Registry();
  std::erase_if(registry, [database](const auto& m) { return &m->Database() == database; });
}

void aaFreeAllDataManagers() {
  // One by one, so a closing storage object never sees a half-cleared
  // registry.
  auto& registry = Registry();
  while (!registry.empty()) registry.pop_back();
}

std::size_t aaDataManagerCount() { return Registry().size(); }

}  // namespace bp
