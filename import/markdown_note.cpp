/*
 * Turns Markdown, plain text and exported index pages into the program's own structures. For a
 * note, md4c walks the text and calls back for each block, span and text piece; the callbacks keep
 * counters and flags for what is open, and every text piece takes its format from that state as it
 * goes to a document builder. Tables are the exception: their cells are gathered first and handed
 * over whole when the table ends. Things the note cannot hold are counted or named in the import
 * report. Index pages go through a second, smaller md4c client that keeps only level-2 headings
 * and links inside lists.
 */
#include "import/markdown_note.h"

#include <md4c.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "import/doc_builder.h"
#include "platform/codepage.h"

namespace bp {
namespace {

// Font sizes by heading level, level 1 first; Enter indexes this with level - 1, so a level 3
// heading gets 14.
constexpr int kHeadingSizes[] = {20, 16, 14, 12, 11, 10};

// The few named entities people write, and numeric ones.
std::string Entity(std::string_view e) {
  if (e == "&amp;") return "&";
  if (e == "&lt;") return "<";
  if (e == "&gt;") return ">";
  if (e == "&quot;") return "\"";
  if (e == "&apos;") return "'";
  if (e == "&nbsp;") return "\u00A0";
  // The size test makes e[1] and e[2] readable and leaves room for at least one digit. "&#65;" has
  // 5 characters, so 5 - 3 = 2 digits are taken from position 2; "&#x41;" has 6, so 6 - 4 = 2
  // digits from position 3. Both give "A".
  if (e.size() > 3 && e[1] == '#') {
    const bool hex = e[2] == 'x' || e[2] == 'X';
    const std::string digits(e.substr(hex ? 3 : 2, e.size() - (hex ? 4 : 3)));
    const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    // Zero and values past U+10FFFF are no characters, so such an entity drops through and stays
    // as it was written.
    if (cp > 0 && cp < 0x110000)
      return Utf32ToCodePage(std::u32string(1, static_cast<char32_t>(cp)), CodePage::kUtf8);
  }
  return std::string(e);
}

// md4c hands link and picture addresses over in pieces, split where an entity stands.
// substr_offsets holds one more element than there are pieces, equal to the size, which is why
// reading element i + 1 is within bounds and ends the loop.
std::string Attribute(const MD_ATTRIBUTE& a) {
  std::string out;
  if (!a.text) return out;
  // Pieces up to the one that ends at the attribute's size; entities decoded.
  for (unsigned i = 0; a.substr_offsets[i] < a.size; ++i) {
    const std::string_view piece(a.text + a.substr_offsets[i],
                                 a.substr_offsets[i + 1] - a.substr_offsets[i]);
    out += a.substr_types[i] == MD_TEXT_ENTITY ? Entity(piece) : std::string(piece);
  }
  return out;
}

// Turns "a%20b" into "a b". A percent sign with fewer than two characters after it, or followed by
// something like "zz", is copied as it stands, and decoding goes on with the next character.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const std::string hex(s.substr(i + 1, 2));
      char* end = nullptr;
      const long v = std::strtol(hex.c_str(), &end, 16);
      if (*end == 0) {
        out += static_cast<char>(v);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The image forms the editor shows, told by their first bytes: a path in a
// note may name any file.
bool LooksLikePicture(const std::vector<std::uint8_t>& b) {
  // Compares as unsigned bytes, because char may be signed and 0x89 or 0xFF would then be negative
  // and never match. The size is tested first, so a file shorter than the signature simply fails.
  auto starts = [&](std::string_view magic) {
    return b.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), b.begin(),
                      [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
  };
  return starts("\x89PNG\r\n\x1A\n") || starts("\xFF\xD8\xFF") || starts("GIF8") || starts("BM") ||
         (starts("RIFF") && b.size() >= 12 && b[8] == 'W' && b[9] == 'E' && b[10] == 'B' &&
          b[11] == 'P');
}

// The md4c client that builds one note. It keeps references to the folder, the report label and
// the report, so all three must outlive it. One object parses one text: the state members are set
// up by their initializers and not reset by Parse.
class TMarkdownBuilder {
 public:
  TMarkdownBuilder(const std::string& folder, const std::string& where, TImportReport& report)
      : folder_(folder), where_(where), report_(report) {}

  TDocument Parse(std::string_view text) {
    MD_PARSER parser{};
    parser.flags =
        MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEAUTOLINKS;
    parser.enter_block = &TMarkdownBuilder::EnterBlock;
    parser.leave_block = &TMarkdownBuilder::LeaveBlock;
    parser.enter_span = &TMarkdownBuilder::EnterSpan;
    parser.leave_span = &TMarkdownBuilder::LeaveSpan;
    parser.text = &TMarkdownBuilder::TextCb;
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, this);
    return b_.Finish();
  }

 private:
  // md4c takes plain function pointers, so these static functions carry the call to the object,
  // which Parse passes as the user data. Returning 0 tells md4c to go on; any other value would
  // abort the parse.
  static int EnterBlock(MD_BLOCKTYPE type, void* detail, void* self) {
    static_cast<TMarkdownBuilder*>(self)->Enter(type, detail);
    return 0;
  }
  static int LeaveBlock(MD_BLOCKTYPE type, void*, void* self) {
    static_cast<TMarkdownBuilder*>(self)->Leave(type);
    return 0;
  }
  static int EnterSpan(MD_SPANTYPE type, void* detail, void* self) {
    static_cast<TMarkdownBuilder*>(self)->SpanIn(type, detail);
    return 0;
  }
  static int LeaveSpan(MD_SPANTYPE type, void*, void* self) {
    static_cast<TMarkdownBuilder*>(self)->SpanOut(type);
    return 0;
  }
  static int TextCb(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    static_cast<TMarkdownBuilder*>(self)->Text(type, std::string_view(text, size));
    return 0;
  }

  void Enter(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        b_.EndParagraphIfAny();
        // lists_ is the stack of open lists, outermost first. Its size before the push gives the
        // level: 0 open lists make level 1, a list inside that one level 2.
        lists_.push_back(b_.NewList(type == MD_BLOCK_OL ? TListStyle::kDecimal : TListStyle::kDisc,
                                    static_cast<int>(lists_.size()) + 1));
        break;
      case MD_BLOCK_LI: {
        b_.EndParagraphIfAny();
        if (!lists_.empty()) b_.SetList(lists_.back());
        const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
        // The box goes before the item's first text, inside its paragraph.
        if (li && li->is_task) task_box_ = li->task_mark == ' ' ? "\u2610 " : "\u2611 ";
        break;
      }
      case MD_BLOCK_H: {
        b_.EndParagraphIfAny();
        const unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        // Stores the font size, not the level. Zero means "not in a heading", which is what
        // Current tests.
        heading_ = kHeadingSizes[std::min(level, 6u) - 1];
        break;
      }
      case MD_BLOCK_CODE:
        b_.EndParagraphIfAny();
        code_block_ = true;
        ++report_.code_blocks;
        break;
      case MD_BLOCK_QUOTE:
        b_.EndParagraphIfAny();
        // Each quote level indents by 20: a quote inside a quote gets 40, and leaving it goes back
        // to 20, since Leave decrements before it multiplies.
        b_.SetIndent(++quote_ * 20);
        break;
      case MD_BLOCK_HTML:
        b_.EndParagraphIfAny();
        report_.NotCarried("raw HTML (kept as text)", where_);
        // Raw HTML shares the code block flag, so it is shown monospaced and line by line. The
        // flag also keeps Text from reporting the same block again for each of its pieces.
        code_block_ = true;
        break;
      case MD_BLOCK_TABLE:
        b_.EndParagraphIfAny();
        table_.clear();
        in_table_ = true;
        ++report_.tables;
        break;
      case MD_BLOCK_TR:
        // A row starts empty and each header or body cell adds a string to it; Text appends to the
        // last cell of the last row, so the order of these callbacks decides where text lands.
        table_.emplace_back();
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (!table_.empty()) table_.back().emplace_back();
        break;
      case MD_BLOCK_P:
        b_.EndParagraphIfAny();
        break;
      default:
        break;
    }
  }

