/*
 * Queues record and BLOB writes in memory and later replays them into the table's files. The Add
 * methods append to entries_, while newest_ maps a record number to the index of its latest entry,
 * which lookups use. Appending, undoing and flushing must keep entries_, newest_ and both counters
 * in step. Nothing here flushes by itself: the caller polls NeedsFlush and then calls
 * FlushBuffers.
 */
#include "engine/buffer_log.h"

#include <string>

#include "engine/blob_store.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/system_info.h"

namespace bp {

TaaBufferLogArray::TaaBufferLogArray(TAbstractFile* data_file, std::int32_t data_start,
                                     std::int32_t record_size, TAbstractFile* blob_file,
                                     std::int32_t block_size)
    : data_file_(data_file),
      data_start_(data_start),
      record_size_(record_size),
      blob_file_(blob_file),
      block_size_(block_size),
      byte_limit_(AvailablePhysicalMemory() / 10) {}

void TaaBufferLogArray::SetFiles(TAbstractFile* data_file, TAbstractFile* blob_file) {
  data_file_ = data_file;
  blob_file_ = blob_file;
}

void TaaBufferLogArray::AddRecordWrite(std::int32_t record_no,
                                       std::span<const std::uint8_t> record) {
  Entry e;
  e.tick = TickCount();
  e.key = record_no;
  e.kind = kRecordWrite;
  // The record must hold at least record_size_ bytes; any beyond that are not copied.
  e.buffer.assign(record.begin(), record.begin() + record_size_);
  buffered_bytes_ += e.buffer.size();
  entries_.push_back(std::move(e));
  // Earlier entries for the same record stay queued; replay in order lets this one overwrite them.
  newest_[record_no] = entries_.size() - 1;
}

void TaaBufferLogArray::AddBLOBWrite(std::vector<std::uint8_t> buffer, TaaBLOBPartsArray extents) {
  Entry e;
  e.tick = TickCount();
  e.kind = kBLOBWrite;
  e.buffer = std::move(buffer);
  e.extents = std::move(extents);
  buffered_bytes_ += e.buffer.size();
  entries_.push_back(std::move(e));
  ++blob_entries_;
}

void TaaBufferLogArray::UndoLast() {
  if (entries_.empty()) return;
  const Entry& e = entries_.back();
  buffered_bytes_ -= e.buffer.size();
  if (e.kind == kBLOBWrite) {
    --blob_entries_;
    entries_.pop_back();
    return;
  }
  // Copied out because e refers to the element that pop_back destroys.
  const std::int32_t key = e.key;
  entries_.pop_back();
  newest_.erase(key);
  // An older write of the same record becomes visible again: with keys 5, 7, 5 logged, undoing the
  // last sets newest_[5] back to 0.
  for (std::size_t i = entries_.size(); i-- > 0;)
    if (entries_[i].kind == kRecordWrite && entries_[i].key == key) {
      newest_[key] = i;
      break;
    }
}

const std::uint8_t* TaaBufferLogArray::FindLoggedRecord(std::int32_t record_no) const {
  const auto it = newest_.find(record_no);
  // The pointer leads into the entry's own buffer, so it dies when that entry is flushed or
  // undone.
  return it == newest_.end() ? nullptr : entries_[it->second].buffer.data();
}

bool TaaBufferLogArray::NeedsFlush() const {
  if (entries_.empty()) return false;
  return buffered_bytes_ >= byte_limit_ || entries_.size() >= kMaxEntries ||
         TickCount() - entries_.front().tick > kMaxAgeMs;
}

void TaaBufferLogArray::FlushBuffers() {
  std::int64_t position = -1;
  for (const Entry& e : entries_) {
    if (e.kind == kBLOBWrite) {
      WriteBLOBBlocks(*blob_file_, block_size_, e.buffer, e.extents);
      continue;
    }
    const std::int64_t at = data_start_ + static_cast<std::int64_t>(e.key) * record_size_;
    // Consecutive records need one seek: with data_start_ 512 and record_size_ 100, record 3 ends
    // at 912, where record 4 begins.
    if (position != at) data_file_->Seek(static_cast<std::int32_t>(at), kSeekFromBeginning);
    data_file_->WriteBuffer(e.buffer.data(), record_size_);
    position = at + record_size_;
  }
  entries_.clear();
  // These indexes point into entries_, so they must go with it.
  newest_.clear();
  buffered_bytes_ = 0;
  blob_entries_ = 0;
}

}  // namespace bp
