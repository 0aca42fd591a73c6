/*
 * Keeps, for each index of a table, an array of record numbers in key order, and answers searches
 * by bisecting it. An array is sorted when first needed, then patched as records are inserted,
 * updated or deleted, or just marked unbuilt and sorted again later. Where the first key field is
 * a small integer, a parallel list of ranks settles most comparisons without reading records.
 * OnUpdate and OnDelete search by the old values, so they must run before the record source
 * changes, whereas OnInsert expects the new record to be counted already. Load and
 * SaveIndexesToDisk tie the arrays to the table through its change counter.
 */
#include "engine/index_manager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>

#include "container/write_group.h"
#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/collation.h"
#include "platform/errors.h"

namespace bp {

namespace {

const char* const kAddIndex = "Error in TVizaDataManager.InternalAddIndex - ";

// Index and field names match without regard to case, so "ByName" and "BYNAME" are the same index.
bool SameText(const std::string& a, const std::string& b) { return AnsiCompareText(a, b) == 0; }

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return SameText(item, name); });
}

std::vector<std::uint8_t> ReadWholeFile(TAbstractFile& file) {
  const std::int32_t size = file.GetSize();
  // A negative size is treated as an empty file, which the decoder then reports as having no
  // header.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(size, 0)));
  file.SetPosition(0);
  file.ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return bytes;
}

}  // namespace

TIndexManager::TIndexManager(const TTableDefinition& def, const TTableLayout& layout,
                             TIndexRecordSource& source)
    : def_(def), layout_(layout), source_(source), table_{def, layout} {}

// --- Definitions -------------------------------------------------------------

TIndexManager::Index& TIndexManager::At(int i, const char* where) {
  if (i < 0 || i >= Count()) {
    Raise(std::string("Error in TVizaDataManager.") + where + " - Index header 0 pointer!");
  }
  return indexes_[static_cast<std::size_t>(i)];
}

const TIndexHeader& TIndexManager::Definition(int i) const {
  // The cast only lets the const accessors share the range check of At; nothing is modified
  // through it.
  return const_cast<TIndexManager*>(this)->At(i, "InternalGetIndexNo").Def;
}

bool TIndexManager::IsBuilt(int i) const {
  return const_cast<TIndexManager*>(this)->At(i, "InternalGetIndexNo").Built;
}

std::int32_t TIndexManager::StoredIndexCount() const {
  // This count goes into the file header, so it must leave out the same temporary indexes that
  // SaveIndexesToDisk skips when it writes definitions and arrays.
  return static_cast<std::int32_t>(std::count_if(
      indexes_.begin(), indexes_.end(), [](const Index& x) { return !x.Def.IsTemporary(); }));
}

int TIndexManager::InternalGetIndexNo(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(indexes_[static_cast<std::size_t>(i)].Def.IndexName, name)) return i;
  }
  return -1;
}

