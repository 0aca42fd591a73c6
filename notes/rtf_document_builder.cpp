/*
 * Builds a document from the pieces of an RTF stream: text bytes, UTF-16 units, breaks and table
 * entries. Text waits undecoded until FlushText, which decodes it and lets Emit route it by the
 * destination of the current group state. Body text gathers in runs_, and EndParagraph turns these
 * into a paragraph with style indices. Since Emit and NewRun read the state at flush time, pending
 * text must be flushed before the format or destination changes.
 */
#include "notes/rtf_document_builder.h"

#include <algorithm>
#include <utility>

#include "notes/body_text.h"
#include "notes/rtf_codepage.h"

namespace bp::rtf {

namespace {

constexpr int kTwipsPerPixel = 15;  // 1440 twips per inch, 96 pixels per inch

}  // namespace

RtfDocumentBuilder::RtfDocumentBuilder() : doc_(NewDocument()) { states_.push_back(GroupState{}); }

// Text after the last paragraph mark still becomes a paragraph, while a stream that ended with a
// mark gets no extra one. The document is moved out, so this can be called only once.
TDocument RtfDocumentBuilder::Finish() {
  FlushText();
  if (!runs_.empty()) EndParagraph();
  return std::move(doc_);
}

void RtfDocumentBuilder::EndGroup() {
  // Closes a font entry that had no ';'. After a ';' the font number is already -1 and nothing is
  // stored twice. CommitFont sees only flushed text, so the name must be flushed by now.
  if (State().dest == Dest::kFontTable) CommitFont();
}

void RtfDocumentBuilder::EscapedLineEnd() {
  FlushText();
  EndParagraph();
}

// --- text --------------------------------------------------------------------

int RtfDocumentBuilder::CurrentCodePage() {
  // The charset of the font wins over the page of the document: charset 204 gives 1251 whatever
  // ansi_codepage_ says.
  const int font = State().chr.font >= 0 ? State().chr.font : default_font_;
  auto it = fonts_.find(font);
  if (it != fonts_.end()) {
    const int cp = CodePageOfCharset(it->second.charset);
    if (cp != 0) return cp;
  }
  return ansi_codepage_;
}

void RtfDocumentBuilder::Byte(char b) {
  if (SkippingGroup()) return;
  if (State().dest == Dest::kColorTable) {
    if (b == ';') CommitColor();
    return;
  }
  if (State().dest == Dest::kFontTable && b == ';') {
    // The name is still in the pending bytes; without this flush CommitFont would store the font
    // without it.
    FlushText();
    CommitFont();
    return;
  }
  // Bytes and units are never pending together, which keeps the text in stream order.
  if (!pending_units_.empty()) FlushText();
  const int cp = State().dest == Dest::kFontTable ? ansi_codepage_ : CurrentCodePage();
  // Bytes of one page are joined before decoding, because a character may span two calls: 0x83
  // then 0x41 in page 932 is one letter.
  if (!pending_bytes_.empty() && pending_cp_ != cp) FlushText();
  pending_cp_ = cp;
  pending_bytes_ += b;
}

void RtfDocumentBuilder::Unit(char16_t u) {
  if (SkippingGroup()) return;
  if (!pending_bytes_.empty()) FlushText();
  // The two halves of a surrogate pair arrive as separate units and must be converted together.
  pending_units_ += u;
}

void RtfDocumentBuilder::FlushText() {
  std::string text;
  if (!pending_bytes_.empty()) text = DecodeWindowsCodePage(pending_bytes_, pending_cp_);
  if (!pending_units_.empty()) text += Utf16ToUtf8(pending_units_);
  pending_bytes_.clear();
  pending_units_.clear();
  if (!text.empty()) Emit(text);
}

void RtfDocumentBuilder::Emit(const std::string& text) {
  GroupState& s = State();
  switch (s.dest) {
    case Dest::kText:
      if (!s.chr.hidden) AddText(text);
      break;
    case Dest::kFontTable:
      font_name_ += text;
      break;
    case Dest::kFieldInst:
      if (s.field >= 0) fields_[s.field].inst += text;
      break;
    default:
      break;
  }
}

void RtfDocumentBuilder::AddText(std::string_view text) {
  for (char c : text) {  // control characters other than tab are not text
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
    // negative there and be dropped as control characters.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return AddFiltered(text);
  }
  AppendToRun(std::string(text));
}

void RtfDocumentBuilder::AddFiltered(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') clean += c;
  }
  if (!clean.empty()) AppendToRun(clean);
}

