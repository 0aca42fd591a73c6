/*
 * Turns a document into the bytes of a note body in two passes. The first flattens paragraphs,
 * tables and pictures into one list of stored runs, splitting text at line ends and settling style
 * indexes and options. The second writes the version record and the three style tables, then walks
 * that list, putting neighbouring text runs with equal attributes under one header. Flattening may
 * append Unicode styles to the working copy of the text style table, so it has to finish before
 * that table is written.
 */
#include "notes/note_body_writer.h"

#include <string>

#include "notes/note_body_format.h"
#include "notes/style_properties.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

namespace bp {

namespace {

// One run as it is stored: style indexes resolved, options final. A record
// of this program's own kinds is kept whole in `raw` and never grouped.
struct StoredRun {
  std::string text;  // UTF-8
  std::int32_t style;
  std::int32_t para;  // -1 when continuing the paragraph
  std::uint32_t options;
  std::string tag;  // bytes of the tag field
  // Stays empty for text runs. Own records have at least a header here, so a non-empty vector is
  // what marks them.
  std::vector<std::uint8_t> raw;
};

// A record of our own kinds: header, data lines and an optional binary block.
StoredRun OwnRecord(int kind, std::int32_t para, std::uint32_t options, const std::string& tag,
                    const std::vector<std::string>& lines,
                    const std::vector<std::uint8_t>* block = nullptr) {
  StoredRun r{{}, kind, para, options, tag, {}};
  ByteWriter w(r.raw);
  // The binary block counts as one more item: a picture with one line of numbers and its data gets
  // a count of 2.
  const std::size_t count = lines.size() + (block ? 1 : 0);
  const std::string header = std::to_string(kind) + " " + std::to_string(count) + " " +
                             std::to_string(para) + " " + std::to_string(options) + " " +
                             std::to_string(block ? kReadModeBinary : kReadModeText) + " " + tag;
  w.Bytes(std::string_view(header));
  w.Bytes(std::string_view("\r\n"));
  for (const std::string& line : lines) {
    w.Bytes(std::string_view(line));
    w.Bytes(std::string_view("\r\n"));
  }
  if (block) {
    // No line end follows the block; the 32-bit length in front is what tells where it stops.
    w.U32(static_cast<std::uint32_t>(block->size()));
    w.Bytes(std::span<const std::uint8_t>(*block));
  }
  return r;
}

std::string Numbers(std::initializer_list<std::int64_t> values) {
  std::string out;
  for (std::int64_t v : values) {
    if (!out.empty()) out += ' ';
    out += std::to_string(v);
  }
  return out;
}

// Splits text at line ends (CR LF, CR, LF, U+2028, U+2029) and drops NULs,
// which the stored form cannot hold inside a run.
std::vector<std::string> SplitLines(const std::string& text) {
  // Starting with one line means empty text still yields a run, and "a\n" yields "a" and an empty
  // line.
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // Skips the last two bytes of the three-byte UTF-8 sequence; the loop steps over the first.
      i += 2;
      lines.emplace_back();
    } else if (c != '\0') {
      lines.back() += c;
    }
  }
  return lines;
}

// The tag field: one token without blanks or line ends, in the code page.
std::string TagField(const std::string& tag, CodePage cp) {
  if (tag.empty()) return std::string(kNoTag);
  // Decided for the whole tag: one character the code page lacks makes each non-ASCII byte a hex
  // escape, so "é" (C3 A9) then becomes "%C3%A9".
  const bool encodable = CanEncodeUtf8(tag, cp);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string clean;
  for (char ch : tag) {
    const auto b = static_cast<std::uint8_t>(ch);
    if (b == ' ') {
      clean += "%20";
    } else if (b < 0x20 || b == 0x7F || (b >= 0x80 && !encodable)) {
      clean += '%';
      clean += kHex[b >> 4];
      clean += kHex[b & 15];
    } else {
      clean += ch;
    }
  }
  return Utf8ToCodePage(clean, cp);
}

