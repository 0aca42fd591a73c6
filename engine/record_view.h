// TRecordView: the records one table object moves over, as physical record
// numbers in the order of its current index, restricted by its filter, key
// range and master link.
//
// The view holds no record contents: those stay in the storage object. It is
// built from the storage object's index order arrays and the whole-table
// filter evaluation, and it is stale whenever the storage object's change
// counter differs from the value it was built (or last patched) at. A table
// object that stores a change itself patches its view (AfterInsert,
// AfterEdit, BeforeDelete + AfterDelete) and then calls TakeCounter, so only
// the other table objects on that table rebuild.
//
// Positions run from -1 (before the first record) to Count() (after the
// last).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/index_manager.h"
#include "engine/search_parser.h"

namespace bp {

class TVizaDataManager;

// One end of a key range on the current index: a record buffer (in the
// record layout) holding the key values, of which the first FieldCount
// fields of the index count (0 = all of them).
struct TKeyRangeEnd {
  std::vector<std::uint8_t> Key;
  bool Exclusive = false;
  int FieldCount = 0;
};

// What restricts a view. The table object fills it before each use; the
// pointers stay the table object's.
struct TViewRestrictions {
  TSearchParser* Filter = nullptr;           // parsed filter, when filtered and not blank
  TSearchParser* Master = nullptr;           // parsed master expression, when a link is active
  const TKeyRangeEnd* RangeStart = nullptr;  // both set when a range is active
  const TKeyRangeEnd* RangeEnd = nullptr;
  bool Restricted() const;
};

enum class TViewMove { kCurrent, kNext, kPrior };
enum class TViewMoveResult { kOk, kBOF, kEOF, kError };

class TRecordView {
 public:
  explicit TRecordView(TVizaDataManager& table);
  // Reads records through `records` (which reads the table's) instead of
  // the table directly.
  TRecordView(TVizaDataManager& table, TIndexRecordSource& records);

  // The index ordering the view (0 = the key index). Changing it makes the
  // view stale.
  void SetIndex(int index_no);
  int Index() const { return index_; }

  // Not built since opening, or the storage object changed since.
  bool Stale() const;
  // Rebuilds the view, keeping the current record current when it is still
  // in it.
  void Build(const TViewRestrictions& restrictions);
  // Build when Stale().
  void Refresh(const TViewRestrictions& restrictions);
  // Takes the storage object's change counter after a patched own change.
  void TakeCounter();

  std::int32_t Count() const { return static_cast<std::int32_t>(records_.size()); }
  std::int32_t Position() const { return position_; }
  void SetPosition(std::int32_t position);  // limited to -1 .. Count()
  // The physical record number at a position inside the view.
  std::int32_t RecordAt(std::int32_t position) const;
  const std::vector<std::int32_t>& Records() const { return records_; }

  // Moves the current position by the rules of a fetch. kCurrent only checks
  // that the position is inside the view.
  TViewMoveResult Move(TViewMove move);

  // The view position of the record with this ID, or -1.
  std::int32_t PositionOfId(std::int32_t id);
  // The view position of a physical record, or -1.
  std::int32_t PositionOfRecord(std::int32_t record_no);

  // Whether a stored record passes the restrictions (master link, range,
  // filter).
  bool Passes(std::int32_t record_no, const TViewRestrictions& restrictions);

  // Patches after the owner's own stored change; index_position is what the
  // storage object's aaInsertRecord / aaUpdateRecord / aaDeleteRecord
  // returned for the current index.
  void AfterInsert(std::int32_t record_no, std::int32_t index_position,
                   const TViewRestrictions& restrictions);
  void AfterEdit(std::int32_t record_no, std::int32_t index_position,
                 const TViewRestrictions& restrictions);
  // Where the table's last physical record stands in the view, noted before
  // the delete moves it into the freed slot.
  struct TDeleteNote {
    bool LastInView = false;
    std::int32_t LastPosition = -1;
    TViewRestrictions Restrictions;  // for a rebuild when the patch cannot apply
  };
  TDeleteNote BeforeDelete(const TViewRestrictions& restrictions);
  // deleted_record is the physical number of the record deleted (the one at
  // the current position).
  void AfterDelete(std::int32_t deleted_record, std::int32_t moved_index_position,
                   const TDeleteNote& note);

