// Reads a note body stored as RTF into a document.
//
// Kept: paragraphs (\par, table rows) and line breaks (\line), page breaks,
// fonts and character sets, sizes, bold, italic, underline, strike-through,
// text and highlight colours, alignment, indents and paragraph spacing,
// Unicode characters (\uN with \ucN fallbacks), 8-bit characters in the
// document's or font's code page (\'hh, \ansicpg, \fcharset), tabs, table
// cells (as tabs) and hyperlink fields (the target becomes the run's tag,
// with blanks as "%20", in a text style marked as a hyperlink).
// Skipped: destinations marked \* that it does not know, the style sheet,
// document information, pictures, objects, headers and footers.
//
// Character formats become text styles and paragraph formats paragraph
// styles, appended to the default style sheet as needed (marked not
// standard). Indents and spacing are converted from twips to pixels at 96
// dots per inch.
//
// The reader never fails on malformed input: braces that do not match,
// groups nested too deep, truncated control words and oversized numbers all
// end in a document built from what could be read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "notes/document.h"

namespace bp {

// nullopt only when the data does not start with "{\rtf".
std::optional<TDocument> ReadRtf(std::span<const std::uint8_t> rtf);

}  // namespace bp
