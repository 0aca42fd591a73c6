/*
 * Carries BLOB values between a table object and its BLOB store by way of an in-memory copy. A
 * request is checked, the field's cache entry is filled for the record state and mode, and a
 * stream is then made that works directly on the entry's shared bytes. Posting sends the changed
 * entries to the store. The entry owns the bytes and streams hold weak references, so dropping an
 * entry cuts off its streams without having to know them.
 */
#include "engine/blob_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/errors.h"

namespace bp {

// ---- Cache entries ---------------------------------------------------------

void TBLOBCacheEntry::Drop() { content_ = std::make_shared<TBLOBContent>(); }

// Works on the existing content in place, so streams already open on the entry stay live, see the
// new bytes and keep their own positions.
void TBLOBCacheEntry::Prepare(TBlobRecordState state, TBlobStreamMode mode,
                              const std::function<std::vector<std::uint8_t>()>& load_stored) {
  TBLOBContent& c = *content_;
  if (mode == kBlobModeWrite) {
    c.Bytes.clear();
    // Marked even if nothing is written afterwards, so opening for writing and closing again posts
    // an empty value, which deletes the stored one.
    c.Changed = true;
  } else if (state == TBlobRecordState::kBrowse) {
    // Browsing may see another table object's post between two streams, so
    // the stored value is read afresh every time.
    c.Bytes = load_stored ? load_stored() : std::vector<std::uint8_t>();
    c.Changed = false;
  } else if (!c.Prepared || c.PreparedIn != state) {
    // The first stream of an edit starts from the stored value; an insert has
    // nothing stored yet.
    if (state == TBlobRecordState::kEdit && load_stored) c.Bytes = load_stored();
    c.Changed = false;
  }
  // Set after the load, so if load_stored throws, a freshly dropped entry stays unprepared and the
  // next stream tries again.
  c.Prepared = true;
  c.PreparedIn = state;
  c.Mode = mode;
}

// Entries keep the field's index among all fields, counted from 0: with a string field before a
// BLOB field, the single entry has number 1.
TBLOBCache::TBLOBCache(const TTableDefinition& def) {
  for (std::size_t i = 0; i < def.Fields.size(); ++i)
    if (IsBlobFieldType(def.Fields[i].FieldType)) entries_.emplace_back(static_cast<int>(i));
}

// The pointer leads into the cache's own vector, so it must not outlive the cache or an assignment
// to it.
TBLOBCacheEntry* TBLOBCache::Entry(int field_no) {
  for (TBLOBCacheEntry& e : entries_)
    if (e.FieldNo() == field_no) return &e;
  return nullptr;
}

void TBLOBCache::DropAll() {
  for (TBLOBCacheEntry& e : entries_) e.Drop();
}

// Entries that were merely read are skipped and cost no write. A changed but empty entry is passed
// on as an empty value.
void TBLOBCache::WriteTo(TBLOBStore& blobs, std::int32_t record_no) {
  for (TBLOBCacheEntry& e : entries_)
    if (e.HoldsStream() && e.Changed()) blobs.aaWriteBLOBValue(e.Bytes(), e.FieldNo(), record_no);
}

// ---- Streams ---------------------------------------------------------------

TVizaBlobStream::TVizaBlobStream(const TBLOBCacheEntry& entry, TBlobStreamMode mode,
                                 TBlobStreamClosed on_closed)
    : content_(entry.Content()),
      mode_(mode),
      field_no_(entry.FieldNo()),
      on_closed_(std::move(on_closed)) {}

// Read-only streams report too. The size is that of the shared content at this moment, including
// what other streams wrote, while the written flag is this stream's own.
TVizaBlobStream::~TVizaBlobStream() {
  const std::shared_ptr<TBLOBContent> c = content_.lock();
  if (!c || !on_closed_) return;
  try {
    on_closed_(field_no_, static_cast<std::int64_t>(c->Bytes.size()), written_);
  } catch (...) {
    // A destructor must not throw; the table object's notification failing
    // leaves the cached value as it is.
  }
}

std::size_t TVizaBlobStream::Read(void* buffer, std::size_t count) {
  const std::shared_ptr<TBLOBContent> c = content_.lock();
  if (!c || count == 0) return 0;
  const auto size = static_cast<std::int64_t>(c->Bytes.size());
  // A seek, or another stream emptying the content, can leave the position past the end.
  if (position_ >= size) return 0;
  const auto n = static_cast<std::size_t>(
      std::min<std::int64_t>(size - position_, static_cast<std::int64_t>(count)));
  std::memcpy(buffer, c->Bytes.data() + position_, n);
  position_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t TVizaBlobStream::Write(const void* buffer, std::size_t count) {
  // Tested before the content, so a read-only stream refuses writes even when inert or given no
  // bytes.
  if (mode_ == kBlobModeRead)
    throw Exception("Error in TVizaBlobStream.Write - blob stream is read only!");
  const std::shared_ptr<TBLOBContent> c = content_.lock();
  if (!c || count == 0) return 0;
  const std::size_t end = static_cast<std::size_t>(position_) + count;
  // Growing fills any gap with zeros: 2 bytes written at position 5 of a 3-byte value make 7, with
  // bytes 3 and 4 zero.
  if (end > c->Bytes.size()) c->Bytes.resize(end);
  std::memcpy(c->Bytes.data() + position_, buffer, count);
  position_ = static_cast<std::int64_t>(end);
  // The content's flag makes posting store the value; the stream's flag goes into its closing
  // report.
  c->Changed = true;
  written_ = true;
  return count;
}

// An unknown origin counts from the start. Positions below 0 become 0, but there is no upper
// limit: in 4 bytes, -1 from the end gives 3 and -10 gives 0.
std::int64_t TVizaBlobStream::Seek(std::int64_t offset, int origin) {
  std::int64_t base = 0;
  if (origin == kStreamSeekCurrent) base = position_;
  if (origin == kStreamSeekEnd) base = Size();
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

std::int64_t TVizaBlobStream::Size() {
  const std::shared_ptr<TBLOBContent> c = content_.lock();
  return c ? static_cast<std::int64_t>(c->Bytes.size()) : 0;
}

std::unique_ptr<TVizaBlobStream> aaCreateBlobStream(
    TBLOBCacheEntry& entry, const TBlobStreamRequest& request,
    const std::function<std::vector<std::uint8_t>()>& load_stored, TBlobStreamClosed on_closed) {
  if (request.Mode != kBlobModeRead && request.ReadOnly)
    throw Exception("Error in TVizaDataset.CreateBlobStream - Dataset is read only!");
  if (!request.HasRecordBuffer) return std::make_unique<TVizaBlobStream>(request.Mode);
  if (!request.Open)
    throw Exception("Error in TVizaDataSet.InternalCreateBLOBStream - table is not opened.");
  // Loading happens before the stream exists, so a failing load leaves no stream and sends no
  // report.
  entry.Prepare(request.State, request.Mode, load_stored);
  return std::make_unique<TVizaBlobStream>(entry, request.Mode, std::move(on_closed));
}

}  // namespace bp
