// TVizaDatabaseManager: a location, the place a database's tables live (a
// notebook container, a disk folder or memory), and what a storage object
// needs from it: the file stores its table files live in, and the few
// settings and reports that belong to the location rather than to one table.
//
// Not to be mixed up with TVizaDataManager (data_manager.h), despite the
// names: that is the storage object of ONE table, which opens that table's
// files in a location's store. One location serves the storage objects of
// all the tables that live there.
//
// A storage object names its file store by TStoreMode
// (container/plain_file_system.h):
//   kStoreDatabase   the location's own store (a notebook container or a folder)
//   kStoreMemory     loaded from the location's store on first open and
//                    written back only by an explicit save
//   kStoreTemporary  temporary files, gone when the table is closed for good
//
// A registered location (engine/database.h) gets its own store from the
// process-wide store handles (PlainFileSystems()) when it first needs it, and
// gives it back when it is released: releasing a notebook location that is
// not in memory closes the container file. A location built over a given
// store (tests on the memory file system) uses that store and never releases
// it. Either way the store must outlive every storage object that uses it.
//
// Life cycle of a registered location:
//
//   created (aaLocationForTable, aaLocationForTableAdmin, a connecting
//   database, CreateDatabase) --ConnectDatabase / RegisterTable--> in use
//   --last DisconnectDatabase / UnregisterTable, then
//   aaReleaseLocationIfUnused--> destroyed (storage objects freed first, then
//   the store handle closed)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/plain_file_system.h"

namespace bp {

class TVizaDatabase;
class TLocationTable;

class TVizaDatabaseManager {
 public:
  // A location over a given store (not owned). temp_folder: where temporary
  // tables put their files.
  explicit TVizaDatabaseManager(TAbstractPlainFileSystem& store, std::string temp_folder = "/tmp");
  // A location whose store is a store handle of path and store_mode (a disk
  // folder, a notebook container, memory or temporary files), opened on
  // first need. IsFile is true for kStoreContainer.
  TVizaDatabaseManager(std::string path, TStoreMode store_mode, bool read_only, bool in_memory);
  // Frees the storage objects still registered on this location.
  virtual ~TVizaDatabaseManager();
  TVizaDatabaseManager(const TVizaDatabaseManager&) = delete;
  TVizaDatabaseManager& operator=(const TVizaDatabaseManager&) = delete;

  // The location's own store; opened now when it is not open yet. Throws
  // when it cannot be had (see HasStore).
  TAbstractPlainFileSystem& Store();
  // The file store of a storage object's mode (kStoreDatabase, kStoreMemory
  // or kStoreTemporary).
  TAbstractPlainFileSystem& StoreFor(TStoreMode store_mode);
  // Whether the location's store is (or can now be) open: false for a
  // missing notebook file, a wrong password or a damaged container. Tries to
  // obtain the store handle when it is not open yet.
  bool HasStore();
  // Obtains the store handle (reused when one is registered for the path and
  // store mode). A notebook that cannot be opened for writing makes the
  // location read-only. Errors only mean that there is no store. Returns
  // HasStore().
  bool OpenStore();
  // The open store, or nullptr, without trying to open it.
  TAbstractPlainFileSystem* OpenedStore() const { return store_; }
  // Forgets the store without closing it (the store handle is being replaced).
  void DropStore();

  const std::string& Path() const { return path_; }
  TStoreMode StoreMode() const { return store_mode_; }
  bool IsFile() const { return store_mode_ == kStoreContainer; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value) { read_only_ = value; }
  bool InMemory() const { return in_memory_; }
  void SetInMemory(bool value) { in_memory_ = value; }
  // Whether this location owns a store handle of its own (false for a
  // location over a given store).
  bool UsesStoreHandle() const { return uses_handle_; }

  // Databases connected through this location, in connecting order. Attach
  // refuses a database the location cannot serve (read-only or in-memory
  // mismatch) with the location's message; the first database opens the
  // store of a notebook on disk.
  const std::vector<TVizaDatabase*>& Databases() const { return databases_; }
  void ConnectDatabase(TVizaDatabase* database);
  // Closes the open table objects of that database registered here, then
  // removes the database from the list. The caller releases the location.
  void DisconnectDatabase(TVizaDatabase* database);

  // Table objects registered on this location.
  const std::vector<TLocationTable*>& Tables() const { return tables_; }
  void RegisterTable(TLocationTable* table);
  void UnregisterTable(TLocationTable* table);
  bool Unused() const { return databases_.empty() && tables_.empty(); }

  // The password the store is opened with: that of the first connected
  // database; else that of the database object connecting now; else that of
  // the database object named by Path; else empty.
  std::string StorePassword() const;

  // Told when closing a table could not write its last changes; closing goes
  // on regardless. The application shows it in a message box.
  std::function<void(const std::string& message)> OnCloseError;

 private:
  std::string path_;
  TStoreMode store_mode_ = kStoreContainer;
  bool read_only_ = false;
  bool in_memory_ = false;
  bool uses_handle_ = false;
  TAbstractPlainFileSystem* store_ = nullptr;
  std::string temp_folder_;
  std::unique_ptr<TMemoryPlainFileSystem> memory_;
  std::unique_ptr<TTemporaryPlainFileSystem> temporary_;
  std::vector<TVizaDatabase*> databases_;
  std::vector<TLocationTable*> tables_;
  // The first database while it attaches (not in the list yet).
  TVizaDatabase* connecting_ = nullptr;
};

}  // namespace bp