  void Leave(MD_BLOCKTYPE type) {
    switch (type) {
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        b_.EndParagraphIfAny();
        lists_.pop_back();
        // After a nested list the enclosing one becomes current again, so later paragraphs of the
        // outer item belong to it; after the outermost list the default TListItem takes its place.
        b_.SetList(lists_.empty() ? TListItem{} : lists_.back());
        break;
      case MD_BLOCK_H:
        b_.EndParagraph();
        heading_ = 0;
        break;
      case MD_BLOCK_CODE:
      case MD_BLOCK_HTML:
        b_.EndParagraphIfAny();
        code_block_ = false;
        break;
      case MD_BLOCK_QUOTE:
        b_.EndParagraphIfAny();
        b_.SetIndent(--quote_ * 20);
        break;
      case MD_BLOCK_TABLE:
        // The builder gets the complete table here, the first time it sees any of its text.
        b_.Table(table_);
        in_table_ = false;
        break;
      case MD_BLOCK_HR:
        b_.EndParagraphIfAny();
        b_.Text("\u2015\u2015\u2015", TCharFormat{});
        b_.EndParagraph();
        break;
      case MD_BLOCK_P:
      case MD_BLOCK_LI:
        b_.EndParagraphIfAny();
        break;
      default:
        break;
    }
  }

