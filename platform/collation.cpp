/*
 * Orders and case-maps 8-bit text by the rules of a locale. The constructor loads the locale's
 * facets, fills byte tables for case and, for Windows-1252, tries to reduce the locale's order to
 * one rank per byte. Comparisons then either walk those ranks or decode both texts into shared
 * scratch buffers and ask the locale. The free functions at the end go through one lazily built
 * object per code page.
 */
#include "platform/collation.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace bp {
namespace {

static_assert(sizeof(wchar_t) == 4, "wide strings are expected to hold whole code points");

// An unknown name makes the std::locale constructor throw; the classic locale stands in for it, so
// building a Collation does not fail over a name.
std::locale LocaleOrClassic(const std::string& name) {
  try {
    return std::locale(name.c_str());
  } catch (const std::runtime_error&) {
    return std::locale::classic();
  }
}

int Sign(int v) { return (v > 0) - (v < 0); }

// True when the locale's LC_COLLATE is one of the code-point-order locales.
bool IsCodePointOrder(const std::locale& loc) {
  std::string name = loc.name();
  // A mixed locale's name lists its categories: "LC_CTYPE=...;LC_COLLATE=C;...".
  std::string::size_type at = name.find("LC_COLLATE=");
  if (at != std::string::npos) {
    // 11 is the length of "LC_COLLATE=". If no ';' follows, find returns npos and substr simply
    // runs to the end of the name.
    std::string::size_type start = at + 11;
    name = name.substr(start, name.find(';', start) - start);
  }
  return name == "C" || name == "POSIX" || name == "C.UTF-8" || name == "C.utf8";
}

}  // namespace

Collation::Collation(const std::string& locale_name, CodePage cp)
    : cp_(cp),
      collate_locale_(LocaleOrClassic(locale_name)),
      collate_(&std::use_facet<std::collate<wchar_t>>(collate_locale_)),
      ctype_locale_(collate_locale_),
      ctype_(&std::use_facet<std::ctype<wchar_t>>(ctype_locale_)),
      code_point_order_(IsCodePointOrder(collate_locale_)) {
  // The "C" locale knows the case of ASCII letters only; borrow the C.UTF-8
  // locale's case mapping then, so that "é" still has an upper case.
  if (ctype_->toupper(L'\u00E9') == L'\u00E9') {
    std::locale wide = LocaleOrClassic("C.UTF-8");
    // Without an installed C.UTF-8, wide is the classic locale again and fails this test, so the
    // original facet stays.
    if (std::use_facet<std::ctype<wchar_t>>(wide).toupper(L'\u00E9') != L'\u00E9') {
      ctype_locale_ = wide;
      // Taken from the member, not from wide: the facet lives only as long as some locale object
      // holds it.
      ctype_ = &std::use_facet<std::ctype<wchar_t>>(ctype_locale_);
    }
  }

  for (int b = 0; b < 256; ++b) {
    char16_t u = Windows1252ToUnicode(static_cast<std::uint8_t>(b));
    std::uint8_t mapped = static_cast<std::uint8_t>(b);
    // A byte maps to itself when its other case has no byte. If the locale upper-cases ÿ (0xFF) to
    // U+0178, the entry is 0x9F; if it maps µ (0xB5) to U+039C, the entry remains 0xB5.
    upper_[b] = UnicodeToWindows1252(ToUpper(u), &mapped) ? mapped : static_cast<std::uint8_t>(b);
    mapped = static_cast<std::uint8_t>(b);
    lower_[b] = UnicodeToWindows1252(ToLower(u), &mapped) ? mapped : static_cast<std::uint8_t>(b);
  }

  if (cp_ != CodePage::kWindows1252) return;
  // Rank the 255 non-zero bytes by their one-character strings.
  std::array<wchar_t, 256> ch{};
  for (int b = 0; b < 256; ++b) ch[b] = Windows1252ToUnicode(static_cast<std::uint8_t>(b));
  auto cmp = [&](int x, int y) {
    return collate_->compare(&ch[x], &ch[x] + 1, &ch[y], &ch[y] + 1);
  };
  std::array<int, 255> order{};
  std::iota(order.begin(), order.end(), 1);
  std::sort(order.begin(), order.end(), [&](int x, int y) { return cmp(x, y) < 0; });
  // After sorting, characters that tie are neighbours, so comparing adjacent pairs finds any tie.
  // Returning here leaves use_ranks_ false.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (cmp(order[i - 1], order[i]) == 0) return;  // ties: the locale compares
  }
  rank_[0] = 0;
  // Ranks run from 1 to 255, which still fits a byte and keeps 0 for byte 0 alone.
  for (std::size_t i = 0; i < order.size(); ++i) rank_[order[i]] = static_cast<std::uint8_t>(i + 1);
  use_ranks_ = true;
}

char32_t Collation::ToLower(char32_t c) const {
  return static_cast<char32_t>(ctype_->tolower(static_cast<wchar_t>(c)));
}

