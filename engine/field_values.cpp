/*
 * Moves a field between its bytes in a record buffer and a typed variant, and converts that
 * variant to and from the plain kinds callers work in. A read checks the field number, then the
 * NULL flag, and only then lets the type's handlers decode the slot. A write goes the other way:
 * the value is brought to the field's own alternative, the NULL rules are applied to the result,
 * and slot and flag are set at the end. The conversions touch no record and throw when they
 * refuse.
 */
#include "engine/field_values.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/filter_values.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale_format.h"
#include "platform/names.h"

namespace bp {
namespace {

// The names the access error gives for each kind of reading or assignment.
constexpr const char* kAsInteger = "Integer";
constexpr const char* kAsString = "String";
constexpr const char* kAsBoolean = "Boolean";
constexpr const char* kAsFloat = "Float";
constexpr const char* kAsDateTime = "DateTime";

// Marked noreturn because conversions such as FieldValueAsInteger end in this call with no return
// statement after it.
[[noreturn]] void AccessError(const std::string& field_name, const char* as) {
  throw EConvertError("Cannot access field '" + field_name + "' as type " + as);
}

[[noreturn]] void RangeError(const std::string& text, const std::string& field_name) {
  throw EConvertError("'" + text + "' is out of range for field \"" + field_name + "\"");
}

bool IsKind(TFieldType t, TValueKind kind) { return ValueKindOf(t) == kind; }
bool IsIntegerType(TFieldType t) { return IsKind(t, TValueKind::kInteger); }
bool IsFloatType(TFieldType t) { return IsKind(t, TValueKind::kFloat); }
bool IsDateTimeType(TFieldType t) { return IsKind(t, TValueKind::kDateTime); }
bool IsBlobKind(TFieldType t) { return IsKind(t, TValueKind::kBlob); }
bool IsBytesType(TFieldType t) { return IsKind(t, TValueKind::kBytes); }
bool IsTextType(TFieldType t) { return IsTextFieldType(t); }

// The range a value of an integer type must lie in.
void CheckIntegerRange(std::int64_t v, TFieldType type, const std::string& field_name) {
  // Both limits are inclusive. The message carries the value as an integer, so 3e9 assigned to an
  // Integer field is reported as '3000000000'.
  const TFieldTypeTraits& t = FieldTypeTraitsOf(type);
  if (v < t.Min || v > t.Max) RangeError(std::to_string(v), field_name);
}

std::string FormatFloat(double v) { return FormatFloatValue(v); }

// A date/time field's text in the user's formats: the parts its type keeps
// (a date-time leaves the time out at midnight, as people write dates).
std::string FormatDateTimeValue(DateTime v, std::uint8_t parts, const std::string& field_name) {
  const auto st = DateTimeToSystemTime(v);
  // A value with no calendar form is reported as a plain number. The dereferences of st below rely
  // on RangeError not returning.
  if (!st) RangeError(FormatFloat(v), field_name);
  const bool midnight = st->hour == 0 && st->minute == 0 && st->second == 0 && st->millisecond == 0;
  std::string text;
  if (parts & dtpDate) text = FormatShortDate(*st);
  // The time is dropped only when a date was printed and the clock is at exact midnight,
  // milliseconds included: 45000.0 gives the date alone, 45000.25 adds 06:00:00, and a time-only
  // field at midnight still prints its time instead of an empty text.
  if ((parts & dtpTime) && !((parts & dtpDate) && midnight)) {
    // Appended piece by piece: a temporary " " + text trips GCC's
    // -Wrestrict false alarm in optimised builds.
    if (!text.empty()) text += ' ';
    text += FormatLongTime(*st);
  }
  return Utf8ToCodePage(text);
}

std::string TrimBlanks(const std::string& s) {
  // Neither index passes the other, so a text of blanks alone ends with b == e and gives an empty
  // string.
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool ParseBoolean(const std::string& text) {
  // Matching uses a trimmed, lower-cased copy, so " Yes " is true, while the error message quotes
  // the text as it was passed in.
  const std::string t = AsciiLowerCase(TrimBlanks(text));
  for (const char* yes : {"true", "t", "yes", "y", "1"})
    if (t == yes) return true;
  for (const char* no : {"false", "f", "no", "n", "0"})
    if (t == no) return false;
  throw EConvertError("'" + text + "' is not a valid boolean value");
}

std::uint8_t PartsOf(TFieldType type) { return FieldTypeTraitsOf(type).DateTimeParts; }

// The text form of a wide or 8-bit text value.
std::string TextOf(const TFieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* w = std::get_if<std::u16string>(&v)) return Utf16ToCodePage(*w);
  return {};
}

void CheckFieldNo(const TTableDefinition& def, int field_no, const char* operation) {
  if (field_no < kKeyFieldNo || field_no >= static_cast<int>(def.Fields.size()))
    throw Exception(std::string("Error in TVizaDataSet.") + operation + " - FieldNo=." +
                    std::to_string(field_no) + " 0 pointer!");
}

}  // namespace

TFieldType FieldTypeOf(const TTableDefinition& def, int field_no) {
  // The key has no entry in def.Fields, so it is answered before the lookup. For other bad numbers
  // at() throws instead of reading outside the vector.
  if (field_no == kKeyFieldNo) return ftAutoInc;
  return static_cast<TFieldType>(def.Fields.at(static_cast<std::size_t>(field_no)).FieldType);
}

const std::string& FieldNameOf(const TTableDefinition& def, int field_no) {
  if (field_no == kKeyFieldNo) return def.Header.KeyFieldName;
  return def.Fields.at(static_cast<std::size_t>(field_no)).FieldName;
}

bool FieldIsNull(const TTableDefinition& def, const TTableLayout& layout, ConstRecordBytes record,
                 int field_no) {
  CheckFieldNo(def, field_no, "GetFieldData");
  if (field_no == kKeyFieldNo) return false;
  return IsFieldNull(record, layout, field_no);
}

TFieldValue ReadFieldValue(const TTableDefinition& def, const TTableLayout& layout,
                           ConstRecordBytes record, int field_no) {
  CheckFieldNo(def, field_no, "GetFieldData");
  // The key comes first because -1 has no NULL flag or slot to look up.
  if (field_no == kKeyFieldNo) return std::int64_t{GetRecordKey(record, layout)};
  // The flag decides, not the bytes: a zeroed slot can be a stored 0 as well as a cleared field.
  if (IsFieldNull(record, layout, field_no)) return std::monostate{};
  const auto slot = FieldSlot(record, layout, def, field_no);
  return FieldTypeTraitsOf(FieldTypeOf(def, field_no)).Read(slot);
}

void WriteFieldValue(const TTableDefinition& def, const TTableLayout& layout, RecordBytes record,
                     int field_no, const TFieldValue& value) {
  if (field_no < kKeyFieldNo || field_no >= static_cast<int>(def.Fields.size()))
    throw Exception("Error in TVizaDataSet.SetFieldData - FieldNo > fieldCount.");
  // The key is the record's ID, given by the storage object alone.
  if (field_no == kKeyFieldNo) return;
  const TFieldType type = FieldTypeOf(def, field_no);
  const std::string& name = FieldNameOf(def, field_no);

  // Bring the value to the field's own form first, so a refused conversion
  // leaves the record untouched.
  TFieldValue v = value;
  // These tests look at value, not at v, so at most one conversion runs. Integer 12 for a String
  // field becomes "12" here, and the string test below does not fire on that result. NULL matches
  // none of them and passes through unchanged.
  if (const auto* i = std::get_if<std::int64_t>(&value)) v = FieldValueFromInteger(*i, type, name);
  if (const auto* d = std::get_if<double>(&value)) v = FieldValueFromFloat(*d, type, name);
  if (const auto* b = std::get_if<bool>(&value)) v = FieldValueFromBoolean(*b, type, name);
  if (const auto* s = std::get_if<std::string>(&value)) v = FieldValueFromString(*s, type, name);
  if (const auto* w = std::get_if<std::u16string>(&value)) {
    if (IsKind(type, TValueKind::kWideText)) {
      v = *w;
    } else {
      // Going through the code page lets wide text share the string rules, so u" 17 " is stored as
      // 17 in an integer field.
      v = FieldValueFromString(Utf16ToCodePage(*w), type, name);
    }
  }

  // Judged on the converted value, so blank text that became NULL for a number field counts too.
  bool null = std::holds_alternative<std::monostate>(v);
  if (const auto* s = std::get_if<std::string>(&v); s && s->empty()) null = true;
  if (const auto* w = std::get_if<std::u16string>(&v); w && w->empty()) null = true;
  // The null test must come before std::get, which throws on monostate; a date value that is not
  // NULL is a double by now. std::trunc(-0.5) is -0.0, which equals 0.0, so -0.5 clears a
  // date-time field. A time field lacks dtpDate and keeps 0.75.
  if ((PartsOf(type) & dtpDate) && !null && std::trunc(std::get<double>(v)) == 0.0) null = true;

  const auto slot = FieldSlot(record, layout, def, field_no);
  if (null) {
    // Zeroing leaves no bytes of the old value behind the NULL flag.
    std::memset(slot.data(), 0, slot.size());
    SetFieldNull(record, layout, field_no, true);
    return;
  }
  // A BLOB field keeps only its NULL flag here: its Write stores nothing.
  FieldTypeTraitsOf(type).Write(slot, v, name);
  // The flag is cleared last, so a handler that throws leaves the field's NULL state as it was.
  SetFieldNull(record, layout, field_no, false);
}

// ---- Readings ---------------------------------------------------------------

std::int64_t FieldValueAsInteger(const TFieldValue& v, TFieldType type,
                                 const std::string& field_name) {
  if (std::holds_alternative<std::monostate>(v)) {
    // NULL does not get round the type check: a date, BLOB or bytes field refuses this reading
    // whether or not it holds a value.
    if (IsDateTimeType(type) || IsBlobKind(type) || IsBytesType(type))
      AccessError(field_name, kAsInteger);
    return 0;
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (IsFloatType(type)) {
    const double d = std::get<double>(v);
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(d);
    // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 does not fit in an
    // int64, and the negated form also catches NaN, which fails both comparisons. The cast below
    // would be undefined for either.
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
      RangeError(FormatFloat(d), field_name);
    return static_cast<std::int64_t>(r);
  }
  if (IsTextType(type)) {
    const std::string text = TextOf(v);
    return FilterStrToInt64(text);
  }
  AccessError(field_name, kAsInteger);
}

std::string FieldValueAsString(const TFieldValue& v, TFieldType type,
                               const std::string& field_name) {
  if (std::holds_alternative<std::monostate>(v)) return {};
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "True" : "False";
  if (const auto* d = std::get_if<double>(&v)) {
    // Dates and floats share the double alternative, so only the type tells whether 45000.0 is a
    // day or a plain number.
    if (IsDateTimeType(type)) return FormatDateTimeValue(*d, PartsOf(type), field_name);
    return FormatFloat(*d);
  }
  return TextOf(v);
}

bool FieldValueAsBoolean(const TFieldValue& v, TFieldType type, const std::string& field_name) {
  // The type is checked ahead of NULL, so even a NULL Float field is refused.
  if (IsDateTimeType(type) || IsFloatType(type) || IsBlobKind(type) || IsBytesType(type))
    AccessError(field_name, kAsBoolean);
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
  const std::string text = TextOf(v);
  // Blank text counts as false; ParseBoolean would throw on it.
  if (TrimBlanks(text).empty()) return false;
  return ParseBoolean(text);
}

double FieldValueAsFloat(const TFieldValue& v, TFieldType type, const std::string& field_name) {
  // Date-times are not refused here: they give their day count, such as 45000.25 for 06:00 on
  // 2023-03-15.
  if (IsKind(type, TValueKind::kBoolean) || IsBlobKind(type) || IsBytesType(type))
    AccessError(field_name, kAsFloat);
  if (std::holds_alternative<std::monostate>(v)) return 0.0;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return FilterStrToFloat(TextOf(v));
}

DateTime FieldValueAsDateTime(const TFieldValue& v, TFieldType type,
                              const std::string& field_name) {
  if (!IsDateTimeType(type) && !IsTextType(type)) AccessError(field_name, kAsDateTime);
  if (std::holds_alternative<std::monostate>(v)) return 0.0;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  const std::string text = TrimBlanks(TextOf(v));
  return MSecsToDateTime(FilterStrToDateTime(text));
}

// ---- Assignments ------------------------------------------------------------

TFieldValue FieldValueFromInteger(std::int64_t v, TFieldType type, const std::string& field_name) {
  if (IsIntegerType(type)) {
    CheckIntegerRange(v, type, field_name);
    return v;
  }
  if (IsKind(type, TValueKind::kText)) return std::to_string(v);
  if (IsKind(type, TValueKind::kWideText)) return CodePageToUtf16(std::to_string(v));
  if (IsKind(type, TValueKind::kBoolean)) return v != 0;
  if (IsFloatType(type)) return static_cast<double>(v);
  AccessError(field_name, kAsInteger);
}

TFieldValue FieldValueFromString(const std::string& v, TFieldType type,
                                 const std::string& field_name) {
  // Text is passed on untrimmed, so a single blank is kept in a String field, while the same blank
  // makes an Integer field NULL.
  if (IsKind(type, TValueKind::kText) || IsBytesType(type) || IsBlobKind(type)) return v;
  if (IsKind(type, TValueKind::kWideText)) return CodePageToUtf16(v);
  // Clearing the text of a number, flag or date clears the field.
  const std::string text = TrimBlanks(v);
  if (text.empty()) return std::monostate{};
  if (IsIntegerType(type)) {
    const std::int64_t i = FilterStrToInt64(text);
    // Parsing alone does not apply the field's limits: "40000" is a valid number but is refused
    // for a Smallint.
    CheckIntegerRange(i, type, field_name);
    return i;
  }
  if (IsKind(type, TValueKind::kBoolean)) return ParseBoolean(text);
  if (IsFloatType(type)) return FilterStrToFloat(text);
  if (IsDateTimeType(type)) {
    // Parsed as a filter literal of the type, then read back as stored: the
    // text means the same in an assignment and in a filter.
    const TFieldTypeTraits& t = FieldTypeTraitsOf(type);
    // A scratch slot stands in for the record, so a literal that does not parse throws before a
    // record is touched.
    std::array<std::uint8_t, 8> slot{};
    static_assert(sizeof(double) == 8);
    t.PutLiteral(slot, text, field_name);
    return t.Read(slot);
  }
  AccessError(field_name, kAsString);
}

TFieldValue FieldValueFromBoolean(bool v, TFieldType type, const std::string& field_name) {
  if (IsKind(type, TValueKind::kBoolean)) return v;
  if (IsIntegerType(type)) return std::int64_t{v ? 1 : 0};
  // The explicit std::string matters, since a bare character pointer can convert to the variant's
  // bool alternative.
  if (IsKind(type, TValueKind::kText)) return std::string(v ? "True" : "False");
  if (IsKind(type, TValueKind::kWideText)) return std::u16string(v ? u"True" : u"False");
  AccessError(field_name, kAsBoolean);
}

TFieldValue FieldValueFromFloat(double v, TFieldType type, const std::string& field_name) {
  if (IsFloatType(type)) return v;
  // A number given to a date field is taken as a day count and gets the same check as a DateTime.
  if (IsDateTimeType(type)) return FieldValueFromDateTime(v, type, field_name);
  if (IsIntegerType(type)) {
    const double r = std::round(v);
    // Rounding comes before both range checks, so 32767.5 becomes 32768 and is refused for a
    // Smallint. This first check protects the cast; the second applies the field's own limits.
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
      RangeError(FormatFloat(v), field_name);
    const auto i = static_cast<std::int64_t>(r);
    CheckIntegerRange(i, type, field_name);
    return i;
  }
  if (IsKind(type, TValueKind::kText)) return FormatFloat(v);
  if (IsKind(type, TValueKind::kWideText)) return CodePageToUtf16(FormatFloat(v));
  AccessError(field_name, kAsFloat);
}

TFieldValue FieldValueFromDateTime(DateTime v, TFieldType type, const std::string& field_name) {
  if (IsDateTimeType(type)) {
    // Called only for its throw: a value such as 1e9 is refused here, before WriteFieldValue
    // reaches the slot.
    CheckedTimeStamp(v);
    return v;
  }
  if (IsFloatType(type)) return v;
  // Text gets the whole date-time.
  constexpr std::uint8_t kBoth = dtpDate | dtpTime;
  // A text field has no date/time parts of its own, so both are asked for; 45000.0 still gives the
  // date alone.
  if (IsKind(type, TValueKind::kText)) return FormatDateTimeValue(v, kBoth, field_name);
  if (IsKind(type, TValueKind::kWideText))
    return CodePageToUtf16(FormatDateTimeValue(v, kBoth, field_name));
  AccessError(field_name, kAsDateTime);
}

}  // namespace bp
