/*
 * Converts table schemas and records between engine structures and JSON text, in both directions,
 * and throws an Exception when a conversion cannot be done. Schema text passes through ParseJson,
 * then per-field and per-index readers that reject unknown keys and check kinds and ranges.
 * Records go through ValueToJson and ValueFromJson, which pick the JSON form from the field's
 * type, with base64, SHA-256 and date helpers beneath them. Names and narrow text are in the code
 * page on the engine side and UTF-8 on the JSON side, so they are converted at each crossing. No
 * state is kept between calls.
 */
#include "cli/table_json.h"

#include <cryptopp/sha.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "engine/field_types.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/names.h"

namespace bp::cli {
namespace {

using Json = nlohmann::ordered_json;

std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }

// ---- names ---------------------------------------------------------------

constexpr std::array<const char*, 4> kCompressionNames = {"none", "fastest", "default", "max"};

// Pairs one option bit with its JSON spelling. IndexToJson and IndexFromJson both walk the same
// table, so an option added here is both printed and accepted.
struct OptionName {
  TIndexOption option;
  const char* name;
};
constexpr OptionName kIndexOptions[] = {{ixPrimary, "primary"},
                                        {ixUnique, "unique"},
                                        {ixDescending, "descending"},
                                        {ixCaseInsensitive, "case_insensitive"}};

bool SameName(std::string_view a, std::string_view b) { return SameTextNoCase(a, b); }

// "fastest", "clFastest" or 1.
TCompressionLevel CompressionFromJson(const Json& value) {
  // A number is taken as the level itself, 0 to 3. One outside that range falls through to the
  // shared throw at the end, as does a value of any other kind.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && n < static_cast<std::int64_t>(kCompressionNames.size()))
      return static_cast<TCompressionLevel>(n);
  } else if (value.is_string()) {
    std::string_view name = value.get_ref<const std::string&>();
    // The size test keeps a bare "cl" from being cut down to an empty name. "clFastest" becomes
    // "Fastest", which matches entry 1 without regard to case, and the position in the array is
    // the level.
    if (name.size() > 2 && SameName(name.substr(0, 2), "cl")) name.remove_prefix(2);
    for (std::size_t i = 0; i < kCompressionNames.size(); ++i)
      if (SameName(name, kCompressionNames[i])) return static_cast<TCompressionLevel>(i);
  }
  throw Exception("\"compression\" must be one of none, fastest, default, max; not " +
                  value.dump());
}

// ---- small checked readers of a JSON object --------------------------------

const Json& Member(const Json& object, const char* key, const std::string& where) {
  // The result refers into the object passed in, so that object must outlive it.
  auto it = object.find(key);
  if (it == object.end()) throw Exception(where + ": \"" + key + "\" is missing");
  return *it;
}

void RefuseUnknownKeys(const Json& object, std::initializer_list<const char*> known,
                       const std::string& where) {
  // Keys are compared exactly, case included: "Name" is refused where "name" is known. Field
  // names, type names and option names are matched more loosely elsewhere.
  for (const auto& item : object.items()) {
    const bool listed =
        std::any_of(known.begin(), known.end(), [&](const char* k) { return item.key() == k; });
    if (!listed) throw Exception(where + ": unknown key " + Quote(item.key()));
  }
}

std::string StringOf(const Json& value, const std::string& what) {
  if (!value.is_string()) throw Exception(what + " must be a string");
  return value.get<std::string>();
}

bool BoolOf(const Json& value, const std::string& what) {
  if (!value.is_boolean()) throw Exception(what + " must be true or false");
  return value.get<bool>();
}

