/*
 * Converts text between 8-bit bytes and UTF-8, UTF-16 or UTF-32 by way of single code points. A
 * decoding loop hands code points one at a time to a callback, and an append helper writes them in
 * the target form, so most conversions are a pairing of the two. Under the UTF-8 code page the
 * whole text is validated before any of it is decoded, and one bad sequence turns all of it into
 * Windows-1252. Overloads without a code page argument read one process-wide setting at the moment
 * of the call.
 */
#include "platform/codepage.h"

namespace bp {
namespace {

CodePage g_code_page = CodePage::kUtf8;

constexpr char32_t kReplacement = 0xFFFD;

// Unicode of the Windows-1252 bytes 0x80..0x9F; the rest equal Latin-1.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Decodes one UTF-8 sequence at bytes[pos]; returns its length, or 0 when the
// bytes there are not a well-formed sequence.
std::size_t DecodeUtf8At(std::string_view bytes, std::size_t pos, char32_t* out) {
  // The cast matters where char is signed: 0xE9 would otherwise be negative and fail the range and
  // mask tests.
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = b(pos);
  if (lead < 0x80) {
    *out = lead;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  // Smallest code point that needs this many bytes; anything below it is an overlong form.
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop so that it cannot read past the end; a text ending in E2 82 stops
  // here.
  if (pos + len > bytes.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(pos + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the
    // euro sign.
    cp = (cp << 6) | (b(pos + i) & 0x3F);
  }
  // The bit patterns alone admit too much: C0 AF gives 0x2F, below min 0x80, and F4 90 80 80 gives
  // 0x110000. On failure *out is left untouched.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

// Has no check of its own: callers must replace surrogates and values above U+10FFFF first, or the
// bytes written are not valid UTF-8.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, which splits into 0x3D and 0x200
    // and is written as D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

// Calls f(code point) for each character of UTF-16 text; an unpaired
// surrogate is passed as itself (a value in D800..DFFF).
template <typename F>
void ForEachUtf16(std::u16string_view text, F f) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the very
    // end falls through and is passed on alone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    f(c);
  }
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Calls f(code point) for each character of 8-bit text in the code page.
template <typename F>
void ForEachCodePageChar(std::string_view bytes, CodePage cp, F f) {
  // Validating first guarantees that DecodeUtf8At returns a non-zero length below; a 0 would keep
  // the loop on the same byte forever.
  if (cp == CodePage::kUtf8 && IsValidUtf8(bytes)) {
    for (std::size_t i = 0; i < bytes.size();) {
      char32_t c = 0;
      i += DecodeUtf8At(bytes, i, &c);
      f(c);
    }
    return;
  }
  for (char ch : bytes) f(Windows1252ToUnicode(static_cast<std::uint8_t>(ch)));
}

void AppendInCodePage(char32_t c, CodePage cp, std::string& out) {
  if (cp == CodePage::kUtf8) {
    AppendUtf8(IsSurrogate(c) ? kReplacement : c, out);
    return;
  }
  // Preset because UnicodeToWindows1252 does not write to byte when it fails, so the '?' stays.
  // Surrogates and U+FFFD also end up here as '?', being absent from the table.
  std::uint8_t byte = '?';
  UnicodeToWindows1252(c, &byte);
  out.push_back(static_cast<char>(byte));
}

}  // namespace

CodePage SystemCodePage() { return g_code_page; }
void SetSystemCodePage(CodePage cp) { g_code_page = cp; }

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    std::size_t len = DecodeUtf8At(bytes, i, &c);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

char16_t Windows1252ToUnicode(std::uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh1252[byte - 0x80] : static_cast<char16_t>(byte);
}

bool UnicodeToWindows1252(char32_t ch, std::uint8_t* byte) {
  // U+0080..U+009F are left to the table search, since those bytes mostly mean something else:
  // U+0080 has no byte at all, while U+0081 is found at index 1 and U+20AC at index 0, giving
  // 0x80.
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) {
    *byte = static_cast<std::uint8_t>(ch);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHigh1252[i] == ch) {
      *byte = static_cast<std::uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::u16string CodePageToUtf16(std::string_view bytes, CodePage cp) {
  std::u16string out;
  // Enough for the whole result: a Windows-1252 byte gives one unit, and a four-byte UTF-8
  // sequence gives two.
  out.reserve(bytes.size());
  ForEachCodePageChar(bytes, cp, [&](char32_t c) { AppendUtf16(c, out); });
  return out;
}
std::u16string CodePageToUtf16(std::string_view bytes) {
  return CodePageToUtf16(bytes, SystemCodePage());
}

std::u32string CodePageToUtf32(std::string_view bytes, CodePage cp) {
  std::u32string out;
  CodePageToUtf32(bytes, cp, out);
  return out;
}

void CodePageToUtf32(std::string_view bytes, CodePage cp, std::u32string& out) {
  // Clearing first makes this a replacement rather than an append; callers can pass the same
  // string repeatedly to reuse its capacity.
  out.clear();
  out.reserve(bytes.size());
  ForEachCodePageChar(bytes, cp, [&](char32_t c) { out.push_back(c); });
}

std::string CodePageToUtf8(std::string_view bytes, CodePage cp) {
  if (cp == CodePage::kUtf8 && IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  // A guess, not a bound: a Windows-1252 euro sign takes three bytes in UTF-8, so the string may
  // still grow.
  out.reserve(bytes.size() + bytes.size() / 2);
  ForEachCodePageChar(bytes, cp, [&](char32_t c) { AppendUtf8(c, out); });
  return out;
}
std::string CodePageToUtf8(std::string_view bytes) {
  return CodePageToUtf8(bytes, SystemCodePage());
}

std::string Utf16ToCodePage(std::u16string_view text, CodePage cp) {
  std::string out;
  out.reserve(text.size());
  ForEachUtf16(text, [&](char32_t c) { AppendInCodePage(c, cp, out); });
  return out;
}
std::string Utf16ToCodePage(std::u16string_view text) {
  return Utf16ToCodePage(text, SystemCodePage());
}

std::string Utf32ToCodePage(std::u32string_view text, CodePage cp) {
  std::string out;
  out.reserve(text.size());
  // Out-of-range values are replaced here because AppendInCodePage filters only surrogates.
  for (char32_t c : text) AppendInCodePage(c > 0x10FFFF ? kReplacement : c, cp, out);
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8, CodePage cp) {
  // Not a plain copy: input that is not valid UTF-8 is read as Windows-1252 and re-encoded, so the
  // result is valid UTF-8 either way.
  if (cp == CodePage::kUtf8) return CodePageToUtf8(utf8, CodePage::kUtf8);
  std::string out;
  out.reserve(utf8.size());
  ForEachCodePageChar(utf8, CodePage::kUtf8, [&](char32_t c) { AppendInCodePage(c, cp, out); });
  return out;
}
std::string Utf8ToCodePage(std::string_view utf8) { return Utf8ToCodePage(utf8, SystemCodePage()); }

std::u16string Utf8ToUtf16(std::string_view utf8) { return CodePageToUtf16(utf8, CodePage::kUtf8); }

std::string Utf16ToUtf8(std::u16string_view text) { return Utf16ToCodePage(text, CodePage::kUtf8); }

bool CanEncode(std::u16string_view text, CodePage cp) {
  bool ok = true;
  ForEachUtf16(text, [&](char32_t c) {
    std::uint8_t byte;
    // A surrogate that arrives here is unpaired, as ForEachUtf16 has already joined the pairs. The
    // byte itself is not used, only whether one exists.
    if (IsSurrogate(c) || (cp == CodePage::kWindows1252 && !UnicodeToWindows1252(c, &byte)))
      ok = false;
  });
  return ok;
}
bool CanEncode(std::u16string_view text) { return CanEncode(text, SystemCodePage()); }

std::string TruncateToBytes(std::string_view bytes, std::size_t max_bytes, CodePage cp) {
  if (bytes.size() <= max_bytes) return std::string(bytes);
  // bytes[end] is the first byte dropped. While it is a continuation byte the cut lies inside a
  // character, so end moves back to that character's lead byte, which is dropped too. The index is
  // in range because the text is longer than max_bytes.
  std::size_t end = max_bytes;
  // Text that is not valid UTF-8 is read byte by byte (as Windows-1252), so
  // any cut is a character boundary there.
  if (cp == CodePage::kUtf8 && IsValidUtf8(bytes)) {
    while (end > 0 && (static_cast<std::uint8_t>(bytes[end]) & 0xC0) == 0x80) --end;
  }
  return std::string(bytes.substr(0, end));
}
std::string TruncateToBytes(std::string_view bytes, std::size_t max_bytes) {
  return TruncateToBytes(bytes, max_bytes, SystemCodePage());
}

}  // namespace bp