// The three lists run in parallel: entry k of descending and ignore_case belongs to fields[k].
// Checks and field lookups finish before the entry is appended, so an error among them leaves the
// list of indexes as it was. Returns the position of the new index.
int TIndexManager::InternalAddIndex(const std::string& name, const std::vector<std::string>& fields,
                                    const std::vector<bool>& descending,
                                    const std::vector<bool>& ignore_case, std::uint8_t options) {
  if (name.empty()) Raise(std::string(kAddIndex) + "name is empty.");
  if (name.size() > kMaxIndexNameLength) {
    Raise(std::string(kAddIndex) + "name length > ." + std::to_string(kMaxIndexNameLength));
  }
  if (fields.empty()) Raise(std::string(kAddIndex) + "empty field name list");
  if (descending.size() != fields.size() || ignore_case.size() != fields.size()) {
    Raise(std::string(kAddIndex) + "empty sort orders list");
  }
  if (InternalGetIndexNo(name) >= 0) {
    Raise(std::string(kAddIndex) + "index \"" + name + "\" already exists!");
  }

  Index index;
  TIndexHeader& d = index.Def;
  d.IndexName = name;
  d.Options = options;
  // Option bits 8 and 4 are repeated as the two All flags, which the key comparison reads instead
  // of Options; options = 12 sets both.
  d.CaseInsensitiveAll = (options & 8) ? 1 : 0;
  d.DescendingAll = (options & 4) ? 1 : 0;
  const std::size_t bytes = (fields.size() + 7) / 8;
  // Fields start out ascending and descending ones clear their bit: with two fields and the second
  // descending, 0xFF becomes 0xFD.
  d.AscendingBits.assign(bytes, 0xFF);
  d.CaseInsensitiveBits.assign(bytes, 0);
  for (std::size_t k = 0; k < fields.size(); ++k) {
    int field_no;
    // The hidden key has no field header, so it must be recognised before the lookup, which throws
    // for a name it does not know.
    if (SameText(fields[k], def_.Header.KeyFieldName)) {
      field_no = -1;
    } else {
      field_no = InternalGetFieldNo(def_, fields[k]);  // throws for an unknown name
      if (!IsIndexableFieldType(def_.Fields[static_cast<std::size_t>(field_no)].FieldType)) {
        Raise(std::string(kAddIndex) + "unsupported field type!");
      }
    }
    d.KeyFields.push_back(field_no);
    if (descending[k]) d.AscendingBits[k / 8] &= static_cast<std::uint8_t>(~(1u << (k % 8)));
    // A request to ignore case is dropped for the hidden key and for fields that hold no text,
    // rather than refused.
    if (ignore_case[k] && field_no >= 0) {
      const int type = def_.Fields[static_cast<std::size_t>(field_no)].FieldType;
      if (IsTextFieldType(type)) {
        d.CaseInsensitiveBits[k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
      }
    }
  }
  indexes_.push_back(std::move(index));
  const int position = Count() - 1;
  // While builds are deferred the index stays unbuilt, and the caller has to see to the sorting,
  // as Load does with RebuildAll.
  if (!defer_builds_) BuildIndex(position);
  return position;
}

// Translates the field lists into one flag per key field. Option bits 4 and 8 switch descending
// and ignore-case on for each key; names in the two side lists that are not key fields have no
// effect. Without a file the index exists in memory only.
int TIndexManager::AddIndex(const std::string& name, const std::string& fields,
                            TAbstractFile* idx_file, const std::string& case_insensitive_fields,
                            const std::string& descending_fields, std::uint8_t options) {
  const std::vector<std::string> keys = SplitFieldList(fields);
  const std::vector<std::string> desc = SplitFieldList(descending_fields);
  const std::vector<std::string> ci = SplitFieldList(case_insensitive_fields);
  std::vector<bool> descending, ignore_case;
  for (const std::string& key : keys) {
    descending.push_back((options & 4) != 0 || Listed(desc, key));
    ignore_case.push_back((options & 8) != 0 || Listed(ci, key));
  }
  const int position = InternalAddIndex(name, keys, descending, ignore_case, options);
  if (idx_file) SaveIndexesToDisk(*idx_file);
  return position;
}

std::string TIndexManager::CreateTemporaryIndex(const std::string& fields,
                                                const std::string& case_insensitive_fields,
                                                const std::string& descending_fields) {
  std::string name;
  do {
    // The leading '$' marks the index as temporary, which keeps it out of the index file. At most
    // five digits keep the name well within 20 characters, and the loop draws again while the name
    // is taken.
    name = "$_IDX_" + std::to_string(NewKeyFieldSuffix() % 100000);
  } while (InternalGetIndexNo(name) >= 0);
  AddIndex(name, fields, nullptr, case_insensitive_fields, descending_fields, 0);
  return name;
}

// Adds the index on the hidden key and, when automatic is set, one for each indexable field, plus
// one that ignores case for text fields.
void TIndexManager::CreateKeyIndexes(bool automatic) {
  // The name is cut rather than refused, because InternalAddIndex rejects more than 20 characters
  // and this index has to exist.
  const std::string key_name = ("@" + def_.Header.KeyFieldName).substr(0, kMaxIndexNameLength);
  InternalAddIndex(key_name, {def_.Header.KeyFieldName}, {false}, {false}, 0);
  if (!automatic) return;
  for (const TFieldHeader& field : def_.Fields) {
    const int type = field.FieldType;
    if (!IsIndexableFieldType(type)) {
      continue;
    }
    // A name too long for an index (possible in files written elsewhere) just
    // goes without its automatic index.
    auto add = [&](const std::string& name, bool ignore_case, std::uint8_t options) {
      if (name.size() > kMaxIndexNameLength || InternalGetIndexNo(name) >= 0) return;
      InternalAddIndex(name, {field.FieldName}, {false}, {ignore_case}, options);
    };
    // A text field gets two indexes. With a 19-character field name "@" plus the name just fits in
    // 20, while "@@" plus the name makes 21 and is left out.
    if (IsTextFieldType(type)) add("@@" + field.FieldName, true, 8);
    add("@" + field.FieldName, false, 0);
  }
}

// Sorts the index first if it is unbuilt. The reference points into the manager's own array, so
// later inserts, updates and deletes show through it.
const std::vector<std::int32_t>& TIndexManager::Array(int i) {
  BuildIndex(i);
  return At(i, "InternalGetIndexNo").Array;
}

// --- Comparing and searching -------------------------------------------------

int TIndexManager::Compare(const TIndexHeader& def, ConstRecordBytes a, ConstRecordBytes b) const {
  return CompareIndexKeys(table_, def, a, b);
}

// Takes a copy because a view from the record source may not survive the next record read, and
// searching or sorting reads many records while the key is still in use.
std::vector<std::uint8_t> TIndexManager::CopyRecord(std::int32_t r) {
  ConstRecordBytes record = source_.IndexRecord(r);
  return std::vector<std::uint8_t>(record.begin(), record.end());
}

// Reads the entry's record, so key must not be a view that this read could displace; the searches
// below therefore copy their key first.
int TIndexManager::CompareWithEntry(Index& index, ConstRecordBytes key, std::int32_t pos) {
  return Compare(index.Def, key, source_.IndexRecord(index.Array[static_cast<std::size_t>(pos)]));
}

namespace {

// Ranks put the order of 32-bit values into unsigned numbers; a null sorts
// below every value, so it shares rank 0 with the lowest value (equal ranks
// are compared in full).
constexpr std::uint32_t Biased(std::int32_t v) {
  // Flipping the sign bit makes unsigned order equal signed order: -1 becomes 0x7FFFFFFF, 0
  // becomes 0x80000000, and the lowest 32-bit value becomes 0.
  return static_cast<std::uint32_t>(v) ^ 0x80000000u;
}

}  // namespace

// Returns the type of the first key field if its values can serve as ranks, or -1 if not. Later
// key fields do not matter, since equal ranks lead to a full comparison.
int TIndexManager::RankedType(const TIndexHeader& def) const {
  if (def.KeyFields.empty()) return -1;
  const int field = def.KeyFields[0];
  if (field < 0) return ftAutoInc;
  const int type = def_.Fields[static_cast<std::size_t>(field)].FieldType;
  // Ranks hold stored integers of 32 bits at most.
  const TFieldTypeTraits& t = FieldTypeTraitsOf(type);
  const bool fits = t.Kind == TValueKind::kInteger && t.Storable &&
                    t.Min >= std::numeric_limits<std::int32_t>::min() &&
                    t.Max <= std::numeric_limits<std::int32_t>::max();
  return fits ? type : -1;
}

// Valid only when RankedType accepts the index; otherwise the value read below need not be an
// integer that fits 32 bits.
std::uint32_t TIndexManager::RankOf(const TIndexHeader& def, ConstRecordBytes record) const {
  const int field = def.KeyFields[0];
  if (field < 0) return Biased(GetRecordKey(record, layout_));
  // A null keeps this 0 and so sorts first in an ascending field; inverted for a descending field
  // it becomes 0xFFFFFFFF and sorts last.
  std::uint32_t rank = 0;
  if (!IsFieldNull(record, layout_, field)) {
    ConstRecordBytes slot = FieldSlot(record, layout_, def_, field);
    const TFieldValue value =
        FieldTypeTraitsOf(def_.Fields[static_cast<std::size_t>(field)].FieldType).Read(slot);
    rank = Biased(static_cast<std::int32_t>(std::get<std::int64_t>(value)));
  }
  const bool ascending = def.DescendingAll ? false : def.Ascending(0);
  // Inverting reverses the order: values 1 and 2 have ranks 0x80000001 and 0x80000002, which turn
  // into 0x7FFFFFFE and 0x7FFFFFFD.
  return ascending ? rank : ~rank;
}

// Makes Ranks run parallel to Array and returns false if the index cannot be ranked. Unless
// compute_all is set, new entries are only marked unknown, and RankAt fills them in one by one.
bool TIndexManager::EnsureRanks(Index& index, bool compute_all) {
  if (RankedType(index.Def) < 0) return false;
  // A different length means the ranks no longer line up with the array positions, so all of them
  // are dropped.
  if (!index.Ranked || index.Ranks.size() != index.Array.size()) {
    index.Ranks.assign(index.Array.size(), kUnknownRank);
    index.Ranked = true;
  }
  if (compute_all)
    for (std::size_t p = 0; p < index.Array.size(); ++p)
      if (index.Ranks[p] == kUnknownRank)
        index.Ranks[p] = RankOf(index.Def, source_.IndexRecord(index.Array[p]));
  return true;
}

// Reads the record only at the first request for this position and remembers the result.
// EnsureRanks must have returned true before, or Ranks may have no such entry.
std::uint32_t TIndexManager::RankAt(Index& index, std::int32_t pos) {
  std::uint64_t& rank = index.Ranks[static_cast<std::size_t>(pos)];
  if (rank == kUnknownRank)
    rank = RankOf(index.Def, source_.IndexRecord(index.Array[static_cast<std::size_t>(pos)]));
  return static_cast<std::uint32_t>(rank);
}

int TIndexManager::CompareRanked(Index& index, bool ranked, std::uint32_t key_rank,
                                 ConstRecordBytes key, std::int32_t pos) {
  if (ranked) {
    const std::uint32_t entry = RankAt(index, pos);
    // Different ranks settle the order without touching the record. Equal ranks do not prove equal
    // keys: later key fields may differ, or one side may be null and the other the lowest value.
    if (key_rank != entry) return key_rank < entry ? -1 : 1;
  }
  return CompareWithEntry(index, key, pos);
}

// Gives a record that is good for its leading key field only. When the rank is known, the field is
// rebuilt from it without reading the table, and the rest of the buffer is zero. The result may
// point into key_record_, which the next call overwrites, so it has to be used or copied before
// that.
ConstRecordBytes TIndexManager::LeadingKeyRecord(int i, std::int32_t pos) {
  Index& index = At(i, "InternalGetIndexNo");
  BuildIndex(i);
  // at() throws for a position outside the array, before Ranks is indexed unchecked with the same
  // position.
  const std::int32_t r = index.Array.at(static_cast<std::size_t>(pos));
  if (!EnsureRanks(index)) return source_.IndexRecord(r);
  std::uint32_t rank = RankAt(index, pos);
  const bool ascending = index.Def.DescendingAll ? false : index.Def.Ascending(0);
  if (!ascending) rank = ~rank;
  // Rank 0 may be a null as well as the lowest value: only the record knows.
  if (rank == 0) return source_.IndexRecord(r);
  // Undoes the sign flip of Biased: 0x80000005 gives 5 and 0x7FFFFFFF gives -1.
  const auto value = static_cast<std::int32_t>(rank ^ 0x80000000u);
  key_record_.assign(static_cast<std::size_t>(layout_.RecordSize), 0);
  RecordBytes record(key_record_);
  const int field = index.Def.KeyFields[0];
  if (field < 0) {
    SetRecordKey(record, layout_, value);
    return record;
  }
  SetFieldNull(record, layout_, field, false);
  const TFieldHeader& header = def_.Fields[static_cast<std::size_t>(field)];
  FieldTypeTraitsOf(header.FieldType)
      .Write(FieldSlot(record, layout_, def_, field), std::int64_t{value}, header.FieldName);
  return record;
}

// Finds the first of the leading count entries that sorts after key, or count if there is none.
// For entries 10, 20, 20, 30 and key 20 the result is 3, so a new entry lands behind its equals.
std::int32_t TIndexManager::UpperBound(Index& index, ConstRecordBytes key, std::int32_t count) {
  const bool ranked = EnsureRanks(index);
  // The key's rank is computed once; each step of the search then usually compares just two
  // numbers.
  const std::uint32_t key_rank = ranked ? RankOf(index.Def, key) : 0;
  std::int32_t low = 0, high = count;
  while (low < high) {
    const std::int32_t mid = low + (high - low) / 2;
    if (CompareRanked(index, ranked, key_rank, key, mid) >= 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Finds the first entry that does not sort before key. For entries 10, 20, 20, 30 and key 20 the
// result is 1, where UpperBound gives 3.
std::int32_t TIndexManager::LowerBound(Index& index, ConstRecordBytes key, std::int32_t count) {
  const bool ranked = EnsureRanks(index);
  const std::uint32_t key_rank = ranked ? RankOf(index.Def, key) : 0;
  std::int32_t low = 0, high = count;
  while (low < high) {
    const std::int32_t mid = low + (high - low) / 2;
    if (CompareRanked(index, ranked, key_rank, key, mid) > 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Finds where record r stands among the first count entries, or returns -1. It searches by the
// values the source holds for r now, so the array must still be sorted by those values.
std::int32_t TIndexManager::PositionOfRecord(int i, std::int32_t r, std::int32_t count) {
  Index& index = At(i, "InternalGetIndexNo");
  BuildIndex(i);
  const std::int32_t size = static_cast<std::int32_t>(index.Array.size());
  // A negative or too large count stands for the whole array.
  if (count < 0 || count > size) count = size;
  if (count == 0 || r < 0 || r >= RecordCount()) return -1;
  const std::vector<std::uint8_t> key = CopyRecord(r);
  // The lower bound can be count itself, one past the last entry, so it is pulled back to a valid
  // starting point for the walk.
  const std::int32_t start = std::min(LowerBound(index, key, count), count - 1);
  // Equal keys may sit on either side; walk outwards until r turns up.
  for (std::int32_t step = 0; start - step >= 0 || start + step < count; ++step) {
    if (start - step >= 0 && index.Array[static_cast<std::size_t>(start - step)] == r) {
      return start - step;
    }
    if (step > 0 && start + step < count &&
        index.Array[static_cast<std::size_t>(start + step)] == r) {
      return start + step;
    }
  }
  // The walk has looked at every one of the count entries by now, so r is really absent and not
  // just misplaced.
  return -1;
}

// Returns the first of several equal entries, or -1 if no entry equals the key in all key fields.
std::int32_t TIndexManager::FindKey(int i, ConstRecordBytes key) {
  BuildIndex(i);
  Index& index = At(i, "InternalGetIndexNo");
  const std::vector<std::uint8_t> copy(key.begin(), key.end());
  const std::int32_t count = static_cast<std::int32_t>(index.Array.size());
  const std::int32_t pos = LowerBound(index, copy, count);
  // The lower bound only says that the entry is not smaller than the key; this comparison tells a
  // match from the next larger entry.
  if (pos < count && CompareWithEntry(index, copy, pos) == 0) return pos;
  return -1;
}

// Tells where a record with this key would go, behind its equals as in OnInsert, without changing
// the array.
std::int32_t TIndexManager::InsertionPoint(int i, ConstRecordBytes key) {
  BuildIndex(i);
  Index& index = At(i, "InternalGetIndexNo");
  const std::vector<std::uint8_t> copy(key.begin(), key.end());
  return UpperBound(index, copy, static_cast<std::int32_t>(index.Array.size()));
}

// --- Building ------------------------------------------------------------------

// Quicksort with the middle entry as pivot. The pivot record is copied, so the
// page cache may evict it while the range is partitioned; the sweeps are
// bounded by the range, so even a comparison that is not a strict order (date
// values equal within a tolerance) cannot run them off the array.
void TIndexManager::Sort(Index& index) {
  std::vector<std::int32_t>& a = index.Array;
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  // Arrays with no entry or one entry are sorted already and leave the list empty.
  if (a.size() > 1) ranges.push_back({0, static_cast<std::int32_t>(a.size()) - 1});
  while (!ranges.empty()) {
    auto [left, right] = ranges.back();
    ranges.pop_back();
    while (left < right) {
      const std::vector<std::uint8_t> pivot =
          CopyRecord(a[static_cast<std::size_t>(left + (right - left) / 2)]);
      std::int32_t i = left, j = right;
      while (i <= j) {
        while (i <= right &&
               Compare(index.Def, source_.IndexRecord(a[static_cast<std::size_t>(i)]), pivot) < 0) {
          ++i;
        }
        while (j >= left &&
               Compare(index.Def, source_.IndexRecord(a[static_cast<std::size_t>(j)]), pivot) > 0) {
          --j;
        }
        // Entries equal to the pivot stop both sweeps and are swapped too. That splits long runs
        // of equal keys near the middle, but leaves equal keys in no particular order, which is
        // why PositionOfRecord has to walk.
        if (i <= j) {
          std::swap(a[static_cast<std::size_t>(i)], a[static_cast<std::size_t>(j)]);
          ++i;
          --j;
        }
      }
      // Recurse into the smaller part later, loop on the larger one: the
      // pending list stays logarithmic.
      if (j - left < right - i) {
        // The longer part waits on the list while the loop goes on with the shorter one. With left
        // 0, right 9, j 2 and i 3, the test 2 < 6 puts 3..9 on the list and continues with 0..2.
        if (i < right) ranges.push_back({i, right});
        right = j;
      } else {
        if (left < j) ranges.push_back({left, j});
        left = i;
      }
    }
  }
}

// Does nothing for an index that is already built, so callers may ask for it before each use.
void TIndexManager::BuildIndex(int i) {
  Index& index = At(i, "InternalGetIndexNo");
  if (index.Built) return;
  // Sorting moves the entries, so ranks kept for the old positions would be wrong.
  index.Ranked = false;
  // Sorting starts from the record numbers 0 .. RecordCount - 1 in physical order, which also
  // replaces an array that had lost entries.
  index.Array.resize(static_cast<std::size_t>(std::max(RecordCount(), 0)));
  for (std::size_t r = 0; r < index.Array.size(); ++r)
    index.Array[r] = static_cast<std::int32_t>(r);
  Sort(index);
  // Set only after the sort, so a build that throws leaves the index unbuilt and the next use
  // tries again.
  index.Built = true;
  // The records were just read anyway; an index loaded from its file finds
  // each rank at the first search that needs it, so that opening stays cheap.
  EnsureRanks(index, true);
}

void TIndexManager::BuildAllUnbuilt() {
  for (int i = 0; i < Count(); ++i) BuildIndex(i);
}

// Sorts each index afresh even if it is marked built, reporting percentages as it goes: with three
// indexes 33, 66 and 100.
void TIndexManager::RebuildAll() {
  if (progress_) progress_(TIndexBuildStage::kStart, 0);
  for (int i = 0; i < Count(); ++i) {
    indexes_[static_cast<std::size_t>(i)].Built = false;
    BuildIndex(i);
    if (progress_) progress_(TIndexBuildStage::kProgress, (i + 1) * 100 / Count());
  }
  if (progress_) progress_(TIndexBuildStage::kEnd, 100);
}

// --- Maintenance -------------------------------------------------------------

void TIndexManager::BeforeChange() {
  // An unbuilt array cannot be patched, so in a larger table the missing ones are sorted now and
  // then kept up by single moves. In a small table they wait until someone needs them.
  if (RecordCount() > kSmallTableRecords) BuildAllUnbuilt();
}

// Decides whether a change is applied to all built indexes or just to the current one. Larger
// tables get all of them, as sorting again would cost more than patching. In a small table a burst
// of quick changes beyond the limit leaves the others to be sorted later.
bool TIndexManager::MaintainAllIndexes(std::int32_t record_count) {
  const std::uint64_t now = TickCount();
  // had_change_ keeps the first change from being measured against a tick that was never taken.
  const bool rapid = had_change_ && now - last_change_tick_ < kRapidChangeMs;
  had_change_ = true;
  last_change_tick_ = now;
  // One pause of kRapidChangeMs or longer starts the count again from 0.
  rapid_changes_ = rapid ? rapid_changes_ + 1 : 0;
  if (record_count > kSmallTableRecords) return true;
  return rapid_changes_ <= kRapidChangeLimit;
}

// Only a built array can be patched, and that holds for the current index as well.
bool TIndexManager::Maintained(int i, int current, bool all) const {
  return indexes_[static_cast<std::size_t>(i)].Built && (i == current || all);
}

// Enters the new record, number n, into the maintained indexes and returns its position in the
// current one, or 0 if that one was not maintained. An index that is passed over loses its Built
// mark, because its array now lacks a record.
std::int32_t TIndexManager::OnInsert(ConstRecordBytes record, std::int32_t n, int current) {
  // The policy looks at the table as it was before this record.
  const bool all = MaintainAllIndexes(RecordCount() - 1);
  const std::vector<std::uint8_t> key(record.begin(), record.end());
  std::int32_t result = 0;
  for (int i = 0; i < Count(); ++i) {
    Index& index = indexes_[static_cast<std::size_t>(i)];
    // Before the insert a usable array has exactly n entries, 0 .. n - 1; any other length cannot
    // be put right by adding one.
    if (!Maintained(i, current, all) || static_cast<std::int32_t>(index.Array.size()) != n) {
      index.Built = false;
      continue;
    }
    const std::int32_t pos = UpperBound(index, key, n);
    // With array 2, 0, 1, n = 3 and pos 1 the result is 2, 3, 0, 1.
    index.Array.insert(index.Array.begin() + pos, n);
    // The array has just grown by one, so ranks that were in step are now one shorter; otherwise
    // they are given up and computed anew later.
    if (index.Ranked && index.Ranks.size() + 1 == index.Array.size()) {
      index.Ranks.insert(index.Ranks.begin() + pos, RankOf(index.Def, key));
    } else {
      index.Ranked = false;
    }
    if (i == current) result = pos;
  }
  return result;
}

// Moves record r to the place its new values call for. It must be called while the source still
// holds the old values, since both the old key and the old position are found through them.
// Returns the new position in the current index, or 0 if that one was not maintained.
std::int32_t TIndexManager::OnUpdate(ConstRecordBytes record, std::int32_t r, int current) {
  const bool all = MaintainAllIndexes(RecordCount());
  const std::vector<std::uint8_t> updated(record.begin(), record.end());
  const std::vector<std::uint8_t> old = CopyRecord(r);
  std::int32_t result = 0;
  for (int i = 0; i < Count(); ++i) {
    Index& index = indexes_[static_cast<std::size_t>(i)];
    if (!Maintained(i, current, all)) {
      index.Built = false;
      continue;
    }
    const std::int32_t old_pos = PositionOfRecord(i, r);
    if (old_pos < 0) {  // the array lost the record: sort it again when needed
      index.Built = false;
      continue;
    }
    std::int32_t new_pos = old_pos;
    // When the keys compare equal the entry stays where it is, even if other fields of the record
    // changed.
    if (Compare(index.Def, old, updated) != 0) {
      const std::int32_t insert_at =
          UpperBound(index, updated, static_cast<std::int32_t>(index.Array.size()));
      // The old entry still takes part in the search, so old_pos and old_pos + 1 both mean that it
      // already stands in the right place.
      if (insert_at != old_pos && insert_at != old_pos + 1) {
        // Take the entry out and put it before the one that was at insert_at.
        auto& a = index.Array;
        auto& k = index.Ranks;
        const bool ranked = index.Ranked && k.size() == a.size();
        if (insert_at < old_pos) {
          // Moving 3 to 1 turns 5, 6, 7, 8, 9 into 5, 8, 6, 7, 9: the entries between shift up by
          // one.
          std::rotate(a.begin() + insert_at, a.begin() + old_pos, a.begin() + old_pos + 1);
          if (ranked)
            std::rotate(k.begin() + insert_at, k.begin() + old_pos, k.begin() + old_pos + 1);
          new_pos = insert_at;
        } else {
          // Moving 1 to 4 turns 5, 6, 7, 8, 9 into 5, 7, 8, 6, 9. Taking the entry out shifts the
          // target down, hence insert_at - 1 = 3.
          std::rotate(a.begin() + old_pos, a.begin() + old_pos + 1, a.begin() + insert_at);
          if (ranked)
            std::rotate(k.begin() + old_pos, k.begin() + old_pos + 1, k.begin() + insert_at);
          new_pos = insert_at - 1;
        }
      }
    }
    // The rank belongs to the old value until now, so it is renewed even if the entry did not
    // move.
    if (index.Ranked && index.Ranks.size() == index.Array.size())
      index.Ranks[static_cast<std::size_t>(new_pos)] = RankOf(index.Def, updated);
    if (i == current) result = new_pos;
  }
  return result;
}

// Record numbers have no gaps: the last record takes over number r. Each array therefore drops the
// entry r and renames the entry of the last record to r. It must run while the source still holds
// both records in their old places.
std::int32_t TIndexManager::OnDelete(std::int32_t r, int current) {
  const bool all = MaintainAllIndexes(RecordCount());
  const std::int32_t last = RecordCount() - 1;
  std::int32_t result = 0;
  for (int i = 0; i < Count(); ++i) {
    Index& index = indexes_[static_cast<std::size_t>(i)];
    if (!Maintained(i, current, all)) {
      index.Built = false;
      continue;
    }
    // Both positions are found before the array is touched, because the search relies on an intact
    // order and on the old numbers.
    const std::int32_t c = PositionOfRecord(i, r);
    const std::int32_t d = r < last ? PositionOfRecord(i, last) : -1;
    // An array that lost a record is not patched but sorted again when needed,
    // so one bad index never stops the delete half-way through the others.
    if (c < 0 || (r < last && d < 0)) {
      index.Built = false;
      continue;
    }
    if (r < last) {
      // With array 2, 0, 3, 1 and r = 0, the 3 at d = 2 becomes 0 and the old 0 at c = 1 is
      // erased, leaving 2, 0, 1.
      index.Array[static_cast<std::size_t>(d)] = r;
      if (i == current) result = d;
    }
    // The last record moves into r with its values: its rank stays.
    index.Array.erase(index.Array.begin() + c);
    if (index.Ranked && index.Ranks.size() == index.Array.size() + 1)
      index.Ranks.erase(index.Ranks.begin() + c);
  }
  return result;
}

// --- The index file ----------------------------------------------------------

void TIndexManager::Load(TAbstractFile& idx_file) {
  indexes_.clear();
  file_header_ = TIndexFileHeader{};
  file_unusable_ = false;
  const std::vector<std::uint8_t> file = ReadWholeFile(idx_file);
  TIndexFileContents contents = DecodeIndexDefinitions(
      file, def_.Header.Version, static_cast<std::int32_t>(def_.Fields.size()));
  // The version found in the file is kept, so that a later save writes the same one back.
  if (contents.HeaderRead) file_header_.IndexFileVersion = contents.Header.IndexFileVersion;

  bool usable = contents.AllDefinitionsRead;
  for (std::size_t i = 0; usable && i < contents.Definitions.size(); ++i) {
    const TIndexHeader& d = contents.Definitions[i];
    for (std::int32_t field : d.KeyFields) {
      if (field >= 0 &&
          !IsIndexableFieldType(def_.Fields[static_cast<std::size_t>(field)].FieldType)) {
        // The decoder has checked only that the field number is in range; whether its type can be
        // a key is known here from the table definition.
        usable = false;
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      // Names are looked up without regard to case and the first match wins, so a second index of
      // the same name could not be reached.
      if (SameText(contents.Definitions[j].IndexName, d.IndexName)) usable = false;
    }
  }

  if (!usable) {
    // Without every definition the application's own indexes cannot be known;
    // the table keeps going on its automatic ones.
    file_unusable_ = true;
    // Keeps InternalAddIndex from sorting each index as it is added; RebuildAll then does the work
    // in one go and reports progress.
    defer_builds_ = true;
    try {
      CreateKeyIndexes(true);
    } catch (...) {
      // Without this reset, indexes added after a failed load would stay unbuilt.
      defer_builds_ = false;
      throw;
    }
    defer_builds_ = false;
    RebuildAll();
    return;
  }
  for (TIndexHeader& d : contents.Definitions) {
    // Marked built with an empty array, which is already right for a table without records;
    // otherwise the arrays are read or rebuilt below.
    indexes_.push_back(Index{std::move(d), {}, true, {}, false});
  }
  if (RecordCount() <= 0) return;
  // Equal counters mean the arrays were written for the table's present state. If they differ, the
  // arrays are not even read.
  if (contents.Header.IndexChangeCounter == def_.Header.ChangeCounter) {
    bool complete = true;
    for (std::size_t i = 0; complete && i < indexes_.size(); ++i) {
      complete = DecodeIndexArray(file, contents.ArraysOffset, i, RecordCount(), indexes_[i].Array);
    }
    if (complete) return;
    // The counter matches although an array is damaged, so only this flag can make SaveIfStale
    // write the file again.
    file_unusable_ = true;
  }
  RebuildAll();
}

void TIndexManager::SaveIndexesToDisk(TAbstractFile& idx_file) {
  // Everything is sorted before the file is touched, so a failing build
  // leaves the previous file in place.
  if (RecordCount() > 0) BuildAllUnbuilt();
  // Stamps the file with the table's present change counter, which Load and SaveIfStale compare
  // later.
  file_header_.IndexChangeCounter = def_.Header.ChangeCounter;
  file_header_.IndexCount = StoredIndexCount();
  std::vector<std::uint8_t> bytes(kIndexFileHeaderSize);
  EncodeIndexFileHeader(file_header_, bytes.data());
  const bool with_options = StoresIndexOptions(def_.Header.Version);
  for (const Index& index : indexes_) {
    if (!index.Def.IsTemporary()) EncodeIndexDefinition(index.Def, with_options, bytes);
  }
  if (RecordCount() > 0) {
    ByteWriter w(bytes);
    // Arrays carry no name in the file and are found by position, so this loop must visit and skip
    // the same indexes as the one above.
    for (const Index& index : indexes_) {
      if (index.Def.IsTemporary()) continue;
      for (std::int32_t r : index.Array) w.I32(r);
    }
  }
  // The file is cut and written again: on a notebook both go as one group,
  // so a crash leaves the old index or the new one, never an empty one.
  std::optional<TWriteGroup> group;
  if (idx_file.Owner()) group.emplace(*idx_file.Owner());
  idx_file.SetSize(0);
  idx_file.SetPosition(0);
  idx_file.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  // A failed commit throws before the flag below is cleared, so a file known to be unusable is
  // still written again by the next SaveIfStale.
  if (group && !group->Commit())
    throw Exception("TIndexManager.SaveIndexesToDisk - the index file could not be made durable.");
  file_unusable_ = false;
}

// Writes the file only if its counter differs from the table's or Load found it unusable. Just the
// first four bytes are read, where the counter stands; a file shorter than its header leaves
// stored at -1.
void TIndexManager::SaveIfStale(TAbstractFile& idx_file) {
  std::int32_t stored = -1;
  if (idx_file.GetSize() >= static_cast<std::int32_t>(kIndexFileHeaderSize)) {
    std::uint8_t header[4];
    idx_file.SetPosition(0);
    idx_file.ReadBuffer(header, 4);
    stored = GetI32LE(header);
  }
  if (stored != def_.Header.ChangeCounter || file_unusable_) SaveIndexesToDisk(idx_file);
}

}  // namespace bp
