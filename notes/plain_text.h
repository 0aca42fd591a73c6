// The last resort for a note body in neither stored format: its bytes as
// text in the code page, one paragraph per line, in text style 0 and
// paragraph style 0 of the default style sheet.
#pragma once

#include <cstdint>
#include <span>

#include "notes/body_text.h"
#include "notes/document.h"

namespace bp {

// Lines end at CR LF, LF or CR. A body of only zero bytes (or none) is the
// empty text: one empty paragraph. Zero bytes inside the text are dropped.
TDocument ReadPlainText(std::span<const std::uint8_t> body, CodePage cp = SystemCodePage());

}  // namespace bp
