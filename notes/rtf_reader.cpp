#include "notes/rtf_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "notes/body_text.h"
#include "notes/rtf_codepage.h"

namespace bp {

namespace {

constexpr std::string_view kSignature = "{\\rtf";
// Deeper groups are read as skipped content, so the state stack stays small.
constexpr int kMaxDepth = 256;
constexpr int kMaxKeyword = 32;
constexpr int kMaxDigits = 10;
constexpr int kDefaultHalfPoints = 24;
constexpr int kTwipsPerPixel = 15;  // 1440 twips per inch, 96 pixels per inch

enum class Dest { kText, kSkip, kFontTable, kColorTable, kFieldInst };

struct CharFormat {
  int font = -1;
  int half_points = kDefaultHalfPoints;
  bool bold = false, italic = false, underline = false, strike = false, hidden = false;
  int fg = 0;  // colour table index; 0 is the automatic colour
  int bg = 0;  // colour table index of the highlight; 0 is none
  std::string link;
  bool operator==(const CharFormat&) const = default;
};

struct ParaFormat {
  TAlignment align = rvaLeft;
  int left = 0, right = 0, first = 0, before = 0, after = 0;  // twips
  bool operator==(const ParaFormat&) const = default;
};

struct GroupState {
  CharFormat chr;
  ParaFormat para;
  Dest dest = Dest::kText;
  int uc = 1;      // fallback characters after \uN
  int field = -1;  // index into fields_
};

struct Font {
  std::string name;
  int charset = -1;
};

struct Field {
  std::string inst;
};

struct PendingRun {
  CharFormat format;
  TRun run;
};

// Destinations whose content is never shown.
constexpr std::string_view kSkippedDestinations[] = {
    "stylesheet",   "info",      "pict",
    "object",       "header",    "headerl",
    "headerr",      "headerf",   "footer",
    "footerl",      "footerr",   "footerf",
    "footnote",     "listtable", "listoverridetable",
    "revtbl",       "rsidtbl",   "generator",
    "xmlnstbl",     "themedata", "colorschememapping",
    "latentstyles", "datastore", "pgdsctbl",
    "nonshppict",   "shp",       "annotation",
    "atnid",        "atnauthor", "comment",
    "author",       "title",     "subject",
    "operator",     "keywords",  "doccomm",
    "company",      "creatim",   "revtim",
    "printim",      "buptim",    "txe",
    "xe",           "tc",        "pn",
    "filetbl",      "private",   "fldtype",
    "template",     "userprops", "mmathPr",
    "bkmkstart",    "bkmkend",
};

class RtfReader {
 public:
  explicit RtfReader(std::span<const std::uint8_t> in) : in_(in) {}

  TDocument Read() {
    doc_ = NewDocument();
    states_.push_back(GroupState{});
    while (pos_ < in_.size() && !done_) Step();
    FlushText();
    if (!runs_.empty()) EndParagraph();
    return std::move(doc_);
  }

 private:
  GroupState& State() { return states_.back(); }
  bool Skipping() const { return overflow_ > 0 || states_.back().dest == Dest::kSkip; }

  void Step() {
    const std::uint8_t c = in_[pos_++];
    switch (c) {
      case '{':
        FlushText();
        skip_fallback_ = 0;
        if (overflow_ > 0 || states_.size() >= kMaxDepth) {
          ++overflow_;
        } else {
          states_.push_back(states_.back());
          group_start_ = true;
        }
        if (Skipping()) SkipGroup();
        return;
      case '}':
        FlushText();
        skip_fallback_ = 0;
        CloseGroup();
        return;
      case '\\':
        ControlWord();
        return;
      case '\r':
      case '\n':
      case 0:
        return;
      default:
        group_start_ = false;
        if (skip_fallback_ > 0) {
          --skip_fallback_;
          return;
        }
        Byte(static_cast<char>(c));
    }
  }

  void CloseGroup() {
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    if (states_.back().dest == Dest::kFontTable) CommitFont();
    if (states_.size() <= 2) {  // the closing brace of the document's group
      done_ = true;
      return;
    }
    states_.pop_back();
  }

