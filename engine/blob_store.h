// TBLOBStore: a table's BLOB values, the in-memory BLOB map and the two BLOB
// files (N.bif, the map, and N.bdf, the blocks); the formats are in
// blob_format.h.
//
// The store belongs to the table's storage object, which owns the files and
// the write-behind log and tells the store about both:
//   - the two files are handed over by Attach and must stay open until
//     Detach (or the store's destruction);
//   - value blocks are never written directly: aaWriteBLOBValue hands the
//     padded value and its extents to the host's log, and aaReadBLOBValue asks
//     the host to flush the log first when it holds writes. The host writes a
//     logged value with WriteBLOBBlocks.
//
// In memory: headers are appended and never move; blobMap[r] is the index of
// record r's first header (field k of the record uses blobMap[r] + k). Deleting
// a record moves the last record's blobMap entry into its place, exactly as
// records move in the data file, so unreachable headers simply drop out at the
// next save.
//
// Life cycle: constructed empty -> Create (new table: empty map) or Load
// (open) -> value operations -> SaveBLOBMap at every flush -> destroyed with
// the table. A failed operation leaves the map as it was, except that a value
// whose new extents were taken stays written (the log owns the bytes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/plain_file.h"
#include "engine/blob_format.h"

namespace bp {

// What the store needs from the storage object that owns it.
class TBLOBStoreHost {
 public:
  virtual ~TBLOBStoreHost() = default;
  // Queue a value's padded bytes for the block file at the given extents.
  virtual void LogBLOBWrite(std::vector<std::uint8_t> buffer, const TaaBLOBPartsArray& extents) = 0;
  // True when the write-behind log holds writes not yet in the files.
  virtual bool HasLoggedWrites() const = 0;
  // Write the log out and save the BLOB map, so the block file is current.
  virtual void FlushLoggedWrites() = 0;
  // Run after every value change: flushes the log when one of its limits is
  // reached.
  virtual void PeriodicFlush() = 0;
};

// The table settings the store works with, fixed while the table is open.
struct TBLOBStoreSettings {
  std::string TableName;
  // Type code of every field header in order; BLOB fields are codes 15..18.
  std::vector<int> FieldTypes;
  std::int32_t BlockSize = kDefaultBLOBBlockSize;  // for Create; Load takes the map's
  int CompressionLevel = 0;
  bool Encrypted = false;
  std::string Password;
  double TableVersion = kBLOBMapVersion;
};

class TBLOBStore {
 public:
  TBLOBStore(TBLOBStoreSettings settings, TBLOBStoreHost& host);
  TBLOBStore(const TBLOBStore&) = delete;
  TBLOBStore& operator=(const TBLOBStore&) = delete;

  // The open map and block files; neither is owned.
  void Attach(TAbstractFile* map_file, TAbstractFile* block_file);
  void Detach();

  // An empty map for a new table (no records, nothing free).
  void Create();
  // Reads N.bif whole and rebuilds the in-memory map; the next block at the
  // end of the block file is its size div the block size. Throws the engine's
  // message for a damaged map, one with another BLOB field count, or a
  // compressed map of an older table that does not inflate.
  void Load();
  // Writes the map (see the Part on BLOB storage for the empty-table form,
  // which also empties the block file). Does not flush the files.
  void SaveBLOBMap();
  // Whether the map may differ from the one last made durable: a flush that
  // changed no BLOB need not compress and rewrite the whole map. True until
  // MapSaved says a SaveBLOBMap reached the disk, and again at any change.
  bool MapChanged() const { return map_changed_; }
  // The map last saved is now durable (its write group committed).
  void MapSaved() { map_changed_ = false; }

  // Value operations. field_no is the position of a BLOB field among the field
  // headers; record_no a physical record number.
  void aaAddBLOBRecord();
  void aaReadBLOBValue(std::vector<std::uint8_t>& stream, int field_no, std::int32_t record_no);
  void aaWriteBLOBValue(std::span<const std::uint8_t> stream, int field_no, std::int32_t record_no);
  void DeleteBLOBValue(int field_no, std::int32_t record_no);
  // Releases every value of record r and lets the last record answer for r.
  void DeleteBLOBRecord(std::int32_t record_no);

  // Brings the values of a table written by an older version to the current
  // form. Compressed values of tables before 2.199 are each read (the
  // checksum proving they were understood) and written again; any value that
  // does not read back refuses the conversion before anything is written.
  // Afterwards the store reads and writes as for a current table.
  void ConvertToCurrentVersion();

  // Counts and state, for the storage object and tests.
  std::int32_t RecordCount() const { return header_.RecordCount; }
  std::int32_t BLOBFieldCount() const { return header_.BLOBFieldCount; }
  std::int32_t BlockSize() const { return header_.BlockSize; }
  std::int32_t NextBlock() const { return next_block_; }
  const TaaBLOBPartsArray& FreeList() const { return free_list_; }
  const TBLOBHeader& Header(int field_no, std::int32_t record_no) const;
  // The map as it would be saved.
  TBLOBMapImage Image() const;

 private:
  int BLOBIndexOf(int field_no, const char* where) const;
  void CheckRecordNo(std::int32_t record_no, const char* where) const;
  TBLOBHeader& HeaderAt(int blob_index, std::int32_t record_no, const char* where);
  // Reads a stored value (the header's extents) into stream, checked.
  void ReadValue(const TBLOBHeader& header, std::vector<std::uint8_t>& stream);
  // Stores plain as BLOB field k's value of the record, as it is.
  void StoreValue(std::span<const std::uint8_t> plain, int k, std::int32_t record_no);
  TaaBLOBPartsArray TakeBlocks(std::int64_t blocks);
  void ReleaseExtents(TBLOBHeader& header);
  std::string MapFileName() const { return settings_.TableName + ".bif"; }

  TBLOBStoreSettings settings_;
  TBLOBStoreHost& host_;
  std::vector<int> blob_field_index_;  // field number -> BLOB field ordinal or -1
  TAbstractFile* map_file_ = nullptr;
  TAbstractFile* block_file_ = nullptr;

  TBLOBFileHeader header_;
  std::vector<TBLOBHeader> headers_;
  std::vector<std::int32_t> blob_map_;
  TaaBLOBPartsArray free_list_;
  std::int32_t next_block_ = 0;
  bool map_changed_ = true;
  // While converting, extents replaced values gave up wait here.
  bool converting_ = false;
  TaaBLOBPartsArray released_while_converting_;
};

// Writes a logged value into the block file: consecutive slices of buffer go
// to the extents in order. A short write throws the log's message.
void WriteBLOBBlocks(TAbstractFile& block_file, std::int32_t block_size,
                     std::span<const std::uint8_t> buffer, const TaaBLOBPartsArray& extents);

bool IsBLOBFieldType(int type);

}  // namespace bp
