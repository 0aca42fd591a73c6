// The record page cache of an open table: TaaRecordsArray, a fixed number of
// page slots (TRecordsPage) each holding a run of consecutive records, and a
// sorted map from page number to slot.
//
// The cache chooses, fills and evicts slots but does no I/O itself: a page is
// filled through the TRecordSource it was given (the storage object, which
// takes a record from the write-behind log when it is there and from the data
// file otherwise, and deciphers it). Cached pages are clean copies: every
// change also goes to the log, so an evicted page is simply dropped.
//
// Two set-ups, chosen by Setup from the table size and free memory:
//   full cache   50 slots of records_per_page records (the whole table fits in
//                a third of the available memory and MinimalRecordCache is off)
//   look-aside   25 slots of one record each
// After an eviction in full-cache mode the next append downgrades to the
// look-aside set-up, as the table has evidently outgrown the cache.
//
// Page life cycle: empty slot -> assigned to page p (GetPageToUse) -> loaded
// -> reused for another page (when unlocked and idle) or marked unused (-1)
// when deletes empty it. A page with a lock count is never reused. The "last
// page" holds the table's last record and receives appends.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/int_arrays.h"

namespace bp {

// Where the cache gets its records from.
class TRecordSource {
 public:
  virtual ~TRecordSource() = default;
  virtual std::int32_t RecordCount() const = 0;
  // Fills out with `count` records starting at record `first`, RecordSize
  // bytes each, in clear.
  virtual void ReadRecords(std::int32_t first, std::int32_t count, std::uint8_t* out) = 0;
};

class TRecordsPage {
 public:
  TRecordsPage(std::int32_t capacity, std::int32_t record_size);

  void SetMaxRecordCount(std::int32_t capacity);
  // Counts the access.
  std::uint8_t* GetRecordPtr(std::int32_t record_no);
  void AppendRecord(const std::uint8_t* record);
  // Copies `count` records of `source`, starting at its record start_rec_no,
  // over this page's records from dest_rec_no.
  void CopyRecords(const TRecordsPage& source, std::int32_t start_rec_no, std::int32_t dest_rec_no,
                   std::int32_t count);
  void DeleteLastRecord();
  // Loads this page's records from the source.
  void ReadRecords(TRecordSource& source);
  // Gives the slot to page p: no records yet, access counters reset.
  void AssignPage(std::int32_t page_no);

  std::int32_t Capacity() const { return capacity_; }
  std::int32_t PageNo() const { return page_no_; }
  void SetUnused() { page_no_ = -1; }
  std::int32_t FirstRecord() const { return first_record_; }
  std::int32_t Count() const { return count_; }
  std::int64_t AccessCount() const { return access_count_; }
  std::uint64_t LastAccess() const { return last_access_; }
  std::int32_t LockCount() const { return lock_count_; }
  void Lock() { ++lock_count_; }
  void Unlock() {
    if (lock_count_ > 0) --lock_count_;
  }

 private:
  std::int32_t capacity_;
  std::int32_t record_size_;
  std::vector<std::uint8_t> buffer_;
  std::int32_t first_record_ = 0;
  std::int32_t count_ = 0;
  std::int32_t page_no_ = -1;
  std::int64_t access_count_ = 0;
  std::uint64_t last_access_ = 0;
  std::int32_t lock_count_ = 0;
};

class TaaRecordsArray {
 public:
  static constexpr int kFullCacheSlots = 50;
  static constexpr int kLookAsideSlots = 25;
  // A page last touched within this many milliseconds is in active use.
  static constexpr std::uint64_t kIdleMs = 100;

  // records_per_page: the full-cache page size (-1: derived from free memory).
  TaaRecordsArray(TRecordSource& source, std::int32_t record_size, bool minimal_record_cache,
                  std::int32_t records_per_page);
  TaaRecordsArray(const TaaRecordsArray&) = delete;
  TaaRecordsArray& operator=(const TaaRecordsArray&) = delete;

  // Chooses the set-up for the current table size; drops every page.
  void Setup();
  // The slot that will hold page p (mapped to it, empty).
  int GetPageToUse(std::int32_t page_no);
  // The cached record, valid until the next cache operation.
  std::uint8_t* RecordPtr(std::int32_t record_no);
  void LockRecordPage(std::int32_t record_no);
  void UnlockRecordPage(std::int32_t record_no);
  // Appends a record after the source's current last one (call before the
  // record count grows).
  void AppendRecord(const std::uint8_t* record);
  // Removes record r by moving the last record into its place (call while
  // the source still counts the last record).
  void DeleteRecord(std::int32_t record_no);

  bool MinimalRecordCache() const { return minimal_; }
  bool FullCache() const { return full_cache_; }
  std::int32_t RecordsPerPage() const { return records_per_page_; }
  int SlotCount() const { return static_cast<int>(slots_.size()); }
  bool Evicted() const { return evicted_; }
  // Consistency of map, slots and last page; asserted after every change in
  // debug builds.
  bool CheckInvariants() const;

 private:
  void EnsureLastPage();
  void TryDowngrade();
  bool AnyLocked() const;
  int MappedSlot(std::int32_t page_no) const;
  void LoadSlot(int slot);

  TRecordSource& source_;
  std::int32_t record_size_;
  bool minimal_;
  std::int32_t records_per_page_setting_;
  std::int32_t records_per_page_ = 1;
  bool full_cache_ = false;
  bool evicted_ = false;
  int last_slot_ = -1;
  std::vector<std::unique_ptr<TRecordsPage>> slots_;
  TaaSortedIntArray map_;
};

}  // namespace bp
