/*
 * Defines how each field type's values are read from, written to and compared in record slots, and
 * how filter text becomes a slot, as one constant table indexed by type ordinal. Each slot struct
 * holds the static handlers for one storage form, and Row copies their addresses into a table row
 * beside the columns given. Read and Write convert between a slot and a TFieldValue, while Compare
 * takes two slots directly, so a literal stored by PutLiteral can be compared with a record's
 * slot. Writing a date or time goes through CheckedTimeStamp, which throws for a value that has no
 * TimeStamp.
 */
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
  // NaN and the infinities are spelled out here because the C library's text for them differs
  // between platforms.
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buffer[40];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 shows as 0.3, where seventeen would show
  // 0.30000000000000004. The longest result, with sign, point and a three-digit exponent, is 22
  // characters, well within the buffer.
  std::snprintf(buffer, sizeof buffer, "%.15g", v);
  std::string text(buffer);
  const char decimal = UserLocaleFormats().decimal_separator;
  for (char& c : text)
    if (c == '.') c = decimal;
  return text;
}

DateTime MSecsToDateTime(double ms) {
  // Must come before the casts below: converting a NaN or an infinity to an integer is undefined.
  if (!std::isfinite(ms)) return ms;
  // Rounding down rather than toward zero keeps the time of day from going negative: -1 ms becomes
  // day -1 with 86,399,999 ms, not day 0 with -1 ms.
  const double days = std::floor(ms / kMsPerDay);
  TimeStamp ts;
  ts.date = static_cast<std::int32_t>(days);
  // The cast drops any fraction of a millisecond.
  ts.time = static_cast<std::int32_t>(ms - days * kMsPerDay);
  return TimeStampToDateTime(ts);
}

TimeStamp CheckedTimeStamp(DateTime v) {
  const auto ts = DateTimeToTimeStamp(v);
  if (!ts) throw EConvertError("'" + FormatFloatValue(v) + "' is not a valid date and time");
  return *ts;
}