std::int64_t IntegerOf(const Json& value, const std::string& what, std::int64_t low,
                       std::int64_t high) {
  std::int64_t n = 0;
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values. Without it, a number above the int64 maximum would wrap to a negative one and might
  // pass the range check. A literal such as 1.0 is held as a float and ends in the last branch.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw Exception(what + " is out of range");
    n = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    n = value.get<std::int64_t>();
  } else {
    throw Exception(what + " must be a whole number");
  }
  // Both bounds are inclusive.
  if (n < low || n > high)
    throw Exception(what + " must be between " + std::to_string(low) + " and " +
                    std::to_string(high));
  return n;
}

// ---- dates and times ---------------------------------------------------------

std::string FormatDateTime(DateTime value, TFieldType type) {
  const auto st = DateTimeToSystemTime(value);
  if (!st) throw Exception("date value " + std::to_string(value) + " is outside 0001..9999");
  char date[16], time[24];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", st->year, st->month, st->day);
  // Milliseconds are written only when they are not zero, always with three digits: 7 ms after
  // 09:05 gives "09:05:00.007", the full minute gives "09:05:00". ParseTimePart reads both forms.
  if (st->millisecond)
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", st->hour, st->minute, st->second,
                  st->millisecond);
  else
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", st->hour, st->minute, st->second);
  // Both halves are already formatted; the field type decides which are returned. A type with
  // neither exactly the date part nor exactly the time part gets both, joined by "T".
  const std::uint8_t parts = FieldTypeTraitsOf(type).DateTimeParts;
  if (parts == dtpDate) return date;
  if (parts == dtpTime) return time;
  return std::string(date) + "T" + time;
}

// Reads exactly `digits` decimal digits at text[pos].
bool Digits(std::string_view text, std::size_t& pos, int digits, int& out) {
  out = 0;
  // pos moves forward with each digit accepted and stops on the first bad one, so after a failure
  // it is no longer where the caller left it. The callers give up at that point instead of trying
  // another form.
  for (int i = 0; i < digits; ++i, ++pos) {
    if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
    out = out * 10 + (text[pos] - '0');
  }
  return true;
}

bool ParseDatePart(std::string_view text, std::size_t& pos, SystemTime& st) {
  // Each step relies on the && before it: the length test guards text[pos++], and the next Digits
  // call starts just after the dash. Only the shape is checked here, so "2024-13-01" gets through
  // this function and is left to the conversion in ParseDateTime.
  return Digits(text, pos, 4, st.year) && pos < text.size() && text[pos++] == '-' &&
         Digits(text, pos, 2, st.month) && pos < text.size() && text[pos++] == '-' &&
         Digits(text, pos, 2, st.day);
}

// HH:MM, HH:MM:SS or HH:MM:SS.mmm
bool ParseTimePart(std::string_view text, std::size_t& pos, SystemTime& st) {
  if (!Digits(text, pos, 2, st.hour) || pos >= text.size() || text[pos++] != ':' ||
      !Digits(text, pos, 2, st.minute))
    return false;
  // Seconds are optional, and milliseconds can follow only seconds. A fraction needs exactly three
  // digits, so "12:30:05.007" is 7 ms and "12:30:05.5" is refused.
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!Digits(text, pos, 2, st.second)) return false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      if (!Digits(text, pos, 3, st.millisecond)) return false;
    }
  }
  // The digits alone would allow up to 99. The latest time accepted is 23:59:59.999; "24:00" and a
  // leap second "23:59:60" are refused.
  return st.hour < 24 && st.minute < 60 && st.second < 60;
}

