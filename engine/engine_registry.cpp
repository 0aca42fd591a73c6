/*
 * Holds the engine's two lists, database objects as bare pointers and locations the list owns, and
 * decides which location a path, a database object or a table request belongs to. A table request
 * first has its name matched to a database object, then to a location already listed, and only
 * then gets a new one. Both table entry points try to open the location's store before returning
 * it. At shutdown the table objects close first, then data managers, database objects, locations
 * and store handles go in that order.
 */
#include "engine/engine_registry.h"

#include <algorithm>
#include <filesystem>

#include "container/pfs_manager.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"

namespace bp {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The returned reference survives growth of the list, since the vector moves only the owning
// pointers; it ends when the location's entry is erased.
TVizaDatabaseManager& AddLocation(std::unique_ptr<TVizaDatabaseManager> location) {
  aaLocations().push_back(std::move(location));
  return *aaLocations().back();
}

// The location a table object's request names: its path or the name of a
// database connected to it, or the path of the database object found for it.
TVizaDatabaseManager* FindTableLocation(const std::string& name, const TVizaDatabase* database) {
  auto& locations = aaLocations();
  // All three tests run on one location before the next older one is tried, so a newer location
  // matched through a connected database beats an older one whose path equals the name.
  for (auto it = locations.rbegin(); it != locations.rend(); ++it) {
    TVizaDatabaseManager& location = **it;
    if (SameTextNoCase(location.Path(), name)) return &location;
    for (const TVizaDatabase* connected : location.Databases())
      if (!name.empty() && SameTextNoCase(connected->DatabaseName(), name)) return &location;
    // An empty path is ruled out first, as it would equal the unset DatabaseFileName of a
    // directory database. Unlike the tests above, these comparisons respect case.
    if (database != nullptr && !location.Path().empty() &&
        (database->DatabaseName() == location.Path() ||
         database->DatabaseFileName() == location.Path()))
      return &location;
  }
  return nullptr;
}

TVizaDatabaseManager& TableLocation(const TTableLocationRequest& request, TVizaDatabase* database) {
  const std::string& name =
      request.DatabaseFileName.empty() ? request.DatabaseName : request.DatabaseFileName;
  if (TVizaDatabaseManager* found = FindTableLocation(name, database)) return *found;
  // The database object's own file or directory wins over the request here: a request naming only
  // an alias reaches the file behind that alias, with the database's settings.
  if (database != nullptr &&
      !(database->DatabaseFileName().empty() && database->Directory().empty()))
    return aaLocationForDatabase(*database);
  // A DatabaseFileName means a container whatever InMemory says. A bare name becomes a memory
  // store if InMemory is set, a disk store if it is an existing directory, and otherwise a
  // container, as does an empty name.
  TStoreMode mode = kStoreContainer;
  if (request.DatabaseFileName.empty()) {
    if (request.InMemory)
      mode = kStoreMemory;
    else if (!name.empty() && DirectoryExists(name))
      mode = kStoreDisk;
  }
  return AddLocation(
      std::make_unique<TVizaDatabaseManager>(name, mode, request.ReadOnly, request.InMemory));
}

}  // namespace

std::vector<TVizaDatabase*>& aaDatabases() {
  static std::vector<TVizaDatabase*> databases;
  return databases;
}

void aaRegisterDatabase(TVizaDatabase* database) { aaDatabases().push_back(database); }

void aaUnregisterDatabase(TVizaDatabase* database) { std::erase(aaDatabases(), database); }

std::vector<std::unique_ptr<TVizaDatabaseManager>>& aaLocations() {
  static std::vector<std::unique_ptr<TVizaDatabaseManager>> locations;
  return locations;
}

// Compares addresses without dereferencing the argument, so aaShutdownEngine can ask about a
// location that may already be destroyed.
bool aaIsRegisteredLocation(const TVizaDatabaseManager* location) {
  const auto& locations = aaLocations();
  return std::any_of(locations.begin(), locations.end(),
                     [location](const auto& l) { return l.get() == location; });
}

TVizaDatabaseManager* aaFindLocationByPath(const std::string& path) {
  auto& locations = aaLocations();
  for (auto it = locations.rbegin(); it != locations.rend(); ++it)
    if (SameTextNoCase((*it)->Path(), path)) return it->get();
  return nullptr;
}

TVizaDatabaseManager& aaLocationForDatabase(const TVizaDatabase& database) {
  const bool is_file = !database.DatabaseFileName().empty();
  const std::string& path = is_file ? database.DatabaseFileName() : database.Directory();
  // A location found keeps the settings it was made with; the database's ReadOnly and InMemory
  // count only when a new one is created.
  if (TVizaDatabaseManager* found = aaFindLocationByPath(path)) return *found;
  return AddLocation(std::make_unique<TVizaDatabaseManager>(
      path, is_file ? kStoreContainer : kStoreDisk, database.ReadOnly(), database.InMemory()));
}

