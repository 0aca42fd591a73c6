/*
 * Keeps copies of table records in page slots and answers requests by record number. A request
 * divides the number by records_per_page_ and looks the page up in map_; on a miss GetPageToUse
 * claims a slot and LoadSlot fills it from the source. Appends and deletes work on the page in
 * last_slot_, where -1 makes EnsureLastPage find or load that page again. The page arithmetic
 * follows the source's record count, so AppendRecord and DeleteRecord both run before that count
 * changes.
 */
#include "engine/record_pages.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/system_info.h"

namespace bp {

TRecordsPage::TRecordsPage(std::int32_t capacity, std::int32_t record_size)
    : capacity_(0), record_size_(record_size) {
  SetMaxRecordCount(capacity);
}

void TRecordsPage::SetMaxRecordCount(std::int32_t capacity) {
  try {
    buffer_.resize(static_cast<std::size_t>(capacity) * record_size_);
    buffer_.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    throw Exception("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  // Set only after the resize has gone through, so a failed allocation does not leave a capacity
  // the buffer lacks. A smaller capacity also cuts count_, dropping the records that no longer
  // fit.
  capacity_ = capacity;
  count_ = std::min(count_, capacity_);
}

std::uint8_t* TRecordsPage::GetRecordPtr(std::int32_t record_no) {
  ++access_count_;
  last_access_ = TickCount();
  if (record_no < first_record_ || record_no >= first_record_ + count_)
    throw Exception("TRecordsPage.GetRecordPtr - Cannot find record");
  return buffer_.data() + static_cast<std::size_t>(record_no - first_record_) * record_size_;
}

void TRecordsPage::AppendRecord(const std::uint8_t* record) {
  if (count_ >= capacity_) throw Exception("TRecordsPage.AppendRecord - Page overflow.");
  std::memcpy(buffer_.data() + static_cast<std::size_t>(count_) * record_size_, record,
              record_size_);
  ++count_;
}

void TRecordsPage::CopyRecords(const TRecordsPage& source, std::int32_t start_rec_no,
                               std::int32_t dest_rec_no, std::int32_t count) {
  if (start_rec_no < source.first_record_ || start_rec_no >= source.first_record_ + source.count_)
    throw Exception("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  if (start_rec_no + count > source.first_record_ + source.count_ || dest_rec_no < first_record_ ||
      dest_rec_no + count > first_record_ + count_)
    throw Exception("TRecordsPage.CopyRecords - Copy more records than available.");
  // Source and destination can be the same page, as when DeleteRecord fills a gap on the last
  // page, hence memmove. The checks above let the copy overwrite counted records only; it cannot
  // lengthen the page.
  std::memmove(
      buffer_.data() + static_cast<std::size_t>(dest_rec_no - first_record_) * record_size_,
      source.buffer_.data() +
          static_cast<std::size_t>(start_rec_no - source.first_record_) * record_size_,
      static_cast<std::size_t>(count) * record_size_);
}

void TRecordsPage::DeleteLastRecord() {
  if (count_ == 0) throw Exception("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --count_;
}

void TRecordsPage::ReadRecords(TRecordSource& source) {
  // The last page can be short: with 7 records in pages of 3, page 2 starts at 6 and gets min(3, 7
  // - 6) = 1. A page starting at or past the end gets 0.
  const std::int32_t n =
      std::max<std::int32_t>(0, std::min(capacity_, source.RecordCount() - first_record_));
  if (n > capacity_) throw Exception("TRecordsPage.ReadRecords - Cannot read so many records.");
  // Zero during the read, so that a source that throws leaves no half-filled records counted.
  count_ = 0;
  if (n > 0) source.ReadRecords(first_record_, n, buffer_.data());
  count_ = n;
}

void TRecordsPage::AssignPage(std::int32_t page_no) {
  page_no_ = page_no;
  access_count_ = 0;
  last_access_ = TickCount();
  first_record_ = page_no * capacity_;
  count_ = 0;
}

TaaRecordsArray::TaaRecordsArray(TRecordSource& source, std::int32_t record_size,
                                 bool minimal_record_cache, std::int32_t records_per_page)
    : source_(source),
      record_size_(record_size),
      minimal_(minimal_record_cache),
      records_per_page_setting_(records_per_page) {
  Setup();
}

void TaaRecordsArray::Setup() {
  // Records that fit in a third of the available memory; record_size_ must not be zero. With
  // 3,000,000 bytes available and 100-byte records fit is 10,000, and a setting of -1 gives pages
  // of 10,000 / 3 + 1 = 3,334 records.
  const std::uint64_t fit =
      AvailablePhysicalMemory() / 3 / static_cast<std::uint64_t>(record_size_);
  const auto count = static_cast<std::uint64_t>(std::max(source_.RecordCount(), 0));
  slots_.clear();
  map_.Clear();
  last_slot_ = -1;
  evicted_ = false;
  if (fit >= count && !minimal_) {
    full_cache_ = true;
    std::uint64_t per_page =
        records_per_page_setting_ == -1
            ? fit / 3 + 1
            : static_cast<std::uint64_t>(std::max(records_per_page_setting_, 1));
    records_per_page_ = static_cast<std::int32_t>(std::min<std::uint64_t>(per_page, 1 << 20));
    slots_.resize(kFullCacheSlots);
  } else {
    full_cache_ = false;
    records_per_page_ = 1;
    slots_.resize(kLookAsideSlots);
  }
  assert(CheckInvariants());
}

bool TaaRecordsArray::AnyLocked() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const auto& page) { return page && page->LockCount() > 0; });
}

void TaaRecordsArray::TryDowngrade() {
  // Setup drops pages without looking at locks, so a locked page puts the downgrade off to a later
  // call. Restoring minimal_ afterwards keeps the configured choice for the next Setup.
  if (evicted_ && full_cache_ && !AnyLocked()) {
    const bool keep = minimal_;
    minimal_ = true;  // force the look-aside set-up
    Setup();
    minimal_ = keep;
  }
}

int TaaRecordsArray::GetPageToUse(std::int32_t page_no) {
  const std::uint64_t now = TickCount();
  int taken = -1;
  int lru = -1;
  int fewest = -1;
  for (int i = 0; i < SlotCount(); ++i) {
    // The last page takes the appends and is not up for eviction, even when it is the only
    // unlocked one.
    if (i == last_slot_) continue;
    if (!slots_[i]) {
      slots_[i] = std::make_unique<TRecordsPage>(records_per_page_, record_size_);
      taken = i;
      break;
    }
    const TRecordsPage& page = *slots_[i];
    if (page.LockCount() > 0) continue;
    if (page.PageNo() == -1) {
      taken = i;
      break;
    }
    if (fewest == -1 || page.AccessCount() < slots_[fewest]->AccessCount()) fewest = i;
    if (lru == -1 ||
        (now - page.LastAccess() > kIdleMs && page.LastAccess() < slots_[lru]->LastAccess()))
      lru = i;
  }
  if (taken == -1) taken = lru != -1 ? lru : fewest;
  if (taken == -1) throw Exception("TaaRecordsArray.GetPageToUse - There are no free pages.");
  TRecordsPage& page = *slots_[taken];
  // A slot that still holds a page leaves the map whatever its use, or a
  // later lookup of that page would land on this slot's new contents.
  if (page.PageNo() != -1) {
    map_.Delete(page.PageNo());
    if (page.AccessCount() > 0) evicted_ = true;
  }
  // Mapped while still empty: the caller either loads it, with LoadSlot undoing the mapping on
  // failure, or appends to it.
  map_.Add(page_no, taken);
  page.AssignPage(page_no);
  return taken;
}

int TaaRecordsArray::MappedSlot(std::int32_t page_no) const {
  if (map_.Count() == 1 && map_.At(0).first == page_no) return map_.At(0).second;
  return map_.Find(page_no);
}

void TaaRecordsArray::LoadSlot(int slot) {
  try {
    slots_[slot]->ReadRecords(source_);
  } catch (...) {
    // A page that could not be filled must not answer later lookups.
    map_.Delete(slots_[slot]->PageNo());
    slots_[slot]->SetUnused();
    if (slot == last_slot_) last_slot_ = -1;
    throw;
  }
}

void TaaRecordsArray::EnsureLastPage() {
  if (last_slot_ != -1) return;
  const std::int32_t count = source_.RecordCount();
  if (static_cast<std::int64_t>(SlotCount()) * records_per_page_ < count) {
    evicted_ = true;
    TryDowngrade();
  }
  // Computed after a possible downgrade, which changes records_per_page_. With pages of 3, 7
  // records give (7 - 1) / 3 = 2 and 6 give 1, a full page; an empty table gets page 0 with
  // nothing loaded.
  const std::int32_t p = count > 0 ? (count - 1) / records_per_page_ : 0;
  int slot = MappedSlot(p);
  if (slot == -1) {
    slot = GetPageToUse(p);
    // Set before loading so that LoadSlot can reset it to -1 if the read throws.
    last_slot_ = slot;
    if (count > 0) LoadSlot(slot);
  }
  last_slot_ = slot;
}

std::uint8_t* TaaRecordsArray::RecordPtr(std::int32_t record_no) {
  // Must precede the division, since it may downgrade the cache and so change the page size.
  EnsureLastPage();
  const std::int32_t p = record_no / records_per_page_;
  int slot = MappedSlot(p);
  if (slot == -1) {
    slot = GetPageToUse(p);
    LoadSlot(slot);
    assert(CheckInvariants());
  }
  return slots_[slot]->GetRecordPtr(record_no);
}

void TaaRecordsArray::LockRecordPage(std::int32_t record_no) {
  RecordPtr(record_no);
  const int slot = MappedSlot(record_no / records_per_page_);
  if (slot == -1) throw Exception("TaaRecordsArray.LockRecordPage - Page is already unloaded.");
  slots_[slot]->Lock();
}

void TaaRecordsArray::UnlockRecordPage(std::int32_t record_no) {
  const int slot = MappedSlot(record_no / records_per_page_);
  if (slot == -1) throw Exception("TaaRecordsArray.UnlockRecordPage - Page is already unloaded.");
  slots_[slot]->Unlock();
}

void TaaRecordsArray::AppendRecord(const std::uint8_t* record) {
  // Comes before EnsureLastPage because a downgrade forgets last_slot_.
  TryDowngrade();
  EnsureLastPage();
  TRecordsPage* last = slots_[last_slot_].get();
  if (last->Count() >= last->Capacity()) {
    const std::int32_t next = last->PageNo() + 1;
    // last_slot_ still names the full page here, so that page is not the one evicted. The new page
    // needs no load: the source has none of its records yet.
    const int slot = GetPageToUse(next);
    last_slot_ = slot;
    last = slots_[slot].get();
  }
  last->AppendRecord(record);
  assert(CheckInvariants());
}

void TaaRecordsArray::DeleteRecord(std::int32_t record_no) {
  EnsureLastPage();
  const std::int32_t last_record = source_.RecordCount() - 1;
  TRecordsPage& last = *slots_[last_slot_];
  if (record_no != last_record) {
    const int slot = MappedSlot(record_no / records_per_page_);
    // Must run before DeleteLastRecord, as CopyRecords accepts counted records only. A page that
    // is not cached needs no copy; it is read from the source when next asked for.
    if (slot != -1) slots_[slot]->CopyRecords(last, last_record, record_no, 1);
  }
  last.DeleteLastRecord();
  // Page 0 stays mapped when empty, matching what EnsureLastPage sets up for an empty table.
  if (last.Count() == 0 && last.PageNo() > 0) {
    const std::int32_t q = last.PageNo();
    map_.Delete(q);
    last.SetUnused();
    last_slot_ = -1;
    int slot = MappedSlot(q - 1);
    if (slot == -1) {
      slot = GetPageToUse(q - 1);
      last_slot_ = slot;
      // The source still counts the deleted record; the page ends before it.
      LoadSlot(slot);
    }
    last_slot_ = slot;
  }
  assert(CheckInvariants());
}

bool TaaRecordsArray::CheckInvariants() const {
  int mapped = 0;
  for (int i = 0; i < SlotCount(); ++i) {
    if (!slots_[i] || slots_[i]->PageNo() == -1) continue;
    ++mapped;
    if (map_.Find(slots_[i]->PageNo()) != i) return false;
    if (slots_[i]->FirstRecord() != slots_[i]->PageNo() * records_per_page_) return false;
  }
  // Each used slot was found in the map above; equal counts rule out entries left over from
  // dropped pages.
  if (mapped != map_.Count()) return false;
  return last_slot_ == -1 || (slots_[last_slot_] && slots_[last_slot_]->PageNo() != -1);
}

}  // namespace bp
