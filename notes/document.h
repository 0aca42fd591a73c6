// The document model of a note: a text style table, a paragraph style table
// and a list of paragraphs made of text runs. The editor binding shows it, the
// note body reader and writer store it, and the RTF and plain-text readers
// build it from older bodies.
//
// Text in the model is UTF-8; the conversion to the 8-bit code page or to
// UTF-16 happens only when a body is written or read. Colours are stored as
// the 32-bit colour value of the stored format: 0x00BBGGRR for an RGB colour,
// 0x80000000 + n for system colour n, and kClNone for "no colour".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bp {

using TColor = std::int32_t;

inline constexpr TColor kClNone = 0x1FFFFFFF;
inline constexpr TColor kClBlack = 0x000000;
inline constexpr TColor kClWhite = 0xFFFFFF;
inline constexpr TColor kClWindowText = static_cast<TColor>(0x80000008u);
inline constexpr TColor kClBtnShadow = static_cast<TColor>(0x80000010u);
inline constexpr TColor kClWindow = static_cast<TColor>(0x80000005u);

// An RGB colour from its red, green and blue parts.
constexpr TColor RGBColor(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// Character sets of the stored format (the Windows character set numbers).
inline constexpr std::int32_t kAnsiCharset = 0;
inline constexpr std::int32_t kDefaultCharset = 1;
inline constexpr std::int32_t kSymbolCharset = 2;

// Bits of TTextStyle::font_style (in the order of the stored set's names).
inline constexpr std::uint32_t kFsBold = 1u << 0;
inline constexpr std::uint32_t kFsItalic = 1u << 1;
inline constexpr std::uint32_t kFsUnderline = 1u << 2;
inline constexpr std::uint32_t kFsStrikeOut = 1u << 3;

// Bits of TTextStyle::style_ex.
inline constexpr std::uint32_t kFsExOverline = 1u << 0;
inline constexpr std::uint32_t kFsExAllCaps = 1u << 1;

// Bits of TTextStyle::protection.
inline constexpr std::uint32_t kProtStyleProtect = 1u << 0;
inline constexpr std::uint32_t kProtModifyProtect = 1u << 1;
inline constexpr std::uint32_t kProtDeleteProtect = 1u << 2;
inline constexpr std::uint32_t kProtConcateProtect = 1u << 3;
inline constexpr std::uint32_t kProtRVFInsertProtect = 1u << 4;
inline constexpr std::uint32_t kProtDoNotAutoSwitch = 1u << 5;
inline constexpr std::uint32_t kProtParaStartProtect = 1u << 6;
inline constexpr std::uint32_t kProtSticking = 1u << 7;

// Bits of TTextStyle::options.
inline constexpr std::uint32_t kTeoHTMLCode = 1u << 0;
inline constexpr std::uint32_t kTeoRTFCode = 1u << 1;

// Bits of TParaStyle::options.
inline constexpr std::uint32_t kPaoNoWrap = 1u << 0;
inline constexpr std::uint32_t kPaoReadOnly = 1u << 1;
inline constexpr std::uint32_t kPaoStyleProtect = 1u << 2;
inline constexpr std::uint32_t kPaoDoNotWantReturns = 1u << 3;

// Stored enumerations; the values are the positions of their names.
enum TBiDiMode : std::int32_t { rvbdUnspecified, rvbdLeftToRight, rvbdRightToLeft };
enum TAlignment : std::int32_t { rvaLeft, rvaRight, rvaCenter, rvaJustify };
enum TBorderStyle : std::int32_t {
  rvbNone,
  rvbSingle,
  rvbDouble,
  rvbTriple,
  rvbThickInside,
  rvbThickOutside
};
enum TLineSpacingType : std::int32_t { rvlsPercent, rvlsSpaceBetween };

// One entry of the text style table. Member defaults are the stored defaults:
// a property equal to them is not written.
struct TTextStyle {
  std::int32_t base_style_no = -1;
  std::string style_name;
  bool standard = true;
  std::int32_t charset = kDefaultCharset;
  std::string font_name;
  std::int32_t size = 10;  // points
  std::uint32_t font_style = 0;
  std::int32_t vshift = 0;
  TColor color = kClWindowText;
  TColor back_color = kClNone;
  TColor hover_back_color = kClNone;
  TColor hover_color = kClNone;
  std::uint32_t style_ex = 0;
  bool jump = false;  // the style marks hyperlinks
  std::int32_t jump_cursor = 101;
  std::int32_t char_scale = 100;  // percent
  std::int32_t char_spacing = 0;
  std::int32_t next_style_no = -1;
  TBiDiMode bidi_mode = rvbdUnspecified;
  bool unicode = false;  // runs in this style are stored as UTF-16
  std::uint32_t protection = 0;
  std::uint32_t options = 0;

  bool operator==(const TTextStyle&) const = default;
};

// The four sides of a border or background, in stored order.
struct TSides {
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const TSides&) const = default;
};

// One entry of the paragraph style table.
struct TParaStyle {
  std::int32_t base_style_no = -1;
  std::string style_name;
  bool standard = true;
  std::int32_t first_indent = 0;
  std::int32_t left_indent = 0;
  std::int32_t right_indent = 0;
  std::int32_t space_before = 0;
  std::int32_t space_after = 0;
  TAlignment alignment = rvaLeft;
  std::int32_t border_width = 1;
  std::int32_t border_internal_width = 1;
  TColor border_color = kClWindowText;
  TBorderStyle border_style = rvbNone;
  TSides border_visible{1, 1, 1, 1};  // Booleans: which sides are drawn
  TSides border_offsets;
  TColor background_color = kClNone;
  TSides background_offsets;
  std::int32_t next_para_no = -1;
  std::int32_t line_spacing = 100;
  TLineSpacingType line_spacing_type = rvlsPercent;
  std::uint32_t options = 0;
  TBiDiMode bidi_mode = rvbdUnspecified;

