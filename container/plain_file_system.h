// Plain file systems: where a database location keeps its table files.
//
//   store mode  class                        location          files
//   1           TDiskPlainFileSystem         a folder          disk files in it
//   2           TESFSPlainFileSystem         a notebook file   files inside it
//   3           TMemoryPlainFileSystem       a name only       memory files
//   4           TTemporaryPlainFileSystem    a folder          disk files gone at close
//
// A file system owns every file it hands out. OpenFile returns a pointer that
// stays valid until CloseFile (disk, container) or until the file is deleted
// or the file system destroyed (memory, temporary: closing keeps the file and
// its bytes, and opening it again hands the same object back).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/plain_file.h"

namespace bp {

// Where a table's files live: the one vocabulary of the plain file systems,
// the store handles (TPFSManager, registered under 1 to 4) and the table
// engine, whose storage objects also name the location's own store
// (kStoreDatabase: a notebook container or a disk folder, as the location
// has it).
enum TStoreMode : std::uint8_t {
  kStoreDatabase = 0,
  kStoreDisk = 1,
  kStoreContainer = 2,
  kStoreMemory = 3,
  kStoreTemporary = 4,
};

class TAbstractPlainFileSystem {
 public:
  TAbstractPlainFileSystem(std::string location, TStoreMode store_mode)
      : location_(std::move(location)), store_mode_(store_mode) {}
  virtual ~TAbstractPlainFileSystem() = default;
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  const std::string& Location() const { return location_; }
  TStoreMode StoreMode() const { return store_mode_; }

  // Opens (create = false) or creates a file; throws when it cannot.
  virtual TAbstractFile* OpenFile(const std::string& name, bool create, bool exclusive,
                                  bool read_only) = 0;
  virtual void CloseFile(TAbstractFile* file);
  virtual bool DeleteFile(const std::string& name) = 0;
  virtual bool RenameFile(const std::string& old_name, const std::string& new_name) = 0;
  virtual bool FileExists(const std::string& name) = 0;
  // Names of the files whose extension is ext (e.g. ".dat"), without it, each
  // once.
  virtual void ListFiles(const std::string& ext, std::vector<std::string>& names) = 0;

  // Write groups (see TWriteGroup): a file system that can make several
  // changes durable together or not at all overrides these; the others have
  // nothing to bracket. EndWriteGroup is false when the group's changes could
  // not be made durable (or `ok` was false). A group that does not `mend`
  // never makes durable what an earlier failed group left half written.
  // `owner` names who opens the group (a table); a mending group undoes a
  // failed group of another owner rather than commit it.
  virtual void BeginWriteGroup(bool mends = true, const void* owner = nullptr) {
    (void)mends;
    (void)owner;
  }
  virtual bool EndWriteGroup(bool ok) { return ok; }

  // The open file of that name (compared without regard to case), or nullptr.
  TAbstractFile* FindOpenFile(const std::string& name) const;

 protected:
  // Takes ownership of a file and remembers it as open.
  TAbstractFile* Adopt(std::unique_ptr<TAbstractFile> file);
  void Forget(TAbstractFile* file);

  std::string location_;
  TStoreMode store_mode_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

// Files in a folder on disk. Names are relative to the folder.
class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(const std::string& folder, TStoreMode store_mode = kStoreDisk);

  TAbstractFile* OpenFile(const std::string& name, bool create, bool exclusive,
                          bool read_only) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override;
  void ListFiles(const std::string& ext, std::vector<std::string>& names) override;

  std::string FullName(const std::string& name) const;
};

// Files that live only in memory for as long as the file system does.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(const std::string& name)
      : TAbstractPlainFileSystem(name, kStoreMemory) {}

  TAbstractFile* OpenFile(const std::string& name, bool create, bool exclusive,
                          bool read_only) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const std::string& name) override;
  bool RenameFile(const std::string& old_name, const std::string& new_name) override;
  bool FileExists(const std::string& name) override { return FindOpenFile(name) != nullptr; }
  void ListFiles(const std::string& ext, std::vector<std::string>& names) override;
};

// Disk files in a folder that the system deletes when they are closed for
// good: each is unlinked as soon as it is created, and kept open until it is
// deleted or the file system goes.
class TTemporaryPlainFileSystem : public TMemoryPlainFileSystem {
 public:
  explicit TTemporaryPlainFileSystem(const std::string& folder);

  TAbstractFile* OpenFile(const std::string& name, bool create, bool exclusive,
                          bool read_only) override;
};

// Helpers shared by the file systems.
bool EndsWithNoCase(const std::string& s, const std::string& suffix);
void AddNameOnce(std::vector<std::string>& names, const std::string& name);

}  // namespace bp