  // Skips a whole group whose content is never shown, from just after its
  // opening brace to its closing brace (consumed), honouring escapes and
  // \binN data.
  void SkipGroup() {
    int depth = 1;
    while (pos_ < in_.size()) {
      const std::uint8_t c = in_[pos_++];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) break;
      } else if (c == '\\' && pos_ < in_.size()) {
        if (std::isalpha(in_[pos_])) {
          std::string word;
          long long param = 0;
          bool has_param = false;
          ReadWord(word, param, has_param);
          if (word == "bin" && has_param && param > 0) SkipBytes(param);
        } else {
          ++pos_;
        }
      }
    }
    // The group ended (or the data did): leave it in the state stack too.
    if (overflow_ > 0) {
      --overflow_;
    } else if (states_.size() > 1) {
      states_.pop_back();
    }
  }

  void SkipBytes(long long n) {
    const auto left = static_cast<long long>(in_.size() - pos_);
    pos_ += static_cast<std::size_t>(std::min(n, left));
  }

  // Reads letters and an optional signed number after a backslash; a blank
  // ending the word belongs to it.
  void ReadWord(std::string& word, long long& param, bool& has_param) {
    while (pos_ < in_.size() && std::isalpha(in_[pos_])) {
      if (word.size() < kMaxKeyword) word += static_cast<char>(in_[pos_]);
      ++pos_;
    }
    bool negative = false;
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
        std::isdigit(in_[pos_ + 1])) {
      negative = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < in_.size() && std::isdigit(in_[pos_])) {
      if (digits++ < kMaxDigits) param = param * 10 + (in_[pos_] - '0');
      has_param = true;
      ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
  }

