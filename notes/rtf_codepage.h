// Windows code pages named by RTF documents (\ansicpg, \fcharset), decoded
// to UTF-8 for the RTF reader.
#pragma once

#include <string>
#include <string_view>

namespace bp {

// The code page a font character set implies; 0 when the charset does not
// name one (DEFAULT_CHARSET and unknown values).
int CodePageOfCharset(int charset);

// Decodes bytes in Windows code page `codepage` (1252, 1250, 932, 65001,
// ...). Unknown code pages are read as Windows-1252; bytes that do not decode
// become U+FFFD. Never fails.
std::string DecodeWindowsCodePage(std::string_view bytes, int codepage);

}  // namespace bp
