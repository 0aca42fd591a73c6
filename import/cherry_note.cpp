/*
 * Turns a node's attributed text and its anchored objects into one TDocument, and decodes the XML
 * and Base64 forms they are stored in. Two small XML handlers collect text segments and table
 * cells. The assembler then walks the segments once, and a running character position decides
 * where each object goes in. A segment's attributes become a character format, while list and
 * alignment are settled where a paragraph starts. What a note has no place for goes into the
 * import report, and the conversion carries on.
 */
#include "import/cherry_note.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "import/doc_builder.h"
#include "import/xml_reader.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace bp {
namespace {

// Gathers one segment for each rich_text element. Text outside such an element, such as blanks
// between two of them, is dropped by way of inside_.
class TRichTextHandler : public TXmlHandler {
 public:
  std::vector<TCherrySegment> segments;
  void StartElement(std::string_view name,
                    const std::map<std::string, std::string>& attrs) override {
    if (name == "rich_text") {
      segments.push_back({attrs, {}});
      inside_ = true;
    }
  }
  void EndElement(std::string_view name) override {
    if (name == "rich_text") inside_ = false;
  }
  void Characters(std::string_view text) override {
    if (inside_) segments.back().text += text;
  }

 private:
  bool inside_ = false;
};

class TTableHandler : public TXmlHandler {
 public:
  std::vector<std::vector<std::string>> rows;
  void StartElement(std::string_view name, const std::map<std::string, std::string>&) override {
    if (name == "row") rows.emplace_back();
    // A cell with no row before it is ignored and in_cell_ stays false, since rows.back() on an
    // empty list would be undefined.
    if (name == "cell" && !rows.empty()) {
      rows.back().emplace_back();
      in_cell_ = true;
    }
  }
  void EndElement(std::string_view name) override {
    if (name == "cell") in_cell_ = false;
  }
  void Characters(std::string_view text) override {
    if (in_cell_) rows.back().back() += text;
  }

 private:
  bool in_cell_ = false;
};

// "#rrggbb" or "#rrrrggggbbbb" (16 bits a channel, high byte kept).
std::optional<TColor> ParseColour(const std::string& text) {
  if (text.size() != 7 && text.size() != 13) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  // Digits per channel: 2 for 7 characters, 4 for 13. Two are read from the start of each channel,
  // so "#ffff80800000" reads ff, 80 and 00 at 1, 5 and 9 and gives 255, 128, 0.
  const std::size_t w = (text.size() - 1) / 3;
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::string part = text.substr(1 + i * w, 2);
    char* end = nullptr;
    const long v = std::strtol(part.c_str(), &end, 16);
    if (*end != 0) return std::nullopt;
    parts[i] = static_cast<int>(v);
  }
  return RGBColor(parts[0], parts[1], parts[2]);
}

// A missing attribute and an empty one both give an empty string; callers cannot tell them apart.
std::string Attr(const std::map<std::string, std::string>& attrs, const char* name) {
  const auto it = attrs.find(name);
  return it == attrs.end() ? std::string() : it->second;
}

TAlignment Justification(const std::string& j) {
  if (j == "center") return rvaCenter;
  if (j == "right") return rvaRight;
  if (j == "fill") return rvaJustify;
  return rvaLeft;
}

struct TScale {
  const char* name;
  int size;
  bool bold;
};
constexpr TScale kScales[] = {{"h1", 24, true},   {"h2", 20, true}, {"h3", 16, true},
                              {"h4", 14, true},   {"h5", 12, true}, {"h6", 11, true},
                              {"small", 8, false}};

// A list marker at the start of a paragraph's text: the bytes it takes and
// the kind of list. To-do boxes stay in the text (their state is the box).
struct TListStart {
  std::size_t length = 0;
  TListStyle style = TListStyle::kNone;
  int level = 1;
  bool todo = false;
};

// Leading spaces set the level, three to a step: 0 to 2 give level 1, 3 to 5 give level 2. "   -
// milk" has level 2 and a length of 5 bytes, the spaces plus the dash and its blank.
std::optional<TListStart> ListMarker(std::string_view text) {
  std::size_t spaces = 0;
  while (spaces < text.size() && text[spaces] == ' ') ++spaces;
  const std::string_view rest = text.substr(spaces);
  const int level = 1 + static_cast<int>(spaces / 3);
  static constexpr std::string_view kBullets[] = {"\u2022 ", "\u25C7 ", "\u25AA ",
                                                  "- ",      "\u2192 ", "\u21D2 "};
  for (std::string_view b : kBullets)
    if (rest.substr(0, b.size()) == b)
      return TListStart{spaces + b.size(), TListStyle::kDisc, level};
  static constexpr std::string_view kBoxes[] = {"\u2610 ", "\u2611 ", "\u2612 "};
  for (std::string_view b : kBoxes)
    if (rest.substr(0, b.size()) == b) return TListStart{spaces, TListStyle::kNone, level, true};
  // One to four digits, then one of . ) - > and a blank: "12. x" takes 4 bytes. With five digits
  // the fifth stands where the mark is expected, so the text counts as having no marker.
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 4 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits > 0 && rest.size() >= digits + 2 &&
      std::string_view(".)->").find(rest[digits]) != std::string_view::npos &&
      rest[digits + 1] == ' ')
    return TListStart{spaces + digits + 2, TListStyle::kDecimal, level};
  return std::nullopt;
}