  void SpanIn(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM:
        // Counters instead of flags, because the same span can be nested: closing an inner
        // emphasis must not end the outer one.
        ++italic_;
        break;
      case MD_SPAN_STRONG:
        ++bold_;
        break;
      case MD_SPAN_DEL:
        ++strike_;
        break;
      case MD_SPAN_U:
        ++underline_;
        break;
      case MD_SPAN_CODE:
        ++code_;
        break;
      case MD_SPAN_A:
        link_ = Attribute(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
        ++report_.links;
        break;
      case MD_SPAN_IMG:
        // The picture is placed, or reported as missing, before its alternative text arrives.
        // in_image_ then makes Text drop that text; it is a counter because alternative text may
        // itself contain a picture.
        Image(Attribute(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src));
        ++in_image_;
        break;
      default:
        report_.NotCarried("Markdown extension span", where_);
        break;
    }
  }

  void SpanOut(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_EM:
        --italic_;
        break;
      case MD_SPAN_STRONG:
        --bold_;
        break;
      case MD_SPAN_DEL:
        --strike_;
        break;
      case MD_SPAN_U:
        --underline_;
        break;
      case MD_SPAN_CODE:
        --code_;
        break;
      case MD_SPAN_A:
        link_.clear();
        break;
      case MD_SPAN_IMG:
        --in_image_;
        break;
      default:
        break;
    }
  }

  // Builds the format from whatever is open at this moment, so it has to be called for each piece.
  // Heading text is bold whatever the spans say, and the size is left at its default outside
  // headings.
  TCharFormat Current() const {
    TCharFormat f;
    f.bold = bold_ > 0 || heading_ > 0;
    f.italic = italic_ > 0;
    f.strike = strike_ > 0;
    f.underline = underline_ > 0;
    f.monospace = code_ > 0 || code_block_;
    if (heading_) f.size = heading_;
    f.link = link_;
    return f;
  }

  void Text(MD_TEXTTYPE type, std::string_view text) {
    if (in_image_) return;  // the alternative text of a picture that was found or reported
    std::string piece;
    switch (type) {
      case MD_TEXT_BR:
        // A cell is one string, so a hard break inside it is kept as a newline character instead
        // of going to the builder.
        if (in_table_) {
          piece = "\n";
          break;
        }
        b_.LineBreak();
        return;
      case MD_TEXT_SOFTBR:
        // A line end within a paragraph is only source wrapping, so the two lines are joined with
        // a space.
        piece = " ";
        break;
      case MD_TEXT_NULLCHAR:
        piece = "\uFFFD";
        break;
      case MD_TEXT_ENTITY:
        piece = Entity(text);
        break;
      case MD_TEXT_HTML:
        // Only inline tags are reported here; an HTML block was already reported when it was
        // entered.
        if (!code_block_) report_.NotCarried("raw HTML (kept as text)", where_);
        piece = std::string(text);
        break;
      default:
        piece = std::string(text);
        break;
    }
    // The box set by the list item goes out ahead of its first text, in the default format, so "-
    // [x] **done**" has a plain box before the bold word. Clearing it keeps it from showing up
    // again.
    if (!task_box_.empty()) {
      b_.Text(task_box_, TCharFormat{});
      task_box_.clear();
    }
    if (in_table_) {
      // Cells hold plain strings, so bold, links and other formatting inside a table are dropped
      // here.
      if (!table_.empty() && !table_.back().empty()) table_.back().back() += piece;
      return;
    }
    // It makes no difference whether the line end comes with its line or as a piece of its own: a
    // lone "\n" becomes an empty piece, and the paragraph is ended after the text already added.
    if (code_block_ && !piece.empty() && piece.back() == '\n') {
      // Each line of a code block is a paragraph; the last line end closes the block.
      piece.pop_back();
      b_.Text(piece, Current());
      b_.EndParagraph();
      return;
    }
    b_.Text(piece, Current());
  }

