/*
 * Turns the bytes of a stored note body into a TDocument, or gives nothing and a reason.
 * BodyParser walks the body with one position: Parse takes records until only padding is left, and
 * Record reads a header line, then passes the data items to the code for style tables, text runs
 * or the program's own kinds. Paragraphs go to the innermost open table cell, tracked by a stack
 * of frames, while list and line records wait in pending fields for the next new paragraph. Order
 * matters: the version record decides how many fields later headers have, and style tables replace
 * the defaults that indexes are checked against.
 */
#include "notes/note_body_reader.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "notes/note_body_format.h"
#include "notes/style_properties.h"
#include "platform/byte_order.h"

namespace bp {

namespace {

// Good for one Parse call, which moves doc_ out and leaves pos_ at the end of the body. It must
// not be copied or moved, because frames_ holds pointers into this object's own doc_.
class BodyParser {
 public:
  BodyParser(std::span<const std::uint8_t> in, CodePage cp) : in_(in), cp_(cp) {}

  std::optional<TDocument> Parse() {
    // Assigning to doc_ keeps the address of doc_.paragraphs, so the bottom frame set up at
    // construction still points to the right vector.
    doc_ = NewDocument();
    bool any_record = false;
    while (!OnlyPaddingLeft()) {
      // A record has no end mark to search for, so each one must leave pos_ exactly at the next
      // header. After a bad record there is no way to find the next, and the whole body is given
      // up.
      if (!Record()) return std::nullopt;
      any_record = true;
    }
    if (!any_record) {
      Fail("empty body");
      return std::nullopt;
    }
    // The bottom frame stands for the document itself; a second one still open here means a table
    // start without its end record.
    if (frames_.size() > 1) {
      Fail("table not ended");
      return std::nullopt;
    }
    // A style table read after the text records may have shrunk a table.
    if (!StylesInRange(doc_.paragraphs)) {
      Fail("style index outside the stored tables");
      return std::nullopt;
    }
    return std::move(doc_);
  }

  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string why) {
    // Keeps the first reason, which is the one nearest the cause. The false result lets callers
    // fail and return in one statement.
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  static bool InRange(std::int64_t index, std::size_t size) {
    return index >= 0 && static_cast<std::size_t>(index) < size;
  }

  // Goes down through nested tables by calling itself for the paragraphs of each cell.
  bool StylesInRange(const std::vector<TParagraph>& paragraphs) const {
    for (const TParagraph& p : paragraphs) {
      if (!InRange(p.style, doc_.para_styles.size())) return false;
      for (const TRun& r : p.runs) {
        if (!InRange(r.style, doc_.text_styles.size())) return false;
      }
      for (const TTable& t : p.table) {
        for (const TTableCell& cell : t.cells) {
          if (!StylesInRange(cell.paragraphs)) return false;
        }
      }
    }
    return true;
  }

  // Where paragraphs go: the document, or the cell of the table being read.
  struct Frame {
    // Null in the bottom frame, which is how cell and table end records notice that no table is
    // open.
    TTable* table = nullptr;
    // Null between a table's start and its first cell. Target() dereferences it, so callers must
    // have ruled that out.
    std::vector<TParagraph>* paragraphs = nullptr;
  };
  // The pointer stays good because an outer vector does not grow while a table inside it is open:
  // new paragraphs go only to the top frame.
  std::vector<TParagraph>& Target() { return *frames_.back().paragraphs; }

  // A new paragraph takes the list and line records read before it.
  TParagraph& NewParagraph(std::int32_t style) {
    // The pending values are cleared here so that they mark one paragraph only. The returned
    // reference holds until the target vector grows again.
    TParagraph p;
    p.style = style;
    p.list = pending_list_;
    p.horizontal_line = pending_line_;
    pending_list_ = TListItem{};
    pending_line_ = false;
    Target().push_back(std::move(p));
    return Target().back();
  }

  // The data items of a record of our own kinds: lines, and the block when
  // the read mode says binary.
  bool OwnItems(std::int32_t count, std::int32_t read_mode, std::vector<std::string_view>& lines,
                std::span<const std::uint8_t>& block) {
    // The binary item is the last of the counted ones: count 2 in binary mode is one line and a
    // block. Count 0 in binary mode gives -1 and is refused below.
    const std::int32_t line_count = read_mode == kReadModeBinary ? count - 1 : count;
    // At the end of the body Line() returns empty lines without moving, so without this bound a
    // huge count would keep adding them to the vector.
    if (line_count < 0 || static_cast<std::size_t>(line_count) > Remaining() + 1) {
      return Fail("data count");
    }
    for (std::int32_t k = 0; k < line_count; ++k) lines.push_back(Line());
    if (read_mode == kReadModeBinary) {
      // This reader starts at pos_, so its position is relative and is added to ours, and only
      // once the length and all the bytes were there.
      ByteReader r(in_.subspan(pos_));
      const std::uint32_t length = r.U32();
      block = r.Bytes(length);
      if (!r.ok()) return Fail("block cut short");
      pos_ += r.Position();
    }
    return true;
  }

  // A data line of decimal numbers, exactly `n` of them.
  static std::optional<std::vector<std::int32_t>> NumberLine(std::string_view line, std::size_t n) {
    auto tokens = Tokens(line);
    if (!tokens || tokens->size() != n) return std::nullopt;
    std::vector<std::int32_t> values;
    for (std::string_view t : *tokens) {
      auto v = Int(t);
      if (!v) return std::nullopt;
      values.push_back(*v);
    }
    return values;
  }

  bool OwnRecord(std::int32_t kind, std::int32_t count, std::int32_t para, std::uint32_t options,
                 std::int32_t read_mode, std::string_view tag_field) {
    std::vector<std::string_view> lines;
    std::span<const std::uint8_t> block;
    // The items are read before the kind is looked at, so pos_ is already past them when an
    // unknown kind is ignored.
    if (!OwnItems(count, read_mode, lines, block)) return false;
    const auto numbers = [&](std::size_t n) {
      return lines.size() == 1 ? NumberLine(lines[0], n) : std::nullopt;
    };
    // Content between a table's start and its first cell has no place to go.
    const bool places = kind == kRecordPicture || kind == kRecordTableStart;
    if (places && frames_.back().paragraphs == nullptr) return Fail("content outside the cells");
    switch (kind) {
      case kRecordListItem: {
        auto v = numbers(3);
        // The three numbers are style, level and id. Style 0 is refused, the level must be 1 to
        // 100, and the id may be any number.
        if (!v || (*v)[0] <= 0 || (*v)[0] > static_cast<std::int32_t>(TListStyle::kUpperRoman) ||
            (*v)[1] < 1 || (*v)[1] > 100) {
          return Fail("list item record");
        }
        pending_list_ = TListItem{static_cast<TListStyle>((*v)[0]), (*v)[1], (*v)[2]};
        return true;
      }
      case kRecordHorizontalLine:
        if (!lines.empty() || read_mode != kReadModeText) return Fail("line record");
        pending_line_ = true;
        return true;
      case kRecordPicture: {
        auto v = numbers(3);
        // Exactly one line plus a block that is not empty, so the data count has to be 2. A side
        // of 0 is accepted.
        if (!v || read_mode != kReadModeBinary || block.empty() || (*v)[1] < 0 || (*v)[2] < 0 ||
            (*v)[1] > kMaxPictureSide || (*v)[2] > kMaxPictureSide) {
          return Fail("picture record");
        }
        if (!InRange((*v)[0], doc_.text_styles.size())) return Fail("text style index");
        if (para != -1 && !InRange(para, doc_.para_styles.size())) {
          return Fail("paragraph style index");
        }
        TRun run;
        run.style = (*v)[0];
        run.tag = tag_field == kNoTag ? std::string() : CodePageToUtf8(tag_field, cp_);
        run.picture.data.assign(block.begin(), block.end());
        run.picture.width = (*v)[1];
        run.picture.height = (*v)[2];
        // Only the page break bit is taken over; the bits for joining and line break are set again
        // below, when it is known whether there is a paragraph to join.
        run.options = options & kRunPageBreak;
        const bool joins = para == -1 || (options & kRunContinuesPara);
        const bool line_break = options & kRunLineBreak;
        // A paragraph that holds a table cannot take runs, so a picture after a table starts a new
        // paragraph even if it asks to join. When it does join, pending list and line records stay
        // waiting.
        if ((joins || line_break) && !Target().empty() && !Target().back().IsTable()) {
          run.options |= line_break ? kRunLineBreak : kRunContinuesPara;
          Target().back().runs.push_back(std::move(run));
          return true;
        }
        NewParagraph(para >= 0 ? para : 0).runs.push_back(std::move(run));
        return true;
      }
      case kRecordTableStart: {
        auto v = numbers(3);
        if (!v || (*v)[0] < 1 || (*v)[1] < 1 || (*v)[0] > kMaxTableRows ||
            (*v)[1] > kMaxTableColumns || (*v)[2] < 0) {
          return Fail("table record");
        }
        // The holder of a table does not go through NewParagraph. Clearing here keeps a list or
        // line record read before the table from marking the first paragraph in its first cell.
        pending_list_ = TListItem{};
        pending_line_ = false;
        TParagraph& holder = Target().emplace_back();
        TTable& table = holder.table.emplace_back();
        // Rows and columns are only noted as numbers; cells are added one by one as their records
        // arrive.
        table.rows = (*v)[0];
        table.columns = (*v)[1];
        table.border = (*v)[2];
        // Until its first cell, paragraphs of the table have no place to go.
        frames_.push_back({&table, nullptr});
        return true;
      }
      case kRecordTableCell: {
        auto v = numbers(4);
        if (frames_.back().table == nullptr) return Fail("cell outside a table");
        TTable& table = *frames_.back().table;
        if (!v || (*v)[0] < 0 || (*v)[1] < 0 || (*v)[2] < 1 || (*v)[3] < 1 ||
            (*v)[0] + (*v)[2] > table.rows || (*v)[1] + (*v)[3] > table.columns) {
          return Fail("cell record");
        }
        if (!table.cells.empty()) {
          const TTableCell& last = table.cells.back();
          // Positions must strictly rise by row, then column, which also refuses the same cell
          // twice: (0,1) followed by (0,0) or by (0,1) fails.
          if (std::pair((*v)[0], (*v)[1]) <= std::pair(last.row, last.column)) {
            return Fail("cells out of order");
          }
        }
        TTableCell& cell = table.cells.emplace_back();
        cell.row = (*v)[0];
        cell.column = (*v)[1];
        cell.row_span = (*v)[2];
        cell.column_span = (*v)[3];
        // Set anew for each cell, since adding one may move the earlier cells in memory and leave
        // the old pointer dangling.
        frames_.back().paragraphs = &cell.paragraphs;
        return true;
      }
      case kRecordTableEnd:
        if (frames_.back().table == nullptr || !lines.empty()) return Fail("table end");
        // Paragraphs that follow go to the cell or document around the table again.
        frames_.pop_back();
        return true;
      default:
        // A kind of ours that this reader does not know: its data is skipped
        // and the text around it stays.
        return true;
    }
  }

  // pos_ must not pass the end, or this unsigned difference would wrap to a huge number.
  std::size_t Remaining() const { return in_.size() - pos_; }

  // Zero bytes and line ends after the last record are tolerated.
  bool OnlyPaddingLeft() const {
    // Asked before each record, this stops at the first other byte. Padding between two records is
    // not skipped: it reads as an empty header, which Record refuses.
    return std::all_of(in_.begin() + static_cast<std::ptrdiff_t>(pos_), in_.end(),
                       [](std::uint8_t b) { return b == 0 || b == '\r' || b == '\n'; });
  }

  // An 8-bit line: up to the first 0D, 0A or 00; then a 00 terminator, or one
  // 0D and one 0A, are skipped.
  std::string_view Line() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && in_[pos_] != '\r' && in_[pos_] != '\n' && in_[pos_] != 0) ++pos_;
    // The view points into the body and is not a copy.
    const std::string_view line(reinterpret_cast<const char*>(in_.data()) + start, pos_ - start);
    if (pos_ < in_.size() && in_[pos_] == 0) {
      ++pos_;
    } else {
      if (pos_ < in_.size() && in_[pos_] == '\r') ++pos_;
      if (pos_ < in_.size() && in_[pos_] == '\n') ++pos_;
    }
    return line;
  }

