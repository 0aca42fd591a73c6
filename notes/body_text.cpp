/*
 * Converts text between UTF-8, UTF-16 and the code page of stored notes. Everything that reads
 * UTF-8 goes through one strict decoder, which returns 0 for an invalid sequence; each caller then
 * decides whether to refuse, substitute or fall back to Windows-1252.
 */
#include "notes/body_text.h"

#include <array>
#include <cstdint>

namespace bp {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to the C1
// control of the same value, so every byte round-trips.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t Cp1252ToUnicode(std::uint8_t b) {
  // Only this range differs from Unicode: 0x85 is entry 5, U+2026, while 0xE9 is U+00E9 unchanged.
  if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
  return b;
}

// Returns the byte for `cp` in Windows-1252, or -1.
int UnicodeToCp1252(char32_t cp) {
  // Code points U+0080 to U+009F are left to the table search, which finds only the five that
  // stand for unassigned bytes.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == cp) return 0x80 + i;
  }
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; returns its length or 0 when invalid.
std::size_t DecodeUtf8At(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // The smallest value that needs this length. It rejects overlong forms: C0 80 decodes to 0,
  // below 0x80.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte or 0xF8 and above cannot start a sequence.
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

TCodePage SystemCodePage() { return TCodePage::kUtf8; }

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = DecodeUtf8At(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string DecodeCodePage(std::string_view bytes, TCodePage cp) {
  // The choice is made for the whole text: a single invalid sequence makes every byte read as
  // Windows-1252, so a valid "é" elsewhere in it turns into "Ã©".
  if (cp == TCodePage::kUtf8 && IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, Cp1252ToUnicode(static_cast<std::uint8_t>(c)));
  return out;
}

// True exactly when EncodeCodePage would not have to put in a "?" of its own.
bool CanEncodeCodePage(std::string_view utf8, TCodePage cp) {
  if (cp == TCodePage::kUtf8) return IsValidUtf8(utf8);
  char32_t c;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = DecodeUtf8At(utf8, i, c);
    if (n == 0 || UnicodeToCp1252(c) < 0) return false;
    i += n;
  }
  return true;
}

std::string EncodeCodePage(std::string_view utf8, TCodePage cp) {
  std::string out;
  out.reserve(utf8.size());
  char32_t c;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = DecodeUtf8At(utf8, i, c);
    if (n == 0) {
      // One "?" per bad byte; moving on by a single byte lets decoding pick up again at the next
      // valid sequence.
      out += '?';
      ++i;
      continue;
    }
    if (cp == TCodePage::kUtf8) {
      out.append(utf8.substr(i, n));
    } else {
      const int b = UnicodeToCp1252(c);
      out += b < 0 ? '?' : static_cast<char>(b);
    }
    i += n;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  char32_t c;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = DecodeUtf8At(utf8, i, c);
    // A bad byte becomes one U+FFFD and counts as length 1, so the loop still advances.
    if (n == 0) c = 0xFFFD, n = 1;
    if (c >= 0x10000) {
      // Splits into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // Only a high unit directly followed by a low one is joined, and the low unit is then skipped.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

}  // namespace bp
