// What a storage object needs from its database: the file stores its table
// files live in, and the few settings and reports that belong to the
// database rather than to one table.
//
//   store mode 0  the database's own store (a notebook container or a folder)
//   store mode 3  memory: loaded from the database's store on first open and
//                 written back only by an explicit save
//   store mode 4  temporary files, gone when the table is closed for good
//
// The database object of the record-set layer derives from this. The stores
// must outlive every storage object that uses them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "container/plain_file_system.h"

namespace bp {

inline constexpr int kTableStoreDatabase = 0;
inline constexpr int kTableStoreMemory = 3;
inline constexpr int kTableStoreTemporary = 4;

class TVizaDatabaseManager {
 public:
  // store: the database's own file store (not owned). temp_folder: where
  // temporary tables put their files.
  explicit TVizaDatabaseManager(TAbstractPlainFileSystem& store, std::string temp_folder = "/tmp")
      : store_(store), temp_folder_(std::move(temp_folder)) {}
  // Frees the storage objects still registered on this database.
  virtual ~TVizaDatabaseManager();
  TVizaDatabaseManager(const TVizaDatabaseManager&) = delete;
  TVizaDatabaseManager& operator=(const TVizaDatabaseManager&) = delete;

  TAbstractPlainFileSystem& Store() { return store_; }
  // The file store of a storage mode (0, 3 or 4).
  TAbstractPlainFileSystem& StoreFor(int store_mode);

  // Told when closing a table could not write its last changes; closing goes
  // on regardless. The application shows it in a message box.
  std::function<void(const std::string& message)> OnCloseError;

 private:
  TAbstractPlainFileSystem& store_;
  std::string temp_folder_;
  std::unique_ptr<TMemoryPlainFileSystem> memory_;
  std::unique_ptr<TTemporaryPlainFileSystem> temporary_;
};

// Asks the user for the password of a protected table. Returns false when the
// user cancels; otherwise password holds what was entered (at most 255
// characters are used). The application supplies it; without one, a wrong
// password is simply refused.
class TTablePasswordPrompt {
 public:
  virtual ~TTablePasswordPrompt() = default;
  virtual bool AskTablePassword(const std::string& table_name, std::string& password) = 0;
};

// The settings a table object brings to its storage object. The table
// object owns it and keeps it alive while connected; the storage object may
// set ReadOnly (a file could only be opened for reading).
struct TDatasetLink {
  bool InMemory = false;
  bool Temporary = false;
  bool ReadOnly = false;
  bool Encrypted = false;
  bool MinimalRecordCache = false;
  std::string Password;
  std::int32_t RecordsPerPage = 1000;
  TTablePasswordPrompt* PasswordPrompt = nullptr;
};

}  // namespace bp
