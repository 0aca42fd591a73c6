// The system code page: how 8-bit text (titles, note runs, string fields,
// always std::string bytes) maps to Unicode.
//
// Two code pages exist:
//   kUtf8 (65001)        the default; nothing a user types is lost.
//   kWindows1252 (1252)  a process setting, for notebooks shared with
//                        programs that write Windows-1252.
//
// Decoding under kUtf8: bytes that are not valid UTF-8 as a whole are read as
// Windows-1252, so text written by older programs keeps its accents. Encoding
// under kWindows1252: characters it cannot hold become '?'. Under kUtf8 only
// unpaired surrogates cannot be encoded; they become U+FFFD.
//
// The Windows-1252 table maps the five unassigned bytes 0x81, 0x8D, 0x8F,
// 0x90 and 0x9D to the C1 controls of the same value, so every byte survives a
// round trip through UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bp {

enum class CodePage : std::uint32_t {
  kWindows1252 = 1252,
  kUtf8 = 65001,
};

// The process's code page; kUtf8 until changed. Single-threaded like the rest
// of the program: set it at start-up, before text is converted.
CodePage SystemCodePage();
void SetSystemCodePage(CodePage cp);

// Installs a code page for the lifetime of this object (tests).
class ScopedCodePage {
 public:
  explicit ScopedCodePage(CodePage cp) : previous_(SystemCodePage()) { SetSystemCodePage(cp); }
  ~ScopedCodePage() { SetSystemCodePage(previous_); }
  ScopedCodePage(const ScopedCodePage&) = delete;
  ScopedCodePage& operator=(const ScopedCodePage&) = delete;

 private:
  CodePage previous_;
};

// True for well-formed UTF-8 (no overlong forms, no surrogates, <= U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// One Windows-1252 byte as a Unicode character, and back (false when the
// character has no Windows-1252 byte).
char16_t Windows1252ToUnicode(std::uint8_t byte);
bool UnicodeToWindows1252(char32_t ch, std::uint8_t* byte);

// 8-bit text in the given (or the system) code page to Unicode.
std::u16string CodePageToUtf16(std::string_view bytes, CodePage cp);
std::u16string CodePageToUtf16(std::string_view bytes);
std::u32string CodePageToUtf32(std::string_view bytes, CodePage cp);
// The same into out (replacing its contents, reusing its storage).
void CodePageToUtf32(std::string_view bytes, CodePage cp, std::u32string& out);
std::string CodePageToUtf8(std::string_view bytes, CodePage cp);
std::string CodePageToUtf8(std::string_view bytes);

// Unicode to 8-bit text in the given (or the system) code page.
std::string Utf16ToCodePage(std::u16string_view text, CodePage cp);
std::string Utf16ToCodePage(std::u16string_view text);
std::string Utf32ToCodePage(std::u32string_view text, CodePage cp);
// UTF-8 input that is not valid UTF-8 is taken as Windows-1252 first.
std::string Utf8ToCodePage(std::string_view utf8, CodePage cp);
std::string Utf8ToCodePage(std::string_view utf8);

// UTF-8 <-> UTF-16 without any code page (invalid UTF-8 read as
// Windows-1252; unpaired surrogates written as U+FFFD).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);

// True when every character of text survives Utf16ToCodePage unchanged, i.e.
// the text can be stored as 8-bit text rather than as UTF-16.
bool CanEncode(std::u16string_view text, CodePage cp);
bool CanEncode(std::u16string_view text);

// The longest prefix of bytes (text in the code page) of at most max_bytes
// bytes that does not end inside a character.
std::string TruncateToBytes(std::string_view bytes, std::size_t max_bytes, CodePage cp);
std::string TruncateToBytes(std::string_view bytes, std::size_t max_bytes);

}  // namespace bp