DateTime ParseDateTime(std::string_view text, TFieldType type, const std::string& what) {
  static const char* const kForms[] = {"\"YYYY-MM-DD\"", "\"HH:MM:SS[.mmm]\"",
                                       "\"YYYY-MM-DD[THH:MM:SS[.mmm]]\""};
  const std::uint8_t parts = FieldTypeTraitsOf(type).DateTimeParts;
  const char* form = parts == dtpDate ? kForms[0] : parts == dtpTime ? kForms[1] : kForms[2];
  SystemTime st;
  // 1899-12-30 is day zero of TDateTime-style day counts. A time-only value keeps this date, while
  // for the other types ParseDatePart overwrites it.
  st.year = 1899;
  st.month = 12;
  st.day = 30;
  std::size_t pos = 0;
  bool ok = true;
  if (!(parts & dtpDate)) {
    ok = ParseTimePart(text, pos, st);
  } else {
    ok = ParseDatePart(text, pos, st);
    // The time may be left out for a type that has both parts. For a date-only type a "T" is not
    // consumed, so the length test below rejects the text.
    if (ok && (parts & dtpTime) && pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
      ++pos;
      ok = ParseTimePart(text, pos, st);
    }
  }
  std::optional<DateTime> value;
  // Requiring pos to be at the end refuses trailing characters, as in "2024-01-02x". Bad syntax
  // and a date the conversion turns down both leave value empty and share one message.
  if (ok && pos == text.size()) value = SystemTimeToDateTime(st);
  if (!value) throw Exception(what + " must be a date of the form " + form);
  return *value;
}

// ---- base64 ------------------------------------------------------------------

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the six-bit value of a character, or -1 for one outside the alphabet. "=" is also -1,
// which is how Base64Decode refuses padding in the wrong place.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A view without a copy: the string must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> BytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- one value -----------------------------------------------------------------

bool IsKind(TFieldType t, TValueKind kind) { return ValueKindOf(t) == kind; }
// ValueKindOf gives one kind per type, so at most one of these six tests holds for a field type.
// IsBlobFieldType is a separate test, and callers ask it on its own.
bool IsIntegerType(TFieldType t) { return IsKind(t, TValueKind::kInteger); }
bool IsFloatType(TFieldType t) { return IsKind(t, TValueKind::kFloat); }
bool IsDateType(TFieldType t) { return IsKind(t, TValueKind::kDateTime); }
bool IsTextType(TFieldType t) { return IsKind(t, TValueKind::kText); }
bool IsWideTextType(TFieldType t) { return IsKind(t, TValueKind::kWideText); }
bool IsBytesType(TFieldType t) { return IsKind(t, TValueKind::kBytes); }

std::int64_t AsInt(const TFieldValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // The cast drops the fraction: 2.7 becomes 2 and -2.7 becomes -2.
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  throw Exception("value is not a number");
}

double AsDouble(const TFieldValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  throw Exception("value is not a number");
}

// The reference points into v, so it is valid only as long as that value is.
const std::string& AsBytes(const TFieldValue& v, const TFieldDef& field) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  throw Exception("field " + Quote(field.Name) + " does not hold bytes");
}

Json ValueToJson(const TFieldDef& field, const TFieldValue& value, TBlobForm blobs) {
  // NULL is handled before the type is looked at, so the branches below can count on a value being
  // held.
  if (std::holds_alternative<std::monostate>(value)) return nullptr;
  const TFieldType t = field.DataType;
  if (IsIntegerType(t)) return AsInt(value);
  if (IsKind(t, TValueKind::kBoolean)) {
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    return AsInt(value) != 0;
  }
  if (IsFloatType(t)) return AsDouble(value);
  if (IsDateType(t)) return FormatDateTime(AsDouble(value), t);
  if (IsWideTextType(t)) {
    // A wide-text value may be held as UTF-16 or as code page bytes; both come out as UTF-8.
    if (const auto* w = std::get_if<std::u16string>(&value)) return Utf16ToUtf8(*w);
    return CodePageToUtf8(AsBytes(value, field));
  }
  if (IsTextType(t)) return CodePageToUtf8(AsBytes(value, field));
  // Must stay ahead of the base64 line below, which would otherwise take every BLOB. Size and hash
  // are those of the raw bytes, not of their base64 text, so two dumps can be compared without
  // carrying the contents.
  if (IsBlobFieldType(t) && blobs == TBlobForm::kDigest) {
    const std::string& bytes = AsBytes(value, field);
    Json digest = Json::object();
    digest["size"] = bytes.size();
    digest["sha256"] = Sha256Hex(bytes);
    return digest;
  }
  if (IsBlobFieldType(t) || IsBytesType(t)) return Base64Encode(BytesOf(AsBytes(value, field)));
  throw Exception("field " + Quote(field.Name) + " has a type bpn cannot show (" +
                  FieldTypeName(t) + ")");
}