namespace {

// Equal to 0.864 ms. One millisecond is about 0.0000000116 days, so neighbouring milliseconds
// still compare as different while rounding noise below that does not.
constexpr double kDateTimeEpsilon = 0.00000001;  // days: values this close are equal

template <typename T>
int Order(T a, T b) {
  // With a NaN both tests are false and the result would be 0, equal to everything; floating-point
  // callers therefore deal with NaN before they come here.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A number in the range of an integer type's row; the message names the
// literal as written.
std::int64_t IntegerLiteral(std::string_view text, TFieldType type, const std::string& name) {
  // Parsing in 64 bits first lets the row's range judge the number before it is narrowed: for
  // ftWord, "70000" exceeds 65535 and "-1" is below 0, and both throw. For ftLargeint the range is
  // all of int64, so this check passes whatever the parser returns.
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
  // Gives an empty string, not NULL: whether the field is NULL must be settled before Read is
  // called. Having these three handlers means no row leaves Read, Write or Compare null.
  static TFieldValue Read(ConstRecordBytes) { return std::string(); }
  static void Write(RecordBytes, const TFieldValue&, const std::string&) {}
  static int Compare(ConstRecordBytes, ConstRecordBytes, bool) { return 0; }
};

struct StringSlot {
  static TFieldValue Read(ConstRecordBytes s) { return GetStringSlot(s); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    // std::get throws std::bad_variant_access if the value is NULL or holds another alternative,
    // so the caller must have converted it to the type's own kind. The same holds for the Write
    // handlers below.
    PutStringSlot(s, std::get<std::string>(v));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool ignore_case) {
    const std::string x = GetStringSlot(a), y = GetStringSlot(b);
    // The order comes from the user's collation, not from byte values, so the same two slots may
    // compare differently under another collation.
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
    // Both values reach the collation as UTF-8, unlike the 8-bit strings above, which are passed
    // as stored; that is why this type asks for a collation of its own.
    const std::string x = Utf16ToUtf8(GetWideStringSlot(a));
    const std::string y = Utf16ToUtf8(GetWideStringSlot(b));
    const Collation& c = WideStringCollation();
    return ignore_case ? c.CompareText(x, y) : c.Compare(x, y);
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    // Filter text arrives in the 8-bit code page and has to become UTF-16 before it fits this
    // slot.
    PutWideStringSlot(s, CodePageToUtf16(std::string(text)));
  }
};

// Raw bytes, zero-padded to the slot; no order.
struct BytesSlot {
  // Returns the whole slot, padding included: the length originally written is not recorded, so
  // three bytes put in a field of five read back as five.
  static TFieldValue Read(ConstRecordBytes s) { return std::string(s.begin(), s.end()); }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    const auto& bytes = std::get<std::string>(v);
    std::vector<std::uint8_t> raw(bytes.begin(), bytes.end());
    // Pads with zeros or cuts to the slot's size: for a field of five, three bytes gain two zeros
    // and seven lose their last two.
    raw.resize(s.size());
    PutBytesSlot(s, raw);
  }
  static int Compare(ConstRecordBytes, ConstRecordBytes, bool) { return 0; }
};

// Integers: T is the stored form, Type the row holding the range.
template <TFieldType Type, typename T, T (*Get)(std::span<const std::uint8_t>),
          void (*Put)(std::span<std::uint8_t>, T)>
struct IntegerSlot {
  // Widening follows T's sign, so a stored Word of 65535 reads as 65535 and not as -1. The braces
  // make the compiler reject any T that would not fit in int64.
  static TFieldValue Read(ConstRecordBytes s) { return std::int64_t{Get(s)}; }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    // The cast does not check the range: 70000 would go into a Word as 4464. The value must
    // already lie within the row's Min and Max.
    Put(s, static_cast<T>(std::get<std::int64_t>(v)));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) { return Order(Get(a), Get(b)); }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string& name) {
    // IntegerLiteral has already thrown for anything outside the row's range, which equals T's own
    // range, so this cast loses nothing.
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
    // Only the first of the slot's two bytes decides, and false sorts before true.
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
    // The NaN test orders by "is a number": NaN against 5 gives Order(false, true) = -1, and two
    // NaNs give 0, so the order stays the same whichever value comes first.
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
  // Needed before the tests below, which are all false for a NaN and would answer 1 in both
  // directions, leaving a sort without a consistent order.
  if (std::isnan(x) || std::isnan(y)) return Order(!std::isnan(x), !std::isnan(y));
  // Must precede the plain comparison, so that a value which went through a floating-point
  // conversion still matches the literal it came from.
  if (std::fabs(x - y) < kDateTimeEpsilon) return 0;
  return x < y ? -1 : 1;
}

// A day number in the first four of eight bytes.
struct DateSlot {
  static TFieldValue Read(ConstRecordBytes s) {
    // A zero time part makes the value midnight at the start of the stored day.
    return TimeStampToDateTime(TimeStamp{0, GetInt32Slot(s)});
  }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    // Clears all eight bytes, as the day number fills only four; the rest would otherwise keep
    // bytes of an earlier value.
    std::memset(s.data(), 0, s.size());
    // Only the day is kept: 18:30 on some date is stored as that date alone.
    PutInt32Slot(s.first(4), CheckedTimeStamp(std::get<double>(v)).date);
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    // Day numbers are whole, so two different days are at least 1 apart and the tolerance in
    // CompareDays never merges them.
    return CompareDays(GetInt32Slot(a), GetInt32Slot(b));
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutInt32Slot(s, FilterStrToDate(text));
  }
};

// Milliseconds of the day in the first four of eight bytes.
struct TimeSlot {
  static TFieldValue Read(ConstRecordBytes s) {
    // Each time is put on the same fixed day, so values read from this type differ only in their
    // time of day.
    return TimeStampToDateTime(TimeStamp{GetInt32Slot(s), kTimeStampDateDelta});
  }
  static void Write(RecordBytes s, const TFieldValue& v, const std::string&) {
    std::memset(s.data(), 0, s.size());
    // The date part is dropped, so the same time on two different days is stored alike.
    PutInt32Slot(s.first(4), CheckedTimeStamp(std::get<double>(v)).time);
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    // Division by a double keeps the fraction: noon is 43,200,000 / 86,400,000 = 0.5, where
    // whole-number division would turn every time of day into 0.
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
    // A TimeStamp counts whole milliseconds, so anything finer in the value is not stored.
    PutDoubleSlot(s, TimeStampToMSecs(CheckedTimeStamp(std::get<double>(v))));
  }
  static int Compare(ConstRecordBytes a, ConstRecordBytes b, bool) {
    // Milliseconds are scaled to days because the tolerance in CompareDays is in days: slots 0.5
    // ms apart are equal, slots 1 ms apart are not.
    return CompareDays(GetDoubleSlot(a) / kMsPerDay, GetDoubleSlot(b) / kMsPerDay);
  }
  static void PutLiteral(RecordBytes s, std::string_view text, const std::string&) {
    PutDoubleSlot(s, FilterStrToDateTime(text));
  }
};

