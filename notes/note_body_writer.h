// Writes a document as a note body (format in note_body_format.h).
#pragma once

#include <cstdint>
#include <vector>

#include "notes/body_text.h"
#include "notes/document.h"

namespace bp {

// Stores the whole document with both style tables, including styles no run
// uses. Text is written in `cp`; a run whose text `cp` cannot hold is written
// as UTF-16 in a copy of its text style marked Unicode (appended to the
// stored table when there is none yet), so nothing is lost. Line ends inside
// a run become line breaks; a tag has its blanks replaced by "%20". An empty
// document is stored as one empty paragraph.
// Throws EInvalidOperation when a run or paragraph names a style outside the
// document's tables.
std::vector<std::uint8_t> WriteNoteBody(const TDocument& doc, CodePage cp = SystemCodePage());

}  // namespace bp