  // A UTF-16 run: code units up to U+2029 (skipped), U+0000 or the end.
  std::u16string UnicodeItem() {
    std::u16string units;
    while (Remaining() >= 2) {
      const char16_t u = GetU16LE(&in_[pos_]);
      pos_ += 2;
      if (u == kUnicodeRunEnd || u == 0) break;
      units += u;
    }
    if (Remaining() == 1) pos_ = in_.size();  // an odd last byte holds no unit
    return units;
  }

  // Splits a header into blank-separated tokens; a token starting with a
  // double quote runs to the closing quote and keeps its quotes.
  static std::optional<std::vector<std::string_view>> Tokens(std::string_view line) {
    // An empty line gives an empty list, not a failure, so callers check for that themselves.
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
      std::size_t end = line.find(' ', i);
      // For "Default 3" in quotes the first blank lies inside the name, so the end moves to just
      // after the closing quote. Without a closing quote the token ends at the blank.
      if (line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close != std::string_view::npos) end = close + 1;
      }
      if (end == std::string_view::npos) end = line.size();
      // An end equal to the start means a leading or doubled blank. The second test refuses a
      // closing quote with something other than a blank after it.
      if (end == i || (end < line.size() && line[end] != ' ')) return std::nullopt;
      tokens.push_back(line.substr(i, end - i));
      i = end + 1;
      if (end + 1 == line.size()) return std::nullopt;  // a trailing blank
    }
    return tokens;
  }

  static std::optional<std::int32_t> Int(std::string_view t) {
    std::int32_t v = 0;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars does not take a plus sign, so it is stepped over. The whole token must be used
    // up, and a value beyond 32 bits is refused.
    if (first != last && *first == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || p != last || first == last) return std::nullopt;
    return v;
  }

  // An index field, or a quoted style name looked up in `table`.
  template <class S>
  std::optional<std::int32_t> StyleRef(std::string_view t, const std::vector<S>& table) {
    // Names are looked up in the table as it stands now, and the first match wins. A plain number
    // is returned without a range check, because negative record kinds come through here too.
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
      const std::string name = CodePageToUtf8(t.substr(1, t.size() - 2), cp_);
      for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].style_name == name) return static_cast<std::int32_t>(i);
      }
      return std::nullopt;
    }
    return Int(t);
  }

  bool Record() {
    auto tokens = Tokens(Line());
    if (!tokens || tokens->empty()) return Fail("header");
    const auto& t = *tokens;
    auto type = StyleRef(t[0], doc_.text_styles);
    if (!type) return Fail("record type");
    if (*type == kRecordVersion) {
      auto major = t.size() == 3 ? Int(t[1]) : std::nullopt;
      auto minor = t.size() == 3 ? Int(t[2]) : std::nullopt;
      if (!major || !minor) return Fail("version record");
      // Versions 1.2 and 2.0 have the options field, 1.1 does not. Until a version record is read
      // the field is taken as absent.
      has_options_ = *major > 1 || (*major == 1 && *minor >= 2);
      return true;
    }
    // With options, a text header has 6 fields and a style table header 7; without them, 5 and 6.
    // This exact check makes the indexing of t below valid.
    const std::size_t fields = 5 + (has_options_ ? 1 : 0) + (*type == kRecordStyleTable ? 1 : 0);
    if (t.size() != fields) return Fail("header field count");
    std::size_t f = 1;
    auto count = Int(t[f++]);
    auto para = StyleRef(t[f++], doc_.para_styles);
    std::optional<std::int32_t> options = 0;
    if (has_options_) options = Int(t[f++]);
    auto read_mode = Int(t[f++]);
    const std::string_view tag = t[f++];
    if (!count || *count < 0 || !para || !options || !read_mode) return Fail("header");
    if (*read_mode != kReadModeText && *read_mode != kReadModeBinary) return Fail("read mode");
    if (*type == kRecordStyleTable) {
      auto kind = Int(t[f]);
      if (!kind || *count != kStyleTableItems || *read_mode != kReadModeBinary) {
        return Fail("style table header");
      }
      return StyleTable(*kind);
    }
    if (*type <= kOwnRecordFirst && *type >= kOwnRecordLast) {
      return OwnRecord(*type, *count, *para, static_cast<std::uint32_t>(*options), *read_mode, tag);
    }
    // Negative kinds outside the program's own range end the read, unlike unknown kinds inside it,
    // which are skipped.
    if (*type < 0) return Fail("record kind " + std::to_string(*type));
    if (frames_.back().paragraphs == nullptr) return Fail("text in a table outside its cells");
    if (*read_mode != kReadModeText) return Fail("read mode of text");
    return Text(*type, *count, *para, static_cast<std::uint32_t>(*options), tag);
  }

  bool StyleTable(int kind) {
    Line();  // the style sheet's name
    ByteReader r(in_.subspan(pos_));
    const std::uint32_t length = r.U32();
    auto block = r.Bytes(length);
    if (!r.ok()) return Fail("style table block cut short");
    pos_ += r.Position();
    if (block.empty() || block[0] != vaCollection) return Fail("style table block");
    switch (kind) {
      case kTableText: {
        auto table = ReadTextStyleTable(block, cp_);
        if (!table) return Fail("text style table");
        // Replaces the default styles as a whole, so indexes in the records that follow refer to
        // the stored table.
        doc_.text_styles = std::move(*table);
        return true;
      }
      case kTablePara: {
        auto table = ReadParaStyleTable(block, cp_);
        if (!table) return Fail("paragraph style table");
        doc_.para_styles = std::move(*table);
        return true;
      }
      default:  // list styles and other tables are not used by notes
        // The table is not kept, but it must still be well formed for the body to be accepted.
        if (!CountTableEntries(block)) return Fail("style table");
        return true;
    }
  }

  bool Text(std::int32_t style, std::int32_t count, std::int32_t para, std::uint32_t options,
            std::string_view tag_field) {
    if (!InRange(style, doc_.text_styles.size())) return Fail("text style index");
    if (para != -1 && !InRange(para, doc_.para_styles.size())) {
      return Fail("paragraph style index");
    }
    // Every item but the last at the end of the body takes at least one byte.
    if (static_cast<std::size_t>(count) > Remaining() + 1) return Fail("data count");
    const bool stored_wide = options & kRunUnicode;
    std::uint32_t run_options = options & kRunStoredOptions & ~kRunUnicode;
    // The Unicode bit of a run follows its style, not how the text was stored: a UTF-16 run in a
    // style not marked Unicode comes out without the bit.
    if (doc_.text_styles[style].unicode) run_options |= kRunUnicode;
    const std::string tag = tag_field == kNoTag ? std::string() : CodePageToUtf8(tag_field, cp_);

    for (std::int32_t k = 0; k < count; ++k) {
      TRun run;
      run.text = stored_wide ? Utf16ToUtf8(UnicodeItem()) : CodePageToUtf8(Line(), cp_);
      run.style = style;
      run.tag = tag;
      run.options = run_options & ~(kRunContinuesPara | kRunLineBreak);
      // Only the first run of a record can continue a paragraph; a line break applies to each of
      // them, and wins when both bits are set.
      const bool joins = k == 0 && (para == -1 || (options & kRunContinuesPara));
      const bool line_break = options & kRunLineBreak;
      std::vector<TParagraph>& target = Target();
      if ((joins || line_break) && !target.empty() && !target.back().IsTable()) {
        run.options |= line_break ? kRunLineBreak : kRunContinuesPara;
        target.back().runs.push_back(std::move(run));
        continue;
      }
      // With -1 and no paragraph to join, the style comes from the paragraph before, or is 0 if
      // there is none. In a record with count 2 and -1, the first run joins and the second starts
      // a paragraph of the same style.
      NewParagraph(para >= 0 ? para : (target.empty() ? 0 : target.back().style))
          .runs.push_back(std::move(run));
    }
    return true;
  }

  // A view of the caller's bytes, which must outlive the parser.
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  CodePage cp_;
  bool has_options_ = false;
  TDocument doc_;
  // Needs doc_ declared above it, because the first frame takes the address of its paragraphs.
  std::vector<Frame> frames_{{nullptr, &doc_.paragraphs}};
  TListItem pending_list_;
  bool pending_line_ = false;
  std::string error_;
};

}  // namespace

std::optional<TDocument> ReadNoteBody(std::span<const std::uint8_t> body, CodePage cp,
                                      std::string* why) {
  BodyParser parser(body, cp);
  auto doc = parser.Parse();
  // On success the caller's string is left as it was.
  if (!doc && why) *why = parser.error();
  return doc;
}

}  // namespace bp