  void ControlWord() {
    if (pos_ >= in_.size()) return;
    const std::uint8_t c = in_[pos_];
    if (!std::isalpha(c)) {
      ++pos_;
      ControlSymbol(static_cast<char>(c));
      return;
    }
    std::string word;
    long long param = 0;
    bool has_param = false;
    ReadWord(word, param, has_param);
    if (word == "bin") {
      FlushText();
      if (has_param && param > 0) SkipBytes(param);
      return;
    }
    if (word == "u") {
      Unicode(param);
      return;
    }
    skip_fallback_ = 0;
    const bool at_group_start = group_start_;
    group_start_ = false;
    const bool starred = star_;
    star_ = false;
    if (Skipping()) return;
    FlushText();
    Keyword(word, static_cast<int>(std::clamp(param, -2147483647LL, 2147483647LL)), has_param,
            at_group_start, starred);
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\'': {
        int value = 0;
        for (int k = 0; k < 2; ++k) {
          if (pos_ >= in_.size() || !std::isxdigit(in_[pos_])) return;
          const char h = static_cast<char>(std::tolower(in_[pos_++]));
          value = value * 16 + (std::isdigit(h) ? h - '0' : h - 'a' + 10);
        }
        group_start_ = false;
        if (skip_fallback_ > 0) {
          --skip_fallback_;
          return;
        }
        Byte(static_cast<char>(value));
        return;
      }
      case '*':
        star_ = true;
        return;
      case '\r':
      case '\n':  // an escaped line end is a paragraph mark
        group_start_ = false;
        if (!Skipping()) {
          FlushText();
          EndParagraph();
        }
        return;
      default:
        break;
    }
    group_start_ = false;
    if (skip_fallback_ > 0) {
      --skip_fallback_;
      return;
    }
    switch (c) {
      case '\\':
      case '{':
      case '}':
        Byte(c);
        return;
      case '~':
        Unit(0x00A0);
        return;
      case '_':
        Unit(0x2011);
        return;
      case '-':  // optional hyphen: nothing to show
      default:
        return;
    }
  }

  void Unicode(long long param) {
    group_start_ = false;
    if (Skipping()) return;
    if (param < 0) param += 65536;
    if (param >= 0 && param <= 0xFFFF) Unit(static_cast<char16_t>(param));
    skip_fallback_ = State().uc;
  }

  // --- text -----------------------------------------------------------------

  int CurrentCodePage() {
    const int font = State().chr.font >= 0 ? State().chr.font : default_font_;
    auto it = fonts_.find(font);
    if (it != fonts_.end()) {
      const int cp = CodePageOfCharset(it->second.charset);
      if (cp != 0) return cp;
    }
    return ansi_codepage_;
  }

  void Byte(char b) {
    if (Skipping()) return;
    if (State().dest == Dest::kColorTable) {
      if (b == ';') CommitColor();
      return;
    }
    if (State().dest == Dest::kFontTable && b == ';') {
      FlushText();
      CommitFont();
      return;
    }
    if (!pending_units_.empty()) FlushText();
    const int cp = State().dest == Dest::kFontTable ? ansi_codepage_ : CurrentCodePage();
    if (!pending_bytes_.empty() && pending_cp_ != cp) FlushText();
    pending_cp_ = cp;
    pending_bytes_ += b;
  }

  void Unit(char16_t u) {
    if (Skipping()) return;
    if (!pending_bytes_.empty()) FlushText();
    pending_units_ += u;
  }

  void FlushText() {
    std::string text;
    if (!pending_bytes_.empty()) text = DecodeWindowsCodePage(pending_bytes_, pending_cp_);
    if (!pending_units_.empty()) text += Utf16ToUtf8(pending_units_);
    pending_bytes_.clear();
    pending_units_.clear();
    if (!text.empty()) Emit(text);
  }

  void Emit(const std::string& text) {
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

  void AddText(std::string_view text) {
    for (char c : text) {  // control characters other than tab are not text
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return AddFiltered(text);
    }
    AppendToRun(std::string(text));
  }

  void AddFiltered(std::string_view text) {
    std::string clean;
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') clean += c;
    }
    if (!clean.empty()) AppendToRun(clean);
  }

  void AppendToRun(std::string text) {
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

  void NewRun(const std::string& text, std::uint32_t options) {
    PendingRun r;
    r.format = State().chr;
    r.run.text = text;
    r.run.tag = r.format.link;
    r.run.options = options;
    if (runs_.empty()) {
      r.run.options |= pending_options_ & kRunPageBreak;
      pending_options_ = 0;
      r.run.options &= ~(kRunContinuesPara | kRunLineBreak);
    } else if (!(options & kRunLineBreak)) {
      r.run.options |= kRunContinuesPara;
    }
    runs_.push_back(std::move(r));
  }

  void EndParagraph() {
    cell_pending_ = false;
    if (runs_.empty()) NewRun("", 0);
    TParagraph p;
    p.style = ParaStyleOf(State().para);
    for (PendingRun& r : runs_) {
      r.run.style = TextStyleOf(r.format);
      p.runs.push_back(std::move(r.run));
    }
    runs_.clear();
    doc_.paragraphs.push_back(std::move(p));
  }

  std::int32_t TextStyleOf(const CharFormat& f) {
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
    s.size = std::clamp((f.half_points + 1) / 2, 1, 1638);
    s.font_style = (f.bold ? kFsBold : 0) | (f.italic ? kFsItalic : 0) |
                   (f.underline ? kFsUnderline : 0) | (f.strike ? kFsStrikeOut : 0);
    if (f.fg > 0 && static_cast<std::size_t>(f.fg) < colors_.size() && colors_[f.fg] != kClNone) {
      s.color = colors_[f.fg];
    }
    if (f.bg > 0 && static_cast<std::size_t>(f.bg) < colors_.size()) s.back_color = colors_[f.bg];
    s.jump = !f.link.empty();
    return FindOrAddTextStyle(doc_.text_styles, s);
  }

  std::int32_t ParaStyleOf(const ParaFormat& f) {
    const ParaFormat plain;
    if (f == plain) return 0;
    TParaStyle s;
    s.standard = false;
    s.alignment = f.align;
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

  // --- tables of the header -----------------------------------------------

  void CommitFont() {
    if (font_number_ >= 0) {
      std::string name = font_name_;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      fonts_[font_number_] = Font{name, font_charset_};
    }
    font_number_ = -1;
    font_charset_ = -1;
    font_name_.clear();
  }

  void CommitColor() {
    colors_.push_back(color_set_ ? RGBColor(red_, green_, blue_) : kClNone);
    red_ = green_ = blue_ = 0;
    color_set_ = false;
  }

  // Target of a HYPERLINK field: its first argument, plus "#" and the
  // argument of \l when given.
  static std::string LinkTarget(const std::string& inst) {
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
        const std::size_t end = close == std::string::npos ? inst.size() : close;
        if (into && into->empty()) *into = inst.substr(i + 1, end - i - 1);
        into = nullptr;
        i = end + 1;
      } else if (inst[i] == '\\') {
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

  // --- control words ----------------------------------------------------------

  void Keyword(const std::string& w, int n, bool has, bool at_group_start, bool starred) {
    GroupState& s = State();
    CharFormat& c = s.chr;
    ParaFormat& p = s.para;
    const bool on = !has || n != 0;

    // Most control words of real documents mean nothing here; one lookup
    // spares them the comparisons below.
    static const std::unordered_set<std::string_view> kKnown = {
        "fldinst", "fldrslt", "fonttbl",  "colortbl",  "field",     "ansicpg",  "mac",
        "pc",      "pca",     "deff",     "uc",        "f",         "fcharset", "red",
        "green",   "blue",    "plain",    "fs",        "b",         "i",        "ul",
        "uld",     "uldb",    "ulw",      "uldash",    "ulth",      "ulwave",   "ulnone",
        "strike",  "striked", "v",        "cf",        "highlight", "cb",       "chcbpat",
        "pard",    "ql",      "qr",       "qc",        "qj",        "qd",       "li",
        "ri",      "fi",      "sb",       "sa",        "par",       "row",      "sect",
        "page",    "cell",    "nestcell", "line",      "tab",       "emdash",   "endash",
        "bullet",  "lquote",  "rquote",   "ldblquote", "rdblquote", "emspace",  "enspace",
        "qmspace"};
    static const std::unordered_set<std::string_view> kSkipped(std::begin(kSkippedDestinations),
                                                               std::end(kSkippedDestinations));
    const bool skipped = at_group_start && kSkipped.count(w) > 0;
    if (!starred && !skipped && kKnown.count(w) == 0) return;

    // Destinations.
    if (w == "fldinst") {
      s.dest = Dest::kFieldInst;
      return;
    }
    if (w == "fldrslt") {  // some writers mark it with \*
      s.dest = Dest::kText;
      if (s.field >= 0) {
        const std::string target = LinkTarget(fields_[s.field].inst);
        if (!target.empty()) c.link = target;
      }
      return;
    }
    // A destination is only one when it opens its group.
    if (starred || skipped) {
      s.dest = Dest::kSkip;
      SkipGroup();
      return;
    }
    if (w == "fonttbl") {
      s.dest = Dest::kFontTable;
    } else if (w == "colortbl") {
      s.dest = Dest::kColorTable;
    } else if (w == "field") {
      fields_.emplace_back();
      s.field = static_cast<int>(fields_.size() - 1);
    }
    // Header.
    else if (w == "ansicpg") {
      if (has && n > 0) ansi_codepage_ = n;
    } else if (w == "mac") {
      ansi_codepage_ = 10000;
    } else if (w == "pc") {
      ansi_codepage_ = 437;
    } else if (w == "pca") {
      ansi_codepage_ = 850;
    } else if (w == "deff") {
      default_font_ = n;
    } else if (w == "uc") {
      s.uc = std::clamp(n, 0, 16);
    } else if (w == "f") {
      if (s.dest == Dest::kFontTable) {
        if (font_number_ >= 0 && !font_name_.empty()) CommitFont();
        font_number_ = n;
      } else {
        c.font = n;
      }
    } else if (w == "fcharset") {
      font_charset_ = n;
    } else if (w == "red") {
      red_ = std::clamp(n, 0, 255), color_set_ = true;
    } else if (w == "green") {
      green_ = std::clamp(n, 0, 255), color_set_ = true;
    } else if (w == "blue") {
      blue_ = std::clamp(n, 0, 255), color_set_ = true;
    }
    // Character formatting.
    else if (w == "plain") {
      const std::string link = c.link;
      c = CharFormat{};
      c.link = link;
    } else if (w == "fs") {
      if (has && n > 0) c.half_points = std::min(n, 3276);
    } else if (w == "b") {
      c.bold = on;
    } else if (w == "i") {
      c.italic = on;
    } else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "uldash" ||
               w == "ulth" || w == "ulwave") {
      c.underline = on;
    } else if (w == "ulnone") {
      c.underline = false;
    } else if (w == "strike" || w == "striked") {
      c.strike = on;
    } else if (w == "v") {
      c.hidden = on;
    } else if (w == "cf") {
      c.fg = std::max(n, 0);
    } else if (w == "highlight" || w == "cb" || w == "chcbpat") {
      c.bg = std::max(n, 0);
    }
    // Paragraph formatting.
    else if (w == "pard") {
      p = ParaFormat{};
    } else if (w == "ql") {
      p.align = rvaLeft;
    } else if (w == "qr") {
      p.align = rvaRight;
    } else if (w == "qc") {
      p.align = rvaCenter;
    } else if (w == "qj" || w == "qd") {
      p.align = rvaJustify;
    } else if (w == "li") {
      p.left = n;
    } else if (w == "ri") {
      p.right = n;
    } else if (w == "fi") {
      p.first = n;
    } else if (w == "sb") {
      p.before = n;
    } else if (w == "sa") {
      p.after = n;
    }
    // Breaks and special characters.
    else if (w == "par" || w == "row") {
      if (s.dest == Dest::kText) EndParagraph();
    } else if (w == "sect" || w == "page") {
      if (s.dest == Dest::kText) {
        if (!runs_.empty()) EndParagraph();
        pending_options_ |= kRunPageBreak;
      }
    } else if (w == "cell" || w == "nestcell") {
      cell_pending_ = true;  // cells of a row become tab-separated text
    } else if (w == "line") {
      if (s.dest == Dest::kText) {
        if (runs_.empty()) NewRun("", 0);  // a break can only follow a run
        NewRun("", kRunLineBreak);
      }
    } else if (w == "tab") {
      Unit(u'\t');
    } else if (w == "emdash") {
      Unit(0x2014);
    } else if (w == "endash") {
      Unit(0x2013);
    } else if (w == "bullet") {
      Unit(0x2022);
    } else if (w == "lquote") {
      Unit(0x2018);
    } else if (w == "rquote") {
      Unit(0x2019);
    } else if (w == "ldblquote") {
      Unit(0x201C);
    } else if (w == "rdblquote") {
      Unit(0x201D);
    } else if (w == "emspace" || w == "enspace" || w == "qmspace") {
      Unit(u' ');
    }
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  bool done_ = false;
  std::vector<GroupState> states_;
  int overflow_ = 0;  // groups deeper than kMaxDepth still open
  bool group_start_ = false;
  bool star_ = false;
  int skip_fallback_ = 0;

  int ansi_codepage_ = 1252;
  int default_font_ = 0;
  std::map<int, Font> fonts_;
  int font_number_ = -1;
  int font_charset_ = -1;
  std::string font_name_;
  std::vector<TColor> colors_;
  int red_ = 0, green_ = 0, blue_ = 0;
  bool color_set_ = false;
  std::vector<Field> fields_;

  std::string pending_bytes_;
  int pending_cp_ = 1252;
  std::u16string pending_units_;
  std::uint32_t pending_options_ = 0;
  bool cell_pending_ = false;
  std::vector<PendingRun> runs_;
  TDocument doc_;
};

}  // namespace

std::optional<TDocument> ReadRtf(std::span<const std::uint8_t> rtf) {
  if (rtf.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), rtf.begin())) {
    return std::nullopt;
  }
  return RtfReader(rtf).Read();
}

}  // namespace bp
