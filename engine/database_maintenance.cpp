// Whole-notebook maintenance of a database object: compaction, repair and
// change of password. Each runs on a disconnected database; the container
// does the rebuilding (container_rebuild.cpp), this file adds the refusals,
// the progress and cancel plumbing, and the per-table repair pass.
#include <memory>
#include <sstream>
#include <vector>

#include "container/esfs_plain_file_system.h"
#include "container/pfs_manager.h"
#include "engine/database.h"
#include "engine/engine_registry.h"
#include "engine/table_files.h"
#include "engine/viza_dataset.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"

namespace bp {
namespace {

constexpr const char* kCrLf = "\r\n";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

TESingleFileSystem* ContainerOfStore(TAbstractPlainFileSystem* store) {
  if (store == nullptr || store->StoreMode() != kStoreContainer) return nullptr;
  return &static_cast<TESFSPlainFileSystem*>(store)->Container();
}

// Unhooks the container's progress however the operation ends: the store
// handle may outlive the database object.
class TProgressHookGuard {
 public:
  explicit TProgressHookGuard(TESingleFileSystem* container) : container_(container) {}
  ~TProgressHookGuard() {
    if (container_ != nullptr) container_->OnProgress = nullptr;
  }
  TProgressHookGuard(const TProgressHookGuard&) = delete;
  TProgressHookGuard& operator=(const TProgressHookGuard&) = delete;

 private:
  TESingleFileSystem* container_;
};

// Passes the database's table prompt on and remembers a cancel.
class TCancelAwarePrompt : public TTablePasswordPrompt {
 public:
  explicit TCancelAwarePrompt(TTablePasswordPrompt* inner) : inner_(inner) {}
  bool AskTablePassword(const std::string& table_name, std::string& password) override {
    if (inner_ == nullptr || !inner_->AskTablePassword(table_name, password)) {
      cancelled_ = true;
      return false;
    }
    return true;
  }
  bool Cancelled() const { return cancelled_; }