// A row for a type held in slot S: the columns as given, the handlers S's.
template <typename S>
constexpr TFieldTypeTraits Row(TFieldTypeTraits t) {
  t.Read = &S::Read;
  t.Write = &S::Write;
  t.Compare = &S::Compare;
  // NoSlot, BytesSlot and BcdSlot have no PutLiteral, and naming it for them outside this test
  // would not compile. Their rows keep a null pointer. That includes ftAutoInc, which is
  // Filterable all the same, so a caller must treat the hidden key separately before using the
  // pointer.
  if constexpr (requires { &S::PutLiteral; }) {
    if (t.Filterable) t.PutLiteral = &S::PutLiteral;
  }
  return t;
}

// A type the engine never stores: no slot, no value.
constexpr TFieldTypeTraits Unstored(TFieldType type, const char* name, TValueKind kind) {
  // DeclaredSize stays false, so StoredFieldSize returns this -1 whatever size is declared; if it
  // were set, a declared size of 10 would give 9 and pass for a real size.
  return Row<NoSlot>({.Type = type, .Name = name, .Kind = kind, .SlotBytes = -1});
}

// A BLOB type: only its NULL flag is in the record.
constexpr TFieldTypeTraits Blob(TFieldType type, const char* name) {
  // Zero bytes is a valid size here, unlike the -1 of an unstored type. Indexable and Filterable
  // stay false.
  return Row<NoSlot>(
      {.Type = type, .Name = name, .Kind = TValueKind::kBlob, .SlotBytes = 0, .Storable = true});
}