TFieldValue ValueFromJson(const TFieldDef& field, const Json& value) {
  // A null is accepted for any field type, before type, size or range is considered.
  if (value.is_null()) return std::monostate{};
  const TFieldType t = field.DataType;
  const std::string what = "field " + Quote(field.Name);
  const TFieldTypeTraits& traits = FieldTypeTraitsOf(t);
  // The key (ftAutoInc) is numbered by the table, never given.
  if (IsIntegerType(t) && traits.Storable) return IntegerOf(value, what, traits.Min, traits.Max);
  if (IsKind(t, TValueKind::kBoolean)) return BoolOf(value, what);
  if (IsFloatType(t)) {
    // Whole numbers pass as well: 3 is stored as 3.0.
    if (!value.is_number()) throw Exception(what + " must be a number");
    return value.get<double>();
  }
  if (IsDateType(t)) return ParseDateTime(StringOf(value, what), t, what);
  if (IsWideTextType(t)) {
    // A wide-string field's size counts bytes, two per UTF-16 unit.
    std::u16string text = Utf8ToUtf16(StringOf(value, what));
    // Measured after conversion, in UTF-16 units: a size of 20 holds 10 units. A character outside
    // the basic plane takes two units and so uses 4 of those bytes.
    const std::int64_t bytes = 2 * static_cast<std::int64_t>(text.size());
    if (bytes > field.Size)
      throw Exception(what + ": text of " + std::to_string(bytes) +
                      " bytes (UTF-16) does not fit its size of " + std::to_string(field.Size));
    return text;
  }
  if (IsTextType(t)) {
    std::string text = Utf8ToCodePage(StringOf(value, what));
    // The length compared is that of the code page text, not of the UTF-8 input; an accented
    // letter of two UTF-8 bytes may need just one here.
    if (static_cast<std::int64_t>(text.size()) > field.Size)
      throw Exception(what + ": text of " + std::to_string(text.size()) +
                      " bytes does not fit its size of " + std::to_string(field.Size));
    return text;
  }
  if (IsBlobFieldType(t) || IsBytesType(t)) {
    // Catches the object form that ValueToJson writes for digests. Left to StringOf, it would fail
    // with a message that does not tell the user how to get a storable dump.
    if (value.is_object() && IsBlobFieldType(t))
      throw Exception(what +
                      ": a digest cannot be stored; give the value as base64 (dump "
                      "without --blob-digest)");
    auto bytes = Base64Decode(StringOf(value, what + " (base64)"));
    if (!bytes) throw Exception(what + " is not valid base64");
    // Only bytes fields are held to their size; a BLOB of any length passes.
    if (IsBytesType(t) && static_cast<std::int64_t>(bytes->size()) > field.Size)
      throw Exception(what + ": " + std::to_string(bytes->size()) +
                      " bytes do not fit its size of " + std::to_string(field.Size));
    // The move hands the decoded buffer over without copying it, which matters for large BLOBs.
    return std::move(*bytes);
  }
  throw Exception(what + " has a type bpn cannot store (" + FieldTypeName(t) + ")");
}

// ---- schema pieces -------------------------------------------------------------

Json FieldToJson(const TFieldDef& f) {
  // The four keys written here are the ones FieldFromJson accepts. A key added on one side only
  // would make a printed schema fail when it is read back.
  Json j = Json::object();
  j["name"] = CodePageToUtf8(f.Name);
  j["type"] = FieldTypeName(f.DataType);
  j["size"] = f.Size;
  j["required"] = f.Required;
  return j;
}