 private:
  TTablePasswordPrompt* inner_;
  bool cancelled_ = false;
};

// The byte ranges of the rebuilt container's files that came back as zeros,
// named as the store names the files.
std::vector<TLostFileRange> LostRangesOf(const TESingleFileSystem& container) {
  std::vector<TLostFileRange> out;
  for (const auto& range : container.LastRebuildCounts().LostRanges) {
    std::string name = range.Path;
    if (!name.empty() && name[0] == '\\') name.erase(0, 1);
    out.push_back({name, range.Offset, range.Length});
  }
  // Pages found for a file whose map was lost are the file's, in an order
  // that was guessed. BLOB values and the BLOB map carry checksums that tell
  // a wrong order; records and index arrays do not, so those files are taken
  // for lost.
  for (std::string name : container.LastRebuildCounts().PagesGuessed) {
    if (!name.empty() && name[0] == '\\') name.erase(0, 1);
    const std::size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (SameTextNoCase(ext, kDataFileExt) || SameTextNoCase(ext, kIndexFileExt))
      out.push_back({name, 0, std::uint64_t{1} << 62});
  }
  return out;
}

std::string IdList(const std::vector<std::int32_t>& ids) {
  std::ostringstream out;
  for (std::size_t i = 0; i < ids.size(); ++i) out << (i ? ", " : "") << ids[i];
  return out.str();
}

}  // namespace

bool TVizaDatabase::TRepairFindings::LostAnything() const {
  if (FilesDropped > 0 || DirectoryPagesLost > 0 || CutShort || !TablesFailed.empty()) return true;
  for (const auto& [name, table] : Tables)
    if (table.HeaderLost || table.RecordsLost > 0 || !table.ValuesLost.empty()) return true;
  return false;
}

void TVizaDatabase::Progress(double percent, std::uint8_t process) {
  if (OnProgress) OnProgress(*this, percent, process, Cancel);
}

void TVizaDatabase::WireContainerProgress(TVizaDatabaseManager& location, std::uint8_t process,
                                          double scale) {
  TESingleFileSystem* container = ContainerOfStore(location.OpenedStore());
  if (container == nullptr) return;
  container->OnProgress = [this, process, scale](TESingleFileSystem&, bool& cancel,
                                                 double percent) {
    Cancel = cancel;
    Progress(percent * scale, process);
    cancel = Cancel;
  };
}

TVizaDatabaseManager& TVizaDatabase::AttachForMaintenance() {
  TVizaDatabaseManager& location = aaLocationForDatabase(*this);
  try {
    location.ConnectDatabase(this);
  } catch (...) {
    aaReleaseLocationIfUnused(location);
    throw;
  }
  // Table objects opened during the operation (the repair pass) find this
  // database connected and share the opened store instead of connecting it.
  location_ = &location;
  connected_ = true;
  return location;
}

void TVizaDatabase::DetachFromMaintenance(TVizaDatabaseManager& location) {
  if (aaIsRegisteredLocation(&location)) {
    location.DisconnectDatabase(this);
    aaReleaseLocationIfUnused(location);
  }
  location_ = nullptr;
  connected_ = false;
}

bool TVizaDatabase::RunOnNotebookFile(const std::string& operation,
                                      const std::string& no_store_message,
                                      const std::function<void(TVizaDatabaseManager&)>& work) {
  TVizaDatabaseManager& location = aaLocationForDatabase(*this);
  if (!location.IsFile()) {
    aaReleaseLocationIfUnused(location);
    return false;
  }
  if (!location.Tables().empty()) {
    aaReleaseLocationIfUnused(location);
    throw Exception("TVizaDatabase." + operation + " - Some datasets are connected.");
  }
  AttachForMaintenance();
  try {
    if (!location.OpenStore())
      throw Exception(EncryptedFile(location)
                          ? "TVizaDatabase." + operation + " - Invalid password."
                          : no_store_message);
    work(location);
  } catch (...) {
    DetachFromMaintenance(location);
    throw;
  }
  DetachFromMaintenance(location);
  return true;
}

bool TVizaDatabase::CompactDatabase(std::string& log) {
  log.clear();
  bool result = true;
  Cancel = false;
  if (database_file_name_.empty())
    throw Exception("TVizaDatabase.CompactDatabase - DatabaseFileName property is blank.");
  if (connected_) throw Exception("TVizaDatabase.CompactDatabase -  Database is connected.");
  Progress(0, kProgressCompact);
  const bool ran =
      RunOnNotebookFile("CompactDatabase", "TVizaDatabase.CompactDatabase - PFSHandle = nil.",
                        [&](TVizaDatabaseManager& location) {
                          TESingleFileSystem* container = ContainerOfStore(location.OpenedStore());
                          TProgressHookGuard unhook(container);
                          WireContainerProgress(location, kProgressCompact, 1.0);
                          result = container->RepairFile(log, false);
                        });
  if (!ran) return true;
  Progress(100, kProgressCompact);
  if (Cancel) {
    result = false;
    log += std::string(kCrLf) + "CompactDatabase cancelled. Original database file restored.";
  }
  return result;
}

bool TVizaDatabase::RepairDatabase(std::string& log, bool delete_broken) {
  log.clear();
  findings_ = {};
  bool result = true;
  Cancel = false;
  if (!database_file_name_.empty()) {
    if (connected_) throw Exception("TVizaDatabase.RepairDatabase -  Database is connected.");
    Progress(0, kProgressRepair);
    std::vector<TLostFileRange> lost;
    bool store_opened = false;
    bool ran = false;
    try {
      ran = RunOnNotebookFile(
          "RepairDatabase", "TVizaDatabase.RepairDatabase -  PFSHandle = nil.",
          [&](TVizaDatabaseManager& location) {
            store_opened = true;
            TESingleFileSystem* container = ContainerOfStore(location.OpenedStore());
            {
              TProgressHookGuard unhook(container);
              WireContainerProgress(location, kProgressRepair, 0.5);
              result = delete_broken ? container->RepairFile(log, true)
                                     : container->SalvageFile(log);
              lost = LostRangesOf(*container);
              NoteContainerFindings(container->LastRebuildCounts());
            }
            Progress(50, kProgressRepair);
            // A cancelled or refused container rebuild leaves nothing worth
            // repairing table by table: the file is as it was.
            if (result && !Cancel && !RepairTables(log, delete_broken, lost)) result = false;
          });
    } catch (const Exception&) {
      // A notebook whose header, maps or directory are damaged does not open
      // as it is; it is opened from what can still be trusted and rebuilt,
      // and then its tables are repaired as those of any other.
      if (store_opened || in_memory_ || !FileExists(database_file_name_)) throw;
      if (TVizaDatabaseManager* location = aaFindLocationByPath(database_file_name_))
        if (!location->Tables().empty()) throw;
      result = SalvageContainer(log, delete_broken, std::current_exception(), lost);
      Progress(50, kProgressRepair);
      ran = true;
      if (result && !Cancel)
        RunOnNotebookFile("RepairDatabase", "TVizaDatabase.RepairDatabase -  PFSHandle = nil.",
                          [&](TVizaDatabaseManager&) {
                            if (!RepairTables(log, delete_broken, lost)) result = false;
                          });
    }
    if (!ran) return true;
  } else if (!directory_.empty()) {
    Progress(0, kProgressRepair);
    if (!RepairTables(log, delete_broken)) result = false;
  }
  Progress(100, kProgressRepair);
  if (Cancel) {
    result = false;
    log += std::string(kCrLf) + "RepairDatabase cancelled. Original database file restored.";
  }
  return result;
}

void TVizaDatabase::NoteContainerFindings(const TESingleFileSystem::TRebuildCounts& counts) {
  findings_.FilesDropped = counts.FilesDropped;
  findings_.DirectoryPagesLost = counts.DirectoryPagesLost;
  findings_.CutShort = counts.CutShort;
}

bool TVizaDatabase::SalvageContainer(std::string& log, bool delete_broken,
                                     std::exception_ptr refusal,
                                     std::vector<TLostFileRange>& lost) {
  std::unique_ptr<TESingleFileSystem> container;
  try {
    container = TESingleFileSystem::OpenForRepair(database_file_name_, password_);
  } catch (const Exception&) {
    std::rethrow_exception(refusal);
  }
  findings_.ContainerSalvaged = true;
  container->OnProgress = [this](TESingleFileSystem&, bool& cancel, double percent) {
    Cancel = cancel;
    Progress(percent * 0.5, kProgressRepair);
    cancel = Cancel;
  };
  const bool ok = delete_broken ? container->RepairFile(log, true) : container->SalvageFile(log);
  container->OnProgress = nullptr;
  lost = LostRangesOf(*container);
  NoteContainerFindings(container->LastRebuildCounts());
  return ok;
}

bool TVizaDatabase::RepairTables(std::string& log, bool delete_broken,
                                 const std::vector<TLostFileRange>& lost) {
  bool result = true;
  TVizaTable table;
  if (!database_file_name_.empty())
    table.SetDatabaseFileName(database_file_name_);
  else
    table.SetDatabaseName(directory_);
  std::vector<std::string> names;
  table.GetTableNames(names);
  const double count = static_cast<double>(names.size());
  std::size_t done = 0;
  for (const std::string& name : names) {
    if (Cancel) break;
    table.SetTableName(name);
    table.SetPassword({});
    if (!table.Exists()) continue;

    // Pages the container could not read came back as zeros: the table's
    // files are mended first, so that they cost only what lay on them.
    TAbstractPlainFileSystem* store = location_ != nullptr ? location_->OpenedStore() : nullptr;
    if (store != nullptr && !lost.empty()) {
      const TTableShape* shape = nullptr;
      for (const TTableShape& s : SalvageShapes)
        if (SameTextNoCase(s.Name, name)) shape = &s;
      try {
        const TTableSalvage salvage = aaMendTableFiles(*store, name, lost, shape);
        if (salvage.Mended || salvage.HeaderLost) findings_.Tables[name] = salvage;
        if (salvage.HeaderRebuilt)
          log += "Table " + Quoted(name) + ": header damaged; made again from its known layout." +
                 kCrLf;
        if (salvage.HeaderLost)
          log += "Table " + Quoted(name) + ": header damaged; its records cannot be read." + kCrLf;
        if (salvage.RecordsLost > 0)
          log += "Table " + Quoted(name) + ": " + std::to_string(salvage.RecordsLost) +
                 " record(s) lost with damaged pages." + kCrLf;
        if (!salvage.ValuesLost.empty())
          log += "Table " + Quoted(name) + ": BLOB values of record(s) with ID " +
                 IdList(salvage.ValuesLost) + " lost with damaged pages." + kCrLf;
        if (salvage.IndexesLost)
          log += "Table " + Quoted(name) + ": index file damaged; indexes built again." + kCrLf;
      } catch (const std::exception& e) {
        log += "Table " + Quoted(name) + ": could not be mended: " + e.what() + kCrLf;
      }
    }

    // A protected table is opened once with the prompt, so that the repair
    // can open its backup with the password the user gave.
    TCancelAwarePrompt prompt(TablePasswordPrompt);
    table.SetPasswordPrompt(&prompt);
    try {
      table.Open();
      table.Close();
    } catch (const std::exception&) {
      // The repair below reports what is wrong with the table.
    }
    table.SetPasswordPrompt(nullptr);
    if (prompt.Cancelled()) {
      Cancel = true;
      break;
    }

    std::string table_log;
    bool repaired = false;
    try {
      repaired = table.RepairTable(table_log);
    } catch (const std::exception& e) {
      // A table that cannot even be opened stays as it is, and is named.
      table_log = e.what();
    }
    for (std::int32_t id : table.RepairValuesLost()) findings_.Tables[name].ValuesLost.push_back(id);
    if (!repaired) {
      result = false;
      findings_.TablesFailed.push_back(name);
      log +=
          "Table " + Quoted(name) + " repaired with errors. Error log:" + kCrLf + table_log + kCrLf;
      if (delete_broken) {
        try {
          table.DeleteTable();
          log += std::string("Table deleted.") + kCrLf;
        } catch (const std::exception&) {
        }
      }
    } else if (!table_log.empty()) {
      log += table_log;
    }
    ++done;
    Progress(50 + 50 * static_cast<double>(done) / count, kProgressRepair);
  }
  return result;
}

bool TVizaDatabase::ChangeEncryption(const std::string& new_password) {
  if (new_password == password_) return true;
  if (database_file_name_.empty())
    throw Exception("TVizaDatabase.ChangeEncryption - DatabaseFileName property is blank.");
  const bool was_connected = connected_;
  SetConnected(false);
  Cancel = false;

  // Re-enciphering drops every open file of the container, so nothing may
  // have one open.
  if (TVizaDatabaseManager* location = aaFindLocationByPath(database_file_name_))
    if (!location->Tables().empty())
      throw Exception("TVizaDatabase.ChangeEncryption - Some datasets are connected.");

  bool read_only = read_only_;
  TAbstractPlainFileSystem* store = nullptr;
  if (in_memory_ || FileExists(database_file_name_))
    store = PlainFileSystems().GetPFSHandle(database_file_name_, password_, in_memory_, read_only,
                                            kStoreContainer);
  read_only_ = read_only;
  TESingleFileSystem* container = ContainerOfStore(store);
  if (container == nullptr) {
    // Nothing was changed; the notebook cannot be read with this password.
    if (!in_memory_ && FileExists(database_file_name_) &&
        TESingleFileSystem::IsContainerEncrypted(database_file_name_))
      throw Exception("TVizaDatabase.ChangeEncryption - Invalid password.");
    throw Exception("TVizaDatabase.ChangeEncryption - Cannot open database file " +
                    Quoted(database_file_name_) + ".");
  }

  bool result = false;
  {
    TProgressHookGuard unhook(container);
    container->OnProgress = [this](TESingleFileSystem&, bool& cancel, double percent) {
      Cancel = cancel;
      Progress(percent, kProgressChangeEncryption);
      cancel = Cancel;
    };
    Progress(0, kProgressChangeEncryption);
    result = container->ChangePassword(new_password, {}, {});
  }
  Progress(100, kProgressChangeEncryption);
  if (result) password_ = new_password;
  if (was_connected) {
    SetConnected(true);
  } else if (!in_memory_ && aaFindLocationByPath(database_file_name_) == nullptr) {
    // Nobody holds the notebook now: close it rather than keep it locked.
    PlainFileSystems().Release(database_file_name_, false);
  }
  return result;
}

}  // namespace bp
