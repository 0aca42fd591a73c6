// Key comparison under an index: the order every index array is kept in.
//
// Key fields are compared in turn until one differs. The hidden key field
// compares as a signed 32-bit number, always ascending. Any other field: a
// null value sorts below every value (so above them in a descending field);
// values compare by type (strings through the user's collation, case-folded
// when the index says so; dates and times as day-based values equal within
// 1e-8 days; BCD values all equal). A descending field reverses its order.
#pragma once

#include <cstdint>
#include <span>

#include "engine/index_format.h"
#include "engine/record_format.h"
#include "engine/table_format.h"

namespace bp {

// The table a comparison runs over; both must outlive the comparison.
struct TIndexKeyContext {
  const TTableDefinition& Def;
  const TTableLayout& Layout;
};

// <0, 0 or >0 as record a sorts before, with or after record b.
int CompareIndexKeys(const TIndexKeyContext& table, const TIndexHeader& index, ConstRecordBytes a,
                     ConstRecordBytes b);

// True for the field types an index may have as key fields.
bool IsIndexableFieldType(int type);

}  // namespace bp
