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
//
// What text records cannot hold (pictures, tables, lists, horizontal lines)
// is stored in record kinds of this program's own, kinds -1001 to -1099.
// They have ordinary headers, so a reader that does not know one skips its
// data items by the data count and read mode (as this reader does for kinds
// of the range it does not know) and keeps the text around it: the cells of
// a table then read as consecutive paragraphs.
//
//   RECORD                 DATA
//   -1001 1 0 0 0 0        "style level id": the next paragraph is a list item
//   -1002 0 0 0 0 0        none: the next paragraph has a line drawn below it
//   -1003 2 P O 2 T        "style width height"; block: the picture's image
//                          file. P and O as for a text run (P -1 with bit 0:
//                          the picture continues the paragraph)
//   -1004 1 0 0 0 0        "rows columns border": a table starts
//   -1005 1 0 0 0 0        "row column rowspan colspan": the paragraphs up to
//                          the next cell or table end belong to this cell
//   -1006 0 0 0 0 0        the table ends
//
// The numbers of a data line are decimal, separated by single blanks.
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

// Record kinds of this program's own (see above).
inline constexpr int kRecordListItem = -1001;
inline constexpr int kRecordHorizontalLine = -1002;
inline constexpr int kRecordPicture = -1003;
inline constexpr int kRecordTableStart = -1004;
inline constexpr int kRecordTableCell = -1005;
inline constexpr int kRecordTableEnd = -1006;
inline constexpr int kOwnRecordFirst = -1001;
inline constexpr int kOwnRecordLast = -1099;

// Limits a reader holds stored tables and pictures to.
inline constexpr int kMaxTableRows = 10000;
inline constexpr int kMaxTableColumns = 1000;
inline constexpr int kMaxPictureSide = 100000;

// Ends a run stored as UTF-16.
inline constexpr char16_t kUnicodeRunEnd = 0x2029;

}  // namespace bp