char32_t Collation::ToUpper(char32_t c) const {
  return static_cast<char32_t>(ctype_->toupper(static_cast<wchar_t>(c)));
}

int Collation::Compare(std::string_view a, std::string_view b) const {
  if (!use_ranks_) return CompareDecoded(a, b, false);
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int ra = rank_[static_cast<std::uint8_t>(a[i])];
    int rb = rank_[static_cast<std::uint8_t>(b[i])];
    if (ra != rb) return ra < rb ? -1 : 1;
  }
  // Reached when the shorter text is a prefix of the other: for "ab" and "abc" this is 0 - 1, so
  // "ab" sorts first.
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

int Collation::CompareText(std::string_view a, std::string_view b) const {
  if (!use_ranks_) return CompareDecoded(a, b, true);
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Folding comes before ranking, because the two cases of a letter have different ranks.
    int ra = rank_[lower_[static_cast<std::uint8_t>(a[i])]];
    int rb = rank_[lower_[static_cast<std::uint8_t>(b[i])]];
    if (ra != rb) return ra < rb ? -1 : 1;
  }
  return Sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

int Collation::CompareDecoded(std::string_view a, std::string_view b, bool ignore_case) const {
  // Spares identical texts the decoding. Different bytes can still compare equal further down:
  // under UTF-8, C3 A9 and a lone E9 both decode to é.
  if (a == b) return 0;
  if (code_point_order_ && !ignore_case && cp_ == CodePage::kUtf8 && IsValidUtf8(a) &&
      IsValidUtf8(b)) {
    return Sign(a.compare(b));  // UTF-8 byte order is code point order
  }
  // decoded_ is overwritten by the second call, so each text is moved on to its own wide buffer
  // before the comparison.
  auto decode = [&](std::string_view text, std::wstring& wide) {
    CodePageToUtf32(text, cp_, decoded_);
    wide.resize(decoded_.size());
    for (std::size_t i = 0; i < decoded_.size(); ++i)
      wide[i] = static_cast<wchar_t>(ignore_case ? ToLower(decoded_[i]) : decoded_[i]);
  };
  decode(a, wide_a_);
  decode(b, wide_b_);
  if (!code_point_order_) {
    int r = collate_->compare(wide_a_.data(), wide_a_.data() + wide_a_.size(), wide_b_.data(),
                              wide_b_.data() + wide_b_.size());
    if (r != 0) return Sign(r);
  }
  // Decides alone for code-point-order locales, and otherwise breaks the locale's ties. With
  // ignore_case the buffers are already folded, so texts differing only in case give 0.
  return Sign(wide_a_.compare(wide_b_));
}

std::string Collation::MapCase(std::string_view text, bool upper) const {
  // Single-byte text keeps its length here, including invalid UTF-8 under the UTF-8 code page,
  // which is read as Windows-1252 and not converted.
  if (cp_ != CodePage::kUtf8 || !IsValidUtf8(text)) {
    const std::array<std::uint8_t, 256>& table = upper ? upper_ : lower_;
    std::string out(text);
    for (char& c : out) c = static_cast<char>(table[static_cast<std::uint8_t>(c)]);
    return out;
  }
  std::u32string u = CodePageToUtf32(text, CodePage::kUtf8);
  for (char32_t& c : u) {
    char32_t m = upper ? ToUpper(c) : ToLower(c);
    // A mapping to something that is not a valid character is ignored; otherwise Utf32ToCodePage
    // would write U+FFFD in place of c.
    if (m <= 0x10FFFF && !(m >= 0xD800 && m <= 0xDFFF)) c = m;
  }
  return Utf32ToCodePage(u, CodePage::kUtf8);
}

std::string Collation::UpperCase(std::string_view text) const { return MapCase(text, true); }
std::string Collation::LowerCase(std::string_view text) const { return MapCase(text, false); }

const Collation& UserCollation() {
  // One per code page, kept for the life of the process, so a reference taken
  // under one code page stays valid after the setting changes.
  static std::unique_ptr<Collation> utf8;
  static std::unique_ptr<Collation> windows1252;
  CodePage cp = SystemCodePage();
  std::unique_ptr<Collation>& slot = cp == CodePage::kUtf8 ? utf8 : windows1252;
  // The empty name takes the locale from the environment at this first use; later changes to the
  // environment do not affect the stored object.
  if (slot == nullptr) slot = std::make_unique<Collation>("", cp);
  return *slot;
}

// These wrappers look up the collation on every call, so their order can change with the system
// code page. Code that keeps sorted data should hold on to one Collation reference instead.
int AnsiCompareStr(std::string_view a, std::string_view b) { return UserCollation().Compare(a, b); }
int AnsiCompareText(std::string_view a, std::string_view b) {
  return UserCollation().CompareText(a, b);
}
std::string AnsiUpperCase(std::string_view text) { return UserCollation().UpperCase(text); }
std::string AnsiLowerCase(std::string_view text) { return UserCollation().LowerCase(text); }

}  // namespace bp
