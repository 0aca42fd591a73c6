// TPFSManager: the registry of plain file systems, one per database location
// and store mode (location compared without regard to case). The table
// engine asks it for the file system of a location; a notebook location
// (store mode 2) is opened read/write when the file can be had for writing
// and read-only otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "container/esfs_plain_file_system.h"
#include "container/plain_file_system.h"

namespace bp {

class TPFSManager {
 public:
  TPFSManager() = default;
  TPFSManager(const TPFSManager&) = delete;
  TPFSManager& operator=(const TPFSManager&) = delete;

  // The file system of (location, store_mode), created on first use; nullptr
  // when a notebook cannot be opened (missing, damaged, wrong password). For
  // store mode 2, read_only tells whether the notebook was opened read-only;
  // set it beforehand to ask for a read-only open. The in-memory flag takes no
  // part in the lookup. Throws "TPFSManager.GetPFSHandle - Unsuuported file
  // store mode." for a store mode other than kStoreDisk .. kStoreTemporary.
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& location, const std::string& password,
                                         bool in_memory, bool& read_only, TStoreMode store_mode);
  // Closes and forgets the notebook file system of location.
  void Release(const std::string& location, bool in_memory);
  // Creates a new notebook at location (replacing any file there); false
  // when that fails. On disk the new notebook is left closed.
  bool CreateDatabase(const std::string& location, const std::string& password, bool in_memory);

  // The registered file system of (location, store_mode), or nullptr; never
  // opens one.
  TAbstractPlainFileSystem* Lookup(const std::string& location, TStoreMode store_mode) const {
    return Find(location, store_mode);
  }
  // Closes and forgets every file system (the engine shuts down).
  void Clear() { systems_.clear(); }

  std::size_t Count() const { return systems_.size(); }

 private:
  TAbstractPlainFileSystem* Find(const std::string& location, TStoreMode store_mode) const;

  std::vector<std::unique_ptr<TAbstractPlainFileSystem>> systems_;
};

// The process-wide registry the table engine uses.
TPFSManager& PlainFileSystems();

}  // namespace bp
