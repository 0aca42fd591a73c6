#include "engine/field_values.h"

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

[[noreturn]] void AccessError(const std::string& field_name, const char* as) {
  throw EConvertError("Cannot access field '" + field_name + "' as type " + as);
}

[[noreturn]] void RangeError(const std::string& text, const std::string& field_name) {
  throw EConvertError("'" + text + "' is out of range for field \"" + field_name + "\"");
}

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftLargeint || t == ftAutoInc;
}
bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD; }
bool IsDateTimeType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }
bool IsTextType(TFieldType t) { return t == ftString || t == ftWideString; }

// The range a value of an integer type must lie in.
void CheckIntegerRange(std::int64_t v, TFieldType type, const std::string& field_name) {
  std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  switch (type) {
    case ftSmallint:
      lo = -32768, hi = 32767;
      break;
    case ftWord:
      lo = 0, hi = 65535;
      break;
    case ftInteger:
    case ftAutoInc:
      lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
      break;
    default:
      break;
  }
  if (v < lo || v > hi) RangeError(std::to_string(v), field_name);
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  std::string text(buffer);
  const char decimal = UserLocaleFormats().decimal_separator;
  for (char& c : text)
    if (c == '.') c = decimal;
  return text;
}

// A date/time field's text in the user's formats: a date field its date, a
// time field its time, a date-time field both (the time left out at
// midnight, as people write dates).
std::string FormatDateTimeValue(DateTime v, TFieldType type, const std::string& field_name) {
  const auto st = DateTimeToSystemTime(v);
  if (!st) RangeError(FormatFloat(v), field_name);
  std::string text;
  if (type == ftDate) text = FormatShortDate(*st);
  if (type == ftTime) text = FormatLongTime(*st);
  if (type == ftDateTime) {
    text = FormatShortDate(*st);
    if (st->hour != 0 || st->minute != 0 || st->second != 0 || st->millisecond != 0) {
      // Appended piece by piece: a temporary " " + text trips GCC's
      // -Wrestrict false alarm in optimised builds.
      text += ' ';
      text += FormatLongTime(*st);
    }
  }
  return Utf8ToCodePage(text);
}

