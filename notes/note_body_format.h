// The stored form of an edited note body: a sequence of records, each a
// header line followed by its data items.
//
// A header line is decimal fields separated by single blanks and ended by
// 0D 0A. Data lines end the same way; a binary data item is a 32-bit LE
// length and that many bytes, with no line end.
//
//   FIELD  DESCRIPTION
//   1      type: a text style index (>= 0) for a text record, a negative
//          record kind otherwise (a reader also takes "Style name")
//   2      data count: number of data items after the header
//   3      paragraph style index, or -1 when the item continues the
//          previous paragraph (a reader also takes "Style name")
//   4      option bits (only when the body's version is 1.2 or later)
//   5      read mode: 0 text data, 2 the last data item is binary
//   6      tag: one token without blanks, "0" for none
//   7      table kind (style table records only)
//
// The version record is the exception: "-8 1 2" (kind, major, minor).
//
// A body as written, in order:
//
//   RECORD                         DATA
//   -8 1 2                         none
//   -9 2 0 0 2 0 1                 "RVS" line; block: text style table
//   -9 2 0 0 2 0 2                 "RVS" line; block: paragraph style table
//   -9 2 0 0 2 0 4                 "RVS" line; block: 0E 00 (no list styles)
//   S N P O 0 T                    N runs of text style S, options O, tag T
//   ...
//
// Each run of a text record is an 8-bit line in the system code page, or,
// with option bit 3, UTF-16LE code units ended by U+2029 (bytes 29 20)
// instead of 0D 0A. Every run after the first of a record starts a new
// paragraph of style P, or a new line when option bit 2 is set. The tables
// are property streams (see style_properties.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace bp {

inline constexpr int kRecordVersion = -8;
inline constexpr int kRecordStyleTable = -9;
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 2;

inline constexpr int kTableText = 1;
inline constexpr int kTablePara = 2;
inline constexpr int kTableList = 4;

inline constexpr int kReadModeText = 0;
inline constexpr int kReadModeBinary = 2;

// A style table record holds two data items: the style sheet name and the table.
inline constexpr int kStyleTableItems = 2;
inline constexpr std::string_view kStyleSheetName = "RVS";

// Tag field of an item without a tag.
inline constexpr std::string_view kNoTag = "0";

// Ends a run stored as UTF-16.
inline constexpr char16_t kUnicodeRunEnd = 0x2029;

}  // namespace bp
