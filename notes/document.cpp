/*
 * Builds, searches and flattens the document model. NewDocument() fills a document with both
 * default style tables but no paragraphs; these are added afterwards, for instance by
 * AddEmptyParagraph(), whose style numbers are indexes into those tables. FindOrAddTextStyle() and
 * FindOrAddParaStyle() share one template that only ever appends, so indexes already held by runs
 * and paragraphs stay valid. PlainText() walks the paragraphs through a helper that calls itself
 * for the content of table cells.
 */
#include "notes/document.h"

#include <algorithm>

namespace bp {

void TDocument::AddEmptyParagraph(std::int32_t para_style, std::int32_t text_style) {
  TParagraph p;
  p.style = para_style;
  // The empty run counts as content for Empty(), which looks at whether runs exist and not at
  // their text.
  p.runs.push_back(TRun{"", text_style, 0, ""});
  paragraphs.push_back(std::move(p));
}

bool TDocument::Empty() const {
  return std::all_of(paragraphs.begin(), paragraphs.end(),
                     [](const TParagraph& p) { return p.runs.empty() && !p.IsTable(); });
}

namespace {

void AppendText(const std::vector<TParagraph>& paragraphs, std::string& out) {
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) out += '\n';
    const TParagraph& p = paragraphs[i];
    if (p.IsTable()) {
      const TTable& t = p.table.front();
      std::int32_t row = -1;
      for (const TTableCell& cell : t.cells) {
        // A separator goes in front of each cell but the first, which row = -1 marks. Cells a and
        // b of row 0 and c of row 1 give "a\tb\nc"; this relies on the cells being stored in row
        // order.
        if (row >= 0) out += cell.row != row ? '\n' : '\t';
        row = cell.row;
        AppendText(cell.paragraphs, out);
      }
      continue;
    }
    for (const TRun& r : p.runs) {
      if (r.options & kRunLineBreak) out += '\n';
      out += r.text;
    }
  }
}

}  // namespace

std::string TDocument::PlainText() const {
  std::string out;
  AppendText(paragraphs, out);
  return out;
}

namespace {

TTextStyle MakeText(const char* name, const char* font, int size, std::uint32_t font_style,
                    TColor color, TColor back = kClNone) {
  TTextStyle s;
  s.style_name = name;
  s.font_name = font;
  s.size = size;
  s.font_style = font_style;
  s.color = color;
  s.back_color = back;
  return s;
}

}  // namespace

std::vector<TTextStyle> DefaultTextStyles() {
  return {
      MakeText("Default 1", "Verdana", 10, 0, kClWindowText),
      MakeText("Default 2", "Arial", 10, 0, kClWindowText),
      MakeText("Default 3", "Verdana", 10, kFsBold, RGBColor(0x4F, 0x7A, 0xB0)),
      MakeText("Caption 1", "Verdana", 20, kFsBold, RGBColor(0xAD, 0x7B, 0x14)),
      MakeText("Caption 2", "Arial", 20, kFsBold, RGBColor(0x0C, 0x80, 0xB8)),
      MakeText("Caption 3", "Impact", 26, 0, RGBColor(0xAA, 0x00, 0x00)),
      MakeText("Source code", "Courier New", 10, 0, kClWindowText),
      MakeText("Comment", "Verdana", 10, 0, kClBtnShadow),
      MakeText("Mini", "Verdana", 8, 0, kClWindowText),
      MakeText("Marked", "Verdana", 10, 0, kClWindowText, RGBColor(0xFF, 0xC1, 0xC1)),
  };
}

std::vector<TParaStyle> DefaultParaStyles() {
  TParaStyle left;
  left.style_name = "Paragraph Style";
  TParaStyle centered;
  centered.style_name = "Centered";
  centered.alignment = rvaCenter;
  return {left, centered};
}

TDocument NewDocument() {
  TDocument d;
  d.text_styles = DefaultTextStyles();
  d.para_styles = DefaultParaStyles();
  return d;
}

namespace {

template <class S>
std::int32_t FindOrAdd(std::vector<S>& table, const S& style) {
  // Equality covers the style name too, so two styles that look alike under different names get
  // separate entries.
  auto it = std::find(table.begin(), table.end(), style);
  if (it != table.end()) return static_cast<std::int32_t>(it - table.begin());
  table.push_back(style);
  return static_cast<std::int32_t>(table.size() - 1);
}

}  // namespace

std::int32_t FindOrAddTextStyle(std::vector<TTextStyle>& table, const TTextStyle& style) {
  return FindOrAdd(table, style);
}

std::int32_t FindOrAddParaStyle(std::vector<TParaStyle>& table, const TParaStyle& style) {
  return FindOrAdd(table, style);
}

}  // namespace bp