  void Image(const std::string& src) {
    const std::string path = PercentDecode(src);
    if (path.find("://") != std::string::npos) {
      report_.NotCarried("picture on the web (" + src + ")", where_);
      return;
    }
    // A path starting with "/" is used as it is; any other is looked up below folder_. The path
    // was percent-decoded first, so "my%20cat.png" finds "my cat.png".
    std::ifstream in(path.size() && path[0] == '/' ? path : folder_ + "/" + path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) bytes.clear();
    // A file that cannot be opened and an empty file both end up here, reported the same way.
    if (bytes.empty()) {
      report_.NotCarried("picture not found (" + src + ")", where_);
      return;
    }
    if (!LooksLikePicture(bytes)) {
      report_.NotCarried("picture in a form the editor does not show (" + src + ")", where_);
      return;
    }
    b_.Picture(bytes);
    ++report_.pictures;
  }

  const std::string& folder_;
  const std::string& where_;
  TImportReport& report_;
  TDocBuilder b_;
  std::vector<TListItem> lists_;
  std::vector<std::vector<std::string>> table_;
  bool in_table_ = false;
  bool code_block_ = false;
  int heading_ = 0, bold_ = 0, italic_ = 0, strike_ = 0, underline_ = 0, code_ = 0;
  int in_image_ = 0, quote_ = 0;
  std::string link_;
  std::string task_box_;
};

// Collects index entries in document order. For "## Work" with a list item linking A and a nested
// one linking B, the entries have depths -1, 0 and 1. Unlike the note builder, heading_ here holds
// the level itself.
class TIndexParser {
 public:
  std::vector<TIndexEntry> entries;

  void Parse(std::string_view text) {
    MD_PARSER parser{};
    parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* s) {
      auto* self = static_cast<TIndexParser*>(s);
      if (t == MD_BLOCK_UL || t == MD_BLOCK_OL) ++self->depth_;
      if (t == MD_BLOCK_H) {
        self->heading_ = static_cast<MD_BLOCK_H_DETAIL*>(d)->level;
        if (self->heading_ == 2) self->entries.push_back({-1, {}, {}});
      }
      return 0;
    };
    parser.leave_block = [](MD_BLOCKTYPE t, void*, void* s) {
      auto* self = static_cast<TIndexParser*>(s);
      if (t == MD_BLOCK_UL || t == MD_BLOCK_OL) --self->depth_;
      if (t == MD_BLOCK_H) self->heading_ = 0;
      return 0;
    };
    parser.enter_span = [](MD_SPANTYPE t, void* d, void* s) {
      auto* self = static_cast<TIndexParser*>(s);
      // Links outside a list are ignored. depth_ counts open lists, so a link in the outermost
      // list has depth_ 1 and becomes a top-level item with depth 0.
      if (t == MD_SPAN_A && self->depth_ > 0) {
        self->entries.push_back(
            {self->depth_ - 1,
             {},
             PercentDecode(Attribute(static_cast<MD_SPAN_A_DETAIL*>(d)->href))});
        self->in_link_ = true;
      }
      return 0;
    };
    parser.leave_span = [](MD_SPANTYPE t, void*, void* s) {
      if (t == MD_SPAN_A) static_cast<TIndexParser*>(s)->in_link_ = false;
      return 0;
    };
    parser.text = [](MD_TEXTTYPE t, const MD_CHAR* text, MD_SIZE size, void* s) {
      auto* self = static_cast<TIndexParser*>(s);
      std::string piece =
          t == MD_TEXT_ENTITY ? Entity(std::string_view(text, size)) : std::string(text, size);
      // Titles grow piece by piece, because md4c splits text at entities: "Q&amp;A" arrives as
      // "Q", "&amp;" and "A". Text outside a level-2 heading or a listed link is skipped.
      if ((self->heading_ == 2 || self->in_link_) && !self->entries.empty())
        self->entries.back().title += piece;
      return 0;
    };
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, this);
  }

 private:
  int depth_ = 0;
  unsigned heading_ = 0;
  bool in_link_ = false;
};

}  // namespace

TDocument MarkdownToNote(std::string_view markdown, const std::string& folder,
                         const std::string& where, TImportReport& report) {
  return TMarkdownBuilder(folder, where, report).Parse(markdown);
}

TDocument TextToNote(std::string_view text) {
  TDocBuilder b;
  b.Text(text, TCharFormat{});
  return b.Finish();
}

std::vector<TIndexEntry> ParseMarkdownIndex(std::string_view markdown) {
  TIndexParser p;
  p.Parse(markdown);
  // A member of a local object is not moved implicitly on return, so without std::move the vector
  // would be copied.
  return std::move(p.entries);
}

}  // namespace bp
