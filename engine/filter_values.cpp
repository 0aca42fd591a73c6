/*
 * Turns the literal of a filter condition into the value that records are compared with.
 * PrepareValueBuffer writes it into a zeroed record buffer in the table's own layout, so that
 * literal and record are read by the same accessors. The parsers in the unnamed namespace report
 * bad input as nullopt, and the FilterStrTo functions over them raise EConvertError with the
 * user's text. Dates, times and decimal numbers follow the user's locale formats.
 */
#include "engine/filter_values.h"

#include <charconv>
#include <limits>
#include <optional>

#include "engine/engine_error.h"
#include "engine/field_types.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/locale_format.h"
#include "platform/names.h"

namespace bp {

namespace {

[[noreturn]] void FailConvert(std::string_view text, const char* what) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
}

// Accepts ASCII digits only, whatever the C locale, and is well defined for negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips control characters as well as spaces. The unsigned cast keeps bytes from 0x80 up, which
// would otherwise count as negative and be trimmed.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Takes the sign by hand and parses the digits as unsigned, so that the magnitude of the lowest
// int64, 2^63, still fits. A second sign, as in "+-5", fails because from_chars accepts no minus
// for an unsigned type.
std::optional<std::int64_t> ParseInt64(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // from_chars stops quietly at the first character it cannot use, so the end check is what
  // rejects "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  if (!negative && magnitude > kMaxPositive) return std::nullopt;
  if (negative && magnitude > kMaxPositive + 1) return std::nullopt;
  // The negation is done in unsigned arithmetic, because negating 2^63 as an int64 would overflow.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The order in which the user's short date names day, month and year.
enum class DatePart { kDay, kMonth, kYear };

std::vector<DatePart> ShortDateOrder() {
  std::vector<DatePart> order;
  // Keeps the first mention of a part, so order can hold at most three entries.
  auto add = [&](DatePart p) {
    for (DatePart q : order)
      if (q == p) return;
    order.push_back(p);
  };
  const std::string& pattern = UserLocaleFormats().short_date;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    ++i;
    // Skips the flags and modifiers that may stand between "%" and the conversion letter, so "%-d"
    // counts as a day.
    while (i < pattern.size() && std::string_view("EO-_0^#").find(pattern[i]) != std::string::npos)
      ++i;
    if (i >= pattern.size()) break;
    switch (pattern[i]) {
      case 'd':
      case 'e':
        add(DatePart::kDay);
        break;
      case 'm':
      case 'b':
      case 'B':
      case 'h':
        add(DatePart::kMonth);
        break;
      case 'y':
      case 'Y':
      case 'G':
        add(DatePart::kYear);
        break;
      case 'D':
        add(DatePart::kMonth), add(DatePart::kDay), add(DatePart::kYear);
        break;
      case 'F':
        add(DatePart::kYear), add(DatePart::kMonth), add(DatePart::kDay);
        break;
      default:
        break;
    }
  }
  // A pattern that does not name all three parts falls back to month, day, year; ParseDate can
  // therefore rely on getting each part once.
  if (order.size() != 3) order = {DatePart::kMonth, DatePart::kDay, DatePart::kYear};
  return order;
}

// month must be 1 to 12, as it indexes the table. 2000 is a leap year and 1900 is not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// digits keeps the written width, by which ParseDate tells the short year "05" from the full year
// "0005".
struct DateNumber {
  int value = 0;
  std::size_t digits = 0;
};

// Numbers of a date written with any of the usual separators; nullopt for
// any other character or a number too long to be part of a date.
std::optional<std::vector<DateNumber>> DateNumbers(std::string_view text) {
  std::vector<DateNumber> numbers;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsDigit(text[i])) {
      std::size_t j = i;
      while (j < text.size() && IsDigit(text[j])) ++j;
      // Dates without separators, such as "20240131", are refused here. The limit also keeps the
      // value well within int.
      if (j - i > 4) return std::nullopt;
      int value = 0;
      std::from_chars(text.data() + i, text.data() + j, value);
      numbers.push_back({value, j - i});
      i = j;
    } else if (std::string_view(" ./-,").find(text[i]) != std::string::npos) {
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// Assigns the numbers to day, month and year in the user's order and returns the date part of a
// TimeStamp. With two numbers the year is the current local one.
std::optional<std::int32_t> ParseDate(std::string_view text) {
  const auto numbers = DateNumbers(Trim(text));
  if (!numbers || numbers->size() < 2 || numbers->size() > 3) return std::nullopt;
  int day = 0, month = 0, year = NowLocal().year;
  std::size_t k = 0;
  bool two_digit_year = false;
  for (DatePart part : ShortDateOrder()) {
    // Skips the year without using up a number: in year, month, day order "3-4" is month 3, day 4.
    if (part == DatePart::kYear && numbers->size() == 2) continue;
    const auto [value, digits] = (*numbers)[k++];
    if (part == DatePart::kDay) day = value;
    if (part == DatePart::kMonth) month = value;
    if (part == DatePart::kYear) {
      year = value;
      // Judged by width and not by value: "49" becomes 2049 and "50" becomes 1950, while "0049"
      // stays the year 49.
      two_digit_year = digits <= 2;
    }
  }
  // Two-digit years fall in the century around now, as users expect.
  if (two_digit_year) year += year < 50 ? 2000 : 1900;
  // The month is tested before DaysInMonth uses it as an index, so the order of these tests
  // matters.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return std::nullopt;
  SystemTime st;
  st.year = year;
  st.month = month;
  st.day = day;
  const auto dt = SystemTimeToDateTime(st);
  if (!dt) return std::nullopt;
  const auto ts = DateTimeToTimeStamp(*dt);
  if (!ts) return std::nullopt;
  return ts->date;
}

// Returns milliseconds since midnight. "1:02:03.250 pm" gives hour 13 and ((13 * 60 + 2) * 60 + 3)
// * 1000 + 250 = 46923250. Seconds and milliseconds may be left out, hours and minutes may not.
std::optional<std::int32_t> ParseTime(std::string_view text) {
  text = Trim(text);
  int half = 0;  // 1 = AM, 2 = PM
  if (text.size() >= 2) {
    const std::string_view suffix = text.substr(text.size() - 2);
    if (SameTextNoCase(suffix, "am")) half = 1;
    if (SameTextNoCase(suffix, "pm")) half = 2;
    if (half != 0) text = Trim(text.substr(0, text.size() - 2));
  }
  int parts[4] = {0, 0, 0, 0};
  int count = 0;
  std::size_t i = 0;
  const char decimal = UserLocaleFormats().decimal_separator;
  while (i < text.size()) {
    if (count > 0) {
      const char sep = text[i];
      // Milliseconds may follow only the third number. After the fourth no separator is accepted,
      // so count cannot run past the end of parts.
      const bool to_ms = count == 3 && (sep == '.' || sep == decimal);
      if (!(sep == ':' && count < 3) && !to_ms) return std::nullopt;
      ++i;
    }
    std::size_t j = i;
    while (j < text.size() && IsDigit(text[j])) ++j;
    if (j == i || j - i > 3) return std::nullopt;
    std::from_chars(text.data() + i, text.data() + j, parts[count]);
    ++count;
    i = j;
  }
  if (count < 2) return std::nullopt;
  int hour = parts[0];
  if (half != 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // The remainder turns 12 into 0 first, so 12 am is hour 0 and 12 pm is hour 12.
    hour = hour % 12 + (half == 2 ? 12 : 0);
  }
  if (hour > 23 || parts[1] > 59 || parts[2] > 59 || parts[3] > 999) return std::nullopt;
  return ((hour * 60 + parts[1]) * 60 + parts[2]) * 1000 + parts[3];
}

void CheckRange(std::int64_t v, std::int64_t lo, std::int64_t hi, std::string_view text,
                const std::string& field_name) {
  if (v < lo || v > hi)
    throw EConvertError("'" + std::string(text) + "' is out of range for field \"" + field_name +
                        "\"");
}

}  // namespace

std::int64_t FilterStrToInt64(std::string_view text) {
  const auto v = ParseInt64(text);
  if (!v) FailConvert(text, "integer value");
  return *v;
}

double FilterStrToFloat(std::string_view text) {
  const char decimal = UserLocaleFormats().decimal_separator;
  std::string s(Trim(text));
  for (char& c : s) {
    // In a locale with a decimal comma a "." is refused, so "1.234" is not silently taken for a
    // fraction. The character test also keeps out "inf" and "nan", which from_chars would accept.
    if (c == decimal) {
      c = '.';
    } else if (c == '.' || !(IsDigit(c) || c == '+' || c == '-' || c == 'e' || c == 'E')) {
      FailConvert(text, "floating point value");
    }
  }
  std::string_view v(s);
  // from_chars does not accept a leading plus sign.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size())
    FailConvert(text, "floating point value");
  return value;
}

std::int32_t FilterStrToDate(std::string_view text) {
  const auto d = ParseDate(text);
  if (!d) FailConvert(text, "date");
  return *d;
}

std::int32_t FilterStrToTime(std::string_view text) {
  const auto t = ParseTime(text);
  if (!t) FailConvert(text, "time");
  return *t;
}

double FilterStrToDateTime(std::string_view text) {
  const std::string_view s = Trim(text);
  // The time part starts at the hour before the first ":"; a text without a
  // date part is a time on the day the DateTime form counts from.
  std::size_t time_start = s.size();
  const std::size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    // For "2024-01-31 9:30" the colon is at 12 and time_start moves back to 11, leaving the date
    // before it. Without a colon the whole text is a date.
    time_start = colon;
    while (time_start > 0 && IsDigit(s[time_start - 1])) --time_start;
  }
  const std::string_view date_text = Trim(s.substr(0, time_start));
  TimeStamp ts;
  ts.date = kTimeStampDateDelta;
  if (!date_text.empty()) {
    const auto d = ParseDate(date_text);
    if (!d) FailConvert(text, "date and time");
    ts.date = *d;
  }
  if (time_start < s.size()) {
    const auto t = ParseTime(s.substr(time_start));
    if (!t) FailConvert(text, "date and time");
    ts.time = *t;
  }
  // Reached with neither part present when the text is empty or blank.
  if (date_text.empty() && time_start == s.size()) FailConvert(text, "date and time");
  return TimeStampToMSecs(ts);
}