using K = TValueKind;
// The limits are held as int64 because IntegerLiteral compares them with a 64-bit number. Each
// pair has to match the stored type of its row's slot, or the narrowing casts in IntegerSlot could
// change a value.
constexpr std::int64_t kI16Min = std::numeric_limits<std::int16_t>::min();
constexpr std::int64_t kI16Max = std::numeric_limits<std::int16_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// One row per type ordinal, in order. The ftAutoInc row describes the hidden
// key: never stored as a field (a second auto-increment field becomes
// ftInteger), filtered through the record's key.
constexpr std::array<TFieldTypeTraits, kFieldTypeCount> kRows = {
    Unstored(ftUnknown, "Unknown", K::kNone),
    Row<StringSlot>({.Type = ftString,
                     .Name = "String",
                     .Kind = K::kText,
                     .DeclaredSize = true,
                     .SlotBytes = 1,
                     .Storable = true,
                     .Indexable = true,
                     .Filterable = true,
                     .SizeNoun = "string"}),
    Row<SmallintSlot>({.Type = ftSmallint,
                       .Name = "Smallint",
                       .Kind = K::kInteger,
                       .SlotBytes = 2,
                       .Storable = true,
                       .Indexable = true,
                       .Filterable = true,
                       .Min = kI16Min,
                       .Max = kI16Max}),
    Row<IntegerSlot32>({.Type = ftInteger,
                        .Name = "Integer",
                        .Kind = K::kInteger,
                        .SlotBytes = 4,
                        .Storable = true,
                        .Indexable = true,
                        .Filterable = true,
                        .Min = kI32Min,
                        .Max = kI32Max}),
    Row<WordSlot>({.Type = ftWord,
                   .Name = "Word",
                   .Kind = K::kInteger,
                   .SlotBytes = 2,
                   .Storable = true,
                   .Indexable = true,
                   .Filterable = true,
                   .Min = 0,
                   .Max = 65535}),
    Row<BooleanSlot>({.Type = ftBoolean,
                      .Name = "Boolean",
                      .Kind = K::kBoolean,
                      .SlotBytes = 2,
                      .Storable = true,
                      .Indexable = true,
                      .Filterable = true}),
    Row<FloatSlot>({.Type = ftFloat,
                    .Name = "Float",
                    .Kind = K::kFloat,
                    .SlotBytes = 8,
                    .Storable = true,
                    .Indexable = true,
                    .Filterable = true}),
    Row<FloatSlot>({.Type = ftCurrency,
                    .Name = "Currency",
                    .Kind = K::kFloat,
                    .SlotBytes = 8,
                    .Storable = true,
                    .Indexable = true,
                    .Filterable = true}),
    Row<BcdSlot>({.Type = ftBCD,
                  .Name = "BCD",
                  .Kind = K::kFloat,
                  .SlotBytes = 8,
                  .Storable = true,
                  .Indexable = true}),
    Row<DateSlot>({.Type = ftDate,
                   .Name = "Date",
                   .Kind = K::kDateTime,
                   .SlotBytes = 8,
                   .Storable = true,
                   .Indexable = true,
                   .Filterable = true,
                   .DateTimeParts = dtpDate}),
    Row<TimeSlot>({.Type = ftTime,
                   .Name = "Time",
                   .Kind = K::kDateTime,
                   .SlotBytes = 8,
                   .Storable = true,
                   .Indexable = true,
                   .Filterable = true,
                   .DateTimeParts = dtpTime}),
    Row<DateTimeSlot>({.Type = ftDateTime,
                       .Name = "DateTime",
                       .Kind = K::kDateTime,
                       .SlotBytes = 8,
                       .Storable = true,
                       .Indexable = true,
                       .Filterable = true,
                       .DateTimeParts = dtpDate | dtpTime}),
    Row<BytesSlot>({.Type = ftBytes,
                    .Name = "Bytes",
                    .Kind = K::kBytes,
                    .DeclaredSize = true,
                    .SlotBytes = 0,
                    .Storable = true,
                    .SizeNoun = "ftBytes"}),
    Unstored(ftVarBytes, "VarBytes", K::kBytes),
    Row<NoSlot>({.Type = ftAutoInc,
                 .Name = "AutoInc",
                 .Kind = K::kInteger,
                 .SlotBytes = 4,
                 .Filterable = true,
                 .Min = kI32Min,
                 .Max = kI32Max}),
    Blob(ftBlob, "Blob"),
    Blob(ftMemo, "Memo"),
    Blob(ftGraphic, "Graphic"),
    Blob(ftFmtMemo, "FmtMemo"),
    Unstored(ftParadoxOle, "ParadoxOle", K::kNone),
    Unstored(ftDBaseOle, "DBaseOle", K::kNone),
    Unstored(ftTypedBinary, "TypedBinary", K::kNone),
    Unstored(ftCursor, "Cursor", K::kNone),
    Unstored(ftFixedChar, "FixedChar", K::kText),
    Row<WideStringSlot>({.Type = ftWideString,
                         .Name = "WideString",
                         .Kind = K::kWideText,
                         .DeclaredSize = true,
                         .SlotBytes = 2,
                         .Storable = true,
                         .Indexable = true,
                         .Filterable = true,
                         .SizeNoun = "wide string"}),
    Row<LargeintSlot>({.Type = ftLargeint,
                       .Name = "Largeint",
                       .Kind = K::kInteger,
                       .SlotBytes = 8,
                       .Storable = true,
                       .Indexable = true,
                       .Filterable = true,
                       .Min = kI64Min,
                       .Max = kI64Max}),
};

// Rows are looked up by ordinal: a row out of place would give a type
// another type's behaviour.
constexpr bool RowsInOrder() {
  // Also catches a row left out: the array fills its end with default rows whose Type is
  // ftUnknown, ordinal 0, which cannot equal an index above 0.
  for (std::size_t i = 0; i < kFieldTypeCount; ++i)
    if (static_cast<std::size_t>(kRows[i].Type) != i) return false;
  return true;
}
// Stops the build instead of letting a misplaced row read and write records in the wrong format.
static_assert(RowsInOrder());

}  // namespace

// The extern declaration in the header gives this const array external linkage. Its initializer is
// a constant expression, so the table is filled before any dynamic initialization and can be used
// from other static initializers.
const std::array<TFieldTypeTraits, kFieldTypeCount> kFieldTypeTraits = kRows;

}  // namespace bp
