// Typed values of the fields of a record buffer, and the conversions the
// field objects of a table object offer (AsInteger, AsString, AsBoolean,
// AsFloat, AsDateTime).
//
// A field's value (TFieldValue, field_types.h) is NULL (std::monostate) or
// one alternative per type, as the type's value kind says:
//   ftString                         std::string (8-bit code-page text)
//   ftBytes                          std::string (the raw bytes)
//   ftWideString                     std::u16string
//   ftSmallint ftInteger ftWord ftLargeint, the hidden key (ftAutoInc)
//                                    std::int64_t
//   ftBoolean                        bool
//   ftFloat ftCurrency ftBCD         double
//   ftDate ftTime ftDateTime         double: a DateTime (days since
//                                    1899-12-30, the fraction the time of day)
// BLOB fields have no value here: their content goes through BLOB streams,
// and only their NULL flag lives in the record buffer.
//
// The rules a write follows:
//   - an empty string (8-bit or wide) or a date / date-time whose date part
//     is zero stores NULL;
//   - writing the hidden key field (field_no -1) is ignored: it always reads
//     the record's ID;
//   - a value of another alternative is converted as the As* functions below
//     convert it; one that cannot be is refused with EConvertError;
//   - a number outside the slot's range is refused with EConvertError;
//     text is cut to the slot (never inside a character).
// Reading a NULL field gives std::monostate; the As* conversions turn it into
// 0, 0.0, false, an empty string or DateTime 0.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "engine/field_defs.h"
#include "engine/field_types.h"
#include "engine/record_format.h"
#include "engine/table_format.h"
#include "platform/clock.h"

namespace bp {

// The field number of the hidden key field.
inline constexpr int kKeyFieldNo = -1;

// The type a field object reports: the stored type, ftAutoInc for the key.
TFieldType FieldTypeOf(const TTableDefinition& def, int field_no);
// The field's name as stored (KeyFieldName for the key).
const std::string& FieldNameOf(const TTableDefinition& def, int field_no);

// NULL for a null field; the record's ID for the key field. BLOB fields read
// as NULL or as an empty string (their content is elsewhere).
TFieldValue ReadFieldValue(const TTableDefinition& def, const TTableLayout& layout,
                           ConstRecordBytes record, int field_no);
// Stores value under the rules above; std::monostate clears the field (NULL,
// slot zeroed). For a BLOB field only NULL / not NULL is recorded.
void WriteFieldValue(const TTableDefinition& def, const TTableLayout& layout, RecordBytes record,
                     int field_no, const TFieldValue& value);
bool FieldIsNull(const TTableDefinition& def, const TTableLayout& layout, ConstRecordBytes record,
                 int field_no);

// Conversions of a value of a field of this type and name (the name goes
// into the messages). An impossible conversion raises EConvertError:
//   "'<text>' is not a valid integer value" (also floating point value,
//   boolean value, date and time) for text that does not parse, and
//   "Cannot access field '<name>' as type <Integer|String|Boolean|Float|DateTime>"
//   for a type that has no such reading (a BLOB as a number, a Boolean as a
//   date, ...).
std::int64_t FieldValueAsInteger(const TFieldValue& v, TFieldType type,
                                 const std::string& field_name);
std::string FieldValueAsString(const TFieldValue& v, TFieldType type,
                               const std::string& field_name);
bool FieldValueAsBoolean(const TFieldValue& v, TFieldType type, const std::string& field_name);
double FieldValueAsFloat(const TFieldValue& v, TFieldType type, const std::string& field_name);
DateTime FieldValueAsDateTime(const TFieldValue& v, TFieldType type, const std::string& field_name);

// The value of a field of this type that an assignment of the given kind
// stores (before the write rules); conversion errors as above.
TFieldValue FieldValueFromInteger(std::int64_t v, TFieldType type, const std::string& field_name);
TFieldValue FieldValueFromString(const std::string& v, TFieldType type,
                                 const std::string& field_name);
TFieldValue FieldValueFromBoolean(bool v, TFieldType type, const std::string& field_name);
TFieldValue FieldValueFromFloat(double v, TFieldType type, const std::string& field_name);
TFieldValue FieldValueFromDateTime(DateTime v, TFieldType type, const std::string& field_name);

}  // namespace bp
