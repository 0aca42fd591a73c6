/*
 * Decides which file store a location's tables work in and how it is opened, and keeps the lists
 * of databases and table objects that use it. A store is fetched from the shared handles by
 * OpenStore, which Store, HasStore and the first ConnectDatabase of a notebook on disk go through;
 * once store_ is set it is returned as it is until DropStore. read_only_ ties the two sides
 * together: OpenStore may raise it, and ConnectDatabase passes the result on to the database it
 * accepts. A handle that cannot be had comes back as false, which Store turns into an exception.
 */
#include "engine/database_location.h"

#include <algorithm>
#include <filesystem>

#include "container/esfs_plain_file_system.h"
#include "container/pfs_manager.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/engine_registry.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp {

TVizaDatabaseManager::TVizaDatabaseManager(TAbstractPlainFileSystem& store, std::string temp_folder)
    : path_(store.Location()),
      store_mode_(store.StoreMode()),
      store_(&store),
      temp_folder_(std::move(temp_folder)) {}

TVizaDatabaseManager::TVizaDatabaseManager(std::string path, TStoreMode store_mode, bool read_only,
                                           bool in_memory)
    : path_(std::move(path)),
      store_mode_(store_mode),
      read_only_(read_only),
      in_memory_(in_memory),
      uses_handle_(true),
      temp_folder_(std::filesystem::temp_directory_path().string()) {}

// Runs before the members go, so storage objects are freed while memory_ and temporary_, whose
// files they may have open, still exist.
TVizaDatabaseManager::~TVizaDatabaseManager() { aaFreeDataManagers(this); }

bool TVizaDatabaseManager::OpenStore() {
  if (store_ != nullptr) return true;
  if (!uses_handle_) return false;
  TPFSManager& handles = PlainFileSystems();
  if (TAbstractPlainFileSystem* open = handles.Lookup(path_, store_mode_)) {
    store_ = open;
    // A shared handle that was opened read-only makes this location read-only too; a writable one
    // leaves the flag as it was.
    if (IsFile() && static_cast<TESFSPlainFileSystem*>(open)->ReadOnly()) read_only_ = true;
    return true;
  }
  bool read_only = read_only_;
  if (IsFile()) {
    if (!FileExists(path_)) return false;
    // Whoever writes a notebook keeps other writers out; when this open is
    // refused the notebook can only be read here.
    if (!read_only) read_only = OpenDiskFile(path_, fmOpenReadWrite | fmShareDenyWrite) == nullptr;
  }
  try {
    store_ = handles.GetPFSHandle(path_, StorePassword(), in_memory_, read_only, store_mode_);
  } catch (const std::exception&) {
    store_ = nullptr;
  }
  // Taken over only after success, so a failed attempt does not leave the location read-only for
  // the next one.
  if (store_ != nullptr && IsFile()) read_only_ = read_only;
  return store_ != nullptr;
}

bool TVizaDatabaseManager::HasStore() { return OpenStore(); }

void TVizaDatabaseManager::DropStore() {
  // A given store stays: without a handle of its own, OpenStore could not get it back.
  if (uses_handle_) store_ = nullptr;
}

TAbstractPlainFileSystem& TVizaDatabaseManager::Store() {
  if (!OpenStore())
    throw Exception("TVizaDatabaseManager.GetStore - cannot open \"" + path_ + "\".");
  return *store_;
}

TAbstractPlainFileSystem& TVizaDatabaseManager::StoreFor(TStoreMode store_mode) {
  if (store_mode == kStoreMemory) {
    if (!memory_) memory_ = std::make_unique<TMemoryPlainFileSystem>(path_);
    return *memory_;
  }
  if (store_mode == kStoreTemporary) {
    if (!temporary_) temporary_ = std::make_unique<TTemporaryPlainFileSystem>(temp_folder_);
    return *temporary_;
  }
  return Store();
}

std::string TVizaDatabaseManager::StorePassword() const {
  if (!databases_.empty()) return databases_.front()->Password();
  if (connecting_ != nullptr) return connecting_->Password();
  if (TVizaDatabase* named = aaFindDatabase(path_)) return named->Password();
  return {};
}

void TVizaDatabaseManager::ConnectDatabase(TVizaDatabase* database) {
  if (!databases_.empty()) {
    if (read_only_ && !database->ReadOnly())
      throw Exception(
          "TVizaDatabaseManager.ConnectDatabase - database is already open in read-only mode.");
    if (in_memory_ != database->InMemory())
      throw Exception(
          "TVizaDatabaseManager.ConnectDatabase - database is already open with other in-memory "
          "mode value.");
  } else {
    read_only_ = database->ReadOnly();
    in_memory_ = database->InMemory();
    // A store a table object opened earlier may already be read-only.
    if (store_ != nullptr && IsFile() && static_cast<TESFSPlainFileSystem*>(store_)->ReadOnly())
      read_only_ = true;
    if (IsFile() && !in_memory_) {
      // The database joins the list only at the end, so StorePassword finds it through connecting_
      // while the store opens. A failed open is not reported here; the next OpenStore tries again.
      connecting_ = database;
      OpenStore();
      connecting_ = nullptr;
    }
  }
  database->SetReadOnly(read_only_);
  databases_.push_back(database);
}

void TVizaDatabaseManager::DisconnectDatabase(TVizaDatabase* database) {
  // Closing a table object unregisters it, so walk a copy.
  const std::vector<TLocationTable*> tables = tables_;
  for (TLocationTable* table : tables) {
    // One close may unregister other tables too, so each pointer is looked up again before it is
    // used.
    if (std::find(tables_.begin(), tables_.end(), table) == tables_.end()) continue;
    if (table->LocationDatabase() == database && table->TableActive()) table->CloseForDisconnect();
  }
  std::erase(databases_, database);
}

void TVizaDatabaseManager::RegisterTable(TLocationTable* table) {
  if (std::find(tables_.begin(), tables_.end(), table) == tables_.end()) tables_.push_back(table);
}

void TVizaDatabaseManager::UnregisterTable(TLocationTable* table) { std::erase(tables_, table); }

}  // namespace bp
