// What the engine knows about each field type, in one table: how many bytes
// a value takes in the record, how it is read from and written to its slot,
// how two values compare, how a filter literal of the type is parsed, and
// what the type may be used for (stored, indexed, filtered on).
//
// Adding a type is giving it an ordinal in TFieldType (field_defs.h) and one
// row in kFieldTypeTraits (field_types.cpp); the conversions of
// field_values.h, the filters, the indexes and the table headers all follow
// the row. Rows are indexed by ordinal, so the table has a row for every
// ordinal, stored or not.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engine/field_defs.h"
#include "engine/record_format.h"
#include "platform/clock.h"

namespace bp {

// A field's value outside the record: NULL (std::monostate) or one
// alternative per value kind (see field_values.h for which type holds which).
using TFieldValue =
    std::variant<std::monostate /*NULL*/, std::int64_t, double, bool,
                 std::string /*8-bit text, or raw bytes for ftBytes*/, std::u16string>;

// How a type's values behave in conversions: which TFieldValue alternative
// holds them and which readings and assignments they allow.
enum class TValueKind : std::uint8_t {
  kNone,      // no value the engine can hold (types never stored)
  kText,      // 8-bit code-page text, std::string
  kWideText,  // UTF-16 text, std::u16string
  kBytes,     // raw bytes, std::string
  kInteger,   // std::int64_t within [Min, Max]
  kBoolean,   // bool
  kFloat,     // double
  kDateTime,  // double, a DateTime
  kBlob,      // content in the BLOB files; only the NULL flag is in the record
};

// Parts of a date/time value a type keeps (and shows).
enum TDateTimeParts : std::uint8_t {
  dtpNone = 0,
  dtpDate = 1u << 0,
  dtpTime = 1u << 1,
};

// One row of the table. Columns a row leaves out are zero, false or null.
struct TFieldTypeTraits {
  TFieldType Type = ftUnknown;
  const char* Name = nullptr;  // "String", "Smallint", ... as tools show the type
  TValueKind Kind = TValueKind::kNone;
  // Bytes a value takes in the data area: SlotBytes, plus the declared size
  // when DeclaredSize (the terminating zero of strings). -1: cannot be stored.
  bool DeclaredSize = false;
  std::int32_t SlotBytes = 0;
  bool Storable = false;    // may appear in a field header
  bool Indexable = false;   // may be a key field of an index
  bool Filterable = false;  // may be the field of a filter condition
  // The range of a kInteger type; unused otherwise.
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  std::uint8_t DateTimeParts = dtpNone;  // TDateTimeParts of a kDateTime type
  // Makes "illegal <SizeNoun> size" the message for a declared size <= 0.
  const char* SizeNoun = nullptr;

  // The non-null value in a slot of this type (an empty string for a BLOB).
  TFieldValue (*Read)(ConstRecordBytes slot) = nullptr;
  // Stores a non-null value already in the type's own alternative; fills
  // the whole slot. field_name goes into conversion errors.
  void (*Write)(RecordBytes slot, const TFieldValue& value,
                const std::string& field_name) = nullptr;
  // <0, 0 or >0 for two non-null slots; ignore_case only matters for text.
  int (*Compare)(ConstRecordBytes a, ConstRecordBytes b, bool ignore_case) = nullptr;
  // Stores a filter literal (user's formats) in a slot; EConvertError when
  // it does not parse or fit. nullptr where Filterable is false, and for the
  // hidden key, whose literal goes into the record's key.
  void (*PutLiteral)(RecordBytes slot, std::string_view text,
                     const std::string& field_name) = nullptr;
};

inline constexpr std::size_t kFieldTypeCount = ftLargeint + 1;
extern const std::array<TFieldTypeTraits, kFieldTypeCount> kFieldTypeTraits;

// The row of a type; a value outside TFieldType gets the ftUnknown row.
inline const TFieldTypeTraits& FieldTypeTraitsOf(int type) {
  return kFieldTypeTraits[static_cast<unsigned>(type) < kFieldTypeCount
                              ? static_cast<std::size_t>(type)
                              : 0];
}

inline TValueKind ValueKindOf(int type) { return FieldTypeTraitsOf(type).Kind; }
// Text a collation compares (8-bit or wide).
inline bool IsTextFieldType(int type) {
  const TValueKind k = ValueKindOf(type);
  return k == TValueKind::kText || k == TValueKind::kWideText;
}

// How a float value is shown: up to 15 significant digits with the user's
// decimal separator; "NAN", "INF", "-INF".
std::string FormatFloatValue(double v);
// The DateTime of a stored date-time (milliseconds since the day before
// 0001-01-01); a non-finite value passes through.
DateTime MSecsToDateTime(double ms);
// The TimeStamp of a DateTime; EConvertError "'<v>' is not a valid date and
// time" when it has none.
TimeStamp CheckedTimeStamp(DateTime v);

}  // namespace bp
