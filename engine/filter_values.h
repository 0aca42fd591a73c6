// Literal values of filter conditions: the text a condition was written with,
// converted into a record buffer of the table so that it compares with stored
// records exactly as another record would.
//
// The conversions follow the user's formats (decimal separator, short date
// order) and raise EConvertError with the usual texts when the literal does
// not fit the field's type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/record_format.h"
#include "engine/table_format.h"

namespace bp {

// Filter options, as a bit set (TFilterOptions).
enum TFilterOption : std::uint8_t {
  foCaseInsensitive = 1u << 0,
  foNoPartialCompare = 1u << 1,
};
using TFilterOptions = std::uint8_t;

// Condition operators as the parser numbers them. Operators 8 and 9 never
// survive parsing: they become "=" and "<>" with a NULL value.
enum TSearchOperator : std::uint8_t {
  soEqual = 0,
  soNotEqual = 1,
  soLessOrEqual = 2,
  soGreaterOrEqual = 3,
  soLess = 4,
  soGreater = 5,
  soLike = 6,
  soNotLike = 7,
  soIsNull = 8,
  soIsNotNull = 9,
};

// The table a filter runs over; both must outlive every parser using them.
struct TFilterTable {
  const TTableDefinition& Def;
  const TTableLayout& Layout;
};

// What a condition compares with.
struct TConditionValue {
  std::uint8_t Operator = soEqual;  // after the NULL rewrite, 0..7
  bool Partial = false;             // bounded string comparison applies
  bool NullValue = false;           // the value is NULL (all null flags set)
  // A whole record buffer (RecordSize + 8 bytes) holding the literal in the
  // field's slot, or in the key slot for the hidden key field.
  std::vector<std::uint8_t> Buffer;
  // The pattern of "like" / "not like", whole (the slot copy may be cut to
  // the field's size).
  std::string Pattern;
};

// Converts the literal of a condition on field (-1 = the hidden key field).
// is_string: the literal was written in quotes. Throws the engine's messages
// for a field type that cannot be filtered on and for "like" on a field that
// holds no text, and EConvertError for a literal that does not convert.
TConditionValue PrepareValueBuffer(const TFilterTable& table, int field, std::uint8_t op,
                                   const std::string& literal, bool is_string,
                                   TFilterOptions options);

// Text conversions in the user's formats; each throws EConvertError.
std::int64_t FilterStrToInt64(std::string_view text);
double FilterStrToFloat(std::string_view text);
// Day number with 0001-01-01 as day 1.
std::int32_t FilterStrToDate(std::string_view text);
// Milliseconds since midnight.
std::int32_t FilterStrToTime(std::string_view text);
// Milliseconds since 0001-01-01 minus one day (the stored date-time form).
double FilterStrToDateTime(std::string_view text);

}  // namespace bp
