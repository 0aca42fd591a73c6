// The engine's process-wide registries of database objects and locations,
// for the database objects and the table-object helpers in engine/database.h.
// (Storage objects are registered in engine/data_manager.h, store handles in
// container/pfs_manager.h.)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/database_location.h"

namespace bp {

class TVizaDatabase;

// Database objects in creation order.
std::vector<TVizaDatabase*>& aaDatabases();
void aaRegisterDatabase(TVizaDatabase* database);
void aaUnregisterDatabase(TVizaDatabase* database);

// Locations, oldest first.
std::vector<std::unique_ptr<TVizaDatabaseManager>>& aaLocations();
bool aaIsRegisteredLocation(const TVizaDatabaseManager* location);
// The location of path (without regard to case), newest first, or nullptr.
TVizaDatabaseManager* aaFindLocationByPath(const std::string& path);
// The location a database object connects through: found by its path
// (DatabaseFileName, else Directory), or created from its settings.
TVizaDatabaseManager& aaLocationForDatabase(const TVizaDatabase& database);
// Creates a new, empty notebook at a file location (its folder must exist),
// enciphered with password when that is not empty, replacing any file and store handle
// there; a location in memory keeps the new store handle open. Throws the
// CreateDatabase messages.
void aaCreateContainerFile(TVizaDatabaseManager& location, const std::string& password);

}  // namespace bp