Json IndexToJson(const TIndexDef& x) {
  Json j = Json::object();
  j["name"] = CodePageToUtf8(x.Name);
  j["fields"] = CodePageToUtf8(x.Fields);
  Json options = Json::array();
  // Options come out in the table's order, whatever order they were read in. Bits without an entry
  // in the table are not printed.
  for (const auto& o : kIndexOptions)
    if (x.Options & o.option) options.push_back(o.name);
  j["options"] = options;
  j["descending_fields"] = CodePageToUtf8(x.DescFields);
  j["case_insensitive_fields"] = CodePageToUtf8(x.CaseInsFields);
  return j;
}

// A field list as a string ("A;B") or an array of names.
std::string FieldListOf(const Json& value, const std::string& what) {
  // A string is converted but not split or checked, so "A;B" stays as it is. The array ["A", "B"]
  // gives the same "A;B", and an empty array gives an empty list.
  if (value.is_string()) return Utf8ToCodePage(value.get<std::string>());
  if (!value.is_array()) throw Exception(what + " must be a string or a list of names");
  std::string list;
  for (const auto& name : value) {
    if (!list.empty()) list += ';';
    list += Utf8ToCodePage(StringOf(name, what + " entries"));
  }
  return list;
}

TFieldDef FieldFromJson(const Json& j, std::size_t n) {
  // n counts from zero, messages from one: the first entry is reported as "field 1".
  const std::string where = "field " + std::to_string(n + 1);
  if (!j.is_object()) throw Exception(where + " must be an object");
  RefuseUnknownKeys(j, {"name", "type", "size", "required"}, where);
  TFieldDef f;
  f.Name = Utf8ToCodePage(StringOf(Member(j, "name", where), where + " name"));
  if (f.Name.empty()) throw Exception(where + ": the name is empty");
  const std::string type = StringOf(Member(j, "type", where), where + " type");
  const auto parsed = FieldTypeFromName(type);
  if (!parsed) throw Exception(where + " " + Quote(f.Name) + ": unknown type " + Quote(type));
  f.DataType = *parsed;
  // Without this key f.Size keeps the default of TFieldDef; the same goes for "required" below.
  if (auto it = j.find("size"); it != j.end())
    f.Size = static_cast<std::int32_t>(IntegerOf(*it, where + " size", 0, 65535));
  if (auto it = j.find("required"); it != j.end()) f.Required = BoolOf(*it, where + " required");
  return f;
}

TIndexDef IndexFromJson(const Json& j, std::size_t n) {
  const std::string where = "index " + std::to_string(n + 1);
  if (!j.is_object()) throw Exception(where + " must be an object");
  RefuseUnknownKeys(
      j, {"name", "fields", "options", "descending_fields", "case_insensitive_fields"}, where);
  TIndexDef x;
  x.Name = Utf8ToCodePage(StringOf(Member(j, "name", where), where + " name"));
  x.Fields = FieldListOf(Member(j, "fields", where), where + " fields");
  if (auto it = j.find("options"); it != j.end()) {
    if (!it->is_array()) throw Exception(where + " options must be a list");
    for (const auto& o : *it) {
      const std::string name = StringOf(o, where + " options");
      auto known = std::find_if(std::begin(kIndexOptions), std::end(kIndexOptions),
                                [&](const OptionName& k) { return SameName(name, k.name); });
      if (known == std::end(kIndexOptions))
        throw Exception(where + ": unknown option " + Quote(name) +
                        " (primary, unique, descending, case_insensitive)");
      // Options are collected as bits, so their order does not matter and naming one twice changes
      // nothing.
      x.Options |= known->option;
    }
  }
  if (auto it = j.find("descending_fields"); it != j.end())
    x.DescFields = FieldListOf(*it, where + " descending_fields");
  if (auto it = j.find("case_insensitive_fields"); it != j.end())
    x.CaseInsFields = FieldListOf(*it, where + " case_insensitive_fields");
  return x;
}

