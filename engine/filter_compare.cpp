/*
 * Decides whether one record satisfies one filter condition. ConditionHolds hands the like
 * operators to LikeMatches and turns the others into a test on the sign of CompareWithCondition.
 * That comparison settles the hidden key first, then NULLs, and reads the two slots by field type
 * once both sides are known to hold a value. No state is kept between calls.
 */
#include "engine/filter_compare.h"

#include <string>
#include <vector>

#include "engine/field_types.h"
#include "engine/index_key.h"
#include "platform/codepage.h"
#include "platform/collation.h"
#include "platform/errors.h"

namespace bp {

namespace {

// Compares instead of subtracting, so keys at opposite ends of the int32 range cannot overflow. It
// also serves for bools, where false sorts before true.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Length of the UTF-8 character starting at text[i]; 1 for a byte that does
// not start a valid sequence (such text is read as single-byte characters).
std::size_t Utf8CharLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t n = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xE  ? 3
                  : (lead >> 3) == 0x1E ? 4
                                        : 1;
  // A sequence cut short by the end of the text counts as one byte, which also keeps the loop
  // below inside text.
  if (n == 1 || i + n > text.size()) return 1;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

std::vector<std::string_view> SplitChars(std::string_view text, bool utf8) {
  std::vector<std::string_view> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8 ? Utf8CharLength(text, i) : 1;
    chars.push_back(text.substr(i, n));
    i += n;
  }
  return chars;
}

// The first max_bytes bytes of text, backed off so that no UTF-8 character is
// cut in two.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[n] is the first byte left out; if it is a continuation byte, the cut falls inside a
  // character. For the bytes 61 C3 A9 and max_bytes 2, text[2] is A9, so n drops to 1 and "a"
  // remains.
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Shortens the field's text but not the literal: "abcd" equals the literal "abc", while "ab" still
// sorts before it. An empty literal cuts the text to nothing, so it equals any non-NULL text.
int ComparePartial(std::uint8_t type, ConstRecordBytes field, ConstRecordBytes literal,
                   bool ignore_case) {
  if (ValueKindOf(type) == TValueKind::kWideText) {
    std::u16string text = GetWideStringSlot(field);
    const std::u16string lit = GetWideStringSlot(literal);
    if (text.size() > lit.size()) text.resize(lit.size());
    const Collation& c = WideStringCollation();
    const std::string a = Utf16ToUtf8(text), b = Utf16ToUtf8(lit);
    return ignore_case ? c.CompareText(a, b) : c.Compare(a, b);
  }
  const std::string text = GetStringSlot(field);
  const std::string lit = GetStringSlot(literal);
  const std::string_view cut = SystemCodePage() == CodePage::kUtf8
                                   ? CutUtf8(text, lit.size())
                                   : std::string_view(text).substr(0, lit.size());
  const Collation& c = UserCollation();
  return ignore_case ? c.CompareText(cut, lit) : c.Compare(cut, lit);
}

}  // namespace

int CompareWithCondition(const TFilterTable& table, int field, const TConditionValue& value,
                         const TFilterRecord& record, bool ignore_case) {
  const ConstRecordBytes buffer(value.Buffer.data(), value.Buffer.size());
  if (field < 0) {
    // The key is never NULL, so it lies above a NULL value.
    if (value.NullValue) return 1;
    return Order(record.Key(), GetRecordKey(buffer, table.Layout));
  }
  const bool field_null = record.IsNull(field);
  // The flags are negated so that true means "has a value": a NULL field against a value gives
  // Order(false, true) = -1, and two NULLs give 0.
  if (field_null || value.NullValue) return Order(!field_null, !value.NullValue);
  const std::uint8_t type = table.Def.Fields[static_cast<std::size_t>(field)].FieldType;
  const ConstRecordBytes literal = FieldSlot(buffer, table.Layout, table.Def, field);
  if (value.Partial) return ComparePartial(type, record.Slot(field), literal, ignore_case);
  return CompareFieldValues(type, record.Slot(field), literal, ignore_case);
}

bool ConditionHolds(const TFilterTable& table, int field, const TConditionValue& value,
                    const TFilterRecord& record, bool ignore_case) {
  if (value.Operator == soLike || value.Operator == soNotLike) {
    // Returning before the negation below is what keeps a NULL field out of "not like" as well.
    if (record.IsNull(field)) return false;
    const std::uint8_t type = table.Def.Fields[static_cast<std::size_t>(field)].FieldType;
    bool matches;
    if (ValueKindOf(type) == TValueKind::kWideText) {
      const std::string text = Utf16ToUtf8(GetWideStringSlot(record.Slot(field)));
      // The field is UTF-16 and the pattern is in the system code page, so both are brought to
      // UTF-8 and matched as UTF-8 whatever that code page is.
      const std::string pattern = CodePageToUtf8(value.Pattern);
      matches = LikeMatches(text, pattern, ignore_case, true, WideStringCollation());
    } else {
      matches = LikeMatches(GetStringSlot(record.Slot(field)), value.Pattern, ignore_case,
                            SystemCodePage() == CodePage::kUtf8, UserCollation());
    }
    return value.Operator == soLike ? matches : !matches;
  }
  const int c = CompareWithCondition(table, field, value, record, ignore_case);
  switch (value.Operator) {
    case soEqual:
      return c == 0;
    case soNotEqual:
      return c != 0;
    case soLessOrEqual:
      return c <= 0;
    case soGreaterOrEqual:
      return c >= 0;
    case soLess:
      return c < 0;
    case soGreater:
      return c > 0;
    default:
      // The NULL tests do not end up here, because PrepareValueBuffer rewrites them to soEqual or
      // soNotEqual.
      throw Exception(
          "TVizaDataSet.IsRecordMatches - Unsupported search operation in "
          "TVizaDataSet.IsRecordMatches");
  }
}

bool LikeMatches(std::string_view text, std::string_view pattern, bool ignore_case, bool utf8,
                 const Collation& collation) {
  const std::vector<std::string_view> t = SplitChars(text, utf8);
  const std::vector<std::string_view> p = SplitChars(pattern, utf8);
  auto same = [&](std::string_view a, std::string_view b) {
    return a == b || (ignore_case && collation.CompareText(a, b) == 0);
  };
  // Greedy matching that returns to the last "%" on a mismatch: the same
  // answer as trying every starting point after each "%", in O(|t| * |p|).
  std::size_t ti = 0, pi = 0;
  // star is the pattern index of the last "%", resume the text index where its run currently ends.
  // For "abcbd" and "a%bd", "bd" fails at text index 1, then at 2, and matches at 3.
  std::size_t star = std::string_view::npos, resume = 0;
  while (ti < t.size()) {
    // Tested before same(), or a "%" in the text would use up the wildcard as a plain character.
    if (pi < p.size() && p[pi] == "%") {
      star = pi++;
      resume = ti;
    } else if (pi < p.size() && (p[pi] == "_" || same(t[ti], p[pi]))) {
      ++ti;
      ++pi;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ti = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "%") ++pi;
  // The text is used up here, so what is left of the pattern must match nothing: "ab" fails
  // against "ab_".
  return pi == p.size();
}

}  // namespace bp
