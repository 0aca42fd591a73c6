#include "engine/field_types.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/filter_values.h"
#include "engine/index_key.h"
#include "platform/codepage.h"
#include "platform/collation.h"
#include "platform/errors.h"
#include "platform/locale_format.h"
#include "platform/names.h"

namespace bp {

// ---- Shared pieces ----------------------------------------------------------

std::string FormatFloatValue(double v) {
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

DateTime MSecsToDateTime(double ms) {
  if (!std::isfinite(ms)) return ms;
  const double days = std::floor(ms / kMsPerDay);
  TimeStamp ts;
  ts.date = static_cast<std::int32_t>(days);
  ts.time = static_cast<std::int32_t>(ms - days * kMsPerDay);
  return TimeStampToDateTime(ts);
}

TimeStamp CheckedTimeStamp(DateTime v) {
  const auto ts = DateTimeToTimeStamp(v);
  if (!ts) throw EConvertError("'" + FormatFloatValue(v) + "' is not a valid date and time");
  return *ts;
}

namespace {

constexpr double kDateTimeEpsilon = 0.00000001;  // days: values this close are equal

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A number in the range of an integer type's row; the message names the
// literal as written.
std::int64_t IntegerLiteral(std::string_view text, TFieldType type, const std::string& name) {
  const std::int64_t v = FilterStrToInt64(text);
  const TFieldTypeTraits& t = FieldTypeTraitsOf(type);
  if (v < t.Min || v > t.Max)
    throw EConvertError("'" + std::string(text) + "' is out of range for field \"" + name + "\"");
  return v;
}

// ---- Slot handlers, one set per way of storing a value ----------------------

// Types with nothing in the record: BLOBs (content elsewhere) and the types
// that are never stored.
struct NoSlot {
  static TFieldValue Read(ConstRecordBytes) { return std::string(); }
  static void Write(RecordBytes, const TFieldValue&, const std::string&) {}
  static int Compare(ConstRecordBytes, ConstRecordBytes, bool) { return 0; }
};

struct StringSlot {
  static TFieldValue Read(ConstRecordBytes s) { return GetStringSlot(s); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    PutStringSlot(s, std::get<std::string>(v));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool ignore_case) {
    const std::string x = GetStringSlot(a), y = GetStringSlot(b);
    const Collation& c = UserCollation();
    return ignore_case ? c.CompareText(x, y) : c.Compare(x, y);
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutStringSlot(s, std::string(text));
  }
};

struct WideStringSlot {
  static TFieldValue Read(ConstRecordBytes s) { return GetWideStringSlot(s); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    PutWideStringSlot(s, std::get<std::u16string>(v));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool ignore_case) {
    const std::string x = Utf16ToUtf8(GetWideStringSlot(a));
    const std::string y = Utf16ToUtf8(GetWideStringSlot(b));
    const Collation& c = WideStringCollation();
    return ignore_case ? c.CompareText(x, y) : c.Compare(x, y);
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutWideStringSlot(s, CodePageToUtf16(std::string(text)));
  }
};

// Raw bytes, zero-padded to the slot; no order.
struct BytesSlot {
  static TFieldValue Read(ConstRecordBytes s) { return std::string(s.begin(), s.end()); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    const auto& bytes = std::get<std::string>(v);
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    raw.resize(s.size());
    PutBytesSlot(s, raw);
  }
  static int Compare(ConstRecordBytes, ConstRecordBytes, bool) { return 0; }
};

// Integers: T is the stored form, Type the row holding the range.
template <TFieldType Type, typename T, T (*Get)(std::span<const std::uint8_t>),
          void (*Put)(std::span<std::uint8_t>, T)>
struct IntegerSlot {
  static TFieldValue Read(ConstRecordBytes s) { return std::int64_t{Get(s)}; }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    Put(s, static_cast<T>(std::get<std::int64_t>(v)));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) { return Order(Get(a), Get(b)); }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string& name) {
    Put(s, static_cast<T>(IntegerLiteral(text, Type, name)));
  }
};
using SmallintSlot = IntegerSlot<ftSmallint, std::int16_t, GetInt16Slot, PutInt16Slot>;
using WordSlot = IntegerSlot<ftWord, std::uint16_t, GetWordSlot, PutWordSlot>;
using IntegerSlot32 = IntegerSlot<ftInteger, std::int32_t, GetInt32Slot, PutInt32Slot>;
using LargeintSlot = IntegerSlot<ftLargeint, std::int64_t, GetInt64Slot, PutInt64Slot>;

struct BooleanSlot {
  static TFieldValue Read(ConstRecordBytes s) { return GetBoolSlot(s); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    PutBoolSlot(s, std::get<bool>(v));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    if (a[0] == b[0]) return 0;
    return a[0] != 0 ? 1 : -1;
  }
  // Any literal but "true" is false, as filters have always read it.
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutBoolSlot(s, SameTextNoCase(text, "true"));
  }
};