class Flattener {
 public:
  Flattener(const TDocument& doc, std::vector<TTextStyle>& text_styles, CodePage cp)
      : doc_(doc), text_styles_(text_styles), cp_(cp) {}

  // Moves the result out, so call it once per object.
  std::vector<StoredRun> Run() {
    Paragraphs(doc_.paragraphs);
    if (out_.empty()) {
      // Works on a copy because the caller's document is const and must stay without the added
      // paragraph.
      TDocument empty = doc_;
      empty.paragraphs.clear();
      empty.AddEmptyParagraph();
      Paragraph(empty.paragraphs[0], empty.paragraphs[0].runs);
    }
    return std::move(out_);
  }

 private:
  static void Check(std::int32_t index, std::size_t size, const char* what) {
    if (index < 0 || static_cast<std::size_t>(index) >= size) {
      throw EInvalidOperation(std::string(what) + " style index " + std::to_string(index) +
                              " is outside the style table");
    }
  }

  // Recurses through Table for cell contents, so a table inside a cell gets its own start and end
  // records between those of the outer one.
  void Paragraphs(const std::vector<TParagraph>& paragraphs) {
    for (const TParagraph& p : paragraphs) {
      if (p.IsTable()) {
        Table(p.table.front());
        continue;
      }
      if (p.list.style != TListStyle::kNone) {
        out_.push_back(OwnRecord(
            kRecordListItem, 0, 0, std::string(kNoTag),
            {Numbers({static_cast<std::int32_t>(p.list.style), p.list.level, p.list.id})}));
      }
      if (p.horizontal_line) {
        out_.push_back(OwnRecord(kRecordHorizontalLine, 0, 0, std::string(kNoTag), {}));
      }
      if (p.runs.empty()) {
        // A default run stands in, because a paragraph without runs would otherwise leave no trace
        // in the list.
        Paragraph(p, {TRun{}});
      } else {
        Paragraph(p, p.runs);
      }
    }
  }

  void Table(const TTable& t) {
    out_.push_back(OwnRecord(kRecordTableStart, 0, 0, std::string(kNoTag),
                             {Numbers({t.rows, t.columns, t.border})}));
    for (const TTableCell& cell : t.cells) {
      out_.push_back(
          OwnRecord(kRecordTableCell, 0, 0, std::string(kNoTag),
                    {Numbers({cell.row, cell.column, cell.row_span, cell.column_span})}));
      Paragraphs(cell.paragraphs);
    }
    out_.push_back(OwnRecord(kRecordTableEnd, 0, 0, std::string(kNoTag), {}));
  }

  void Paragraph(const TParagraph& p, const std::vector<TRun>& runs) {
    Check(p.style, doc_.para_styles.size(), "Paragraph");
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const TRun& run = runs[r];
      // Checked against the document's own table, not the working copy, so an index that only
      // matches an appended style is still refused.
      Check(run.style, doc_.text_styles.size(), "Text");
      std::int32_t style = run.style;
      // Only the two break flags are taken from the document; the continuation and Unicode flags
      // are worked out below.
      std::uint32_t options = run.options & (kRunPageBreak | kRunLineBreak);
      if (r == 0) {
        // The first run starts the paragraph anyway, so a line break on it is dropped.
        options &= ~kRunLineBreak;
      } else if (!(options & kRunLineBreak)) {
        options |= kRunContinuesPara;
      }
      const std::string tag = TagField(run.tag, cp_);
      if (run.IsPicture()) {
        out_.push_back(OwnRecord(
            kRecordPicture, (options & kRunContinuesPara) ? -1 : p.style, options, tag,
            {Numbers({style, run.picture.width, run.picture.height})}, &run.picture.data));
        continue;
      }
      if (!text_styles_[style].unicode && !CanEncodeUtf8(run.text, cp_)) {
        // Changes a copy, since other runs may use the same style with text that fits the code
        // page.
        TTextStyle wide = text_styles_[style];
        wide.unicode = true;
        style = FindOrAddTextStyle(text_styles_, wide);
      }
      // Looks the style up again, as the index may have just moved to the Unicode copy.
      if (text_styles_[style].unicode) options |= kRunUnicode;
      const std::vector<std::string> lines = SplitLines(run.text);
      for (std::size_t k = 0; k < lines.size(); ++k) {
        std::uint32_t o = options;
        // Later pieces start a line of their own: a second run "a\nb" gives "a" with paragraph -1,
        // then "b" with the paragraph's style and the line break flag. A page break stays on the
        // first piece only.
        if (k > 0) o = (o & ~(kRunContinuesPara | kRunPageBreak)) | kRunLineBreak;
        out_.push_back({lines[k], style, (o & kRunContinuesPara) ? -1 : p.style, o, tag, {}});
      }
    }
  }

  const TDocument& doc_;
  std::vector<TTextStyle>& text_styles_;
  CodePage cp_;
  std::vector<StoredRun> out_;
};