void RtfDocumentBuilder::AppendToRun(std::string text) {
  // A pending cell end becomes a tab only when more text follows. EndParagraph drops it, so a row
  // does not end in a stray tab.
  if (cell_pending_) {
    cell_pending_ = false;
    text.insert(text.begin(), '\t');
  }
  const CharFormat& f = State().chr;
  if (!runs_.empty() && runs_.back().format == f && !(pending_options_ & kRunPageBreak)) {
    runs_.back().run.text += text;
    return;
  }
  NewRun(text, 0);
}

void RtfDocumentBuilder::NewRun(const std::string& text, std::uint32_t options) {
  PendingRun r;
  r.format = State().chr;
  r.run.text = text;
  r.run.tag = r.format.link;
  r.run.options = options;
  // The first run of a paragraph takes over a waiting page break and can neither continue a
  // paragraph nor follow a line break. Later runs are marked as continuing unless they start a new
  // line.
  if (runs_.empty()) {
    r.run.options |= pending_options_ & kRunPageBreak;
    pending_options_ = 0;
    r.run.options &= ~(kRunContinuesPara | kRunLineBreak);
  } else if (!(options & kRunLineBreak)) {
    r.run.options |= kRunContinuesPara;
  }
  runs_.push_back(std::move(r));
}

void RtfDocumentBuilder::EndParagraph() {
  cell_pending_ = false;
  // A paragraph has at least one run, even when it is empty.
  if (runs_.empty()) NewRun("", 0);
  TParagraph p;
  // Paragraph format is read only here, so the values in force at the closing mark apply to the
  // whole paragraph.
  p.style = ParaStyleOf(State().para);
  for (PendingRun& r : runs_) {
    r.run.style = TextStyleOf(r.format);
    p.runs.push_back(std::move(r.run));
  }
  runs_.clear();
  doc_.paragraphs.push_back(std::move(p));
}

void RtfDocumentBuilder::ParagraphBreak() {
  if (State().dest == Dest::kText) EndParagraph();
}

void RtfDocumentBuilder::PageBreak() {
  if (State().dest != Dest::kText) return;
  if (!runs_.empty()) EndParagraph();
  // Only noted here; the first run of the next paragraph carries the flag.
  pending_options_ |= kRunPageBreak;
}

void RtfDocumentBuilder::LineBreak() {
  if (State().dest != Dest::kText) return;
  if (runs_.empty()) NewRun("", 0);  // a break can only follow a run
  // Following text of the same format joins this empty run, so "a", a break and "b" give two runs,
  // "a" and "b".
  NewRun("", kRunLineBreak);
}

std::int32_t RtfDocumentBuilder::TextStyleOf(const CharFormat& f) {
  TTextStyle s;
  s.standard = false;
  auto font = fonts_.find(f.font >= 0 ? f.font : default_font_);
  if (font != fonts_.end() && !font->second.name.empty()) {
    s.font_name = font->second.name;
    if (font->second.charset >= 0 && font->second.charset <= 255) {
      s.charset = font->second.charset;
    }
  } else {
    s.font_name = doc_.text_styles.empty() ? "" : DefaultTextStyles()[0].font_name;
  }
  // Half points are rounded up to whole points: 21 gives 11, 24 gives 12.
  s.size = std::clamp((f.half_points + 1) / 2, 1, 1638);
  s.font_style = (f.bold ? kFsBold : 0) | (f.italic ? kFsItalic : 0) |
                 (f.underline ? kFsUnderline : 0) | (f.strike ? kFsStrikeOut : 0);
  // Entry 0 and entries without components leave the default text colour in place.
  if (f.fg > 0 && static_cast<std::size_t>(f.fg) < colors_.size() && colors_[f.fg] != kClNone) {
    s.color = colors_[f.fg];
  }
  if (f.bg > 0 && static_cast<std::size_t>(f.bg) < colors_.size()) s.back_color = colors_[f.bg];
  s.jump = !f.link.empty();
  return FindOrAddTextStyle(doc_.text_styles, s);
}