struct FloatSlot {
  static TFieldValue Read(ConstRecordBytes s) { return GetDoubleSlot(s); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    PutDoubleSlot(s, std::get<double>(v));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    const double x = GetDoubleSlot(a), y = GetDoubleSlot(b);
    // NaN would break the order of a whole index array; it sorts first.
    if (std::isnan(x) || std::isnan(y)) return Order(!std::isnan(x), !std::isnan(y));
    return Order(x, y);
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutDoubleSlot(s, FilterStrToFloat(text));
  }
};

// Eight bytes as the table objects hand them over, with no order of their
// own: every two values are equal, and filters refuse the type.
struct BcdSlot {
  static TFieldValue Read(ConstRecordBytes s) { return GetDoubleSlot(s); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    PutDoubleSlot(s, std::get<double>(v));
  }
  static int Compare(ConstRecordBytes, ConstRecordBytes, bool) { return 0; }
};

// Dates and times compare as day-based values, equal within kDateTimeEpsilon.
int CompareDays(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return Order(!std::isnan(x), !std::isnan(y));
  if (std::fabs(x - y) < kDateTimeEpsilon) return 0;
  return x < y ? -1 : 1;
}

// A day number in the first four of eight bytes.
struct DateSlot {
  static TFieldValue Read(ConstRecordBytes s) {
    return TimeStampToDateTime(TimeStamp{0, GetInt32Slot(s)});
  }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    std::memset(s.data(), 0, s.size());
    PutInt32Slot(s.first(4), CheckedTimeStamp(std::get<double>(v)).date);
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    return CompareDays(GetInt32Slot(a), GetInt32Slot(b));
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutInt32Slot(s, FilterStrToDate(text));
  }
};

// Milliseconds of the day in the first four of eight bytes.
struct TimeSlot {
  static TFieldValue Read(ConstRecordBytes s) {
    return TimeStampToDateTime(TimeStamp{GetInt32Slot(s), kTimeStampDateDelta});
  }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    std::memset(s.data(), 0, s.size());
    PutInt32Slot(s.first(4), CheckedTimeStamp(std::get<double>(v)).time);
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    return CompareDays(GetInt32Slot(a) / double{kMsPerDay}, GetInt32Slot(b) / double{kMsPerDay});
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutInt32Slot(s, FilterStrToTime(text));
  }
};

// Milliseconds since the day before 0001-01-01, as a double.
struct DateTimeSlot {
  static TFieldValue Read(ConstRecordBytes s) { return MSecsToDateTime(GetDoubleSlot(s)); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    PutDoubleSlot(s, TimeStampToMSecs(CheckedTimeStamp(std::get<double>(v))));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    return CompareDays(GetDoubleSlot(a) / kMsPerDay, GetDoubleSlot(b) / kMsPerDay);
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutDoubleSlot(s, FilterStrToDateTime(text));
  }
};

// A row for a type held in slot S.
template <typename S>
constexpr TFieldTypeTraits Row(TFieldType type, const char* name, TValueKind kind,
                               bool declared_size, std::int32_t slot_bytes, bool storable,
                               bool indexable, bool filterable) {
  TFieldTypeTraits t{};
  t.Type = type;
  t.Name = name;
  t.Kind = kind;
  t.DeclaredSize = declared_size;
  t.SlotBytes = slot_bytes;
  t.Storable = storable;
  t.Indexable = indexable;
  t.Filterable = filterable;
  t.Read = &S::Read;
  t.Write = &S::Write;
  t.Compare = &S::Compare;
  if constexpr (requires { &S::PutLiteral; }) {
    if (filterable) t.PutLiteral = &S::PutLiteral;
  }
  return t;
}

// A type the engine never stores: no slot, no value.
constexpr TFieldTypeTraits Unstored(TFieldType type, const char* name, TValueKind kind) {
  return Row<NoSlot>(type, name, kind, false, -1, false, false, false);
}

