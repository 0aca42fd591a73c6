/*
 * Keeps the BLOB values of one table as runs of blocks and tracks them in an in-memory map that is
 * loaded from and saved to a map file. A write compresses, enciphers and pads the value, takes
 * blocks, records them in the value's header and hands the bytes to the host's log; a read has the
 * log flushed, then undoes those steps and compares the checksum. Load or Create has to come
 * before value operations. Writes, deletes and conversion share the free list and the next-block
 * counter, and each change to them marks the map as changed.
 */
#include "engine/blob_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/engine_error.h"
#include "platform/errors.h"
#include "protection/checksum_text.h"
#include "protection/cipher.h"
#include "protection/compression.h"

namespace bp {

namespace {

// These names go into error messages, so a failure in a shared helper such as BLOBIndexOf is
// reported under the operation that called it.
constexpr const char* kWrite = "WriteBLOBValue";
constexpr const char* kRead = "ReadBLOBValue";
constexpr const char* kDelete = "DeleteBLOBValue";

std::string Manager(const std::string& what) { return "Error in TVizaDataManager." + what; }

// Positions in the table files are signed 32-bit.
constexpr std::int64_t kMaxFilePosition = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Both ends belong to the range: 15 and 18 are BLOB types, 14 and 19 are not.
bool IsBLOBFieldType(int type) { return type >= 15 && type <= 18; }

// Numbers the BLOB fields in field order and gives the others -1. Field types {1, 15, 4, 17} yield
// the index {-1, 0, -1, 1} and a BLOB field count of 2. That count stays the reference that Load
// compares a map file against.
TBLOBStore::TBLOBStore(TBLOBStoreSettings settings, TBLOBStoreHost& host)
    : settings_(std::move(settings)), host_(host) {
  int ordinal = 0;
  for (int type : settings_.FieldTypes) {
    blob_field_index_.push_back(IsBLOBFieldType(type) ? ordinal++ : -1);
  }
  header_.BLOBFieldCount = ordinal;
  header_.BlockSize = settings_.BlockSize > 0 ? settings_.BlockSize : kDefaultBLOBBlockSize;
}

// Only the pointers are kept. Load, SaveBLOBMap and ReadValue raise an error while they are null;
// Create and the value writes do not touch the files themselves.
void TBLOBStore::Attach(TAbstractFile* map_file, TAbstractFile* block_file) {
  map_file_ = map_file;
  block_file_ = block_file;
}

void TBLOBStore::Detach() {
  map_file_ = nullptr;
  block_file_ = nullptr;
}

// Resets only the in-memory state; the files change at the next SaveBLOBMap. The size limit is
// tested before anything is cleared, so a refused block size leaves the store as it was.
void TBLOBStore::Create() {
  if (settings_.BlockSize > kMaxBLOBBlockSize) {
    Raise(Manager("CreateTable - BLOB block size too large: ") +
          std::to_string(settings_.BlockSize));
  }
  // Resetting the header would lose the field count the constructor worked out from the field
  // types, so it is carried across.
  const std::int32_t field_count = header_.BLOBFieldCount;
  header_ = TBLOBFileHeader{};
  header_.BLOBFieldCount = field_count;
  header_.BlockSize = settings_.BlockSize > 0 ? settings_.BlockSize : kDefaultBLOBBlockSize;
  headers_.clear();
  blob_map_.clear();
  free_list_.clear();
  next_block_ = 0;
  map_changed_ = true;
}

// Decodes and checks the whole map in local variables and assigns the members only after the last
// check, so a map that is refused leaves the previous state in place.
void TBLOBStore::Load() {
  const std::string damaged =
      Manager("LoadBLOBMap - BLOB map ") + '"' + MapFileName() + "\" is damaged";
  if (!map_file_ || !block_file_) Raise(Manager("LoadBLOBMap - BLOB files are not open."));
  const std::int32_t file_size = map_file_->GetSize();
  std::vector<std::uint8_t> file(static_cast<std::size_t>(std::max(file_size, 0)));
  map_file_->SetPosition(0);
  map_file_->ReadBuffer(file.data(), static_cast<std::int32_t>(file.size()));

  std::vector<std::uint8_t> image_bytes;
  if (!DecodeBLOBMapFile(file, settings_.TableVersion, image_bytes)) {
    // Maps compressed before 2.199 are read when they inflate to their
    // stated length; one that does not is taken for an older form this
    // version does not know, not for damage.
    if (settings_.TableVersion >= kFirstCompressedBLOBMapVersion &&
        settings_.TableVersion < kFirstReadableCompressedBLOBMapVersion) {
      Raise(UnsupportedTableFormatMessage("Error in TVizaDataManager.LoadBLOBMap",
                                          settings_.TableVersion));
    }
    Raise(damaged + " (cannot be decompressed).");
  }
  TBLOBMapImage image;
  std::string why;
  if (!DecodeBLOBMapImage(image_bytes, image, &why)) Raise(damaged + " (" + why + ").");
  // Headers are found by record start plus BLOB ordinal, so a map with another field count would
  // pair values with the wrong records and fields.
  if (image.Header.BLOBFieldCount != header_.BLOBFieldCount) {
    Raise(damaged + " (BLOB field count differs from the table's).");
  }

  // Extents that overlap a value or each other would let two values share
  // blocks; such free extents are dropped (the blocks leak until compaction)
  // rather than handed out again.
  std::vector<TBLOBPart> used;
  // One past the highest block that a value or a kept free extent uses; it takes part in choosing
  // next_block_ below.
  std::int64_t end_block = 0;
  for (const TBLOBHeader& h : image.Headers) {
    for (const TBLOBPart& part : h.Extents) {
      used.push_back(part);
      end_block = std::max<std::int64_t>(end_block, std::int64_t{part.Start} + part.Count);
    }
  }
  // The binary search in overlaps_used needs the extents in order of their start.
  std::sort(used.begin(), used.end(),
            [](const TBLOBPart& a, const TBLOBPart& b) { return a.Start < b.Start; });
  // Looks at the first used extent starting after the part and at the one before it. With a used
  // extent {2, 3}, covering blocks 2 to 4, the part {4, 2} overlaps because 2 + 3 > 4, while {5,
  // 2} does not.
  auto overlaps_used = [&used](const TBLOBPart& part) {
    auto it = std::upper_bound(used.begin(), used.end(), part.Start,
                               [](std::int32_t s, const TBLOBPart& p) { return s < p.Start; });
    if (it != used.end() && it->Start < part.Start + part.Count) return true;
    if (it != used.begin()) {
      --it;
      if (std::int64_t{it->Start} + it->Count > part.Start) return true;
    }
    return false;
  };
  TaaBLOBPartsArray free_list;
  std::vector<TBLOBPart> taken;  // free extents kept so far, sorted
  // Freed blocks were always written before the map that lists them, so a free
  // extent past the end of the block file is damage too.
  const std::int64_t file_blocks = block_file_->GetSize() / image.Header.BlockSize;
  for (const TBLOBPart& part : image.FreeList) {
    // An extent may end exactly at the end of the file: with 10 blocks in the file {8, 2} passes
    // this bound and {9, 2} is dropped.
    if (overlaps_used(part) || std::int64_t{part.Start} + part.Count > file_blocks) continue;
    auto it = std::upper_bound(taken.begin(), taken.end(), part.Start,
                               [](std::int32_t s, const TBLOBPart& p) { return s < p.Start; });
    if (it != taken.end() && it->Start < part.Start + part.Count) continue;
    if (it != taken.begin() &&
        std::int64_t{std::prev(it)->Start} + std::prev(it)->Count > part.Start) {
      continue;
    }
    taken.insert(it, part);
    // Two lists are kept because taken has to stay sorted for the search, while free_list keeps
    // the order of the file, which decides what TakeBlocks reuses first.
    free_list.push_back(part);
    end_block = std::max<std::int64_t>(end_block, std::int64_t{part.Start} + part.Count);
  }

  // The map as loaded is the file's own unless free extents were dropped or
  // the file is in an older form, which the next save brings up to date.
  map_changed_ = free_list.size() != image.FreeList.size() ||
                 settings_.TableVersion != kBLOBMapVersion;
  header_ = image.Header;
  // Extents may have been dropped above, so the count from the file is replaced by the number
  // really kept.
  header_.FreeExtentCount = static_cast<std::int32_t>(free_list.size());
  headers_ = std::move(image.Headers);
  blob_map_.resize(static_cast<std::size_t>(header_.RecordCount));
  // The file holds the headers record by record without gaps, so with 2 BLOB fields record 3
  // starts at header 6. Later additions and deletions break this regular spacing, which is why
  // other code goes through blob_map_.
  for (std::int32_t r = 0; r < header_.RecordCount; ++r) blob_map_[r] = r * header_.BLOBFieldCount;
  free_list_ = std::move(free_list);
  // Blocks handed out but never written (a crash before the log reached the
  // file) lie beyond the file's end; new values start after them so that no
  // two extents ever share a block.
  next_block_ = static_cast<std::int32_t>(std::max(file_blocks, end_block));
}

// Copies headers in record order through blob_map_, which leaves out those of deleted records.
// With 2 BLOB fields and a blob_map_ of {0, 4}, headers 0, 1, 4 and 5 are copied, giving the
// gapless order that Load relies on.
TBLOBMapImage TBLOBStore::Image() const {
  TBLOBMapImage image;
  image.Header = header_;
  image.Headers.reserve(blob_map_.size() * static_cast<std::size_t>(header_.BLOBFieldCount));
  for (std::int32_t first : blob_map_) {
    for (std::int32_t k = 0; k < header_.BLOBFieldCount; ++k) {
      image.Headers.push_back(headers_[static_cast<std::size_t>(first + k)]);
    }
  }
  image.FreeList = free_list_;
  image.Header.FreeExtentCount = static_cast<std::int32_t>(free_list_.size());
  return image;
}

// Writes header_ as it stands, including FreeExtentCount, so code that changes free_list_ must
// bring that count up to date before a save can happen.
void TBLOBStore::SaveBLOBMap() {
  if (!map_file_ || !block_file_) Raise(Manager("SaveBLOBMap - BLOB files are not open."));
  std::vector<std::uint8_t> file;
  if (header_.RecordCount > 0) {
    const auto fields = static_cast<std::size_t>(header_.BLOBFieldCount);
    file = EncodeBLOBMapFile(EncodeBLOBMapImage(TBLOBMapSource{
        header_, blob_map_.size() * fields,
        [&](std::size_t i) -> const TBLOBHeader& {
          // Turns a running number into a record and a field, so the headers need not be copied
          // first. With 2 fields, i = 5 means record 2, field 1, that is headers_[blob_map_[2] +
          // 1].
          return headers_[static_cast<std::size_t>(blob_map_[i / fields]) + i % fields];
        },
        free_list_}));
  } else {
    // No records: nothing can be stored, so the block file starts over.
    header_.FreeExtentCount = 0;
    free_list_.clear();
    headers_.clear();
    next_block_ = 0;
    block_file_->SetSize(0);
    std::uint8_t bytes[kBLOBFileHeaderSize];
    EncodeBLOBFileHeader(header_, bytes);
    file = EncodeBLOBMapFile(bytes);
  }
  // Cutting the file to nothing first means no tail of a longer earlier map remains behind the new
  // one.
  map_file_->SetSize(0);
  map_file_->SetSize(static_cast<std::int32_t>(file.size()));
  map_file_->SetPosition(0);
  map_file_->WriteBuffer(file.data(), static_cast<std::int32_t>(file.size()));
}

// Translates a field number into the ordinal of the BLOB field within a record. Negative numbers,
// numbers past the last field and fields that are not BLOBs all raise the same error.
int TBLOBStore::BLOBIndexOf(int field_no, const char* where) const {
  if (field_no < 0 || static_cast<std::size_t>(field_no) >= blob_field_index_.size() ||
      blob_field_index_[static_cast<std::size_t>(field_no)] < 0) {
    Raise(Manager(where) + " - 0 pointer to pFieldHeader, fieldNum = ." + std::to_string(field_no));
  }
  return blob_field_index_[static_cast<std::size_t>(field_no)];
}

void TBLOBStore::CheckRecordNo(std::int32_t record_no, const char* where) const {
  // The map's own size is tested besides the record count, so indexing blob_map_ stays in range
  // even if the two disagree.
  if (record_no < 0 || record_no >= header_.RecordCount ||
      static_cast<std::size_t>(record_no) >= blob_map_.size()) {
    Raise(Manager(where) + " - invalid record number " + std::to_string(record_no) + ".");
  }
}

// The reference points into headers_ and is invalid once that vector is reallocated or replaced,
// so do not hold it across aaAddBLOBRecord, Load or Create.
TBLOBHeader& TBLOBStore::HeaderAt(int blob_index, std::int32_t record_no, const char* where) {
  CheckRecordNo(record_no, where);
  return headers_[static_cast<std::size_t>(blob_map_[record_no] + blob_index)];
}

const TBLOBHeader& TBLOBStore::Header(int field_no, std::int32_t record_no) const {
  const int k = BLOBIndexOf(field_no, kRead);
  // HeaderAt is not const because writers need a mutable header; it changes nothing itself, so
  // casting const away here is harmless. Errors carry the name of the read operation.
  return const_cast<TBLOBStore*>(this)->HeaderAt(k, record_no, kRead);
}

// Appends one fresh header per BLOB field, without extents and so without values.
void TBLOBStore::aaAddBLOBRecord() {
  if (static_cast<std::int64_t>(blob_map_.size()) != header_.RecordCount) {
    Raise("TVizaDataManager.aaAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  }
  // The start is the current size of headers_, not record count times field count, because deleted
  // records leave their headers behind. With 2 fields, after three additions and one deletion the
  // map has 2 entries but the new record starts at header 6.
  blob_map_.push_back(static_cast<std::int32_t>(headers_.size()));
  headers_.resize(headers_.size() + static_cast<std::size_t>(header_.BLOBFieldCount));
  ++header_.RecordCount;
  map_changed_ = true;
}

// Puts the extents at the end of the free list, where TakeBlocks looks first. An empty extent list
// is what marks a field as having no value.
void TBLOBStore::ReleaseExtents(TBLOBHeader& header) {
  map_changed_ = true;
  free_list_.insert(free_list_.end(), header.Extents.begin(), header.Extents.end());
  header_.FreeExtentCount = static_cast<std::int32_t>(free_list_.size());
  header.Extents.clear();
  header.StoredSize = 0;
  header.PlainSize = 0;
}

// With no records it returns before checking its arguments. A field that already has no value
// leaves the map unmarked, which can spare a rewrite of the map file.
void TBLOBStore::DeleteBLOBValue(int field_no, std::int32_t record_no) {
  if (header_.RecordCount <= 0) return;
  const int k = BLOBIndexOf(field_no, kDelete);
  TBLOBHeader& header = HeaderAt(k, record_no, kDelete);
  if (!header.Extents.empty()) ReleaseExtents(header);
}

void TBLOBStore::DeleteBLOBRecord(std::int32_t record_no) {
  if (header_.RecordCount <= 0) return;
  CheckRecordNo(record_no, "DeleteBLOBRecord");
  for (std::int32_t k = 0; k < header_.BLOBFieldCount; ++k) {
    TBLOBHeader& header = headers_[static_cast<std::size_t>(blob_map_[record_no] + k)];
    if (header.StoredSize > 0 || !header.Extents.empty()) ReleaseExtents(header);
  }
  // With a blob_map_ of {0, 2, 4}, deleting record 0 gives {4, 2}: the last record now answers to
  // number 0. Deleting the last record assigns its entry to itself and then drops it.
  blob_map_[record_no] = blob_map_.back();
  blob_map_.pop_back();
  --header_.RecordCount;
  map_changed_ = true;
}

// The order of the returned extents is the order of the value's bytes, so it must be kept. With
// free extents {5, 2} and {10, 4} and next_block_ at 20, a request for 5 blocks returns {10, 4}
// and {5, 1} and leaves {6, 1} free; a request for 8 returns {10, 4}, {5, 2} and {20, 2} and moves
// next_block_ to 22. StoreValue has already checked the range, so the narrowing casts fit.
TaaBLOBPartsArray TBLOBStore::TakeBlocks(std::int64_t blocks) {
  map_changed_ = true;
  TaaBLOBPartsArray taken;
  // Freed space is reused before the file grows, newest freed first.
  while (blocks > 0 && !free_list_.empty()) {
    TBLOBPart& last = free_list_.back();
    // An exact fit goes to the other branch, which removes the entry, so no free extent with a
    // count of 0 is left over.
    if (last.Count > blocks) {
      taken.push_back({last.Start, static_cast<std::int32_t>(blocks)});
      last.Start += static_cast<std::int32_t>(blocks);
      last.Count -= static_cast<std::int32_t>(blocks);
      blocks = 0;
    } else {
      taken.push_back(last);
      blocks -= last.Count;
      free_list_.pop_back();
    }
  }
  if (blocks > 0) {
    taken.push_back({next_block_, static_cast<std::int32_t>(blocks)});
    next_block_ += static_cast<std::int32_t>(blocks);
  }
  header_.FreeExtentCount = static_cast<std::int32_t>(free_list_.size());
  return taken;
}

// An empty stream means no value and becomes a delete.
void TBLOBStore::aaWriteBLOBValue(std::span<const std::uint8_t> stream, int field_no,
                                  std::int32_t record_no) {
  if (header_.RecordCount <= 0) return;
  const int k = BLOBIndexOf(field_no, kWrite);
  // Called only for its check of the record number, so a bad one is refused before anything is
  // compressed or changed.
  HeaderAt(k, record_no, kWrite);
  if (stream.empty()) {
    DeleteBLOBValue(field_no, record_no);
    return;
  }

  std::span<const std::uint8_t> plain = stream;
  // A graphic header is not stored, so a later read returns the value without it.
  if (IsStreamGraphic(plain)) plain = plain.subspan(kGraphicHeaderSize);
  StoreValue(plain, k, record_no);
}

// Whatever can refuse the value, from compression to the size limits and the password, comes
// before the header and the free list are touched, so a refusal leaves the old value in place.
void TBLOBStore::StoreValue(std::span<const std::uint8_t> plain, int k, std::int32_t record_no) {
  // Taken over the plain bytes, before compression and enciphering, so ReadValue can compare it
  // only after undoing both.
  const std::string checksum = Crc32Text(plain.data(), plain.size());

  std::vector<std::uint8_t> stored;
  const int level = settings_.CompressionLevel;
  if (level != 0) {
    bool ok = false;
    try {
      ok = aaCompressBuffer(plain.data(), plain.size(), stored, level);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok || stored.empty()) {
      Raise(Manager("aaWriteBLOBValue - aaCompress compressing error! mode = ") +
            std::to_string(level) + ", tSize = " + std::to_string(plain.size()) +
            ", hSize = " + std::to_string(stored.size()));
    }
  } else {
    stored.assign(plain.begin(), plain.end());
  }
  const std::int64_t stored_size = static_cast<std::int64_t>(stored.size());
  const std::int64_t block_size = header_.BlockSize;
  // Rounds up to whole blocks: with a block size of 100, 250 stored bytes need (250 + 99) / 100 =
  // 3 blocks and are padded to 300 bytes.
  const std::int64_t blocks = (stored_size + block_size - 1) / block_size;
  // The last condition assumes that every block comes from the end of the file, so the value fits
  // however little of the free list can be used.
  if (stored_size > kMaxFilePosition || blocks * block_size > kMaxFilePosition ||
      std::int64_t{next_block_} + blocks > kMaxFilePosition / block_size) {
    Raise(Manager("aaWriteBLOBValue - value too large, size = ") + std::to_string(stored_size));
  }
  if (settings_.Encrypted) {
    if (settings_.Password.empty()) Raise(Manager("aaWriteBLOBValue - no password specified."));
    try {
      // Enciphered before padding, so the cipher covers exactly StoredSize bytes; ReadValue cuts
      // its buffer to the same length before deciphering.
      Encipher(settings_.Password, stored.data(), stored.size());
    } catch (const std::exception&) {
      Raise(Manager("aaWriteBLOBValue - encoding error."));
    }
  }
  stored.resize(static_cast<std::size_t>(blocks * block_size), 0);

  // The new blocks are taken before the old ones are freed, so a value never
  // overwrites its own previous copy while the map on disk still points there.
  TBLOBHeader& header = HeaderAt(k, record_no, kWrite);
  map_changed_ = true;
  TaaBLOBPartsArray old_extents = std::move(header.Extents);
  header.Extents = TakeBlocks(blocks);
  header.StoredSize = static_cast<std::int32_t>(stored_size);
  header.PlainSize = static_cast<std::int32_t>(plain.size());
  header.Checksum = checksum;
  // During a conversion the old extents go to a waiting list, out of reach of TakeBlocks for the
  // values still to come.
  TaaBLOBPartsArray& freed = converting_ ? released_while_converting_ : free_list_;
  freed.insert(freed.end(), old_extents.begin(), old_extents.end());
  // TakeBlocks set this count before the old extents were added, so it is set again.
  header_.FreeExtentCount = static_cast<std::int32_t>(free_list_.size());

  // Header, free list and count have to be final by now, because the periodic flush that follows
  // may save the map.
  host_.LogBLOBWrite(std::move(stored), header.Extents);
  host_.PeriodicFlush();
}

// A field without a value gives an empty stream, not an error.
void TBLOBStore::aaReadBLOBValue(std::vector<std::uint8_t>& stream, int field_no,
                                 std::int32_t record_no) {
  stream.clear();
  if (header_.RecordCount <= 0) return;
  const int k = BLOBIndexOf(field_no, kRead);
  if (HeaderAt(k, record_no, kRead).Extents.empty()) return;
  // The header may already name blocks whose bytes are still in the log, so the block file is
  // current only after the flush.
  if (host_.HasLoggedWrites()) host_.FlushLoggedWrites();
  // The flush may save the map but never moves headers, so this stays valid.
  if (settings_.TableVersion < kFirstReadableCompressedBLOBMapVersion &&
      settings_.CompressionLevel == 1) {
    // Such values are refused here until ConvertToCurrentVersion has rewritten them; the
    // conversion gets at them by calling ReadValue directly.
    Raise(Manager("aaReadBLOBValue - decompressing error, mode=1."));
  }
  ReadValue(HeaderAt(k, record_no, kRead), stream);
}

// Reads the block file as it stands, so logged writes must have been flushed by the caller. The
// result is assigned to stream only at the end, so a failed read leaves stream untouched.
void TBLOBStore::ReadValue(const TBLOBHeader& header, std::vector<std::uint8_t>& stream) {
  if (!block_file_) Raise(Manager("aaReadBLOBValue - BLOB files are not open."));

  const std::int64_t block_size = header_.BlockSize;
  const std::int64_t file_size = block_file_->GetSize();
  std::int64_t total = 0;
  for (const TBLOBPart& part : header.Extents) {
    const std::int64_t end = (std::int64_t{part.Start} + part.Count) * block_size;
    // Tested for every extent before the buffer is allocated, so a damaged header cannot ask for
    // more than the file holds in any one extent.
    if (end > file_size) {
      Raise(Manager("aaReadBLOBValue - value lies outside the BLOB data file."));
    }
    total += std::int64_t{part.Count} * block_size;
  }
  if (header.StoredSize <= 0 || header.StoredSize > total || header.PlainSize <= 0) {
    Raise(Manager("aaReadBLOBValue - crc error"));
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(total));
  std::size_t at = 0;
  for (const TBLOBPart& part : header.Extents) {
    const std::int32_t bytes = static_cast<std::int32_t>(part.Count * block_size);
    block_file_->SetPosition(static_cast<std::int32_t>(part.Start * block_size));
    block_file_->ReadBuffer(buffer.data() + at, bytes);
    at += static_cast<std::size_t>(bytes);
  }
  // Drops the padding of the last block; the cipher and the decompressor must see only the bytes
  // StoreValue produced.
  buffer.resize(static_cast<std::size_t>(header.StoredSize));

  if (settings_.Encrypted) {
    if (settings_.Password.empty()) Raise(Manager("aaReadBLOBValue - no password specified."));
    try {
      Decipher(settings_.Password, buffer.data(), buffer.size());
    } catch (const std::exception&) {
      Raise(Manager("aaReadBLOBValue - decoding error."));
    }
  }

  std::vector<std::uint8_t> plain;
  const int level = settings_.CompressionLevel;
  if (level != 0) {
    const std::string failed =
        Manager("aaReadBLOBValue - decompressing error, mode=") + std::to_string(level) + ".";
    std::size_t size = static_cast<std::size_t>(header.PlainSize);
    bool ok = false;
    try {
      ok = aaDecompressBuffer(buffer.data(), buffer.size(), plain, level, size);
    } catch (const std::exception&) {
      ok = false;
    }
    // The size passed in is the expected one; both the size reported back and the length of the
    // output must agree with the header.
    if (!ok || size != static_cast<std::size_t>(header.PlainSize) || plain.size() != size) {
      Raise(failed);
    }
  } else {
    // Without compression the resize below may only shorten the buffer; a larger PlainSize would
    // add zero bytes that were never stored.
    if (header.PlainSize > header.StoredSize) Raise(Manager("aaReadBLOBValue - crc error"));
    buffer.resize(static_cast<std::size_t>(header.PlainSize));
    plain = std::move(buffer);
  }

  const std::string computed = Crc32Text(plain.data(), plain.size());
  // A stored checksum shorter than the computed one counts as a mismatch.
  for (std::size_t i = 0; i < computed.size(); ++i) {
    if (i >= header.Checksum.size() || header.Checksum[i] != computed[i]) {
      Raise(Manager("aaReadBLOBValue - crc error"));
    }
  }
  stream = std::move(plain);
}

// Values are rewritten only for old tables at compression level 1 that have records; otherwise
// just the version changes and the map is marked for saving.
void TBLOBStore::ConvertToCurrentVersion() {
  const double version = settings_.TableVersion;
  if (version < kFirstReadableCompressedBLOBMapVersion && settings_.CompressionLevel == 1 &&
      header_.RecordCount > 0) {
    const std::string refused =
        UnsupportedTableFormatMessage("Error in TVizaDataManager.ConvertToCurrentTable", version);
    // Every value must read back with its checksum before the first is
    // rewritten: a table holding a value this version does not understand
    // is refused as it stands, never half converted.
    std::vector<std::uint8_t> value;
    // Runs the given work on each field that has a value, record by record; fields without extents
    // need no conversion.
    auto each_value = [this](auto&& work) {
      for (std::int32_t r = 0; r < header_.RecordCount; ++r)
        for (std::int32_t k = 0; k < header_.BLOBFieldCount; ++k)
          if (!HeaderAt(k, r, kRead).Extents.empty()) work(k, r);
    };
    try {
      // This pass only reads, so a refusal leaves the map and the blocks as they were.
      each_value([&](int k, std::int32_t r) { ReadValue(HeaderAt(k, r, kRead), value); });
    } catch (const Exception&) {
      Raise(refused);
    }
    // The old blocks are not handed out again until every value has moved:
    // until the map on disk stops pointing at them, they still hold the
    // only copy a crash would leave.
    converting_ = true;
    try {
      each_value([&](int k, std::int32_t r) {
        // Each value is visited once and read just before its own rewrite, so its header still
        // names the old blocks in the file, not new ones waiting in the log.
        ReadValue(HeaderAt(k, r, kRead), value);
        StoreValue(value, k, r);
      });
    } catch (...) {
      converting_ = false;
      throw;
    }
    converting_ = false;
    // All values have moved, so the old extents become ordinary free space and the count follows.
    free_list_.insert(free_list_.end(), released_while_converting_.begin(),
                      released_while_converting_.end());
    released_while_converting_.clear();
    header_.FreeExtentCount = static_cast<std::int32_t>(free_list_.size());
  }
  settings_.TableVersion = kBLOBMapVersion;
  map_changed_ = true;
}

// Expects a buffer already padded to whole blocks. With a block size of 100 and extents {10, 4}
// and {5, 1}, bytes 0 to 399 go to offset 1000 and bytes 400 to 499 to offset 500.
void WriteBLOBBlocks(TAbstractFile& block_file, std::int32_t block_size,
                     std::span<const std::uint8_t> buffer, const TaaBLOBPartsArray& extents) {
  std::size_t at = 0;
  for (const TBLOBPart& part : extents) {
    const std::int64_t expected = std::int64_t{part.Count} * block_size;
    const std::int64_t offset = std::int64_t{part.Start} * block_size;
    // Stays 0 when the extent would pass the largest file position or the buffer is too short, so
    // these cases raise the same error as a short write. Extents written before the failure remain
    // in the file.
    std::int64_t written = 0;
    if (offset + expected <= kMaxFilePosition &&
        at + static_cast<std::size_t>(expected) <= buffer.size()) {
      block_file.SetPosition(static_cast<std::int32_t>(offset));
      written = block_file.Write(buffer.data() + at, static_cast<std::int32_t>(expected));
    }
    if (written != expected) {
      Raise("TaaBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
            std::to_string(written) + ", bc = " + std::to_string(expected));
    }
    at += static_cast<std::size_t>(expected);
  }
}

}  // namespace bp
