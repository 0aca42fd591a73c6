/*
 * Gathers formatted text, breaks and pictures as runs of one open paragraph, then closes that
 * paragraph into the document. Newlines close it, as do tables and the final call that hands the
 * document over. Alignment, indent and list are read only at closing, so a change made while a
 * paragraph is open affects all of it. Styles are looked up in the document's tables and referred
 * to by index.
 */
#include "import/doc_builder.h"

#include "platform/codepage.h"

namespace bp {

TDocBuilder::TDocBuilder() : doc_(NewDocument()) {}

std::int32_t TDocBuilder::StyleOf(const TCharFormat& f) {
  TTextStyle s;
  s.style_name = "Imported";
  s.font_name = f.monospace ? kImportMonospaceFont : kImportFontName;
  s.size = f.size;
  s.color = f.color;
  s.back_color = f.back_color;
  if (f.bold) s.font_style |= kFsBold;
  if (f.italic) s.font_style |= kFsItalic;
  if (f.underline) s.font_style |= kFsUnderline;
  if (f.strike) s.font_style |= kFsStrikeOut;
  // The target is not part of the style, so links to different places with the same look share one
  // entry.
  if (!f.link.empty()) {
    s.jump = true;
    // Links look like links unless the source gave them a colour.
    if (f.color == kClWindowText) s.color = RGBColor(0, 0, 0xFF);
    s.font_style |= kFsUnderline;
  }
  return FindOrAddTextStyle(doc_.text_styles, s);
}

std::int32_t TDocBuilder::ParaStyle(bool rtl) {
  TParaStyle p;
  p.style_name = "Imported";
  p.alignment = alignment_;
  p.left_indent = indent_;
  if (rtl) p.bidi_mode = rvbdRightToLeft;
  return FindOrAddParaStyle(doc_.para_styles, p);
}

// "a\nb" closes a paragraph holding "a" and leaves "b" open for later calls; "a\n" leaves nothing
// open, and a lone "\n" adds an empty paragraph.
void TDocBuilder::Text(std::string_view utf8, const TCharFormat& format) {
  while (!utf8.empty()) {
    const std::size_t nl = utf8.find('\n');
    const std::string_view piece = utf8.substr(0, nl);
    if (!piece.empty()) {
      // The first run carries no flag because it opens the paragraph; later ones must say that
      // they continue it or follow a line break.
      std::uint32_t options = runs_.empty() ? 0 : kRunContinuesPara;
      if (line_break_next_ && !runs_.empty()) options = kRunLineBreak;
      line_break_next_ = false;
      std::string text(piece);
      // Carriage returns and other line ends of the source are not text.
      std::erase(text, '\r');
      runs_.emplace_back(std::move(text), StyleOf(format), options, format.link);
    }
    if (nl == std::string_view::npos) break;
    EndParagraph();
    utf8.remove_prefix(nl + 1);
  }
}

void TDocBuilder::LineBreak() {
  if (runs_.empty()) return;  // nothing to break yet: the paragraph starts on its own line
  line_break_next_ = true;
}

void TDocBuilder::EndParagraphIfAny() {
  if (!runs_.empty()) EndParagraph();
}

void TDocBuilder::EndParagraph() {
  std::string text;
  for (const TRun& r : runs_) text += r.text;
  TParagraph p(ParaStyle(StartsRightToLeft(text)), std::move(runs_));
  // A moved-from vector has unspecified contents, so it is cleared before the next paragraph
  // starts.
  runs_.clear();
  line_break_next_ = false;
  // An empty line still gets one run, so it has a text style.
  if (p.runs.empty()) p.runs.emplace_back("", StyleOf(TCharFormat{}));
  p.list = list_;
  doc_.paragraphs.push_back(std::move(p));
}

// Takes a fresh id on each call but leaves the current list alone; the result takes effect once
// passed to SetList.
TListItem TDocBuilder::NewList(TListStyle style, int level) {
  return TListItem{style, level < 1 ? 1 : level, next_list_id_++};
}

void TDocBuilder::Picture(std::span<const std::uint8_t> image) {
  TRun run("", StyleOf(TCharFormat{}), runs_.empty() ? 0u : kRunContinuesPara);
  run.picture.data.assign(image.begin(), image.end());
  // For anything but a PNG the call leaves the run's initial size untouched.
  PngSize(image, run.picture.width, run.picture.height);
  runs_.push_back(std::move(run));
}

void TDocBuilder::Table(const std::vector<std::vector<std::string>>& rows) {
  EndParagraphIfAny();
  TTable table;
  table.rows = static_cast<std::int32_t>(rows.size());
  // The widest row sets the column count; shorter rows are filled with empty cells, so {a}, {b, c}
  // gives 2 x 2 with cell (0, 1) empty.
  for (const auto& row : rows)
    table.columns = std::max(table.columns, static_cast<std::int32_t>(row.size()));
  if (table.rows == 0 || table.columns == 0) return;
  const std::int32_t plain = StyleOf(TCharFormat{});
  for (std::int32_t r = 0; r < table.rows; ++r) {
    for (std::int32_t c = 0; c < table.columns; ++c) {
      TTableCell cell;
      cell.row = r;
      cell.column = c;
      const auto& row = rows[static_cast<std::size_t>(r)];
      const std::string text = static_cast<std::size_t>(c) < row.size() ? row[c] : std::string();
      // Cell text may run over several lines; each becomes a paragraph.
      std::size_t start = 0;
      // The body runs at least once, so an empty cell still gets a paragraph. "a\n" gives "a" and
      // then an empty one, as start may equal the text's length.
      do {
        const std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? nl : nl - start);
        cell.paragraphs.emplace_back(0, std::vector<TRun>{TRun(std::move(line), plain)});
        start = nl == std::string::npos ? nl : nl + 1;
      } while (start != std::string::npos);
      table.cells.push_back(std::move(cell));
    }
  }
  TParagraph p;
  p.style = ParaStyle(false);
  p.table.push_back(std::move(table));
  doc_.paragraphs.push_back(std::move(p));
}

void TDocBuilder::Flush() {
  if (!runs_.empty()) EndParagraph();
}

// Moves the document out, so this must be the last call on the builder.
TDocument TDocBuilder::Finish() {
  Flush();
  if (doc_.paragraphs.empty()) doc_.AddEmptyParagraph();
  return std::move(doc_);
}

bool PngSize(std::span<const std::uint8_t> png, std::int32_t& width, std::int32_t& height) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature, then the IHDR chunk: length, type, width, height (big-endian).
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()))
    return false;
  auto be32 = [&](std::size_t at) {
    return static_cast<std::int32_t>((std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) |
                                     (png[at + 2] << 8) | png[at + 3]);
  };
  // Width follows 8 signature, 4 length and 4 type bytes, hence offset 16. Bytes 00 00 01 2C read
  // as 300.
  const std::int32_t w = be32(16), h = be32(20);
  // Values of 2^31 and up turn negative in the cast and are refused along with zero; the outputs
  // stay unchanged.
  if (w <= 0 || h <= 0) return false;
  width = w;
  height = h;
  return true;
}

bool StartsRightToLeft(std::string_view utf8) {
  for (char32_t c : CodePageToUtf32(utf8, CodePage::kUtf8)) {
    if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
        (c >= 0xFE70 && c <= 0xFEFF))
      return true;
    // Digits, spaces and punctuation match neither test and are skipped, so "12 " before a Hebrew
    // word still gives true.
    const bool ltr_letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= 0x00C0 && c < 0x0590) || (c >= 0x0900 && c < 0xFB1D);
    if (ltr_letter) return false;
  }
  return false;
}

}  // namespace bp