// The checks on operator and type come first, so an unsupported field raises even for a NULL test.
// After that a NULL condition, the hidden key (field below 0) and an ordinary field each fill the
// buffer in their own way.
TConditionValue PrepareValueBuffer(const TFilterTable& table, int field, std::uint8_t op,
                                   const std::string& literal, bool is_string,
                                   TFilterOptions options) {
  const TTableLayout& layout = table.Layout;
  TConditionValue value;
  value.Operator = op;
  value.Buffer.assign(static_cast<std::size_t>(layout.RecordSize + kRecordBufferExtra), 0);
  const RecordBytes buffer(value.Buffer.data(), static_cast<std::size_t>(layout.RecordSize));

  const std::uint8_t type = field < 0 ? static_cast<std::uint8_t>(ftAutoInc)
                                      : table.Def.Fields[static_cast<std::size_t>(field)].FieldType;
  const bool is_text = IsTextFieldType(type);
  if (op == soLike || op == soNotLike) {
    if (!is_text)
      Raise(
          "Error in TVizaDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
          "string field!");
    value.Pattern = literal;
  }
  const TFieldTypeTraits& traits = FieldTypeTraitsOf(type);
  // The hidden key's literal goes into the record's key, any other into the
  // field's slot.
  if (!traits.Filterable || (field >= 0 && traits.PutLiteral == nullptr))
    Raise("Error in TVizaDataSet.PrepareValueBuffer - unsupported field type!");

  // A quoted empty literal with "=" or "<>" means NULL for any field type. The operator is reduced
  // to soEqual or soNotEqual, so ConditionHolds needs no cases for the NULL tests.
  if (op == soIsNull || op == soIsNotNull ||
      ((op == soEqual || op == soNotEqual) && is_string && literal.empty())) {
    value.Operator = (op == soIsNull || op == soEqual) ? soEqual : soNotEqual;
    value.NullValue = true;
    for (int i = 0; i < table.Def.Header.FieldCount; ++i) SetFieldNull(buffer, layout, i, true);
    return value;
  }

  if (field < 0) {
    const std::int64_t v = FilterStrToInt64(literal);
    const TFieldTypeTraits& key = FieldTypeTraitsOf(ftAutoInc);
    // The range is checked while the number is still 64 bits wide, before the cast below narrows
    // it.
    CheckRange(v, key.Min, key.Max, literal, table.Def.Header.KeyFieldName);
    SetRecordKey(buffer, layout, static_cast<std::int32_t>(v));
    return value;
  }

  const TFieldHeader& header = table.Def.Fields[static_cast<std::size_t>(field)];
  const RecordBytes slot = FieldSlot(buffer, layout, table.Def, field);
  std::string text = literal;
  if (is_text && is_string && op != soLike && op != soNotLike && !(options & foNoPartialCompare)) {
    value.Partial = true;
    // One trailing "*" is dropped, as a partial comparison already matches by prefix: "abc*"
    // becomes "abc". A lone "*" leaves an empty text, so "=" then finds every non-NULL field. With
    // foNoPartialCompare the star stays an ordinary character.
    if (!text.empty() && text.back() == '*') text.pop_back();
  }
  traits.PutLiteral(slot, text, header.FieldName);
  return value;
}

}  // namespace bp