class TNoteAssembler {
 public:
  TNoteAssembler(const TCherryNode& node, const std::string& where, TImportReport& report)
      : node_(node), where_(where), report_(report) {
    // A sorted copy, because Segment and Build take objects strictly in order while a reader may
    // list them by kind. The stable sort keeps objects of equal offset in the order they came.
    objects_ = node.objects;
    std::stable_sort(
        objects_.begin(), objects_.end(),
        [](const TCherryObject& a, const TCherryObject& b) { return a.offset < b.offset; });
  }

  TDocument Build() {
    if (!node_.rich) {
      // Plain-text and code nodes keep their text in a monospace font.
      if (!node_.syntax.empty() && node_.syntax != "plain-text")
        report_.NotCarried("syntax highlighting language (" + node_.syntax + ")", where_);
      TCharFormat mono;
      mono.monospace = true;
      b_.Text(node_.plain_text, mono);
      return b_.Finish();
    }
    // Segment stops when its text runs out, so objects still waiting then, such as those of a node
    // without text, are left for the loop below.
    for (const TCherrySegment& s : node_.segments) Segment(s);
    // Objects after the last character.
    while (next_ < objects_.size()) Object(objects_[next_++]);
    return b_.Finish();
  }

 private:
  TCharFormat Format(const std::map<std::string, std::string>& a) {
    TCharFormat f;
    f.bold = Attr(a, "weight") == "heavy";
    f.italic = Attr(a, "style") == "italic";
    f.underline = !Attr(a, "underline").empty() && Attr(a, "underline") != "none";
    f.strike = Attr(a, "strikethrough") == "true";
    f.monospace = Attr(a, "family") == "monospace";
    if (auto c = ParseColour(Attr(a, "foreground"))) f.color = *c;
    if (auto c = ParseColour(Attr(a, "background"))) f.back_color = *c;
    const std::string scale = Attr(a, "scale");
    // A heading scale sets both size and weight: "h3" gives 16 and bold. "small" gives 8 and keeps
    // a bold that came from the weight attribute.
    for (const TScale& s : kScales) {
      if (scale == s.name) {
        f.size = s.size;
        f.bold = f.bold || s.bold;
      }
    }
    if (scale == "sup" || scale == "sub") report_.NotCarried("superscript and subscript", where_);
    if (!Attr(a, "indent").empty() && Attr(a, "indent") != "0")
      report_.NotCarried("paragraph indent", where_);
    const std::string link = Attr(a, "link");
    if (!link.empty()) f.link = LinkTarget(link);
    return f;
  }

  std::string LinkTarget(const std::string& link) {
    const std::size_t space = link.find(' ');
    const std::string kind = link.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : link.substr(space + 1);
    ++report_.links;
    if (kind == "webs") return rest;
    if (kind == "file" || kind == "fold") {
      if (auto path = DecodeBase64(rest))
        return "file://" + std::string(path->begin(), path->end());
      report_.NotCarried("unreadable file link", where_);
      return {};
    }
    if (kind == "node") {
      const std::size_t sp = rest.find(' ');
      if (sp != std::string::npos) report_.NotCarried("link to an anchor inside a node", where_);
      return std::string(kSourceItemLinkPrefix) + rest.substr(0, sp);
    }
    report_.NotCarried("link of kind \"" + kind + "\"", where_);
    return {};
  }

  // The start of a paragraph: its list and alignment.
  void ParagraphStart(std::string_view& text, const std::map<std::string, std::string>& a,
                      const TCharFormat&) {
    b_.SetAlignment(Justification(Attr(a, "justification")));
    if (auto m = ListMarker(text)) {
      if (m->todo) {
        b_.SetList({});
      } else {
        // A marker of the same style and level as list_ joins that list; a change of either starts
        // a new one. A paragraph without a marker clears list_, so the next marker begins afresh.
        if (!list_ || list_->style != m->style || list_->level != m->level)
          list_ = b_.NewList(m->style, m->level);
        b_.SetList(*list_);
      }
      // The marker itself is drawn by the list; what it was written in stays out.
      text.remove_prefix(m->length);
    } else {
      list_.reset();
      b_.SetList({});
    }
  }

