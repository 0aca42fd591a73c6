// TESFSHugeFile: the logical byte stream of a container, kept in a chain of
// part files on disk or in memory.
//
// Logical position p of a chain whose first part header sits at base offset
// `base` and whose parts hold at most cap = MaxPartSize - 280 bytes each lies
// in part k = (p + base) / cap:
//   part 0: physical offset base + 280 + p
//   part k: physical offset 280 + (p + base - k * cap)
// Every part but the last is full (its file is MaxPartSize bytes long). Later
// parts are named after the first with a decimal number appended.
//
// Life cycle: constructed (closed) -> InternalOpen(create) -> open -> Close()
// -> closed. Closing an in-memory chain keeps its parts, so the same object
// opens them again. Positions and sizes are 64-bit. Not thread-safe.
//
// Read cache: a disk chain that no other program may write (opened exclusive
// or denying writers) keeps its most recently read 4 KB blocks in a cache of
// ReadCacheBytes() (for the many small reads of the same pages that tables
// make). Writes, resizes and closes through this object keep it coherent;
// scatter reads (long runs) pass it by. In-memory chains and chains shared
// with writers read the parts every time.
//
// Errors: misuse and read/write failures that the caller cannot treat as a
// result raise bp::Exception with the fixed texts below; InternalOpen returns
// false for a chain that is not a valid container chain (missing part, bad
// signature, short part, a part that names a next one without being full).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "container/block_cache.h"
#include "container/container_types.h"
#include "container/part_format.h"
#include "platform/file.h"

namespace bp {

// How every chain opens its disk part files. The default is OpenDiskFile;
// tests install one that wraps the parts, e.g. in fault-injecting files.
using PartFileOpener = std::function<std::unique_ptr<File>(
    const std::string& path, const FileOpenOptions& options, int* error)>;
// Makes `opener` the process-wide part opener (an empty one restores
// OpenDiskFile) and returns the previous one. Not for use while another
// thread opens containers.
PartFileOpener SetPartFileOpener(PartFileOpener opener);
// Opens a disk file of a container (a part, or the journal beside it)
// through the current opener.
std::unique_ptr<File> OpenPartFile(const std::string& path, const FileOpenOptions& options,
                                   int* error = nullptr);

class TESFSHugeFile {
 public:
  // maxPartSize < 0 means 0x7FFFFFFF. Disk parts are opened with random
  // access, read-only when readOnly, and shared according to exclusive /
  // denyWrite (neither: others may read and write).
  TESFSHugeFile(std::string fileName, std::int64_t maxPartSize, bool inMemory, bool exclusive,
                bool readOnly, bool denyWrite = false);
  ~TESFSHugeFile();
  TESFSHugeFile(const TESFSHugeFile&) = delete;
  TESFSHugeFile& operator=(const TESFSHugeFile&) = delete;

  // Creates a new chain (deleting an old one of that name) or opens the
  // existing one. Raises "TESFSHugeFile.InternalOpen - File is already open."
  // or "... - File was not closed."; returns false when the chain is not valid.
  // Opening in memory loads the disk chain into memory parts, unless parts
  // are already held, which are reused; with neither it raises
  // "TESFSMemoryFile.Open - File cannot be open, only creation is available.".
  bool InternalOpen(bool create);
  // Owner, group and mode the parts a create makes get from the start.
  void SetCreatedOwnership(const FileOwnership& ownership) { created_ = ownership; }
  // Opens an existing disk chain for a repair: when the chain does not open
  // because the first part's header is damaged, a first part no longer than
  // a part may be is opened as a chain of its own (base offset 0, the
  // default part size), which is what every container this program makes
  // is. False when neither works.
  bool OpenForRepair();
  // Why the last InternalOpen(false) could not open the first part file: an
  // errno value (ENOENT missing, EACCES refused by permissions, EAGAIN held by
  // another open's sharing mode), or 0 when the file opened but its chain is
  // not valid.
  int OpenError() const { return open_error_; }
  void Close();
  bool IsOpen() const { return open_; }

