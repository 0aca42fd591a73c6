// TVizaDatabase: the database object, one storage location as callers see it
// (for the notes application, one notebook file), and the process-wide
// registries behind it.
//
// States: disconnected --SetConnected(true)--> connected (attached to a
// location that holds the open store); connected --SetConnected(false),
// SetDatabaseName / SetDatabaseFileName / SetDirectory, destruction-->
// disconnected. Disconnecting closes the open table objects that use this
// database on its location, and releases the location when nothing else
// uses it, which closes the notebook file. After a failed connect the object
// is disconnected.
//
// Registries (engine-wide, emptied by aaShutdownEngine in this order):
// storage objects, database objects, locations, store handles.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "container/single_file_system.h"
#include "engine/database_location.h"
#include "engine/dataset_link.h"
#include "engine/table_salvage.h"

namespace bp {

// Progress of a maintenance operation; setting cancel asks it to stop.
// process: 5 compact, 6 repair, 8 change of encryption.
inline constexpr std::uint8_t kProgressCompact = 5;
inline constexpr std::uint8_t kProgressRepair = 6;
inline constexpr std::uint8_t kProgressChangeEncryption = 8;
using TProgressEvent = std::function<void(TVizaDatabase& sender, double percent_done,
                                          std::uint8_t process, bool& cancel)>;

class TVizaDatabase {
 public:
  TVizaDatabase();   // registers itself in the databases registry
  ~TVizaDatabase();  // disconnects, unregisters
  TVizaDatabase(const TVizaDatabase&) = delete;
  TVizaDatabase& operator=(const TVizaDatabase&) = delete;

  // Writing any of these three disconnects first. A non-empty file name
  // clears Directory and a non-empty directory clears DatabaseFileName.
  void SetDatabaseName(const std::string& value);
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseFileName(const std::string& value);
  const std::string& DatabaseFileName() const { return database_file_name_; }
  void SetDirectory(const std::string& value);
  const std::string& Directory() const { return directory_; }

  void SetPassword(const std::string& value) { password_ = value; }
  const std::string& Password() const { return password_; }
  // Input: open read-only. Output: connecting sets it when the location can
  // only be read.
  void SetReadOnly(bool value) { read_only_ = value; }
  bool ReadOnly() const { return read_only_; }
  // While connected, moves the location's container between memory and disk.
  void SetInMemory(bool value);
  bool InMemory() const { return in_memory_; }
  void SetConnected(bool value);
  bool Connected() const { return connected_; }

  // Whether the location exists: the notebook file (or, in memory, its open
  // store handle) or the folder.
  bool DatabaseExists();
  // Creates a new, empty notebook at DatabaseFileName (enciphered when
  // Password is not empty), replacing any file there.
  void CreateDatabase();
  // Whether the notebook is enciphered: asks the open container when
  // connected, else the file's header; false for a missing file or a folder.
  bool Encrypted();
  // The location while connected, else nullptr.
  TVizaDatabaseManager* Location() const { return location_; }

  TProgressEvent OnProgress;
  // Written by the OnProgress handler.
  bool Cancel = false;

  // Maintenance of a disconnected notebook (engine/database_maintenance.cpp).
  // Each works on a closed notebook, reports through OnProgress (which may
  // cancel) and leaves the database disconnected, except ChangeEncryption,
  // which restores the Connected value it found.
  //
  // Rebuilds the container without its dead space. log receives CR LF
  // lines. False when the rebuild was refused, failed or cancelled; the file
  // is then as it was. Refusals (blank file name, connected database, table
  // objects open on the file, wrong password) raise.
  bool CompactDatabase(std::string& log);
  // Rebuilds the container (dropping unreadable files when delete_broken,
  // else keeping what can be read of them and naming what could not; a
  // container that does not open as it is is opened from what can still be
  // trusted), mends each table's files around the lost ranges
  // (aaMendTableFiles), then repairs every table record by record
  // (TVizaDataset::RepairTable); with delete_broken a table that cannot be
  // repaired cleanly is deleted. RepairFindings says what was lost.
  bool RepairDatabase(std::string& log, bool delete_broken);
  // Re-enciphers the notebook under new_password (empty removes the
  // password). The current Password unchanged does nothing. Raises, leaving
  // the file as it was, when the notebook cannot be opened with the current
  // Password or table objects are open on it.
  bool ChangeEncryption(const std::string& new_password);
  // Asked for the password of a protected table during RepairDatabase; none
  // means such a table is skipped as cancelled.
  TTablePasswordPrompt* TablePasswordPrompt = nullptr;
  // The shapes of tables the caller knows (the notes tables): a repair
  // rebuilds a table whose header was lost from its shape.
  std::vector<TTableShape> SalvageShapes;
  // What the last RepairDatabase lost, beyond the lines of its log: files the
  // container could not keep, and per table what its salvage took out. A
  // repair that lost anything says so here even when it returned true.
  struct TRepairFindings {
    bool ContainerSalvaged = false;  // opened from what could still be trusted
    std::int32_t FilesDropped = 0;
    std::int32_t DirectoryPagesLost = 0;  // with the entries of unknown files
    bool CutShort = false;
    std::map<std::string, TTableSalvage> Tables;
    std::vector<std::string> TablesFailed;  // kept under their backup names
    bool LostAnything() const;
  };
  const TRepairFindings& RepairFindings() const { return findings_; }