  void Segment(const TCherrySegment& s) {
    const TCharFormat f = Format(s.attrs);
    std::string_view text = s.text;
    while (!text.empty()) {
      // open_ tells a paragraph already started from one that merely has no text yet. After a
      // segment holding just a bullet the paragraph is still empty; without open_ the next segment
      // would be taken for a new start and lose the list.
      if (b_.ParagraphEmpty() && !open_) {
        ParagraphStart(text, s.attrs, f);
        open_ = true;
      }
      // Up to the next object, the next line end, or the segment's end.
      std::size_t take = 0, chars = 0;
      const std::int64_t until = next_ < objects_.size() ? objects_[next_].offset
                                                         : std::numeric_limits<std::int64_t>::max();
      while (take < text.size() && text[take] != '\n' &&
             pos_ + static_cast<std::int64_t>(chars) < until) {
        const auto c = static_cast<unsigned char>(text[take]);
        // Steps by whole UTF-8 characters, judged by the lead byte, since offsets count characters
        // while the text is cut in bytes. A sequence cut short at the end can overshoot, which the
        // min below holds back.
        take += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
      }
      take = std::min(take, text.size());
      if (take > 0) b_.Text(text.substr(0, take), f);
      pos_ += static_cast<std::int64_t>(chars);
      text.remove_prefix(take);
      // An object uses up no bytes of the segment; Object just moves pos_ on. The loop then starts
      // over with the next object's offset, so with "ab" and objects at 1 and 2 the result is a,
      // object, object, b.
      if (pos_ >= until && next_ < objects_.size()) {
        Object(objects_[next_++]);
        continue;
      }
      if (take > 0) after_block_ = false;
      if (!text.empty() && text[0] == '\n') {
        // The line end that follows a table or code box closes that block,
        // which is a paragraph of its own already.
        if (!(after_block_ && b_.ParagraphEmpty())) b_.EndParagraph();
        after_block_ = false;
        open_ = false;
        ++pos_;
        text.remove_prefix(1);
      }
    }
  }

  void Object(const TCherryObject& o) {
    ++pos_;  // every object takes one character of the text
    // Holds for pictures and for the kinds that are merely reported. The table and code box cases
    // set it back, since text after them starts a new paragraph.
    open_ = true;
    using K = TCherryObject::TKind;
    switch (o.kind) {
      case K::kPicture:
        if (!o.justification.empty()) b_.SetAlignment(Justification(o.justification));
        b_.Picture(o.png);
        ++report_.pictures;
        break;
      case K::kTable:
        b_.Table(o.rows);
        ++report_.tables;
        open_ = false;
        after_block_ = true;
        break;
      case K::kCodeBox: {
        // The box gets a paragraph of its own: text before it is closed first, then list and
        // alignment are cleared so that the box does not take them over.
        b_.EndParagraphIfAny();
        if (!o.syntax.empty() && o.syntax != "plain-text")
          report_.NotCarried("syntax highlighting language (" + o.syntax + ")", where_);
        TCharFormat mono;
        mono.monospace = true;
        b_.SetList({});
        b_.SetAlignment(rvaLeft);
        b_.Text(o.text, mono);
        b_.EndParagraph();
        ++report_.code_blocks;
        open_ = false;
        after_block_ = true;
        break;
      }
      case K::kAnchor:
        report_.NotCarried("anchor", where_);
        break;
      case K::kEmbeddedFile:
        report_.NotCarried("embedded file", where_);
        break;
      case K::kLatex:
        report_.NotCarried("LaTeX formula", where_);
        break;
    }
  }

  const TCherryNode& node_;
  const std::string& where_;
  TImportReport& report_;
  std::vector<TCherryObject> objects_;
  // Index of the first object not yet placed. Segment and Build both advance it, so no object is
  // placed twice.
  std::size_t next_ = 0;
  std::int64_t pos_ = 0;
  bool open_ = false;
  bool after_block_ = false;
  std::optional<TListItem> list_;
  TDocBuilder b_;
};

}  // namespace

std::vector<TCherrySegment> ParseCherryRichText(std::string_view xml) {
  TRichTextHandler h;
  TXmlReader reader(h, "the node's rich text");
  reader.Feed(xml, true);
  return std::move(h.segments);
}

// Rows a, b, H become H, a, b. Call it once per table, as a second call would bring b to the
// front. The size check also keeps end() - 1 from being formed on an empty list.
void CherryHeaderFirst(std::vector<std::vector<std::string>>& rows) {
  if (rows.size() > 1) std::rotate(rows.begin(), rows.end() - 1, rows.end());
}

std::vector<std::vector<std::string>> ParseCherryTable(std::string_view xml) {
  TTableHandler h;
  TXmlReader reader(h, "a table");
  reader.Feed(xml, true);
  CherryHeaderFirst(h.rows);
  return std::move(h.rows);
}

TDocument BuildCherryNote(const TCherryNode& node, const std::string& where,
                          TImportReport& report) {
  if (!node.tags.empty()) report.NotCarried("tags", where);
  // The assembler holds references to all three arguments, so it is made and used up within this
  // one statement.
  return TNoteAssembler(node, where, report).Build();
}

// Each character adds 6 bits to acc, and a byte is taken as soon as 8 are there: "TWE=" gives 19,
// 22 and 4, hence the bytes 77 and 97, with 2 spare bits dropped. Empty text gives an empty
// vector, not nullopt.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t')
      continue;
    else
      return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

}  // namespace bp
