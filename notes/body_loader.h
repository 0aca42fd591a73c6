// Loads a note body into a document whatever form it was stored in.
#pragma once

#include <cstdint>
#include <span>

#include "notes/body_text.h"
#include "notes/document.h"

namespace bp {

enum class TBodySource { kRvf, kRtf, kPlain };

struct TLoadedBody {
  TDocument doc;
  TBodySource source = TBodySource::kPlain;
};

// Tries the stored document format, then RTF (a body longer than five bytes
// that starts with "{\rtf"), then plain text. The document always holds at
// least one paragraph. An invalid-operation error raised while reading is
// shown as the one line "(" + message + ")".
TLoadedBody LoadNoteBody(std::span<const std::uint8_t> body, CodePage cp = SystemCodePage());

// "rvf", "rtf" or "plain".
const char* BodySourceName(TBodySource source);

}  // namespace bp