  // Forgets the view (the table object closed).
  void Clear();

 private:
  TIndexRecordSource& Source();
  // Record r in clear, valid until the next read.
  ConstRecordBytes Record(std::int32_t record_no);
  // Build's two ways to the filtered records of order[first, last): straight
  // from the stretch of an index when the filter is one equality it answers
  // (false when it is not), or through the whole-table selection.
  bool BuildFromStretch(const TViewRestrictions& restrictions,
                        const std::vector<std::int32_t>& order, std::int32_t first,
                        std::int32_t last);
  // Returns the selection it used (one byte per stored record).
  const TBitsArray& BuildFromSelection(const TViewRestrictions& restrictions,
                                       const std::vector<std::int32_t>& order, std::int32_t first,
                                       std::int32_t last);
  // Where a record stands in the order array of the view's index, or -1.
  std::int32_t OrderPositionOf(const std::vector<std::int32_t>& order, std::int32_t record_no);
  // The stretch [first, last) of the order array inside the key range.
  void RangeBounds(const std::vector<std::int32_t>& order, const TKeyRangeEnd& start,
                   const TKeyRangeEnd& end, std::int32_t& first, std::int32_t& last);
  // The physical record with this ID, through the key index, or -1.
  std::int32_t RecordOfId(std::int32_t id);
  // First / past-last view position whose record's key is not below / is
  // above key under the current index, leaving out the entry at
  // skip_position (-1: none).
  std::int32_t LowerBound(ConstRecordBytes key, std::int32_t skip_position);
  std::int32_t Bound(ConstRecordBytes key, std::int32_t skip_position, bool upper);
  // The record at view index i of the view without the entry at
  // skip_position (-1: none).
  std::int32_t Skipping(std::int32_t i, std::int32_t skip_position) const;
  std::int32_t UpperBound(ConstRecordBytes key, std::int32_t skip_position);
  // Where a stored record standing at index_position of the order array
  // belongs in the view (without the entry at skip_position).
  std::int32_t PlaceOf(std::int32_t record_no, std::int32_t index_position,
                       std::int32_t skip_position);
  // The view position of record_no, trying the current position first.
  std::int32_t CurrentOrFind(std::int32_t record_no);
  // A change was stored that this view did not see (it must rebuild).
  bool MissedChange() const;
  bool InRange(std::int32_t record_no, const TViewRestrictions& restrictions);

  // Above this many records an equality filter on another index than the
  // view's is cheaper through the whole-table selection.
  static constexpr std::int32_t kMaxPlacedRecords = 64;

  TVizaDataManager& table_;
  TIndexRecordSource* records_source_;
  std::vector<std::int32_t> records_;
  TBitsArray selected_;  // BuildFromSelection's, kept to reuse its memory
  std::int32_t position_ = -1;
  std::int32_t built_at_ = 0;
  bool built_once_ = false;
  int index_ = 0;
};

// A value of a master field, as the master expression writes it.
struct TMasterValue {
  enum class TKind : std::uint8_t { kNull, kString, kWideString, kOther };
  TKind Kind = TKind::kNull;
  std::string Text;  // the value (UTF-8 for wide strings), or its text form
};

// The detail's restriction to the master's current values: one term per
// master value over the detail's index fields, joined by " and ". Strings
// are quoted; an empty or NULL value gives an IS NULL term.
std::string BuildMasterExpression(const std::vector<std::string>& index_fields,
                                  const std::vector<TMasterValue>& values);

}  // namespace bp