void Line(ByteWriter& w, std::string_view s) {
  w.Bytes(s);
  w.Bytes(std::string_view("\r\n"));
}

void StyleTableRecord(ByteWriter& w, int kind, const std::vector<std::uint8_t>& stream) {
  Line(w, std::to_string(kRecordStyleTable) + " " + std::to_string(kStyleTableItems) + " 0 0 " +
              std::to_string(kReadModeBinary) + " " + std::string(kNoTag) + " " +
              std::to_string(kind));
  Line(w, kStyleSheetName);
  w.U32(static_cast<std::uint32_t>(stream.size()));
  w.Bytes(stream);
}

// Runs under one header share its fields, so these must match. A run that continues a paragraph
// gets its own header. The pieces of "a\nb\nc" in a first run make two records: "a" alone, then
// "b" and "c", which both carry the line break flag.
bool Groupable(const StoredRun& a, const StoredRun& b) {
  return a.raw.empty() && b.raw.empty() && a.style == b.style && a.para == b.para &&
         a.options == b.options && a.tag == b.tag && !(a.options & kRunContinuesPara);
}

}  // namespace

std::vector<std::uint8_t> WriteNoteBody(const TDocument& doc, CodePage cp) {
  // A copy, so added styles never reach the caller's document.
  std::vector<TTextStyle> text_styles = doc.text_styles;
  const std::vector<StoredRun> runs = Flattener(doc, text_styles, cp).Run();

  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  Line(w, std::to_string(kRecordVersion) + " " + std::to_string(kVersionMajor) + " " +
              std::to_string(kVersionMinor));
  StyleTableRecord(w, kTableText, WriteTextStyleTable(text_styles, cp));
  StyleTableRecord(w, kTablePara, WriteParaStyleTable(doc.para_styles, cp));
  StyleTableRecord(w, kTableList, WriteEmptyTable());

  for (std::size_t i = 0; i < runs.size();) {
    if (!runs[i].raw.empty()) {
      w.Bytes(std::span<const std::uint8_t>(runs[i].raw));
      ++i;
      continue;
    }
    // Ends one past the last run of the group, so j - i is the item count in the header.
    std::size_t j = i + 1;
    while (j < runs.size() && Groupable(runs[i], runs[j])) ++j;
    const StoredRun& first = runs[i];
    Line(w, std::to_string(first.style) + " " + std::to_string(j - i) + " " +
                std::to_string(first.para) + " " + std::to_string(first.options) + " " +
                std::to_string(kReadModeText) + " " + first.tag);
    for (; i < j; ++i) {
      // Options are equal within a group, so its runs are all UTF-16 or all code page text.
      if (runs[i].options & kRunUnicode) {
        for (char16_t u : Utf8ToUtf16(runs[i].text)) w.U16(u);
        w.U16(kUnicodeRunEnd);
      } else {
        // Flattening has already moved text the code page cannot hold to a Unicode style, so what
        // arrives here can be converted.
        Line(w, Utf8ToCodePage(runs[i].text, cp));
      }
    }
  }
  return out;
}

}  // namespace bp