  bool operator==(const TParaStyle&) const = default;
};

// Option bits of a run (stored in the options field of a text record).
inline constexpr std::uint32_t kRunContinuesPara = 1u << 0;
inline constexpr std::uint32_t kRunPageBreak = 1u << 1;
inline constexpr std::uint32_t kRunLineBreak = 1u << 2;
inline constexpr std::uint32_t kRunUnicode = 1u << 3;
inline constexpr std::uint32_t kRunStoredOptions = 0x0F;

// A picture inside a paragraph: the bytes of an image file (any format the
// editor can show) and the size it is shown at, in pixels.
struct TPicture {
  std::vector<std::uint8_t> data;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool operator==(const TPicture&) const = default;
};

// One text run: text in one text style. A run with kRunLineBreak starts a new
// line inside its paragraph. The first run of a paragraph never has
// kRunContinuesPara; every later run has it (or kRunLineBreak).
struct TRun {
  TRun() = default;
  TRun(std::string text_, std::int32_t style_ = 0, std::uint32_t options_ = 0,
       std::string tag_ = {})
      : text(std::move(text_)), style(style_), options(options_), tag(std::move(tag_)) {}

  std::string text;  // UTF-8, no line ends
  std::int32_t style = 0;
  std::uint32_t options = 0;
  std::string tag;  // e.g. a hyperlink target; empty for none
  // A run with picture data is a picture; its text is empty.
  TPicture picture;

  bool IsPicture() const { return !picture.data.empty(); }
  bool operator==(const TRun&) const = default;
};

// Marker styles of list paragraphs (stored as these numbers).
enum class TListStyle : std::int32_t {
  kNone = 0,
  kDisc,
  kCircle,
  kSquare,
  kDecimal,
  kLowerAlpha,
  kUpperAlpha,
  kLowerRoman,
  kUpperRoman,
};

// The list a paragraph belongs to. Paragraphs with the same id form one list
// and are numbered together, even with other paragraphs between them.
struct TListItem {
  TListStyle style = TListStyle::kNone;
  std::int32_t level = 1;  // indent level of the list, 1 or more
  std::int32_t id = 0;

  bool operator==(const TListItem&) const = default;
};

struct TTable;

// A paragraph of text runs, or a table: a paragraph holding a table has no
// runs and exactly one entry in `table`.
// TTable is still incomplete here, so the members that create, compare or
// destroy `table` are defined after it.
struct TParagraph {
  TParagraph();
  TParagraph(std::int32_t style_, std::vector<TRun> runs_ = {});

  std::int32_t style = 0;
  std::vector<TRun> runs;
  TListItem list;
  bool horizontal_line = false;  // a line is drawn across the page below it
  std::vector<TTable> table;

  bool IsTable() const { return !table.empty(); }
  bool operator==(const TParagraph&) const;
};

// One cell of a table with its own paragraphs. Cells covered by a merged
// cell are not listed.
struct TTableCell {
  std::int32_t row = 0;
  std::int32_t column = 0;
  std::int32_t row_span = 1;
  std::int32_t column_span = 1;
  std::vector<TParagraph> paragraphs;

  bool operator==(const TTableCell&) const = default;
};

struct TTable {
  std::int32_t rows = 0;
  std::int32_t columns = 0;
  std::int32_t border = 1;        // grid line width in pixels, 0 for none
  std::vector<TTableCell> cells;  // in row order

  bool operator==(const TTable&) const = default;
};

inline TParagraph::TParagraph() = default;
inline TParagraph::TParagraph(std::int32_t style_, std::vector<TRun> runs_)
    : style(style_), runs(std::move(runs_)) {}
inline bool TParagraph::operator==(const TParagraph& other) const {
  return style == other.style && runs == other.runs && list == other.list &&
         horizontal_line == other.horizontal_line && table == other.table;
}

struct TDocument {
  std::vector<TTextStyle> text_styles;
  std::vector<TParaStyle> para_styles;
  std::vector<TParagraph> paragraphs;

  // Adds a paragraph holding one empty run.
  void AddEmptyParagraph(std::int32_t para_style = 0, std::int32_t text_style = 0);
  // True when no paragraph holds any run.
  bool Empty() const;
  // The text of the document, paragraphs separated by "\n" (line breaks
  // inside a paragraph are "\n" too). Table cells are separated by tabs and
  // table rows by "\n"; pictures have no text.
  std::string PlainText() const;

  bool operator==(const TDocument&) const = default;
};

// The editor's default style sheet: ten text styles ("Default 1" ...
// "Marked") and two paragraph styles ("Paragraph Style", "Centered").
std::vector<TTextStyle> DefaultTextStyles();
std::vector<TParaStyle> DefaultParaStyles();
// A document with the default style sheet and no paragraphs.
TDocument NewDocument();

// Returns the index of a text style equal to `style`, appending it to the
// table if there is none.
std::int32_t FindOrAddTextStyle(std::vector<TTextStyle>& table, const TTextStyle& style);
std::int32_t FindOrAddParaStyle(std::vector<TParaStyle>& table, const TParaStyle& style);

}  // namespace bp
