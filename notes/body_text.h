// Text conversions used by the note body reader and writer: the 8-bit code
// page of stored runs and style names, and UTF-16 for runs stored as
// Unicode. The model holds UTF-8 throughout.
#pragma once

#include <string>
#include <string_view>

namespace bp {

// The 8-bit code pages a body's text can be stored in.
enum class TCodePage { kUtf8, kWindows1252 };

// The code page new bodies are written in and old ones read with.
TCodePage SystemCodePage();

// 8-bit stored text to UTF-8. With kUtf8, text that is not valid UTF-8 is
// taken as Windows-1252 (bodies written by older programs).
std::string DecodeCodePage(std::string_view bytes, TCodePage cp);
// True when every character of `utf8` has a byte form in `cp`.
bool CanEncodeCodePage(std::string_view utf8, TCodePage cp);
// UTF-8 to stored 8-bit text; a character without a byte form becomes '?'.
std::string EncodeCodePage(std::string_view utf8, TCodePage cp);

// UTF-16 (host order code units) and UTF-8. Invalid input (lone surrogates,
// broken UTF-8 sequences) becomes U+FFFD, so the result is always valid.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends the UTF-8 form of one code point (U+FFFD for an invalid one).
void AppendUtf8(std::string& out, char32_t cp);
// True when `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

}  // namespace bp