std::string TrimBlanks(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool ParseBoolean(const std::string& text) {
  const std::string t = AsciiLowerCase(TrimBlanks(text));
  for (const char* yes : {"true", "t", "yes", "y", "1"})
    if (t == yes) return true;
  for (const char* no : {"false", "f", "no", "n", "0"})
    if (t == no) return false;
  throw EConvertError("'" + text + "' is not a valid boolean value");
}

// The DateTime of a stored date-time (milliseconds since the day before
// 0001-01-01).
DateTime MSecsToDateTime(double ms) {
  if (!std::isfinite(ms)) return ms;
  const double days = std::floor(ms / kMsPerDay);
  TimeStamp ts;
  ts.date = static_cast<std::int32_t>(days);
  ts.time = static_cast<std::int32_t>(ms - days * kMsPerDay);
  return TimeStampToDateTime(ts);
}

TimeStamp CheckedTimeStamp(DateTime v, const std::string& field_name) {
  const auto ts = DateTimeToTimeStamp(v);
  if (!ts) throw EConvertError("'" + FormatFloat(v) + "' is not a valid date and time");
  (void)field_name;
  return *ts;
}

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
  if (field_no == kKeyFieldNo) return std::int64_t{GetRecordKey(record, layout)};
  if (IsFieldNull(record, layout, field_no)) return std::monostate{};
  const auto slot = FieldSlot(record, layout, def, field_no);
  switch (FieldTypeOf(def, field_no)) {
    case ftString:
      return GetStringSlot(slot);
    case ftBytes:
      return std::string(slot.begin(), slot.end());
    case ftWideString:
      return GetWideStringSlot(slot);
    case ftSmallint:
      return std::int64_t{GetInt16Slot(slot)};
    case ftWord:
      return std::int64_t{GetWordSlot(slot)};
    case ftInteger:
      return std::int64_t{GetInt32Slot(slot)};
    case ftLargeint:
      return std::int64_t{GetInt64Slot(slot)};
    case ftBoolean:
      return GetBoolSlot(slot);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return GetDoubleSlot(slot);
    case ftDate:
      return TimeStampToDateTime(TimeStamp{0, GetInt32Slot(slot)});
    case ftTime:
      return TimeStampToDateTime(TimeStamp{GetInt32Slot(slot), kTimeStampDateDelta});
    case ftDateTime:
      return MSecsToDateTime(GetDoubleSlot(slot));
    default:
      // BLOB fields: the content lives in the BLOB files.
      return std::string();
  }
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
  if (const auto* i = std::get_if<std::int64_t>(&value)) v = FieldValueFromInteger(*i, type, name);
  if (const auto* d = std::get_if<double>(&value)) v = FieldValueFromFloat(*d, type, name);
  if (const auto* b = std::get_if<bool>(&value)) v = FieldValueFromBoolean(*b, type, name);
  if (const auto* s = std::get_if<std::string>(&value)) v = FieldValueFromString(*s, type, name);
  if (const auto* w = std::get_if<std::u16string>(&value)) {
    if (type == ftWideString) {
      v = *w;
    } else {
      v = FieldValueFromString(Utf16ToCodePage(*w), type, name);
    }
  }

  bool null = std::holds_alternative<std::monostate>(v);
  if (const auto* s = std::get_if<std::string>(&v); s && s->empty()) null = true;
  if (const auto* w = std::get_if<std::u16string>(&v); w && w->empty()) null = true;
  if ((type == ftDate || type == ftDateTime) && !null && std::trunc(std::get<double>(v)) == 0.0)
    null = true;

  const auto slot = FieldSlot(record, layout, def, field_no);
  if (null) {
    std::memset(slot.data(), 0, slot.size());
    SetFieldNull(record, layout, field_no, true);
    return;
  }
  switch (type) {
    case ftString:
      PutStringSlot(slot, std::get<std::string>(v));
      break;
    case ftBytes: {
      const auto& bytes = std::get<std::string>(v);
      std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
      raw.resize(slot.size());
      PutBytesSlot(slot, raw);
      break;
    }
    case ftWideString:
      PutWideStringSlot(slot, std::get<std::u16string>(v));
      break;
    case ftSmallint:
      PutInt16Slot(slot, static_cast<std::int16_t>(std::get<std::int64_t>(v)));
      break;
    case ftWord:
      PutWordSlot(slot, static_cast<std::uint16_t>(std::get<std::int64_t>(v)));
      break;
    case ftInteger:
      PutInt32Slot(slot, static_cast<std::int32_t>(std::get<std::int64_t>(v)));
      break;
    case ftLargeint:
      PutInt64Slot(slot, std::get<std::int64_t>(v));
      break;
    case ftBoolean:
      PutBoolSlot(slot, std::get<bool>(v));
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      PutDoubleSlot(slot, std::get<double>(v));
      break;
    case ftDate: {
      std::memset(slot.data(), 0, slot.size());
      PutInt32Slot(slot.first(4), CheckedTimeStamp(std::get<double>(v), name).date);
      break;
    }
    case ftTime: {
      std::memset(slot.data(), 0, slot.size());
      PutInt32Slot(slot.first(4), CheckedTimeStamp(std::get<double>(v), name).time);
      break;
    }
    case ftDateTime:
      PutDoubleSlot(slot, TimeStampToMSecs(CheckedTimeStamp(std::get<double>(v), name)));
      break;
    default:
      // A BLOB field keeps only its NULL flag here.
      break;
  }
  SetFieldNull(record, layout, field_no, false);
}

// ---- Readings ---------------------------------------------------------------

