/*
 * Connects a database object to a shared storage location and keeps the two in step. Connecting
 * finds or makes the location for the configured folder or file, attaches to it and, for a file,
 * opens its store; disconnecting detaches and lets the location go if nothing else uses it. The
 * setters that change what the object points at disconnect first. The queries ask the attached
 * location while connected, and otherwise look at the file, the folder or the registry of open
 * stores.
 */
#include "engine/database.h"

#include "container/esfs_plain_file_system.h"
#include "container/pfs_manager.h"
#include "container/single_file_system.h"
#include "engine/engine_registry.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Null for a folder location and for a file location whose store is not open yet, so callers need
// a fallback. The cast relies on the IsFile() test: only a file location's store is treated as a
// TESFSPlainFileSystem.
TESingleFileSystem* ContainerOf(TVizaDatabaseManager& location) {
  TAbstractPlainFileSystem* store = location.OpenedStore();
  if (!location.IsFile() || store == nullptr) return nullptr;
  return &static_cast<TESFSPlainFileSystem*>(store)->Container();
}

// False also covers a missing file and an unreadable header, so it does not prove that the
// notebook can be opened.
bool NotebookFileEncrypted(const std::string& path) {
  if (!FileExists(path)) return false;
  try {
    return TESingleFileSystem::IsContainerEncrypted(path);
  } catch (const std::exception&) {
    return false;  // an unreadable header: opening the store tells why
  }
}

}  // namespace

TVizaDatabase::TVizaDatabase() { aaRegisterDatabase(this); }

TVizaDatabase::~TVizaDatabase() {
  try {
    Disconnect();
  } catch (const std::exception&) {
    // A destructor cannot report; the location has let this database go.
  }
  // Runs even when disconnecting threw, so the registry keeps no pointer to a destroyed object.
  aaUnregisterDatabase(this);
}

void TVizaDatabase::SetDatabaseName(const std::string& value) {
  SetConnected(false);
  database_name_ = value;
}

void TVizaDatabase::SetDatabaseFileName(const std::string& value) {
  SetConnected(false);
  database_file_name_ = value;
  // Connect looks at the directory first, so one left in place would win over the new file name.
  // An empty value leaves the directory alone.
  if (!value.empty()) directory_.clear();
}

void TVizaDatabase::SetDirectory(const std::string& value) {
  SetConnected(false);
  directory_ = value;
  if (!value.empty()) database_file_name_.clear();
}

void TVizaDatabase::SetInMemory(bool value) {
  if (connected_ && location_ != nullptr) {
    // The container switches before the location, and in_memory_ changes last: if either call
    // throws, the flag keeps its old value.
    if (TESingleFileSystem* container = ContainerOf(*location_)) container->SetInMemory(value);
    location_->SetInMemory(value);
  }
  in_memory_ = value;
}

void TVizaDatabase::SetConnected(bool value) {
  if (value == connected_) return;
  if (value)
    Connect();
  else
    Disconnect();
}

void TVizaDatabase::Connect() {
  TVizaDatabaseManager* location = nullptr;
  // A location this connect made is not left behind when it refuses.
  const auto attach = [&] {
    // Outside the try: if this throws, there is no location to release yet.
    location = &aaLocationForDatabase(*this);
    try {
      location->ConnectDatabase(this);
    } catch (...) {
      aaReleaseLocationIfUnused(*location);
      throw;
    }
  };
  if (!directory_.empty()) {
    if (!DirectoryExists(directory_))
      throw Exception("TVizaDatabase.SetConnected - Directory " + Quoted(directory_) +
                      " doesn't exist.");
    attach();
  } else if (!database_file_name_.empty()) {
    // An in-memory notebook may have no file on disk, so only the disk case checks for one.
    if (!in_memory_ && !FileExists(database_file_name_))
      throw Exception("TVizaDatabase.SetConnected - File " + Quoted(database_file_name_) +
                      " doesn't exist.");
    attach();
    // Set before the store opens, because Disconnect works from location_ and could not detach or
    // release it after a refusal otherwise.
    location_ = location;
    // A password means nothing to a notebook without one.
    if (!EncryptedFile(*location)) password_.clear();
    if (!location->OpenStore()) {
      Disconnect();
      throw Exception(
          "TVizaDatabaseManager.SetConnected - Invalid password or corrupted database file.");
    }
    read_only_ = location->ReadOnly();
  } else {
    // With neither a directory nor a file name set, connecting quietly does nothing and
    // Connected() stays false.
    return;
  }
  location_ = location;
  connected_ = true;
}

void TVizaDatabase::Disconnect() {
  TVizaDatabaseManager* location = location_;
  // The location is used only while still registered; the fields below are reset either way.
  if (location != nullptr && aaIsRegisteredLocation(location)) {
    location->DisconnectDatabase(this);
    aaReleaseLocationIfUnused(*location);
  }
  location_ = nullptr;
  connected_ = false;
}

bool TVizaDatabase::EncryptedFile(TVizaDatabaseManager& location) const {
  if (TESingleFileSystem* container = ContainerOf(location)) return container->ContainerEncrypted();
  return NotebookFileEncrypted(location.Path());
}

bool TVizaDatabase::DatabaseExists() {
  if (connected_ && location_ != nullptr) {
    if (!location_->IsFile()) return DirectoryExists(location_->Path());
    return location_->InMemory() ? location_->OpenedStore() != nullptr
                                 : FileExists(location_->Path());
  }
  if (database_file_name_.empty()) return !directory_.empty() && DirectoryExists(directory_);
  // Without a connection, an in-memory notebook exists only as an open store handle under its file
  // name.
  if (in_memory_) return PlainFileSystems().Lookup(database_file_name_, kStoreContainer) != nullptr;
  return FileExists(database_file_name_);
}

void TVizaDatabase::CreateDatabase() {
  if (database_file_name_.empty()) throw Exception("DatabaseFileName property is blank.");
  if (connected_) throw Exception("CreateDatabase error. Database is connected.");
  TVizaDatabaseManager& location = aaLocationForDatabase(*this);
  try {
    if (!location.Tables().empty())
      throw Exception("TVizaDatabaseManager.CreateDatabase - Some datasets are connected.");
    if (location.IsFile()) {
      aaCreateContainerFile(location, password_);
      // Databases still connected here go on with the new notebook.
      if (!location.Databases().empty()) location.OpenStore();
    }
  } catch (...) {
    aaReleaseLocationIfUnused(location);
    throw;
  }
  // Creating does not connect, so a location made just for this call goes away again, while one
  // that other databases use stays.
  aaReleaseLocationIfUnused(location);
}

bool TVizaDatabase::Encrypted() {
  if (connected_ && location_ != nullptr) return location_->IsFile() && EncryptedFile(*location_);
  return !database_file_name_.empty() && NotebookFileEncrypted(database_file_name_);
}

}  // namespace bp
