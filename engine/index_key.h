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
#include "platform/collation.h"

namespace bp {

// The table a comparison runs over; both must outlive the comparison.
struct TIndexKeyContext {
  const TTableDefinition& Def;
  const TTableLayout& Layout;
};

// <0, 0 or >0 as record a sorts before, with or after record b.
int CompareIndexKeys(const TIndexKeyContext& table, const TIndexHeader& index, ConstRecordBytes a,
                     ConstRecordBytes b);

// <0, 0 or >0 as the value in slot a sorts before, with or after the value in
// slot b, both non-null fields of this type; the value order of the key
// comparison, so filters that answer from an index and filters that scan
// agree.
int CompareFieldValues(int type, ConstRecordBytes a, ConstRecordBytes b, bool ignore_case);

// The collation wide string fields are compared with (Unicode text whatever
// the code page).
const Collation& WideStringCollation();

// True for the field types an index may have as key fields.
bool IsIndexableFieldType(int type);

}  // namespace bp
