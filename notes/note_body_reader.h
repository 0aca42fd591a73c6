// Reads a note body written in the stored document format
// (note_body_format.h) into a document.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "notes/body_text.h"
#include "notes/document.h"

namespace bp {

// Returns the document, or nullopt when the body is not in this format: an
// unparsable header, a record kind this reader does not handle, a style table
// that does not start with 0E or is malformed, a style index outside the
// tables, or data cut short. `why`, when given, receives a short reason.
// A body without style table records uses the default style sheet; one that
// holds no text record yields a document without paragraphs.
std::optional<TDocument> ReadNoteBody(std::span<const std::uint8_t> body,
                                      CodePage cp = SystemCodePage(), std::string* why = nullptr);

}  // namespace bp
