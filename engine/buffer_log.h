// TaaBufferLogArray: the write-behind log of an open table. Record writes and
// BLOB block writes are kept here, in order, until one of three limits is
// reached (entries, buffered bytes, age of the oldest entry) or the storage
// object flushes; reads of a record look here first.
//
//   kind 0  record write: RecordSize bytes for physical record `key` of N.dat
//   kind 1  BLOB write: a value's padded bytes, sliced over its extents of N.bdf
//
// Life cycle: created after the password check with the open files, limits
// fixed at creation; entries added by every record and BLOB change;
// FlushBuffers writes them oldest first and then drops them all. When a write
// fails the entries stay (nothing is dropped), so a later flush can retry; the
// storage object refuses further changes until the table is reopened. The log
// writes into the files but never syncs them: the storage object's flush does
// that once for all files touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "container/plain_file.h"
#include "engine/blob_format.h"

namespace bp {

class TaaBufferLogArray {
 public:
  static constexpr std::size_t kMaxEntries = 10000;
  static constexpr std::uint64_t kMaxAgeMs = 1000;
  enum Kind : std::uint8_t { kRecordWrite = 0, kBLOBWrite = 1 };

  // data_start/record_size place records in data_file; block_size and
  // blob_file are 0 / nullptr for a table without BLOBs. The byte limit is a
  // tenth of the memory available now.
  TaaBufferLogArray(TAbstractFile* data_file, std::int32_t data_start, std::int32_t record_size,
                    TAbstractFile* blob_file, std::int32_t block_size);
  TaaBufferLogArray(const TaaBufferLogArray&) = delete;
  TaaBufferLogArray& operator=(const TaaBufferLogArray&) = delete;

  // New files after a reopen (store-mode change).
  void SetFiles(TAbstractFile* data_file, TAbstractFile* blob_file);

  // Copies a record buffer (RecordSize bytes).
  void AddRecordWrite(std::int32_t record_no, std::span<const std::uint8_t> record);
  // Takes over a BLOB value's buffer with the extents it goes to.
  void AddBLOBWrite(std::vector<std::uint8_t> buffer, TaaBLOBPartsArray extents);

  // Drops the newest entry (an operation that failed half-way).
  void UndoLast();

  // The newest logged bytes of a record, or nullptr.
  const std::uint8_t* FindLoggedRecord(std::int32_t record_no) const;

  // True when a limit is reached (and there is something to write).
  bool NeedsFlush() const;
  // Writes every entry, oldest first, then drops them. Throws on a short
  // write, leaving all entries in place.
  void FlushBuffers();

  std::size_t EntryCount() const { return entries_.size(); }
  std::size_t BufferedBytes() const { return buffered_bytes_; }
  bool HasBLOBWrites() const { return blob_entries_ > 0; }
  std::uint64_t ByteLimit() const { return byte_limit_; }

 private:
  struct Entry {
    std::uint64_t tick = 0;
    std::int32_t key = 0;
    Kind kind = kRecordWrite;
    std::vector<std::uint8_t> buffer;
    TaaBLOBPartsArray extents;
  };

  TAbstractFile* data_file_;
  std::int32_t data_start_;
  std::int32_t record_size_;
  TAbstractFile* blob_file_;
  std::int32_t block_size_;
  std::uint64_t byte_limit_;
  std::vector<Entry> entries_;
  // Newest record write per record number, so reads do not scan the log.
  std::unordered_map<std::int32_t, std::size_t> newest_;
  std::size_t buffered_bytes_ = 0;
  std::size_t blob_entries_ = 0;
};

}  // namespace bp