  // Transfers at the current position; they return the count moved.
  // Read raises "TESFSHugeFile.Read - Stream read error." when the position
  // lies beyond the logical size.
  std::int64_t Read(std::uint8_t* buffer, std::int64_t count);
  // Whether reads are served through the block cache now (see above).
  bool ReadCacheActive() const { return open_ && !in_memory_ && (exclusive_ || deny_write_); }
  // The byte bound of the read cache of chains constructed afterwards.
  static std::int64_t ReadCacheBytes();
  static void SetReadCacheBytes(std::int64_t bytes);
  std::int64_t Write(const std::uint8_t* buffer, std::int64_t count);
  // Scatter/gather transfers at logical position `at`: the pieces lie end to
  // end. A range inside one part is one transfer of that part's file; one
  // that crosses parts or starts past the end goes through Read / Write piece
  // by piece. They return the bytes moved and leave the position after them.
  std::int64_t ReadAtV(std::int64_t at, std::span<const std::span<std::uint8_t>> pieces);
  std::int64_t WriteAtV(std::int64_t at, std::span<const std::span<const std::uint8_t>> pieces);
  // Exact transfers: raise "TESFSAbstractFile.ReadBuffer - Stream read error"
  // / "TESFSAbstractFile.WriteBuffer - Stream write error" when short.
  void ReadBuffer(std::uint8_t* buffer, std::int64_t count);
  void WriteBuffer(const std::uint8_t* buffer, std::int64_t count);
  // origin 0 = from start, 1 = from current, 2 = from end. Returns the new
  // position. A negative offset from the start raises
  // "TESFSHugeFile.Seek - Offset < 0 from file beginning.".
  std::int64_t Seek(std::int64_t offset, int origin);
  std::int64_t Position() const { return position_; }
  std::int64_t Size() const { return size_; }
  // Grows (adding full parts) or shrinks (deleting trailing parts) the chain.
  // False when a part file refuses the new size.
  bool SetSize(std::int64_t size);
  // Flushes every part; false when any of them fails.
  bool Flush();
  // Starts the bytes written in [at, at + length) towards the disk without
  // waiting (see File::StartWriteBack); a hint, in memory nothing.
  void StartWriteBack(std::int64_t at, std::int64_t length);

  // Renames every part of the chain (new name in the same directory as the
  // old one) and fixes the NextPartName fields. In memory only names change.
  bool RenameFile(const std::string& newName);
  // Closes the chain and deletes all its part files (or memory parts).
  bool Delete();
  // Moves the chain between disk and memory (see the class comment).
  void SetInMemory(bool inMemory);

  // Makes `parts` (name and bytes, first part first) the memory parts of this
  // closed in-memory chain; the next InternalOpen(false) opens them. Used to
  // open a container image held in memory, e.g. one read from elsewhere.
  void AdoptMemoryParts(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> parts);
  // Bytes of memory part k (k < PartCount()); for tests and snapshots.
  std::vector<std::uint8_t> MemoryPartBytes(int k) const;

  const std::string& FileName() const { return file_name_; }
  bool InMemory() const { return in_memory_; }
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  std::int64_t BaseOffset() const { return base_; }
  std::uint64_t MaxPartSize() const { return max_part_size_; }
  int PartCount() const { return static_cast<int>(parts_.size()); }
  const std::string& PartName(int k) const { return parts_[static_cast<std::size_t>(k)].name; }

 private:
  struct Part {
    std::string name;  // full path of the part file
    std::unique_ptr<File> file;
  };

  std::int64_t Cap() const { return static_cast<std::int64_t>(max_part_size_ - kPartHeaderSize); }
  // Part index and physical offset of logical position p, and how many
  // bytes from p on still fit in that part.
  struct TPlace {
    std::size_t part;
    std::int64_t offset;
    std::int64_t room;
  };
  TPlace Locate(std::int64_t p) const;
  std::unique_ptr<File> OpenPart(const std::string& path, bool create, int* error);
  std::string NextFreePartName() const;
  bool AddPart();
  void DeleteLastPartFile();
  bool OpenChain();
  std::int64_t FindBaseOffset(File& file);
  bool WritePartHeader(std::size_t k, const PartHeader& header);
  bool ReadPartHeader(std::size_t k, PartHeader& header);
  void DeleteDiskChain();
  void ComputeSize();
  // Read at the current position straight from the part files.
  std::int64_t ReadParts(std::uint8_t* buffer, std::int64_t count);
  std::int64_t WriteParts(const std::uint8_t* buffer, std::int64_t count);

  std::string file_name_;
  std::uint64_t max_part_size_;
  bool in_memory_;
  bool exclusive_;
  bool read_only_;
  bool deny_write_;
  FileOwnership created_;
  bool open_ = false;
  int open_error_ = 0;
  std::int64_t base_ = 0;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;
  std::vector<Part> parts_;
  TBlockCache cache_;
};

}  // namespace bp
