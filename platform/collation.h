// Locale-aware comparison and case mapping of 8-bit text in the system code
// page, as string fields, indexes and filters need it.
//
// Two ways of comparing, chosen when a Collation is built:
//
//   Rank table  (single-byte code page, and the locale orders all 255
//               non-zero characters strictly): every byte value gets its rank
//               among the one-character strings in the locale's order, and
//               strings compare rank by rank, the shorter prefix first. The
//               case-insensitive variant folds each byte through the
//               lower-case table first. Byte 0 ranks below everything.
//   Locale      (UTF-8, or a locale that ties some characters): both texts
//               are decoded to Unicode (bytes that are not valid UTF-8 as
//               Windows-1252) and compared with the locale's collation; the
//               case-insensitive variant folds both to lower case first. When
//               the locale calls two different texts equal (it ignores some
//               characters), their code points decide, so equal means the
//               same text (up to case) and the order stays a strict weak order.
//
// Whatever the path, the same Collation object must serve both building an
// index and searching it; UserCollation() is that object for the whole
// program.
//
// Case mapping works per character through the locale's LC_CTYPE (the "C"
// locale maps only ASCII, so it is replaced by C.UTF-8 for case mapping when
// that exists). A character whose other case the code page cannot hold, or
// whose other case is a different number of characters, is left as it is.
// UTF-8 text may change its byte length (U+0131 "ı" -> "I").
#pragma once

#include <array>
#include <cstdint>
#include <locale>
#include <memory>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace bp {

// Not thread-safe: comparing reuses scratch buffers (the program is
// single-threaded).
class Collation {
 public:
  // locale_name: "" for the environment's LC_COLLATE and LC_CTYPE; an unknown
  // name falls back to the "C" locale.
  Collation(const std::string& locale_name, CodePage cp);

  // <0, 0 or >0 as a sorts before, with or after b.
  int Compare(std::string_view a, std::string_view b) const;
  int CompareText(std::string_view a, std::string_view b) const;  // ignoring case

  std::string UpperCase(std::string_view text) const;
  std::string LowerCase(std::string_view text) const;

  CodePage code_page() const { return cp_; }
  bool uses_rank_table() const { return use_ranks_; }
  // The rank of a byte value (meaningful when uses_rank_table()).
  std::uint8_t Rank(std::uint8_t byte) const { return rank_[byte]; }

 private:
  int CompareDecoded(std::string_view a, std::string_view b, bool ignore_case) const;
  std::string MapCase(std::string_view text, bool upper) const;
  char32_t ToLower(char32_t c) const;
  char32_t ToUpper(char32_t c) const;

  CodePage cp_;
  std::locale collate_locale_;
  const std::collate<wchar_t>* collate_;
  std::locale ctype_locale_;
  const std::ctype<wchar_t>* ctype_;
  bool use_ranks_ = false;
  // The locale orders by code point ("C", "POSIX", "C.UTF-8"): valid UTF-8
  // then compares byte by byte.
  bool code_point_order_ = false;
  // Scratch space for decoding, so comparing does not allocate.
  mutable std::u32string decoded_;
  mutable std::wstring wide_a_;
  mutable std::wstring wide_b_;
  std::array<std::uint8_t, 256> rank_{};
  // Windows-1252 case tables; used for single-byte text in either code page.
  std::array<std::uint8_t, 256> upper_{};
  std::array<std::uint8_t, 256> lower_{};
};

// The environment's collation for the current system code page, built on first
// use. The object lives as long as the process.
const Collation& UserCollation();

// The usual names, through UserCollation().
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

}  // namespace bp
