// Field types and the field and index definitions a table is created from.
//
// A field type is stored in a field header as its ordinal (an on-disk value:
// never renumber). Only some types can be stored; StoredFieldSize says how
// many bytes of the record's data area each takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bp {

enum TFieldType : std::uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
};

// What each type is and does lives in one table, field_types.h; these are
// the questions table definitions ask of it.

// True for the types whose value lives in the BLOB files.
bool IsBlobFieldType(std::uint8_t type);

// True for the type codes a field header may carry (ftAutoInc is never stored:
// it becomes the hidden key or an ftInteger field).
bool IsStorableFieldType(std::uint8_t type);

// Bytes a field of this type and declared size takes in the data area; 0 for
// BLOB types; -1 for a type that cannot be stored. Strings get one byte for
// the terminating zero, wide strings two.
std::int32_t StoredFieldSize(std::uint8_t type, std::int32_t declared_size);

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  std::int32_t Size = 0;  // declared size: characters for strings, bytes for ftBytes
  bool Required = false;
};

// Index options, as a bit set.
enum TIndexOption : std::uint32_t {
  ixPrimary = 1u << 0,
  ixUnique = 1u << 1,
  ixDescending = 1u << 2,
  ixCaseInsensitive = 1u << 3,
  ixExpression = 1u << 4,
  ixNonMaintained = 1u << 5,
};

struct TIndexDef {
  std::string Name;
  std::string Fields;         // field names separated by "," or ";"
  std::string DescFields;     // fields sorted descending
  std::string CaseInsFields;  // fields compared without regard to case
  std::uint32_t Options = 0;  // TIndexOption bits
};

// Splits a field list at "," and ";" and trims blanks around each name; empty
// names are dropped.
std::vector<std::string> SplitFieldList(const std::string& list);

}  // namespace bp
