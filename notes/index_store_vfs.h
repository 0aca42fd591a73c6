// SQLite databases kept as files of a plain file system (a notebook's
// container, or memory in tests) rather than as files of the disk.
//
// The database file is one file of the store, opened exclusively while the
// connection lives, and read and written only through the store's file
// interface: with a protected notebook it is enciphered like the tables, and
// its writes go through the container's journal. Every other file SQLite asks
// for (a rollback journal, a statement journal, a temporary table) lives in
// memory and is never written anywhere, so nothing of an index reaches the
// disk in plaintext. SQLite's own locks have nothing to guard: the notebook
// is held by this process alone.
#pragma once

#include <sqlite3.h>

#include <string>

namespace bp {

class TAbstractPlainFileSystem;

// Opens `name` of `store` as an SQLite database (creating it when missing,
// unless read_only). The store must outlive the connection. Raises
// bp::Exception when it cannot be opened. Close it with CloseStoreDatabase.
sqlite3* OpenStoreDatabase(TAbstractPlainFileSystem& store, const std::string& name,
                           bool read_only);
void CloseStoreDatabase(sqlite3* db);

}  // namespace bp
