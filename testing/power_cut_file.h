// A power-cut layer for code that writes through bp::File: a PowerCutRecorder
// opens the files (as OpenDiskFile does, so the program works on the disk as
// usual) and records every write, size change and sync made through them,
// and, told of them by the disk-name observer, every name created, renamed or
// deleted and every folder sync. From that record it produces, at any moment,
// the files as a power cut at that moment could leave them:
//
//   - what was synced is there: a file's bytes as of its last sync, a folder's
//     names as of its last sync;
//   - of the writes and size changes made to a file since its last sync, any
//     subset may be missing, and a write may be torn at 512-byte sector
//     boundaries (some of its sectors there, others not);
//   - of the names created, renamed or deleted since the folder's last sync,
//     any subset may be missing (a new file gone, a rename undone, a deleted
//     file back with its synced bytes and whatever of the rest the cut kept).
//
// A file's sync makes its bytes and size durable, never its name. Syncs are
// recorded but not passed on to the disk, whose page cache serves the
// program's reads: the record alone decides what a cut keeps. Files that
// existed before the recorder first saw them are taken as durable as found.
// Not thread-safe; one folder's files are what it is meant for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace bp {

class PowerCutRecorder {
 public:
  PowerCutRecorder() = default;
  PowerCutRecorder(const PowerCutRecorder&) = delete;
  PowerCutRecorder& operator=(const PowerCutRecorder&) = delete;

  // Opens `path` on the disk and returns a file that records what is done to
  // it (install as the part opener). Read-only opens are not wrapped.
  std::unique_ptr<File> Open(const std::string& path, const FileOpenOptions& options,
                             int* error = nullptr);
  // Records a change of names (install as the disk-name observer).
  void NameChanged(DiskNameChange change, const std::string& path, const std::string& to);

  // Recorded operations so far: writes, size changes, syncs, name changes,
  // folder syncs.
  std::int64_t Operations() const { return operations_; }
  // Calls `cut` just before the operation numbered `at` (counted from 1) is
  // recorded: Produce then gives what a power cut there could leave. 0:
  // never. `cut` may end the process.
  void CutBefore(std::int64_t at, std::function<void()> cut);

  // Writes into `folder` (which must exist) the files, by their base names,
  // as a power cut now could leave them. The choice is made by `seed`: seed 0
  // keeps everything (what a killed process leaves), seed 1 nothing that was
  // not synced, any other seed a random subset. False when a file could not
  // be written.
  bool Produce(const std::string& folder, std::uint64_t seed) const;

 private:
  struct Change {
    bool resize = false;       // a size change (size), else a write (offset, bytes)
    std::int64_t offset = 0;   // or the new size
    std::vector<std::uint8_t> bytes;
  };
  struct Node {
    std::vector<std::uint8_t> durable;
    std::vector<Change> pending;
  };
  enum class NameOp { kCreate, kDelete, kRename };
  struct NameChangeRecord {
    NameOp op;
    std::string path;
    std::string to;
    int node = -1;
  };
  class RecordingFile;

  // Counts an operation, cutting first when it is the one asked for.
  void Count();
  int NewNode(std::vector<std::uint8_t> durable);
  void Record(int node, Change change);
  void Synced(int node);
  void FolderSynced(const std::string& folder);

  std::vector<Node> nodes_;
  std::map<std::string, int> names_;          // as the program sees them now
  std::map<std::string, int> durable_names_;  // as the folder's last sync left them
  std::vector<NameChangeRecord> pending_names_;
  std::int64_t operations_ = 0;
  std::int64_t cut_at_ = 0;
  std::function<void()> cut_;
};

}  // namespace bp