Json ParseJson(std::string_view text, const char* what) {
  try {
    // The whole text must be a single JSON value; anything but blanks after it is a parse error
    // too.
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // nlohmann's text names the byte; drop its "[json.exception...]" prefix.
    std::string message = e.what();
    // If the marker is not found, the message is kept whole.
    if (auto colon = message.find("] "); colon != std::string::npos) message.erase(0, colon + 2);
    throw Exception(std::string(what) + " is not valid JSON: " + message);
  }
}

}  // namespace

std::string FieldTypeName(TFieldType type) { return FieldTypeTraitsOf(type).Name; }

std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  // "ftString" and "String" both end up as "String". The size test leaves a bare "ft" alone, so it
  // is looked up as written.
  if (name.size() > 2 && SameName(name.substr(0, 2), "ft")) name.remove_prefix(2);
  // The position in the traits table is the enum value. The search starts at 1, so the name of
  // entry 0 is never accepted as a type.
  for (std::size_t i = 1; i < kFieldTypeCount; ++i)
    if (SameName(name, kFieldTypeTraits[i].Name)) return static_cast<TFieldType>(i);
  return std::nullopt;
}

// A level beyond the four names is printed as its number in a string, such as "7".
// CompressionFromJson refuses that string, so such a schema can be shown but not read back
// unedited.
std::string CompressionName(TCompressionLevel level) {
  return level < kCompressionNames.size() ? kCompressionNames[level]
                                          : std::to_string(static_cast<int>(level));
}

std::string SchemaToJson(const TTableSchema& s) {
  Json j = Json::object();
  j["version"] = s.Version;
  j["key_field"] = CodePageToUtf8(s.KeyField);
  // Assigning the array first makes an empty list print as [] instead of leaving the key out. Keys
  // appear in the order they are assigned, because Json is the ordered variant.
  j["fields"] = Json::array();
  for (const auto& f : s.Fields) j["fields"].push_back(FieldToJson(f));
  j["indexes"] = Json::array();
  for (const auto& x : s.Indexes) j["indexes"].push_back(IndexToJson(x));
  j["compression"] = CompressionName(s.Compression);
  j["blob_block_size"] = s.BLOBBlockSize;
  j["encrypted"] = s.Encrypted;
  j["record_count"] = s.RecordCount;
  j["last_autoinc"] = s.LastAutoIncValue;
  return j.dump(2) + "\n";
}

TTableSchema ParseSchemaJson(std::string_view text) {
  const Json j = ParseJson(text, "the schema");
  if (!j.is_object()) throw Exception("the schema must be a JSON object");
  // version, key_field, record_count and last_autoinc are listed only so that a printed schema is
  // not refused. Their values are neither checked nor copied, and the result keeps its defaults
  // for them.
  RefuseUnknownKeys(j,
                    {"version", "key_field", "fields", "indexes", "compression", "blob_block_size",
                     "encrypted", "record_count", "last_autoinc"},
                    "the schema");
  TTableSchema s;
  const Json& fields = Member(j, "fields", "the schema");
  if (!fields.is_array() || fields.empty())
    throw Exception("the schema: \"fields\" must be a list of at least one field");
  for (std::size_t i = 0; i < fields.size(); ++i) s.Fields.push_back(FieldFromJson(fields[i], i));
  if (auto it = j.find("indexes"); it != j.end()) {
    if (!it->is_array()) throw Exception("the schema: \"indexes\" must be a list");
    for (std::size_t i = 0; i < it->size(); ++i) s.Indexes.push_back(IndexFromJson((*it)[i], i));
  }
  // Each key from here on may be absent, which leaves the defaults of TTableSchema: no
  // compression, blocks of 512, not encrypted.
  if (auto it = j.find("compression"); it != j.end()) s.Compression = CompressionFromJson(*it);
  if (auto it = j.find("blob_block_size"); it != j.end())
    s.BLOBBlockSize = static_cast<std::int32_t>(
        IntegerOf(*it, "\"blob_block_size\"", 1, std::numeric_limits<std::int32_t>::max()));
  if (auto it = j.find("encrypted"); it != j.end()) s.Encrypted = BoolOf(*it, "\"encrypted\"");
  return s;
}