std::int32_t RtfDocumentBuilder::ParaStyleOf(const ParaFormat& f) {
  const ParaFormat plain;
  if (f == plain) return 0;
  TParaStyle s;
  s.standard = false;
  s.alignment = f.align;
  // Division drops the fraction: 720 twips give 48 pixels, 20 give 1.
  s.first_indent = f.first / kTwipsPerPixel;
  s.left_indent = f.left / kTwipsPerPixel;
  s.right_indent = f.right / kTwipsPerPixel;
  s.space_before = f.before / kTwipsPerPixel;
  s.space_after = f.after / kTwipsPerPixel;
  ParaFormat centered;
  centered.align = rvaCenter;
  if (f == centered) return 1;  // the default sheet's "Centered"
  return FindOrAddParaStyle(doc_.para_styles, s);
}

// --- tables of the header ------------------------------------------------------

void RtfDocumentBuilder::CommitFont() {
  if (font_number_ >= 0) {
    std::string name = font_name_;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // A repeated font number replaces the earlier entry.
    fonts_[font_number_] = Font{name, font_charset_};
  }
  font_number_ = -1;
  font_charset_ = -1;
  font_name_.clear();
}

void RtfDocumentBuilder::ColorComponent(int& component, int n) {
  component = std::clamp(n, 0, 255);
  color_set_ = true;
}

void RtfDocumentBuilder::CommitColor() {
  // color_set_ tells explicit black from an empty entry. An empty one is stored too, because
  // colours are looked up by position.
  colors_.push_back(color_set_ ? RGBColor(red_, green_, blue_) : kClNone);
  red_ = green_ = blue_ = 0;
  color_set_ = false;
}

// Target of a HYPERLINK field: its first argument, plus "#" and the
// argument of \l when given.
std::string RtfDocumentBuilder::LinkTarget(const std::string& inst) {
  // HYPERLINK "a b" \l "c" gives target "a b" and anchor "c", and returns a%20b#c. Any other field
  // returns an empty string.
  std::size_t i = inst.find_first_not_of(' ');
  if (i == std::string::npos || inst.compare(i, 9, "HYPERLINK") != 0) return "";
  i += 9;
  std::string target, anchor;
  std::string* into = &target;
  while (i < inst.size()) {
    if (inst[i] == ' ') {
      ++i;
    } else if (inst[i] == '"') {
      const std::size_t close = inst.find('"', i + 1);
      // A missing closing quote lets the argument run to the end of the text.
      const std::size_t end = close == std::string::npos ? inst.size() : close;
      if (into && into->empty()) *into = inst.substr(i + 1, end - i - 1);
      into = nullptr;
      i = end + 1;
    } else if (inst[i] == '\\') {
      // Switches other than \l clear the destination, so the argument after them is read past and
      // not taken as the target.
      into = (i + 1 < inst.size() && inst[i + 1] == 'l') ? &anchor : nullptr;
      i += 2;
    } else {
      const std::size_t end = std::min(inst.find(' ', i), inst.size());
      if (into && into->empty()) *into = inst.substr(i, end - i);
      into = nullptr;
      i = end;
    }
  }
  if (!anchor.empty()) target += "#" + anchor;
  std::string tag;
  for (char c : target) {
    if (c == ' ') {
      tag += "%20";
    } else {
      tag += c;
    }
  }
  return tag;
}

}  // namespace bp::rtf