std::int64_t FieldValueAsInteger(const TFieldValue& v, TFieldType type,
                                 const std::string& field_name) {
  if (std::holds_alternative<std::monostate>(v)) {
    if (IsDateTimeType(type) || IsBlobFieldType(type) || type == ftBytes)
      AccessError(field_name, kAsInteger);
    return 0;
  }
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (IsFloatType(type)) {
    const double d = std::get<double>(v);
    const double r = std::round(d);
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
    if (IsDateTimeType(type)) return FormatDateTimeValue(*d, type, field_name);
    return FormatFloat(*d);
  }
  return TextOf(v);
}

bool FieldValueAsBoolean(const TFieldValue& v, TFieldType type, const std::string& field_name) {
  if (IsDateTimeType(type) || IsFloatType(type) || IsBlobFieldType(type) || type == ftBytes)
    AccessError(field_name, kAsBoolean);
  if (std::holds_alternative<std::monostate>(v)) return false;
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i != 0;
  const std::string text = TextOf(v);
  if (TrimBlanks(text).empty()) return false;
  return ParseBoolean(text);
}

double FieldValueAsFloat(const TFieldValue& v, TFieldType type, const std::string& field_name) {
  if (type == ftBoolean || IsBlobFieldType(type) || type == ftBytes)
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
  if (type == ftString) return std::to_string(v);
  if (type == ftWideString) return CodePageToUtf16(std::to_string(v));
  if (type == ftBoolean) return v != 0;
  if (IsFloatType(type)) return static_cast<double>(v);
  AccessError(field_name, kAsInteger);
}

TFieldValue FieldValueFromString(const std::string& v, TFieldType type,
                                 const std::string& field_name) {
  if (type == ftString || type == ftBytes || IsBlobFieldType(type)) return v;
  if (type == ftWideString) return CodePageToUtf16(v);
  // Clearing the text of a number, flag or date clears the field.
  const std::string text = TrimBlanks(v);
  if (text.empty()) return std::monostate{};
  if (IsIntegerType(type)) {
    const std::int64_t i = FilterStrToInt64(text);
    CheckIntegerRange(i, type, field_name);
    return i;
  }
  if (type == ftBoolean) return ParseBoolean(text);
  if (IsFloatType(type)) return FilterStrToFloat(text);
  if (type == ftDate) return TimeStampToDateTime(TimeStamp{0, FilterStrToDate(text)});
  if (type == ftTime)
    return TimeStampToDateTime(TimeStamp{FilterStrToTime(text), kTimeStampDateDelta});
  if (type == ftDateTime) return MSecsToDateTime(FilterStrToDateTime(text));
  AccessError(field_name, kAsString);
}

TFieldValue FieldValueFromBoolean(bool v, TFieldType type, const std::string& field_name) {
  if (type == ftBoolean) return v;
  if (IsIntegerType(type)) return std::int64_t{v ? 1 : 0};
  if (type == ftString) return std::string(v ? "True" : "False");
  if (type == ftWideString) return std::u16string(v ? u"True" : u"False");
  AccessError(field_name, kAsBoolean);
}

TFieldValue FieldValueFromFloat(double v, TFieldType type, const std::string& field_name) {
  if (IsFloatType(type)) return v;
  if (IsDateTimeType(type)) return FieldValueFromDateTime(v, type, field_name);
  if (IsIntegerType(type)) {
    const double r = std::round(v);
    if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18))
      RangeError(FormatFloat(v), field_name);
    const auto i = static_cast<std::int64_t>(r);
    CheckIntegerRange(i, type, field_name);
    return i;
  }
  if (type == ftString) return FormatFloat(v);
  if (type == ftWideString) return CodePageToUtf16(FormatFloat(v));
  AccessError(field_name, kAsFloat);
}

TFieldValue FieldValueFromDateTime(DateTime v, TFieldType type, const std::string& field_name) {
  if (IsDateTimeType(type)) {
    CheckedTimeStamp(v, field_name);
    return v;
  }
  if (IsFloatType(type)) return v;
  if (type == ftString) return FormatDateTimeValue(v, ftDateTime, field_name);
  if (type == ftWideString) return CodePageToUtf16(FormatDateTimeValue(v, ftDateTime, field_name));
  AccessError(field_name, kAsDateTime);
}

}  // namespace bp
