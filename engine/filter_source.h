// Where a whole-table filter evaluation gets its records and index searches.
//
// Filters themselves do no I/O: a table object hands the evaluation a
// TFilterDataSource. TIndexedFilterSource is the one over a table's index
// manager and record cache; tests can supply their own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/index_manager.h"
#include "engine/record_format.h"
#include "engine/table_format.h"

namespace bp {

// A stretch of an index's order array: entries [First, Last) are the records
// whose key equals the value searched for; with none equal, First == Last is
// where the value would stand.
struct TIndexStretch {
  std::span<const std::int32_t> Order;  // record numbers in key order
  std::int32_t First = 0;
  std::int32_t Last = 0;
};

// <0, 0 or >0 as a record sorts before, with or after the value searched for.
using TIndexProbe = std::function<int(ConstRecordBytes record)>;

class TFilterDataSource {
 public:
  virtual ~TFilterDataSource() = default;
  virtual std::int32_t RecordCount() = 0;
  // Physical record r in the record layout (clear data area); valid until
  // the next call.
  virtual ConstRecordBytes FilterRecord(std::int32_t r) = 0;
  // Searches the index named index_name when the table has it and it orders
  // records by field (-1 = the hidden key field) alone, ascending, comparing
  // text with or without regard to case as ignore_case says. False when
  // there is no such index; the caller then tests every record.
  virtual bool FindIndexStretch(const std::string& index_name, int field, bool ignore_case,
                                const TIndexProbe& probe, TIndexStretch& stretch) = 0;
};

// The filter source of an open table: records through the page cache (the
// index manager's record source), searches through its indexes. All three
// must outlive it.
class TIndexedFilterSource : public TFilterDataSource {
 public:
  TIndexedFilterSource(const TTableDefinition& def, TIndexManager& indexes,
                       TIndexRecordSource& records)
      : def_(def), indexes_(indexes), records_(records) {}

  std::int32_t RecordCount() override { return def_.Header.RecordCount; }
  ConstRecordBytes FilterRecord(std::int32_t r) override { return records_.IndexRecord(r); }
  bool FindIndexStretch(const std::string& index_name, int field, bool ignore_case,
                        const TIndexProbe& probe, TIndexStretch& stretch) override;

 private:
  const TTableDefinition& def_;
  TIndexManager& indexes_;
  TIndexRecordSource& records_;
};

}  // namespace bp