std::string RecordToJsonLine(const std::vector<TFieldDef>& fields,
                             const std::vector<TFieldValue>& values, TBlobForm blobs) {
  Json j = Json::object();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A row with fewer values than fields shows the rest as null. The conditional makes a
    // temporary, which the const reference keeps alive for this pass of the loop.
    const TFieldValue& v = i < values.size() ? values[i] : TFieldValue{};
    j[CodePageToUtf8(fields[i].Name)] = ValueToJson(fields[i], v, blobs);
  }
  return j.dump();
}

std::vector<TFieldValue> ParseRecordJsonLine(const std::vector<TFieldDef>& fields,
                                             std::string_view line) {
  const Json j = ParseJson(line, "the line");
  if (!j.is_object()) throw Exception("the line must be a JSON object");
  // Every slot starts out as NULL, so fields the line leaves out need no further work. Slots
  // follow the order of fields, not the order of keys in the line.
  std::vector<TFieldValue> values(fields.size());
  std::vector<bool> seen(fields.size());
  for (const auto& item : j.items()) {
    // Converted first because field names are held in the code page; the messages below quote the
    // key as it was typed.
    const std::string name = Utf8ToCodePage(item.key());
    auto it = std::find_if(fields.begin(), fields.end(),
                           [&](const TFieldDef& f) { return SameName(f.Name, name); });
    if (it == fields.end()) throw Exception("the table has no field " + Quote(item.key()));
    const std::size_t i = static_cast<std::size_t>(it - fields.begin());
    if (it->DataType == ftAutoInc)
      throw Exception("the key field " + Quote(item.key()) +
                      " is given by the table; leave it out");
    // The match ignores case, so "Title" and "TITLE" are different JSON keys for one field.
    // Without this check the later one would silently replace the earlier.
    if (seen[i]) throw Exception("field " + Quote(item.key()) + " is given twice");
    seen[i] = true;
    values[i] = ValueFromJson(*it, item.value());
  }
  return values;
}

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Four characters for every three bytes begun: 3 bytes need 4 characters, 4 bytes need 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number that is cut into four six-bit indexes. The bytes 4D 61 6E
    // give 0x4D616E, indexes 19, 22, 5, 46, and so "TWFu". The top index needs no mask because
    // nothing lies above bit 23.
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One or two bytes are left, and the absent ones count as zero. 4D alone gives "TQ==", and 4D 61
  // gives "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  // Empty text passes this test and skips the loop, so it decodes to an empty string, not to
  // nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is counted only in the last group. An "=" in an earlier group goes to Base64Value
    // and is refused there.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is no padding
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      // Padded places count as zero digits, so v always ends up with 24 bits and the bytes sit at
      // the same shifts in each case.
      const int d = k >= 4 - pad ? 0 : Base64Value(text[i + k]);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // Padding leaves bits the encoder always writes as zero.
    if ((pad == 1 && (v & 0xFF)) || (pad == 2 && (v & 0xFFFF))) return std::nullopt;
    // "TWE=" makes v 0x4D6100 and yields the two bytes 4D 61. "TWF=" would make it 0x4D6140, whose
    // nonzero low byte was refused above, so a byte string has just one accepted spelling.
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string Sha256Hex(std::string_view bytes) {
  CryptoPP::SHA256 hash;
  std::array<std::uint8_t, CryptoPP::SHA256::DIGESTSIZE> digest{};
  hash.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(bytes.data()),
                       bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The high half of each byte goes first and leading zeros are kept: 0x0F becomes "0f". The
  // result is 64 lowercase digits, also for empty input.
  for (std::uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace bp::cli