void aaCreateContainerFile(TVizaDatabaseManager& location, const std::string& password) {
  const std::string& path = location.Path();
  const std::string cannot_create =
      "TVizaDatabaseManager.CreateDatabase - Cannot create database file " + Quoted(path);
  std::string folder;
  try {
    folder = FolderOf(std::filesystem::absolute(path).lexically_normal().string());
  } catch (const std::exception&) {
    throw Exception(cannot_create);
  }
  if (!DirectoryExists(folder))
    throw Exception(cannot_create + " as the directory " + Quoted(folder) + " does not exist");
  // The old store handle goes away with the old file.
  location.DropStore();
  // Must come before the write probe below, which a handle still open on the same file could make
  // fail.
  PlainFileSystems().Release(path, location.InMemory());
  // Never replace a notebook that someone else is writing: creating would
  // take the file from under them.
  if (!location.InMemory() && FileExists(path) &&
      OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite) == nullptr)
    throw Exception(cannot_create);
  if (!PlainFileSystems().CreateDatabase(path, password, location.InMemory()))
    throw Exception(cannot_create);
}

TVizaDatabase* aaFindDatabase(const std::string& name) {
  // Without this test an empty name would match a database whose DatabaseFileName is unset.
  // Otherwise the earliest registered match wins, the reverse of the location searches.
  if (name.empty()) return nullptr;
  for (TVizaDatabase* database : aaDatabases())
    if (SameTextNoCase(database->DatabaseName(), name) ||
        SameTextNoCase(database->DatabaseFileName(), name))
      return database;
  return nullptr;
}

TVizaDatabaseManager& aaLocationForTable(const TTableLocationRequest& request,
                                         TVizaDatabase*& database) {
  const std::string& name =
      request.DatabaseFileName.empty() ? request.DatabaseName : request.DatabaseFileName;
  database = aaFindDatabase(name);
  // Connecting precedes the location search, which also looks through the databases connected to
  // each location.
  if (database != nullptr) database->SetConnected(true);
  TVizaDatabaseManager& location = TableLocation(request, database);
  // The table object learns now whether the location can be written.
  location.OpenStore();
  return location;
}

TVizaDatabaseManager& aaLocationForTableAdmin(const TTableLocationRequest& request,
                                              bool create_file) {
  const std::string& name =
      request.DatabaseFileName.empty() ? request.DatabaseName : request.DatabaseFileName;
  // The database object is looked up without being connected: a table named
  // by the database's alias reaches the database's file, not a file of that
  // alias.
  TVizaDatabase* database = aaFindDatabase(name);
  TVizaDatabaseManager& location = TableLocation(request, database);
  // A file is created only where none exists: one that is there but fails to open is left
  // untouched.
  if (!location.OpenStore() && create_file && location.IsFile() && !location.Path().empty() &&
      !FileExists(location.Path())) {
    // If creation fails, a location that nothing uses leaves the list before the exception goes on
    // to the caller.
    try {
      aaCreateContainerFile(location, location.StorePassword());
    } catch (...) {
      aaReleaseLocationIfUnused(location);
      throw;
    }
    location.OpenStore();
  }
  return location;
}

void aaReleaseLocationIfUnused(TVizaDatabaseManager& location) {
  if (!location.Unused()) return;
  auto& locations = aaLocations();
  const auto it = std::find_if(locations.begin(), locations.end(),
                               [&location](const auto& l) { return l.get() == &location; });
  if (it == locations.end()) return;
  // The store pointer, the flag and a copy of the path are taken now because erasing the entry
  // destroys the location.
  const TAbstractPlainFileSystem* store = location.OpenedStore();
  const bool release_handle =
      location.UsesStoreHandle() && store != nullptr && location.IsFile() && !location.InMemory();
  const std::string path = location.Path();
  // Storage objects close (writing what they hold) before their store goes.
  locations.erase(it);
  if (!release_handle) return;
  // Another location may have the same store open; the handle is released only when the last of
  // them is gone.
  const bool shared = std::any_of(locations.begin(), locations.end(),
                                  [store](const auto& l) { return l->OpenedStore() == store; });
  if (!shared) PlainFileSystems().Release(path, false);
}

void aaShutdownEngine() {
  // Storage objects: closing the table objects still open lets each write
  // what it holds and leave its location properly.
  std::vector<TVizaDatabaseManager*> locations;
  // Closing a table may release locations, so the loops walk copies and check that a location is
  // still registered before touching it.
  for (const auto& location : aaLocations()) locations.push_back(location.get());
  for (TVizaDatabaseManager* location : locations) {
    if (!aaIsRegisteredLocation(location)) continue;
    const std::vector<TLocationTable*> tables = location->Tables();
    for (TLocationTable* table : tables)
      if (aaIsRegisteredLocation(location) && table->TableActive()) table->CloseForDisconnect();
  }
  aaFreeAllDataManagers();
  // Database objects belong to their owners: they are disconnected and
  // leave the registry, and stay usable.
  const std::vector<TVizaDatabase*> databases = aaDatabases();
  for (TVizaDatabase* database : databases) database->SetConnected(false);
  aaDatabases().clear();
  aaLocations().clear();
  PlainFileSystems().Clear();
}

std::size_t aaDatabaseCount() { return aaDatabases().size(); }
std::size_t aaLocationCount() { return aaLocations().size(); }

}  // namespace bp
