// Code page helpers of the note body reader and writer, on top of the
// system code page. The document model holds UTF-8.
#pragma once

#include <string_view>

#include "platform/codepage.h"

namespace bp {

// True when every character of the UTF-8 text has a byte form in `cp`, so a
// run can be stored as 8-bit text rather than as UTF-16.
inline bool CanEncodeUtf8(std::string_view utf8, CodePage cp) {
  return CanEncode(Utf8ToUtf16(utf8), cp);
}

}  // namespace bp