 private:
  // Attaches this database to its location for a maintenance operation, as
  // connecting does but without the connect's password refusal; the caller
  // reports a missing store in its own words.
  TVizaDatabaseManager& AttachForMaintenance();
  void DetachFromMaintenance(TVizaDatabaseManager& location);
  // Compaction's and repair's way into a notebook file: refuses open table
  // objects and a store that does not open (no_store_message when it is not
  // a wrong password), runs `work` while attached, and detaches however it
  // ends. False, running nothing, when the location is no file.
  bool RunOnNotebookFile(const std::string& operation, const std::string& no_store_message,
                         const std::function<void(TVizaDatabaseManager&)>& work);
  // Calls OnProgress with the cancel flag.
  void Progress(double percent, std::uint8_t process);
  // Connects the container's progress to OnProgress for one operation;
  // scale maps the container's percentage into the operation's range.
  void WireContainerProgress(TVizaDatabaseManager& location, std::uint8_t process, double scale);
  bool RepairTables(std::string& log, bool delete_broken,
                    const std::vector<TLostFileRange>& lost = {});
  // The container step of a repair on a notebook that does not open as it
  // is: opened from what can still be trusted and rebuilt. Rethrows `refusal`
  // when it cannot be opened even so.
  void NoteContainerFindings(const TESingleFileSystem::TRebuildCounts& counts);
  bool SalvageContainer(std::string& log, bool delete_broken, std::exception_ptr refusal,
                        std::vector<TLostFileRange>& lost);

  void Connect();
  void Disconnect();
  // Whether the notebook of a file location is enciphered: the open
  // container knows, else the file's header.
  bool EncryptedFile(TVizaDatabaseManager& location) const;

  std::string database_name_;
  std::string database_file_name_;
  std::string directory_;
  std::string password_;
  bool read_only_ = false;
  bool in_memory_ = false;
  bool connected_ = false;
  TVizaDatabaseManager* location_ = nullptr;
  TRepairFindings findings_;
};

// What a location knows of a table object registered on it (TVizaDataset
// implements it).
class TLocationTable {
 public:
  virtual ~TLocationTable() = default;
  // The database found when it opened, or null.
  virtual TVizaDatabase* LocationDatabase() const = 0;
  virtual bool TableActive() const = 0;
  // The database disconnects: close.
  virtual void CloseForDisconnect() = 0;
};

// What a table object asks when it opens.
struct TTableLocationRequest {
  std::string DatabaseName, DatabaseFileName, Password;
  bool InMemory = false, ReadOnly = false;
};

// The database object whose DatabaseName or DatabaseFileName equals name
// (without regard to case), the oldest first; null when there is none or
// name is empty.
TVizaDatabase* aaFindDatabase(const std::string& name);
// For a table object that opens: connects the database object the request
// names (its errors pass through; database is set to it, or null), then
// finds or creates the location. The location's store may be missing
// (HasStore() false). The caller registers the table object on it, and
// releases it with aaReleaseLocationIfUnused when nothing ends up using it.
TVizaDatabaseManager& aaLocationForTable(const TTableLocationRequest& request,
                                         TVizaDatabase*& database);
// For CreateTable / DeleteTable / RenameTable / Exists / GetTableNames on a
// closed table object: the location as above, without connecting a
// database. create_file creates a missing notebook file (as CreateDatabase
// would, with the container password of the database object that names it).
// The caller releases it with aaReleaseLocationIfUnused.
TVizaDatabaseManager& aaLocationForTableAdmin(const TTableLocationRequest& request,
                                              bool create_file);
// Destroys a registered location that has no connected database and no
// registered table object (its storage objects first, then its store
// handle). Does nothing for a location in use or one not registered.
void aaReleaseLocationIfUnused(TVizaDatabaseManager& location);
// Closes every storage object, disconnects and unregisters every database
// object (they belong to their owners and stay valid, disconnected), then
// releases every location and every store handle.
void aaShutdownEngine();

// Registered database objects and locations (for tests and diagnostics).
std::size_t aaDatabaseCount();
std::size_t aaLocationCount();

}  // namespace bp
