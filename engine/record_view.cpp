/*
 * Maintains a list of record numbers in the order of one index, narrowed by a key range, a master
 * link and a filter, with a current position in it. Build derives the list from the index's order
 * array; the After methods then patch it for single changes made by the owner. The table's change
 * counter, kept in built_at_, decides between the two: a patch is valid only when the counter is
 * exactly one ahead. So each stored change needs its After call straight away, and a delete also
 * needs BeforeDelete while the record still exists.
 */
#include "engine/record_view.h"

#include <algorithm>

#include "engine/data_manager.h"
#include "engine/filter_source.h"
#include "engine/index_key.h"
#include "engine/record_format.h"
#include "platform/errors.h"

namespace bp {

// A range counts only with both ends set; Build and InRange likewise ignore a single end.
bool TViewRestrictions::Restricted() const {
  return Filter != nullptr || Master != nullptr || (RangeStart != nullptr && RangeEnd != nullptr);
}

namespace {

// The index definition cut to the leading fields a range end compares.
TIndexHeader LeadingFields(const TIndexHeader& index, int field_count) {
  // A count of zero or less, or one covering all fields, keeps the whole key. With three key
  // fields and a count of 1 only the first is compared, so all records sharing that value compare
  // equal to the range end.
  TIndexHeader cut = index;
  if (field_count > 0 && static_cast<std::size_t>(field_count) < cut.KeyFields.size())
    cut.KeyFields.resize(static_cast<std::size_t>(field_count));
  return cut;
}

// Gives a key its own bytes, so that it stays intact while the searches fetch further records from
// the source.
std::vector<std::uint8_t> Copy(ConstRecordBytes record) {
  return std::vector<std::uint8_t>(record.begin(), record.end());
}

}  // namespace

TRecordView::TRecordView(TVizaDataManager& table) : table_(table), records_source_(nullptr) {}

TRecordView::TRecordView(TVizaDataManager& table, TIndexRecordSource& records)
    : table_(table), records_source_(&records) {}

TIndexRecordSource& TRecordView::Source() {
  return records_source_ != nullptr ? *records_source_ : table_.IndexRecords();
}

ConstRecordBytes TRecordView::Record(std::int32_t record_no) {
  return Source().IndexRecord(record_no);
}

void TRecordView::SetIndex(int index_no) {
  // The old list and position are left in place on a change of index, so that Build can find the
  // current record again in the new order.
  if (index_no == index_) return;
  index_ = index_no;
  built_once_ = false;  // a new order: rebuild on next use
}

// Only the counter and the built flag are looked at: changed restrictions alone do not make
// Refresh rebuild.
bool TRecordView::Stale() const { return !built_once_ || built_at_ != table_.ChangeCounter(); }

void TRecordView::Refresh(const TViewRestrictions& restrictions) {
  if (Stale()) Build(restrictions);
}

// Marks a patched view as up to date, so the next Refresh does not rebuild it.
void TRecordView::TakeCounter() { built_at_ = table_.ChangeCounter(); }

void TRecordView::Clear() {
  records_.clear();
  position_ = -1;
  built_once_ = false;
  built_at_ = 0;
}

void TRecordView::SetPosition(std::int32_t position) {
  // Both ends are legal resting places off the records: -1 before the first and Count() after the
  // last.
  position_ = std::clamp(position, -1, Count());
}

std::int32_t TRecordView::RecordAt(std::int32_t position) const {
  if (position < 0 || position >= Count())
    throw Exception("TRecordView.RecordAt - position " + std::to_string(position) +
                    " is outside the view of " + std::to_string(Count()) + " records.");
  return records_[static_cast<std::size_t>(position)];
}

// --- Building ---------------------------------------------------------------------

void TRecordView::Build(const TViewRestrictions& restrictions) {
  if (!table_.IsOpen()) {
    Clear();
    return;
  }
  // The record number is remembered rather than the position, since the same record can stand
  // elsewhere in the new list. It is -1 when the view stands on no record.
  const std::int32_t remembered = position_ >= 0 && position_ < Count() ? RecordAt(position_) : -1;
  records_.clear();
  position_ = -1;
  built_once_ = true;

  const std::vector<std::int32_t>& order = table_.Indexes().Array(index_);
  std::int32_t first = 0;
  std::int32_t last = static_cast<std::int32_t>(order.size());  // exclusive
  if (restrictions.RangeStart != nullptr && restrictions.RangeEnd != nullptr)
    RangeBounds(order, *restrictions.RangeStart, *restrictions.RangeEnd, first, last);
  last = std::max(first, last);

  const bool select_all = restrictions.Master == nullptr && restrictions.Filter == nullptr;
  // The table may have shrunk since the last build; a number past its end can no longer be looked
  // up.
  const bool keep = remembered >= 0 && remembered < table_.RecordCount();
  if (select_all) {
    // With only a range, or nothing, to apply, the wanted records are one unbroken piece of the
    // order array.
    records_.assign(order.begin() + first, order.begin() + last);
    if (keep) position_ = PositionOfRecord(remembered);
  } else if (BuildFromStretch(restrictions, order, first, last)) {
    // A handful of records at most, or a stretch of the view's own order.
    const auto it = std::find(records_.begin(), records_.end(), remembered);
    if (keep && it != records_.end()) position_ = static_cast<std::int32_t>(it - records_.begin());
  } else {
    const TBitsArray& selected = BuildFromSelection(restrictions, order, first, last);
    // keep is tested first because it guarantees that remembered is a valid index into selected. A
    // selected record can still lie outside the range, in which case PositionOfRecord gives -1.
    if (keep && selected[static_cast<std::size_t>(remembered)] != 0)
      position_ = PositionOfRecord(remembered);
  }
  built_at_ = table_.ChangeCounter();
}

bool TRecordView::BuildFromStretch(const TViewRestrictions& restrictions,
                                   const std::vector<std::int32_t>& order, std::int32_t first,
                                   std::int32_t last) {
  // Tries to build the list without testing the whole table, for a filter that amounts to one run
  // of entries in some index. Returning false leaves records_ untouched, so Build can go on to
  // BuildFromSelection.
  if (restrictions.Master != nullptr || restrictions.Filter == nullptr) return false;
  TIndexedFilterSource source(table_.Definition(), table_.Indexes(), Source());
  TIndexStretch stretch;
  if (!restrictions.Filter->EqualityStretch(source, stretch)) return false;
  const std::int32_t n = table_.RecordCount();
  const auto valid = [n](std::int32_t r) { return r >= 0 && r < n; };
  if (stretch.Order.data() == order.data()) {
    // The filter's index is the view's own: the stretch is already in order.
    for (std::int32_t p = std::max(first, stretch.First); p < std::min(last, stretch.Last); ++p) {
      const std::int32_t r = order[static_cast<std::size_t>(p)];
      if (valid(r)) records_.push_back(r);
    }
    return true;
  }
  // Another index: each selected record is placed by its own position in the
  // view's order, which pays only while the selection is a small part of the
  // table (a key filter selects one record).
  const std::int32_t selected = stretch.Last - stretch.First;
  if (selected > kMaxPlacedRecords) return false;
  std::vector<std::pair<std::int32_t, std::int32_t>> placed;  // order position, record
  placed.reserve(static_cast<std::size_t>(std::max(selected, 0)));
  for (std::int32_t p = stretch.First; p < stretch.Last; ++p) {
    const std::int32_t r = stretch.Order[static_cast<std::size_t>(p)];
    if (!valid(r)) continue;
    const std::int32_t at = OrderPositionOf(order, r);
    // A record its own index cannot find is left to the whole-table way,
    // which never searches.
    if (at < 0) return false;
    if (at >= first && at < last) placed.emplace_back(at, r);
  }
  // Sorting the pairs by order position brings the records into view order: (17, record 4) and (3,
  // record 9) come out as 9, 4.
  std::sort(placed.begin(), placed.end());
  for (const auto& [at, r] : placed) records_.push_back(r);
  return true;
}

const TBitsArray& TRecordView::BuildFromSelection(const TViewRestrictions& restrictions,
                                                  const std::vector<std::int32_t>& order,
                                                  std::int32_t first, std::int32_t last) {
  const std::int32_t n = table_.RecordCount();
  TIndexedFilterSource source(table_.Definition(), table_.Indexes(), Source());
  // The selection of the master link and the filter, AND-ed.
  TBitsArray& selected = selected_;
  selected.clear();
  if (restrictions.Master != nullptr) selected = restrictions.Master->EvaluateTable(source);
  if (restrictions.Filter != nullptr) {
    const TBitsArray& filter = restrictions.Filter->EvaluateTable(source);
    if (restrictions.Master == nullptr) {
      selected = filter;
    } else {
      for (std::size_t r = 0; r < selected.size() && r < filter.size(); ++r)
        selected[r] &= filter[r];
    }
  }
  // Records beyond the end of the combined selection count as not selected, and the loop below can
  // index by record number.
  selected.resize(static_cast<std::size_t>(n), 0);
  records_.reserve(static_cast<std::size_t>(last - first));
  // The selection is indexed by record number; walking the order array instead is what puts the
  // result in index order.
  for (std::int32_t p = first; p < last; ++p) {
    const std::int32_t r = order[static_cast<std::size_t>(p)];
    if (selected[static_cast<std::size_t>(r)] != 0) records_.push_back(r);
  }
  return selected;
}

std::int32_t TRecordView::OrderPositionOf(const std::vector<std::int32_t>& order,
                                          std::int32_t record_no) {
  // Narrows the order array to the entries whose key equals the record's, then looks for the
  // record number among them. With keys 10, 20, 20, 30 and the record at position 2, the run is 1
  // to 2 and the answer 2. It relies on the array being sorted by the records' present contents;
  // -1 means the record was not found in its run.
  const TIndexKeyContext context{table_.Definition(), table_.Layout()};
  const TIndexHeader& index = table_.Indexes().Definition(index_);
  const std::vector<std::uint8_t> key = Copy(Record(record_no));
  const auto below = [&](std::int32_t r) {
    return CompareIndexKeys(context, index, Record(r), key) < 0;
  };
  const auto not_above = [&](std::int32_t r) {
    return CompareIndexKeys(context, index, Record(r), key) <= 0;
  };
  const auto from = std::partition_point(order.begin(), order.end(), below);
  const auto to = std::partition_point(from, order.end(), not_above);
  const auto it = std::find(from, to, record_no);
  return it == to ? -1 : static_cast<std::int32_t>(it - order.begin());
}

void TRecordView::RangeBounds(const std::vector<std::int32_t>& order, const TKeyRangeEnd& start,
                              const TKeyRangeEnd& end, std::int32_t& first, std::int32_t& last) {
  const TIndexKeyContext context{table_.Definition(), table_.Layout()};
  const TIndexHeader& index = table_.Indexes().Definition(index_);
  // Each end is cut separately, as the two may compare different numbers of leading fields.
  const TIndexHeader start_fields = LeadingFields(index, start.FieldCount);
  const TIndexHeader end_fields = LeadingFields(index, end.FieldCount);
  // First entry at or above the start key (above it when exclusive).
  const auto before_start = [&](std::int32_t r) {
    const int c = CompareIndexKeys(context, start_fields, Record(r), start.Key);
    return start.Exclusive ? c <= 0 : c < 0;
  };
  // Entries up to the end key (below it when exclusive).
  const auto not_after_end = [&](std::int32_t r) {
    const int c = CompareIndexKeys(context, end_fields, Record(r), end.Key);
    return end.Exclusive ? c < 0 : c <= 0;
  };
  // The results form a half-open stretch. For keys 10, 20, 20, 30 and both ends at 20, inclusive
  // ends give first 1 and last 3; an exclusive start gives 3 and 3, an empty range. Searching for
  // the second bound from the first keeps last from falling below first, even when the end key is
  // the lower one.
  const auto from = std::partition_point(order.begin(), order.end(), before_start);
  const auto to = std::partition_point(from, order.end(), not_after_end);
  first = static_cast<std::int32_t>(from - order.begin());
  last = static_cast<std::int32_t>(to - order.begin());
}

// --- Walking ----------------------------------------------------------------------

TViewMoveResult TRecordView::Move(TViewMove move) {
  // An empty view answers kEOF to each move, kPrior and kCurrent included.
  if (records_.empty()) return TViewMoveResult::kEOF;
  switch (move) {
    case TViewMove::kNext:
      if (position_ < Count() - 1) {
        ++position_;
        return TViewMoveResult::kOk;
      }
      // The position stays on the last record, unlike kPrior at the first record, which steps off
      // to -1. After that kBOF, kNext lands on the first record again.
      return TViewMoveResult::kEOF;
    case TViewMove::kPrior:
      if (position_ > 0) {
        --position_;
        return TViewMoveResult::kOk;
      }
      position_ = -1;
      return TViewMoveResult::kBOF;
    case TViewMove::kCurrent:
      break;
  }
  return position_ < 0 || position_ >= Count() ? TViewMoveResult::kError : TViewMoveResult::kOk;
}

// --- Finding positions --------------------------------------------------------------

std::int32_t TRecordView::PositionOfId(std::int32_t id) {
  if (records_.empty()) return -1;
  const TIndexHeader& index = table_.Indexes().Definition(index_);
  if (!index.KeyFields.empty() && index.KeyFields[0] < 0) {
    // Ordered by ID first: IDs are unique, so the view is sorted by them.
    const TTableLayout& layout = table_.Layout();
    // A restricted view leaves entries out but keeps their order, so the binary search works on it
    // too.
    const auto below = [&](std::int32_t r) { return GetRecordKey(Record(r), layout) < id; };
    const auto it = std::partition_point(records_.begin(), records_.end(), below);
    if (it != records_.end() && GetRecordKey(Record(*it), layout) == id)
      return static_cast<std::int32_t>(it - records_.begin());
    return -1;
  }
  // In other orders the ID is first turned into a record number over the whole table, then that
  // record is sought in the view. One that exists but is not in the view gives -1.
  const std::int32_t record_no = RecordOfId(id);
  return record_no < 0 ? -1 : PositionOfRecord(record_no);
}

std::int32_t TRecordView::RecordOfId(std::int32_t id) {
  const TTableLayout& layout = table_.Layout();
  // Relies on the array of index 0 being sorted by ascending ID.
  const std::vector<std::int32_t>& keys = table_.Indexes().Array(0);
  const auto below = [&](std::int32_t r) { return GetRecordKey(Record(r), layout) < id; };
  const auto it = std::partition_point(keys.begin(), keys.end(), below);
  if (it != keys.end() && GetRecordKey(Record(*it), layout) == id) return *it;
  return -1;
}

std::int32_t TRecordView::Skipping(std::int32_t i, std::int32_t skip_position) const {
  // Reads the list as if the entry at skip_position were gone: with a skip of 2, indices 0, 1, 2
  // give entries 0, 1, 3. A negative skip_position leaves nothing out.
  return records_[static_cast<std::size_t>(skip_position >= 0 && i >= skip_position ? i + 1 : i)];
}

std::int32_t TRecordView::Bound(ConstRecordBytes key, std::int32_t skip_position, bool upper) {
  const TIndexKeyContext context{table_.Definition(), table_.Layout()};
  const TIndexHeader& index = table_.Indexes().Definition(index_);
  // The binary search runs over the view without the entry at skip_position
  // (the record being placed), mapping indices around it.
  const std::int32_t size = Count() - (skip_position >= 0 ? 1 : 0);
  std::int32_t low = 0, high = size;
  while (low < high) {
    const std::int32_t mid = low + (high - low) / 2;
    const int c = CompareIndexKeys(context, index, Record(Skipping(mid, skip_position)), key);
    // The lower bound stops at the first key not below the given one, the upper bound at the first
    // key above it; between them lie the equal keys.
    if (upper ? c <= 0 : c < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

std::int32_t TRecordView::LowerBound(ConstRecordBytes key, std::int32_t skip_position) {
  return Bound(key, skip_position, false);
}

std::int32_t TRecordView::UpperBound(ConstRecordBytes key, std::int32_t skip_position) {
  return Bound(key, skip_position, true);
}

std::int32_t TRecordView::PlaceOf(std::int32_t record_no, std::int32_t index_position,
                                  std::int32_t skip_position) {
  const std::vector<std::uint8_t> key = Copy(Record(record_no));
  const std::int32_t low = LowerBound(key, skip_position);
  const std::int32_t high = UpperBound(key, skip_position);
  if (low == high) return low;
  // Among records with an equal key the view keeps the order array's order:
  // the view's equal records met in the order array before the record's own
  // entry stand before it. One pass over that stretch of the order array.
  const std::vector<std::int32_t>& order = table_.Indexes().Array(index_);
  std::int32_t first = table_.Indexes().FindKey(index_, key);
  if (first < 0) first = 0;
  std::int32_t before = low;
  const std::int32_t stop = std::min(index_position, static_cast<std::int32_t>(order.size()));
  // Say the order array begins 5, 7, 9, 8, all with equal keys, and the view holds 5 and 8.
  // Placing record 9, at index position 2, passes 5 and moves before to 1; 7 is not in the view,
  // and the scan stops at 9. The record goes between 5 and 8.
  for (std::int32_t p = first; p < stop && before < high; ++p)
    if (order[static_cast<std::size_t>(p)] == Skipping(before, skip_position)) ++before;
  return before;
}

std::int32_t TRecordView::PositionOfRecord(std::int32_t record_no) {
  if (records_.empty() || record_no < 0 || record_no >= table_.RecordCount()) return -1;
  const std::vector<std::uint8_t> key = Copy(Record(record_no));
  const std::int32_t count = Count();
  // The lower bound can equal count when all keys are smaller, so it is pulled back to the last
  // entry.
  const std::int32_t start = std::min(LowerBound(key, -1), count - 1);
  // Records with equal keys may stand on either side of the candidate.
  for (std::int32_t step = 0; start - step >= 0 || start + step < count; ++step) {
    if (start - step >= 0 && records_[static_cast<std::size_t>(start - step)] == record_no)
      return start - step;
    if (step > 0 && start + step < count &&
        records_[static_cast<std::size_t>(start + step)] == record_no)
      return start + step;
  }
  return -1;
}

// --- Testing one record -----------------------------------------------------------

bool TRecordView::InRange(std::int32_t record_no, const TViewRestrictions& restrictions) {
  // Applies to one record the same tests as RangeBounds applies to the order array. The two must
  // agree, or a patched view would differ from a rebuilt one.
  if (restrictions.RangeStart == nullptr || restrictions.RangeEnd == nullptr) return true;
  const TIndexKeyContext context{table_.Definition(), table_.Layout()};
  const TIndexHeader& index = table_.Indexes().Definition(index_);
  const TKeyRangeEnd& start = *restrictions.RangeStart;
  const TKeyRangeEnd& end = *restrictions.RangeEnd;
  const ConstRecordBytes record = Record(record_no);
  const int from =
      CompareIndexKeys(context, LeadingFields(index, start.FieldCount), record, start.Key);
  if (start.Exclusive ? from <= 0 : from < 0) return false;
  const int to = CompareIndexKeys(context, LeadingFields(index, end.FieldCount), record, end.Key);
  return end.Exclusive ? to < 0 : to <= 0;
}

bool TRecordView::Passes(std::int32_t record_no, const TViewRestrictions& restrictions) {
  // Tests the same conditions as Build, but on the record's present contents, so it is called
  // after an insert or edit is stored and before a delete.
  if (record_no < 0 || record_no >= table_.RecordCount()) return false;
  if (restrictions.Master != nullptr && !restrictions.Master->EvaluateRecord(Record(record_no)))
    return false;
  if (!InRange(record_no, restrictions)) return false;
  return restrictions.Filter == nullptr || restrictions.Filter->EvaluateRecord(Record(record_no));
}

// --- Patches after the owner's own changes -------------------------------------------

bool TRecordView::MissedChange() const {
  // Every stored insert, update and delete moves the counter by one: more
  // means another table object changed the table since this view was built,
  // and only a rebuild is right.
  return !built_once_ || table_.ChangeCounter() != built_at_ + 1;
}

void TRecordView::AfterInsert(std::int32_t record_no, std::int32_t index_position,
                              const TViewRestrictions& restrictions) {
  if (MissedChange()) {
    Build(restrictions);
    // Build has put the position back on the earlier record; it moves to the new one only if that
    // is in the view.
    const std::int32_t p = PositionOfRecord(record_no);
    if (p >= 0) position_ = p;
    return;
  }
  if (!restrictions.Restricted()) {
    // An unrestricted view mirrors the order array entry for entry, so the index position is also
    // the view position.
    const std::int32_t p = std::clamp(index_position, 0, Count());
    records_.insert(records_.begin() + p, record_no);
    position_ = p;
  } else if (Passes(record_no, restrictions)) {
    // Places the new record after those with an equal key.
    const std::int32_t p = UpperBound(Copy(Record(record_no)), -1);
    records_.insert(records_.begin() + p, record_no);
    position_ = p;
  }
  // Needed even when the record did not pass: the change is accounted for, and without this the
  // next Refresh would rebuild.
  TakeCounter();
}

std::int32_t TRecordView::CurrentOrFind(std::int32_t record_no) {
  if (position_ >= 0 && position_ < Count() &&
      records_[static_cast<std::size_t>(position_)] == record_no)
    return position_;
  // Scans by number and not by key, since after an edit the stored key no longer leads to the old
  // place, and after a delete the record is gone.
  const auto it = std::find(records_.begin(), records_.end(), record_no);
  return it == records_.end() ? -1 : static_cast<std::int32_t>(it - records_.begin());
}

void TRecordView::AfterEdit(std::int32_t record_no, std::int32_t index_position,
                            const TViewRestrictions& restrictions) {
  if (MissedChange()) {
    // Saved first because Build replaces position_.
    const std::int32_t was = position_;
    Build(restrictions);
    const std::int32_t p = PositionOfRecord(record_no);
    // A record the edit took out of the view leaves its neighbour current.
    position_ = p >= 0 ? p : Count() == 0 ? -1 : std::clamp(was, 0, Count() - 1);
    return;
  }
  const std::int32_t from = CurrentOrFind(record_no);
  if (!restrictions.Restricted()) {
    if (from >= 0) {
      // The entry comes out before it goes back in, so index_position is its final place: in 4, 7,
      // 2, 9, moving 4 to position 2 gives 7, 2, 9 and then 7, 2, 4, 9.
      records_.erase(records_.begin() + from);
      const std::int32_t to = std::clamp(index_position, 0, Count());
      records_.insert(records_.begin() + to, record_no);
      position_ = to;
    }
  } else if (!Passes(record_no, restrictions)) {
    if (from >= 0) {
      records_.erase(records_.begin() + from);
      // When the current record itself drops out, the position stays and the next record moves
      // into it. At the end there is none, so it steps back: removing entry 2 of three leaves
      // position 1.
      if (position_ > from || position_ >= Count()) --position_;
      position_ = std::clamp(position_, -1, Count());
      if (Count() == 0) position_ = -1;
    }
  } else {
    // from is passed as the entry to skip, so the result already assumes the erase below. A
    // negative from means that the edit brought the record into the view, and it is only inserted.
    const std::int32_t to = PlaceOf(record_no, index_position, from);
    if (from >= 0) records_.erase(records_.begin() + from);
    records_.insert(records_.begin() + to, record_no);
    position_ = to;
  }
  TakeCounter();
}

TRecordView::TDeleteNote TRecordView::BeforeDelete(const TViewRestrictions& restrictions) {
  TDeleteNote note;
  note.Restrictions = restrictions;
  const std::int32_t last = table_.RecordCount() - 1;
  if (last < 0) return note;
  if (restrictions.Restricted()) {
    // The last record's place must be found now: the delete may give that record a new number, and
    // its old one is then past the table's end.
    if (Passes(last, restrictions)) {
      note.LastPosition = PositionOfRecord(last);
      note.LastInView = note.LastPosition >= 0;
    }
  } else {
    // The place is not needed in the note here; AfterDelete receives it as moved_index_position.
    note.LastInView = true;
  }
  return note;
}

void TRecordView::AfterDelete(std::int32_t deleted_record, std::int32_t moved_index_position,
                              const TDeleteNote& note) {
  if (MissedChange()) {
    const std::int32_t position = position_;
    Build(note.Restrictions);
    // The position stays where it was, so a neighbour of the deleted record becomes current, or
    // the new last record at the end.
    position_ = Count() == 0 ? -1 : std::clamp(position, 0, Count() - 1);
    return;
  }
  // The table now holds n - 1 records: the one that was last (number n - 1)
  // moved into the freed slot unless it was the one deleted.
  const std::int32_t moved = table_.RecordCount();
  // Must be found before the renumbering below, after which the moved record carries the same
  // number. Deleting 1 of 7 records in a view 3, 1, 6, 0 finds entry 1, renumbers 6 to give 3, 1,
  // 1, 0, and erases entry 1, leaving 3, 1, 0.
  const std::int32_t current = CurrentOrFind(deleted_record);
  if (deleted_record < moved && note.LastInView) {
    const std::int32_t at =
        note.Restrictions.Restricted() ? note.LastPosition : moved_index_position;
    // The given place is only a hint: it is used if the moved record really stands there,
    // otherwise the whole list is searched.
    if (at >= 0 && at < Count() && records_[static_cast<std::size_t>(at)] == moved)
      records_[static_cast<std::size_t>(at)] = deleted_record;
    else
      std::replace(records_.begin(), records_.end(), moved, deleted_record);
  }
  if (current >= 0) {
    records_.erase(records_.begin() + current);
    // The record after the deleted one becomes current, or the one before it at the end of the
    // list. If the deleted record was not in the view, the position is left alone.
    position_ = current;
    if (Count() == 0) {
      position_ = -1;
    } else if (position_ >= Count()) {
      position_ = Count() - 1;
    }
  }
  TakeCounter();
}

// --- The master link --------------------------------------------------------------

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    out += c;
    // A quote inside the text is doubled so that it does not end the literal: it's becomes
    // 'it''s'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

std::string BuildMasterExpression(const std::vector<std::string>& index_fields,
                                  const std::vector<TMasterValue>& values) {
  std::string expression;
  // Pairs fields and values by position and ignores the surplus of the longer list; with no pairs
  // the expression is empty. Fields A and B with the number 5 and the string x give (A = 5) and (B
  // = 'x').
  const std::size_t terms = std::min(index_fields.size(), values.size());
  for (std::size_t i = 0; i < terms; ++i) {
    const std::string& name = index_fields[i];
    const TMasterValue& value = values[i];
    // An empty text is treated like null, so such a master value selects records whose field is
    // null.
    if (value.Kind == TMasterValue::TKind::kNull || value.Text.empty()) {
      expression += i == 0 ? "(" + name + " IS NULL )" : " and (" + name + " IS NULL)";
      continue;
    }
    if (i > 0) expression += " and ";
    // Only the two string kinds are quoted; other values go in as they are, so their Text must
    // already be a literal the expression can hold.
    const bool text = value.Kind == TMasterValue::TKind::kString ||
                      value.Kind == TMasterValue::TKind::kWideString;
    expression += "(" + name + " = " + (text ? Quoted(value.Text) : value.Text) + ")";
  }
  return expression;
}

}  // namespace bp
