// The BLOB cache of a table object and the streams over it.
//
// A table object keeps one cache entry per BLOB field of its table. An entry
// holds the field's value in memory for the current record: it is filled
// when a stream is made for the field, read and written through that stream,
// and reaches the table only when the record is posted. Fetching another
// record, cancelling and posting drop it.
//
// What a new stream starts from depends on the table object's state:
//   browse  the stored value of the current record every time (kBlobModeWrite:
//           empty)
//   edit    the stored value for the first stream of the field in this edit,
//           afterwards the cached content; kBlobModeWrite empties it
//   insert  empty, or the content of an earlier stream in this insert;
//           kBlobModeWrite
//           empties it
// Modes (blob_mode.h): kBlobModeRead reads only (writing fails with "Error in
// TVizaBlobStream.Write - blob stream is read only!"), kBlobModeWrite starts
// empty, kBlobModeReadWrite keeps the content and writes over it from
// position 0, so a shorter write leaves the old tail.
//
// Lifetime: a stream refers to its entry's content weakly. When the entry is
// dropped (or the table object and its cache go away) while a stream is still
// alive, the stream turns inert: reads give 0 bytes, writes keep nothing and
// freeing it reports nothing. A live stream reports back once, when it is
// freed, through the callback its table object gave it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/blob_mode.h"
#include "engine/blob_store.h"
#include "engine/table_format.h"
#include "platform/stream.h"

namespace bp {

// The record state a stream is made in.
enum class TBlobRecordState { kBrowse, kEdit, kInsert };

// The cached value of one BLOB field.
struct TBLOBContent {
  std::vector<std::uint8_t> Bytes;
  int Mode = -1;          // mode of the last stream made on it
  bool Prepared = false;  // holds a value for the current record
  TBlobRecordState PreparedIn = TBlobRecordState::kBrowse;
  bool Changed = false;  // differs from the stored value: emptied or written
};

class TBLOBCacheEntry {
 public:
  explicit TBLOBCacheEntry(int field_no) : field_no_(field_no) { Drop(); }

  int FieldNo() const { return field_no_; }
  bool HoldsStream() const { return content_->Prepared; }
  bool Changed() const { return content_->Changed; }
  int Mode() const { return content_->Mode; }
  const std::vector<std::uint8_t>& Bytes() const { return content_->Bytes; }

  // Fills the entry for a new stream of this mode (see the table above).
  // load_stored gives the current record's stored value; it is called only
  // when that value is needed.
  void Prepare(TBlobRecordState state, TBlobStreamMode mode,
               const std::function<std::vector<std::uint8_t>()>& load_stored);
  // Forgets the content; streams still open on it turn inert.
  void Drop();

  std::weak_ptr<TBLOBContent> Content() const { return content_; }

 private:
  int field_no_;
  std::shared_ptr<TBLOBContent> content_;
};

// One entry per BLOB field of a table, in field order.
class TBLOBCache {
 public:
  TBLOBCache() = default;
  explicit TBLOBCache(const TTableDefinition& def);

  // The entry of field header field_no, or nullptr when it is no BLOB field.
  TBLOBCacheEntry* Entry(int field_no);
  std::vector<TBLOBCacheEntry>& Entries() { return entries_; }
  void DropAll();
  // Writes every changed entry as record_no's value. The entries stay: a
  // post that fails after this point must be able to write them again, so
  // the caller drops them once the record itself is stored.
  void WriteTo(TBLOBStore& blobs, std::int32_t record_no);

 private:
  std::vector<TBLOBCacheEntry> entries_;
};

// Told when a live stream is freed: the field, the cached size (0 bytes:
// the field is NULL) and whether this stream wrote.
using TBlobStreamClosed = std::function<void(int field_no, std::int64_t size, bool written)>;

class TVizaBlobStream : public TStream {
 public:
  // An inert stream: reads give nothing, writes keep nothing.
  explicit TVizaBlobStream(TBlobStreamMode mode) : mode_(mode) {}
  TVizaBlobStream(const TBLOBCacheEntry& entry, TBlobStreamMode mode, TBlobStreamClosed on_closed);
  ~TVizaBlobStream() override;
  TVizaBlobStream(const TVizaBlobStream&) = delete;
  TVizaBlobStream& operator=(const TVizaBlobStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int64_t Size() override;

  TBlobStreamMode Mode() const { return mode_; }
  bool Inert() const { return content_.expired(); }

 private:
  std::weak_ptr<TBLOBContent> content_;
  TBlobStreamMode mode_;
  int field_no_ = -1;
  std::int64_t position_ = 0;
  bool written_ = false;
  TBlobStreamClosed on_closed_;
};

// What the table object knows when asked for a stream.
struct TBlobStreamRequest {
  bool ReadOnly = false;
  bool HasRecordBuffer = false;  // a current record buffer exists
  bool Open = false;
  TBlobRecordState State = TBlobRecordState::kBrowse;
  TBlobStreamMode Mode = kBlobModeRead;
};

// CreateBlobStream's checks and preparation, in this order: a writing mode
// on a read-only table object ("Error in TVizaDataset.CreateBlobStream -
// Dataset is read only!"); no record buffer: an inert stream; a closed table
// object ("Error in TVizaDataSet.InternalCreateBLOBStream - table is not
// opened."); then the entry is prepared and a stream at position 0 returned.
// The table object drops the cache beforehand when its current record moved.
std::unique_ptr<TVizaBlobStream> aaCreateBlobStream(
    TBLOBCacheEntry& entry, const TBlobStreamRequest& request,
    const std::function<std::vector<std::uint8_t>()>& load_stored, TBlobStreamClosed on_closed);

}  // namespace bp