constexpr TFieldTypeTraits Blob(TFieldType type, const char* name) {
  return Row<NoSlot>(type, name, TValueKind::kBlob, false, 0, true, false, false);
}

constexpr TFieldTypeTraits WithRange(TFieldTypeTraits t, std::int64_t min, std::int64_t max) {
  t.Min = min;
  t.Max = max;
  return t;
}

constexpr TFieldTypeTraits WithParts(TFieldTypeTraits t, std::uint8_t parts) {
  t.DateTimeParts = parts;
  return t;
}

constexpr TFieldTypeTraits WithSizeNoun(TFieldTypeTraits t, const char* noun) {
  t.SizeNoun = noun;
  return t;
}

using K = TValueKind;
constexpr std::int64_t kI16Min = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t kI16Max = std::numeric_limits<std::int16_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

}  // namespace

// One row per type ordinal. Columns of Row: slot handlers, type, name, value
// kind, size from the declaration, slot bytes, storable, indexable,
// filterable. The ftAutoInc row describes the hidden key: never stored as a
// field (a second auto-increment field becomes ftInteger), filtered through
// the record's key.
namespace {
constexpr std::array<TFieldTypeTraits, kFieldTypeCount> kRows = {
    Unstored(ftUnknown, "Unknown", K::kNone),
    WithSizeNoun(Row<StringSlot>(ftString, "String", K::kText, true, 1, true, true, true),
                 "string"),
    WithRange(Row<SmallintSlot>(ftSmallint, "Smallint", K::kInteger, false, 2, true, true, true),
              kI16Min, kI16Max),
    WithRange(Row<IntegerSlot32>(ftInteger, "Integer", K::kInteger, false, 4, true, true, true),
              kI32Min, kI32Max),
    WithRange(Row<WordSlot>(ftWord, "Word", K::kInteger, false, 2, true, true, true), 0, 65535),
    Row<BooleanSlot>(ftBoolean, "Boolean", K::kBoolean, false, 2, true, true, true),
    Row<FloatSlot>(ftFloat, "Float", K::kFloat, false, 8, true, true, true),
    Row<FloatSlot>(ftCurrency, "Currency", K::kFloat, false, 8, true, true, true),
    Row<BcdSlot>(ftBCD, "BCD", K::kFloat, false, 8, true, true, false),
    WithParts(Row<DateSlot>(ftDate, "Date", K::kDateTime, false, 8, true, true, true), dtpDate),
    WithParts(Row<TimeSlot>(ftTime, "Time", K::kDateTime, false, 8, true, true, true), dtpTime),
    WithParts(Row<DateTimeSlot>(ftDateTime, "DateTime", K::kDateTime, false, 8, true, true, true),
              dtpDate | dtpTime),
    WithSizeNoun(Row<BytesSlot>(ftBytes, "Bytes", K::kBytes, true, 0, true, false, false),
                 "ftBytes"),
    Unstored(ftVarBytes, "VarBytes", K::kBytes),
    WithRange(Row<NoSlot>(ftAutoInc, "AutoInc", K::kInteger, false, 4, false, false, true), kI32Min,
              kI32Max),
    Blob(ftBlob, "Blob"),
    Blob(ftMemo, "Memo"),
    Blob(ftGraphic, "Graphic"),
    Blob(ftFmtMemo, "FmtMemo"),
    Unstored(ftParadoxOle, "ParadoxOle", K::kNone),
    Unstored(ftDBaseOle, "DBaseOle", K::kNone),
    Unstored(ftTypedBinary, "TypedBinary", K::kNone),
    Unstored(ftCursor, "Cursor", K::kNone),
    Unstored(ftFixedChar, "FixedChar", K::kText),
    WithSizeNoun(
        Row<WideStringSlot>(ftWideString, "WideString", K::kWideText, true, 2, true, true, true),
        "wide string"),
    WithRange(Row<LargeintSlot>(ftLargeint, "Largeint", K::kInteger, false, 8, true, true, true),
              kI64Min, kI64Max),
};

// Rows are looked up by ordinal: a row out of place would give a type
// another type's behaviour.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < kFieldTypeCount; ++i)
    if (static_cast<std::size_t>(kRows[i].Type) != i) return false;
  return true;
}
static_assert(RowsInOrder());

}  // namespace

const std::array<TFieldTypeTraits, kFieldTypeCount> kFieldTypeTraits = kRows;

}  // namespace bp
