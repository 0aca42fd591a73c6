// The table of export formats and the note renderers behind it (declared in
// export_formats.h).
//
// HTML keeps the style tables: every text and paragraph style a note uses
// becomes a CSS class, so the page looks like the note and stays small.
// Markdown has no fonts, colours or alignment; it keeps bold, italic,
// strike-out, links, line breaks, lists, tables and pictures, and escapes
// everything else that it would otherwise read as markup.
#include "notes/export_formats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "protection/checksum_text.h"

namespace bp {

// Both kinds of quote are escaped, so the result fits element text as well as a quoted attribute
// value. Bytes outside ASCII pass through unchanged, which keeps UTF-8 intact.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsSafeLinkTarget(std::string_view target) {
  // Browsers drop blanks and control characters around an address and tabs
  // and line ends inside it ("java\tscript:" runs); a target holding any
  // control character is never made a link.
  while (!target.empty() && static_cast<unsigned char>(target.front()) <= 0x20)
    target.remove_prefix(1);
  while (!target.empty() && static_cast<unsigned char>(target.back()) <= 0x20)
    target.remove_suffix(1);
  if (target.empty()) return false;
  for (char c : target)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  // A colon ends a scheme only when it comes before any slash, question mark or hash. "mailto:x"
  // stops at the colon and goes on to the scheme check, while "a/b:c" stops at the slash and
  // counts as relative.
  const std::size_t end = target.find_first_of(":/?#");
  if (end == std::string_view::npos || target[end] != ':') return true;  // relative
  std::string scheme;
  // Schemes are compared in lower case, so "HTTP:" is accepted like "http:".
  for (char c : target.substr(0, end))
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 5> kSafe = {"http", "https", "mailto", "ftp",
                                                            "file"};
  if (std::find(kSafe.begin(), kSafe.end(), scheme) != kSafe.end()) return true;
  // Links between the items of a notebook.
  return scheme == "branchpad" && target.substr(end + 1).starts_with("item/");
}

// Percent-encodes a path byte by byte, keeping slashes as separators. A blank (0x20) becomes
// "%20", and a two-byte UTF-8 character such as C3 A9 becomes "%C3%A9".
std::string LinkPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // ASCII only: the locale's idea of a letter must not decide what a link holds.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // The zero test is needed because strchr also finds the terminating null of its string;
    // without it a null byte would pass as a plain character.
    if (plain || (c != 0 && std::strchr("-._~/", c) != nullptr)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Tells the format from the leading bytes of the data alone. Empty data and unknown formats give
// "bin", so callers get a usable extension in any case.
std::string PictureExtension(const TPicture& picture) {
  const auto& data = picture.data;
  // The size is checked before any byte is compared, so data shorter than the signature simply
  // does not match. The cast matters where char is signed: 0x89 would otherwise compare as a
  // negative number and never equal the stored byte.
  const auto starts = [&](std::size_t at, std::string_view magic) {
    return data.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
  };
  if (starts(0, "\x89PNG")) return "png";
  if (starts(0, "\xFF\xD8")) return "jpg";
  if (starts(0, "GIF8")) return "gif";
  if (starts(0, "BM")) return "bmp";
  // RIFF is a container shared by several formats, so the format name at offset 8, behind the four
  // size bytes, has to match as well.
  if (starts(0, "RIFF") && starts(8, "WEBP")) return "webp";
  return "bin";
}

namespace {

std::string PictureMime(std::string_view extension) {
  if (extension == "png") return "image/png";
  if (extension == "jpg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "bmp") return "image/bmp";
  if (extension == "webp") return "image/webp";
  return "application/octet-stream";
}

// A link target as it appears in an href: the tag itself, blanks as %20
// (the editor stores and opens targets the same way).
std::string LinkTarget(std::string_view tag) {
  // Only blanks are replaced. A "%20" already in the tag stays as it is and is not encoded twice.
  std::string out;
  for (char c : tag) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

// The address a run's link is written with; nullopt for no link.
std::optional<std::string> Href(const std::string& tag, const TRenderOptions& options) {
  // The target is checked before the caller's callback sees it, so a refused tag gives no link
  // whatever the callback would answer.
  if (tag.empty() || !IsSafeLinkTarget(tag)) return std::nullopt;
  if (!options.link_target) return LinkTarget(tag);
  const std::optional<std::string> target = options.link_target(tag);
  // The callback may drop the link by returning nullopt or replace it with another address, and
  // both answers are passed on untouched. Only a tag it returns unchanged goes through
  // LinkTarget() to have its blanks encoded.
  if (!target || *target != tag) return target;
  return LinkTarget(tag);
}

// Where a picture's bytes end up: a file placed by the caller, or a data
// address inside the page.
std::string PictureSource(const TPicture& picture, const TRenderOptions& options) {
  const std::string extension = PictureExtension(picture);
  // The callback is asked once for each picture written, and what it returns is treated as a path
  // and percent-encoded. Without a callback the whole image is embedded as Base64, so the output
  // needs no other file.
  if (options.place_picture) return LinkPath(options.place_picture(picture, extension));
  return "data:" + PictureMime(extension) + ";base64," + Base64Encode(picture.data);
}

// Numbers of numbered list items: paragraphs of one list are numbered
// together even with other paragraphs between them, and an item restarts
// the numbering of the levels below it.
class TListCounter {
 public:
  // The number of the next item of `list`.
  int Next(const TListItem& list) {
    // Counters of deeper levels in the same list are dropped first, which is what restarts them.
    // Items at levels 1, 2, 2, 1, 2 get the numbers 1, 1, 2, 2, 1. Lists with another id keep
    // their counters.
    for (auto it = counts_.begin(); it != counts_.end();) {
      if (it->first.first == list.id && it->first.second > list.level)
        it = counts_.erase(it);
      else
        ++it;
    }
    // A missing entry is created as 0, so the first item of a level gets 1.
    return ++counts_[{list.id, list.level}];
  }

 private:
  std::map<std::pair<std::int32_t, std::int32_t>, int> counts_;
};

bool IsListItem(const TParagraph& p) { return !p.IsTable() && p.list.style != TListStyle::kNone; }
// Relies on the order of TListStyle: the numbered styles are those from kDecimal on. A new bullet
// style has to be placed before it.
bool IsNumbered(TListStyle s) { return s >= TListStyle::kDecimal; }

// The colours that system colour numbers stand for on a default desktop;
// those not listed are left to the browser.
std::optional<std::uint32_t> SystemColorRgb(std::uint32_t n) {
  switch (n) {
    case 5:
      return 0xFFFFFF;  // window
    case 8:
      return 0x000000;  // window text
    case 13:
      return 0x3399FF;  // highlight
    case 14:
      return 0xFFFFFF;  // highlight text
    case 15:
      return 0xF0F0F0;  // button face
    case 16:
      return 0xA0A0A0;  // button shadow
    case 17:
      return 0x6D6D6D;  // grey text
    default:
      return std::nullopt;
  }
}

// "#RRGGBB" for a stored colour, empty for "no colour" and unknown system
// colours.
std::string CssColor(TColor c) {
  // This test must come first. kClNone lacks the high bit of system colours, so it would otherwise
  // be converted as an RGB value and come out as white.
  if (c == kClNone) return {};
  const auto u = static_cast<std::uint32_t>(c);
  std::uint32_t rgb = 0;
  if (u & 0x80000000u) {
    const auto known = SystemColorRgb(u & 0x7FFFFFFFu);
    if (!known) return {};
    rgb = *known;
  } else {
    // The stored value holds red in its lowest byte, CSS wants it first, so the outer bytes change
    // places. The stored 0x147BAD gives "#AD7B14".
    rgb = ((u & 0xFF) << 16) | (u & 0xFF00) | ((u >> 16) & 0xFF);
  }
  // Room for the hash sign, six digits and the terminating null; the mask below keeps the number
  // at six digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

// Makes a single-quoted CSS string. Quotes and backslashes get a backslash in front, so a font
// name holding them cannot end the string early.
std::string CssString(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    if (c == '<' || c == '>') continue;  // never close the style element
    out += c;
  }
  return out + "'";
}

std::string TextStyleCss(const TTextStyle& s) {
  std::string css;
  if (!s.font_name.empty()) css += "font-family: " + CssString(s.font_name) + "; ";
  css += "font-size: " + std::to_string(s.size) + "pt; ";
  if (s.font_style & kFsBold) css += "font-weight: bold; ";
  if (s.font_style & kFsItalic) css += "font-style: italic; ";
  // The line kinds are gathered into a single declaration, because a second text-decoration would
  // replace the first. Each name brings its own leading blank, so underline and strike-out give
  // "text-decoration: underline line-through".
  std::string lines;
  if (s.font_style & kFsUnderline) lines += " underline";
  if (s.font_style & kFsStrikeOut) lines += " line-through";
  if (s.style_ex & kFsExOverline) lines += " overline";
  if (!lines.empty()) css += "text-decoration:" + lines + "; ";
  if (s.style_ex & kFsExAllCaps) css += "text-transform: uppercase; ";
  if (s.vshift > 0) css += "vertical-align: super; ";
  if (s.vshift < 0) css += "vertical-align: sub; ";
  if (const std::string c = CssColor(s.color); !c.empty()) css += "color: " + c + "; ";
  if (const std::string c = CssColor(s.back_color); !c.empty())
    css += "background-color: " + c + "; ";
  if (s.char_spacing != 0) css += "letter-spacing: " + std::to_string(s.char_spacing) + "px; ";
  if (s.char_scale != 100) css += "font-stretch: " + std::to_string(s.char_scale) + "%; ";
  return css;
}

std::string ParaStyleCss(const TParaStyle& s) {
  // The entries follow the order of TAlignment, whose value is the index. The range check below
  // leaves out the declaration when the number is not one of the four.
  static constexpr std::array<const char*, 4> kAlign = {"left", "right", "center", "justify"};
  std::string css;
  if (s.alignment >= rvaLeft && s.alignment <= rvaJustify)
    css += std::string("text-align: ") + kAlign[static_cast<std::size_t>(s.alignment)] + "; ";
  // Zero values are left out. On a page the general rule for p and li already sets their margins
  // to 0.
  auto px = [&css](const char* name, std::int32_t value) {
    if (value != 0) css += std::string(name) + ": " + std::to_string(value) + "px; ";
  };
  px("text-indent", s.first_indent);
  px("margin-left", s.left_indent);
  px("margin-right", s.right_indent);
  px("margin-top", s.space_before);
  px("margin-bottom", s.space_after);
  // Percentages are scaled by 1.2, the line height that stands for single spacing here: 150
  // becomes 180%. Multiplying before dividing keeps the precision of the integer arithmetic. A
  // value of 100 writes nothing and leaves the height to the browser.
  if (s.line_spacing_type == rvlsPercent && s.line_spacing != 100 && s.line_spacing > 0)
    css += "line-height: " + std::to_string(s.line_spacing * 12 / 10) + "%; ";
  if (s.line_spacing_type == rvlsSpaceBetween && s.line_spacing > 0)
    css += "line-height: calc(1.2em + " + std::to_string(s.line_spacing) + "px); ";
  if (const std::string c = CssColor(s.background_color); !c.empty())
    css += "background-color: " + c + "; ";
  if (s.border_style != rvbNone) {
    const std::string color = CssColor(s.border_color);
    // Double borders keep their look and the other visible styles are drawn as one solid line. The
    // width is at least one pixel, and an unknown colour is left out of the declaration.
    const std::string line = std::to_string(std::max(1, s.border_width)) + "px " +
                             (s.border_style == rvbDouble ? "double" : "solid") +
                             (color.empty() ? "" : " " + color);
    const std::array<std::pair<const char*, std::int32_t>, 4> sides = {
        {{"left", s.border_visible.left},
         {"right", s.border_visible.right},
         {"top", s.border_visible.top},
         {"bottom", s.border_visible.bottom}}};
    for (const auto& [side, visible] : sides)
      if (visible) css += std::string("border-") + side + ": " + line + "; ";
  }
  if (s.options & kPaoNoWrap) css += "white-space: pre; ";
  return css;
}

// Style numbers come from the document and may be negative or past the end of the table, so a
// number must pass this check before it is used as an index.
bool ValidTextStyle(const TDocument& doc, std::int32_t i) {
  return i >= 0 && static_cast<std::size_t>(i) < doc.text_styles.size();
}
bool ValidParaStyle(const TDocument& doc, std::int32_t i) {
  return i >= 0 && static_cast<std::size_t>(i) < doc.para_styles.size();
}

// Markdown: ASCII punctuation that could start markup is escaped with a
// backslash; blanks at the start of a line would make a code block.
std::string MarkdownEscape(std::string_view text, bool line_start) {
  std::string out;
  // True until the first character that is not a blank. Leading blanks become entities, and "-",
  // "+" and "=" are escaped only as the first other character, since elsewhere in a line they
  // start no markup.
  bool leading = line_start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (leading && c == ' ') {
      out += "&#32;";
      continue;
    }
    switch (c) {
      case '\\':
      case '`':
      case '*':
      case '_':
      case '[':
      case ']':
      case '<':
      case '>':
      case '#':
      case '|':
      case '~':
      case '&':
      case '!':
        out += '\\';
        break;
      case '-':
      case '+':
      case '=':
        if (leading) out += '\\';
        break;
      case '.':
      case ')':
        // "1." or "1)" at the start of a line would start a list.
        if (!out.empty() && std::isdigit(static_cast<unsigned char>(out.back())) && line_start) {
          bool only_digits = true;
          for (std::size_t j = 0; j < i; ++j)
            if (!std::isdigit(static_cast<unsigned char>(text[j]))) only_digits = false;
          if (only_digits) out += '\\';
        }
        break;
      default:
        break;
    }
    leading = false;
    out += c;
  }
  return out;
}

// Wraps the text of a run in emphasis markers; blanks at its ends stay
// outside, where Markdown expects them.
std::string Emphasise(const std::string& text, const std::string& marker) {
  if (marker.empty()) return text;
  const auto first = text.find_first_not_of(' ');
  // Text made only of blanks stays unmarked, since markers around nothing but blanks would be
  // shown as plain asterisks. Otherwise "  bold " with the marker "**" becomes "  **bold** ".
  if (first == std::string::npos) return text;
  const auto last = text.find_last_not_of(' ');
  return text.substr(0, first) + marker + text.substr(first, last - first + 1) + marker +
         text.substr(last + 1);
}

// Collects the styles that paragraphs, also those inside table cells, use.
void CollectStyles(const TDocument& doc, const std::vector<TParagraph>& paragraphs,
                   std::set<std::int32_t>& text_used, std::set<std::int32_t>& para_used) {
  for (const TParagraph& p : paragraphs) {
    // Numbers outside the tables are skipped here, which lets NoteToHtml() index the tables with
    // the collected numbers without checking again. The sets hold a style once however often it is
    // used.
    if (ValidParaStyle(doc, p.style)) para_used.insert(p.style);
    for (const TRun& r : p.runs)
      if (ValidTextStyle(doc, r.style)) text_used.insert(r.style);
    for (const TTable& t : p.table)
      for (const TTableCell& c : t.cells) CollectStyles(doc, c.paragraphs, text_used, para_used);
  }
}

// Writes paragraphs as HTML. On a page the styles are CSS classes of the
// page's style element; inside Markdown, which has no style element, text
// styles become the plain emphasis elements.
class THtmlWriter {
 public:
  THtmlWriter(const TDocument& doc, const TRenderOptions& options, bool classes)
      : doc_(doc), options_(options), classes_(classes) {}

  // The stack of open lists belongs to one call. Table() calls this again for the content of a
  // cell, so lists inside a cell open and close there and leave the surrounding ones alone.
  void Paragraphs(const std::vector<TParagraph>& paragraphs, std::string& out) {
    std::vector<TOpenList> open;
    for (const TParagraph& p : paragraphs) {
      if (IsListItem(p)) {
        ListItem(p, open, out);
      } else {
        // A plain paragraph or a table ends all open lists. Level 0 closes them all because
        // ListItem() stores levels of 1 or more.
        CloseLists(open, 0, out);
        if (p.IsTable()) {
          Table(p.table.front(), out);
        } else {
          out += classes_ && ValidParaStyle(doc_, p.style)
                     ? "<p class=\"p" + std::to_string(p.style) + "\">"
                     : "<p>";
          Runs(p, out);
          out += "</p>\n";
        }
      }
      if (p.horizontal_line) {
        CloseLists(open, 0, out);
        out += "<hr>\n";
      }
    }
    CloseLists(open, 0, out);
  }

 private:
  struct TOpenList {
    TListItem list;
    const char* tag;
  };

  // Closes lists from the innermost outwards until none deeper than above_level is left. An item
  // stays open after its text is written, so that a nested list can go inside it; its end tag is
  // therefore written here, together with that of the list.
  void CloseLists(std::vector<TOpenList>& open, std::int32_t above_level, std::string& out) {
    while (!open.empty() && open.back().list.level > above_level) {
      out += std::string("</li>\n</") + open.back().tag + ">\n";
      open.pop_back();
    }
  }

  void ListItem(const TParagraph& p, std::vector<TOpenList>& open, std::string& out) {
    TListItem list = p.list;
    // The raised level is also what gets stored on the stack, so the comparisons below and in
    // CloseLists() work on the same numbers.
    list.level = std::max(1, list.level);
    CloseLists(open, list.level, out);
    // An open list at this level that differs in id or marker style is another list, so it is
    // closed too and a new one is opened below.
    if (!open.empty() && open.back().list.level == list.level && open.back().list != list)
      CloseLists(open, list.level - 1, out);
    // The counter moves on for each numbered item, though the number is written only where a list
    // element opens. This lets a list interrupted by a plain paragraph after item 2 reopen with
    // start="3".
    const int number = IsNumbered(list.style) ? counter_.Next(list) : 0;
    // If a list of this level is still open here, it is the item's own list, and only the previous
    // item has to be closed. Otherwise a new list element is started, inside the open item of the
    // outer list if there is one.
    if (!open.empty() && open.back().list.level == list.level) {
      out += "</li>\n";
    } else {
      const char* tag = IsNumbered(list.style) ? "ol" : "ul";
      if (!open.empty()) out += "\n";  // a list inside the open item
      out += std::string("<") + tag;
      switch (list.style) {
        case TListStyle::kCircle:
          out += " style=\"list-style-type: circle\"";
          break;
        case TListStyle::kSquare:
          out += " style=\"list-style-type: square\"";
          break;
        case TListStyle::kLowerAlpha:
          out += " type=\"a\"";
          break;
        case TListStyle::kUpperAlpha:
          out += " type=\"A\"";
          break;
        case TListStyle::kLowerRoman:
          out += " type=\"i\"";
          break;
        case TListStyle::kUpperRoman:
          out += " type=\"I\"";
          break;
        default:
          break;
      }
      if (number > 1) out += " start=\"" + std::to_string(number) + "\"";
      out += ">\n";
      // The tag is kept with the list so that CloseLists() can write the matching end tag.
      open.push_back({list, tag});
    }
    out += classes_ && ValidParaStyle(doc_, p.style)
               ? "<li class=\"p" + std::to_string(p.style) + "\">"
               : "<li>";
    Runs(p, out);
  }

  void Table(const TTable& t, std::string& out) {
    const std::string border = std::to_string(std::max(0, t.border));
    out += "<table border=\"" + border + "\" style=\"border-collapse: collapse\">\n";
    std::vector<const TTableCell*> cells;
    for (const TTableCell& c : t.cells) cells.push_back(&c);
    // Rows are found by comparing a cell with the one before it, so cells must be in row and
    // column order. Sorting pointers leaves the document unchanged, and cells naming the same
    // place keep their stored order.
    std::stable_sort(cells.begin(), cells.end(), [](const TTableCell* a, const TTableCell* b) {
      return std::pair(a->row, a->column) < std::pair(b->row, b->column);
    });
    bool row_open = false;
    std::int32_t row = -1;
    for (const TTableCell* c : cells) {
      if (!row_open || c->row != row) {
        if (row_open) out += "</tr>\n";
        out += "<tr>";
        row_open = true;
        row = c->row;
      }
      out += "<td";
      if (c->row_span > 1) out += " rowspan=\"" + std::to_string(c->row_span) + "\"";
      if (c->column_span > 1) out += " colspan=\"" + std::to_string(c->column_span) + "\"";
      out += " style=\"border: " + border + "px solid; vertical-align: top\">";
      // The cell is written to a string of its own, so that its trailing line ends can be removed
      // before the end tag.
      std::string cell;
      Paragraphs(c->paragraphs, cell);
      while (!cell.empty() && cell.back() == '\n') cell.pop_back();
      out += cell + "</td>";
    }
    if (row_open) out += "</tr>\n";
    out += "</table>\n";
  }

  std::string StyledText(const TRun& r) const {
    const std::string text = HtmlEscape(r.text);
    if (!ValidTextStyle(doc_, r.style)) return text;
    // The class name carries the index of the style, the same number under which NoteToHtml()
    // writes the ".t" rule.
    if (classes_) return "<span class=\"t" + std::to_string(r.style) + "\">" + text + "</span>";
    const std::uint32_t fs = doc_.text_styles[static_cast<std::size_t>(r.style)].font_style;
    std::string open, close;
    const std::pair<std::uint32_t, const char*> kTags[] = {
        {kFsBold, "strong"}, {kFsItalic, "em"}, {kFsUnderline, "u"}, {kFsStrikeOut, "s"}};
    for (const auto& [bit, tag] : kTags) {
      if (!(fs & bit)) continue;
      open += std::string("<") + tag + ">";
      // End tags are put in front of the earlier ones so that the elements nest properly: bold
      // italic text gives "<strong><em>x</em></strong>".
      close = std::string("</") + tag + ">" + close;
    }
    return open + text + close;
  }

  void Runs(const TParagraph& p, std::string& out) {
    bool any = false;
    for (const TRun& r : p.runs) {
      // The break is written before the run is checked for content, so an empty run that starts a
      // new line still does so.
      if (r.options & kRunLineBreak) out += "<br>";
      std::string shown;
      if (r.IsPicture()) {
        shown = "<img src=\"" + HtmlEscape(PictureSource(r.picture, options_)) + "\"";
        if (r.picture.width > 0) shown += " width=\"" + std::to_string(r.picture.width) + "\"";
        if (r.picture.height > 0) shown += " height=\"" + std::to_string(r.picture.height) + "\"";
        shown += " alt=\"\">";
      } else if (!r.text.empty()) {
        shown = StyledText(r);
      } else {
        continue;
      }
      any = true;
      // The link goes around the finished text or picture. The address is escaped because it may
      // hold quotes or ampersands.
      if (const auto href = Href(r.tag, options_))
        shown = "<a href=\"" + HtmlEscape(*href) + "\">" + shown + "</a>";
      out += shown;
    }
    // An empty paragraph still takes its line.
    if (!any) out += "<br>";
  }

  // The document and the options are held by reference and must outlive the writer.
  const TDocument& doc_;
  const TRenderOptions& options_;
  bool classes_;
  // One counter serves all calls of Paragraphs() on this writer, so a list continued after other
  // paragraphs, or inside a table cell, goes on counting.
  TListCounter counter_;
};

// Writes a note as Markdown: one block per paragraph, list items as "- " or
// "N. " items nested by their level, tables as pipe tables where Markdown
// can hold them and as HTML otherwise.
class TMarkdownWriter {
 public:
  TMarkdownWriter(const TDocument& doc, const TRenderOptions& options)
      : doc_(doc), options_(options) {}

  std::string Document() {
    std::string out;
    bool last_was_item = false;
    std::vector<std::size_t> columns;  // content columns of the open list levels
    for (const TParagraph& p : doc_.paragraphs) {
      const bool item = IsListItem(p);
      // Items that follow each other are separated by a single line end, which keeps them in one
      // compact list. Other blocks need a blank line between them, or Markdown would join them.
      if (!out.empty()) out += item && last_was_item ? "\n" : "\n\n";
      if (!item) columns.clear();
      if (p.IsTable()) {
        out += Table(p.table.front());
      } else if (item) {
        // An item nests at most one level below the open ones, even when its stored level jumps
        // from 1 to 3; a deeper indent could be read as a code block. After "- a" the columns are
        // {2}, so an item of level 2 or 3 is indented by two blanks and leaves {2, 4}.
        const std::size_t depth = std::min<std::size_t>(
            columns.size(), static_cast<std::size_t>(std::max(1, p.list.level) - 1));
        columns.resize(depth);
        const std::string indent(columns.empty() ? 0 : columns.back(), ' ');
        const std::string marker =
            IsNumbered(p.list.style) ? std::to_string(counter_.Next(p.list)) + ". " : "- ";
        // The text of this item starts here, behind its marker. Nested items are indented to this
        // column, so an item marked "10. " moves its children four blanks to the right and not
        // two.
        columns.push_back(indent.size() + marker.size());
        // A backslash at the line end is a hard line break. The blanks after it bring the next
        // line to the item's content column, so that it stays part of the item.
        out += indent + marker +
               Inline(p, "\\\n" + std::string(columns.back(), ' '), /*in_table=*/false);
      } else {
        out += Inline(p, "\\\n", /*in_table=*/false);
      }
      last_was_item = item;
      if (p.horizontal_line) {
        // The rule ends any list, so the nesting is forgotten and the next item is set off by a
        // blank line. The list counter is kept, and numbering goes on.
        out += "\n\n* * *";
        columns.clear();
        last_was_item = false;
      }
    }
    if (!out.empty()) out += "\n";
    return out;
  }

 private:
  // The runs of a paragraph; `line_break` starts a new line within it.
  std::string Inline(const TParagraph& p, const std::string& line_break, bool in_table) {
    std::string out;
    bool line_start = true;
    for (const TRun& r : p.runs) {
      // A break is written only when the line already has content. One on the first run, or a
      // second one directly after the first, adds nothing.
      if ((r.options & kRunLineBreak) && !line_start) {
        out += line_break;
        line_start = true;
      }
      std::string text;
      if (r.IsPicture()) {
        text = "![](" + Target(PictureSource(r.picture, options_)) + ")";
      } else if (!r.text.empty()) {
        std::string marker;
        if (ValidTextStyle(doc_, r.style)) {
          const std::uint32_t fs = doc_.text_styles[static_cast<std::size_t>(r.style)].font_style;
          // Bold and italic add up to "***", which reads the same from both ends, so Emphasise()
          // can use one string on either side.
          if (fs & kFsBold) marker += "**";
          if (fs & kFsItalic) marker += "*";
        }
        // The text is escaped before the markers are added, or the markers themselves would be
        // escaped. Inside a table cell no text stands at the start of a line, so the line start
        // rules are switched off.
        text = Emphasise(MarkdownEscape(r.text, line_start && !in_table), marker);
        if (ValidTextStyle(doc_, r.style) &&
            (doc_.text_styles[static_cast<std::size_t>(r.style)].font_style & kFsStrikeOut))
          text = Emphasise(text, "~~");
      } else {
        continue;
      }
      // The link encloses the emphasis, giving "[**text**](target)"; a linked picture becomes an
      // image inside the brackets.
      if (const auto href = Href(r.tag, options_)) text = "[" + text + "](" + Target(*href) + ")";
      out += text;
      line_start = false;
    }
    return out;
  }

  // A link target inside "(...)": the characters that would end it or a
  // table cell are escaped.
  static std::string Target(std::string_view target) {
    std::string out;
    for (char c : target) {
      // A pipe is percent-encoded and not given a backslash, so no pipe character is left in the
      // address that could split a table row.
      if (c == '|') {
        out += "%7C";
        continue;
      }
      if (c == '(' || c == ')' || c == '<' || c == '>') out += '\\';
      out += c;
    }
    return out;
  }

  // A pipe table needs every cell of the grid, none merged, each holding
  // only text paragraphs.
  static bool FitsPipeTable(const TTable& t) {
    // The cell count must equal the grid size; the product is formed in std::size_t, since two
    // large 32-bit numbers could overflow an int.
    if (t.rows < 1 || t.columns < 1 ||
        t.cells.size() != static_cast<std::size_t>(t.rows) * static_cast<std::size_t>(t.columns))
      return false;
    // With the count right, in-range and distinct positions prove that every place of the grid is
    // filled exactly once, which Table() relies on when it indexes the grid.
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    for (const TTableCell& c : t.cells) {
      if (c.row_span != 1 || c.column_span != 1 || c.row < 0 || c.row >= t.rows || c.column < 0 ||
          c.column >= t.columns || !seen.insert({c.row, c.column}).second)
        return false;
      for (const TParagraph& p : c.paragraphs)
        if (p.IsTable() || IsListItem(p) || p.horizontal_line) return false;
    }
    return true;
  }

  std::string Table(const TTable& t) {
    if (!FitsPipeTable(t)) {
      // Markdown reads an HTML block up to the next blank line; the writer
      // puts none inside it.
      std::string html;
      // The writer is a temporary with a counter of its own, so numbered lists inside such a table
      // are counted apart from those of the note. It shares the options, so pictures and links are
      // handled as elsewhere.
      THtmlWriter(doc_, options_, /*classes=*/false).Paragraphs({MakeTablePara(t)}, html);
      while (!html.empty() && html.back() == '\n') html.pop_back();
      return html;
    }
    std::vector<std::vector<std::string>> grid(
        static_cast<std::size_t>(t.rows),
        std::vector<std::string>(static_cast<std::size_t>(t.columns)));
    for (const TTableCell& c : t.cells) {
      std::string text;
      for (const TParagraph& p : c.paragraphs) {
        // A row of a pipe table has to stay on one line, so the paragraphs of a cell and the
        // breaks inside them are joined with "<br>".
        if (!text.empty()) text += "<br>";
        text += Inline(p, "<br>", /*in_table=*/true);
      }
      grid[static_cast<std::size_t>(c.row)][static_cast<std::size_t>(c.column)] = text;
    }
    std::string out;
    auto row = [&out](const std::vector<std::string>& cells) {
      out += "|";
      for (const std::string& cell : cells) out += " " + cell + " |";
      out += "\n";
    };
    // A pipe table needs a header, so the first row serves as one, followed by a line with "---"
    // for each column. FitsPipeTable() guarantees at least one row.
    row(grid[0]);
    row(std::vector<std::string>(grid[0].size(), "---"));
    for (std::size_t r = 1; r < grid.size(); ++r) row(grid[r]);
    // Drops the last line end, because Document() puts its own separators between blocks.
    out.pop_back();
    return out;
  }

  // Wraps a copy of the table in a paragraph, the only form in which THtmlWriter takes content.
  static TParagraph MakeTablePara(const TTable& t) {
    TParagraph p;
    p.table.push_back(t);
    return p;
  }

  const TDocument& doc_;
  const TRenderOptions& options_;
  TListCounter counter_;
};

}  // namespace

std::string NoteToHtml(const TDocument& doc, const TRenderOptions& options) {
  std::set<std::int32_t> text_used, para_used;
  // Styles are collected before anything is written, because the style element stands in the head,
  // ahead of the body that uses them.
  CollectStyles(doc, doc.paragraphs, text_used, para_used);
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    HtmlEscape(options.title) +
                    "</title>\n<style>\np, li { margin: 0; white-space: pre-wrap; }\n";
  for (std::int32_t i : para_used)
    out += ".p" + std::to_string(i) + " { " + ParaStyleCss(doc.para_styles[i]) + "}\n";
  for (std::int32_t i : text_used)
    out += ".t" + std::to_string(i) + " { " + TextStyleCss(doc.text_styles[i]) + "}\n";
  out += "</style>\n</head>\n<body>\n";
  // The rules above and the class names written here both come from the style index, so both must
  // see the same document.
  THtmlWriter(doc, options, /*classes=*/true).Paragraphs(doc.paragraphs, out);
  out += "</body>\n</html>\n";
  return out;
}

std::string NoteToMarkdown(const TDocument& doc, const TRenderOptions& options) {
  return TMarkdownWriter(doc, options).Document();
}

// The options are unused, but the parameter must stay: the format table calls all renderers
// through one signature. An empty note gives an empty text without a line end.
std::string NoteToText(const TDocument& doc, const TRenderOptions&) {
  std::string out = doc.PlainText();
  if (!out.empty()) out += "\n";
  return out;
}

namespace {

// Adding a format means adding a row here and raising the array size. The last row is also what
// ExportFormatInfo() falls back to, so the order matters.
constexpr std::array<TExportFormatInfo, 3> kExportFormats = {{
    {TExportFormat::kHtml, "HTML", "html", &NoteToHtml},
    {TExportFormat::kMarkdown, "Markdown", "md", &NoteToMarkdown},
    {TExportFormat::kText, "Text", "txt", &NoteToText},
}};

}  // namespace

// The view refers to a constant with static lifetime, so callers may keep it.
std::span<const TExportFormatInfo> ExportFormats() { return kExportFormats; }

const TExportFormatInfo& ExportFormatInfo(TExportFormat format) {
  for (const TExportFormatInfo& f : kExportFormats)
    if (f.format == format) return f;
  return kExportFormats.back();
}

const TExportFormatInfo* FindExportFormat(std::string_view extension) {
  for (const TExportFormatInfo& f : kExportFormats) {
    const std::string_view e = f.extension;
    // The extension is given without a dot, and its ASCII case does not matter: "HTML" finds
    // "html", ".html" finds nothing. The sizes are compared first because std::equal takes only
    // the start of the second range and would read past a shorter one.
    if (e.size() == extension.size() &&
        std::equal(e.begin(), e.end(), extension.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return &f;
  }
  return nullptr;
}

std::optional<TExportFormat> ExportFormatFromName(std::string_view name) {
  // The name is looked up among the extensions, so "md" is found and "Markdown" is not.
  const TExportFormatInfo* f = FindExportFormat(name);
  if (!f) return std::nullopt;
  return f->format;
}

const char* ExportExtension(TExportFormat format) { return ExportFormatInfo(format).extension; }

namespace {

void WriteFileBytes(const std::string& path, const char* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (file) file.write(data, static_cast<std::streamsize>(size));
  // Closing flushes what is still buffered, so a full disk may show only here; the stream is
  // therefore tested once more after it. Each step runs only if the one before succeeded, and an
  // existing file is replaced.
  if (file) file.close();
  if (!file) throw Exception("cannot write \"" + path + "\": " + std::strerror(errno));
}

}  // namespace

void ExportNoteFile(const TDocument& doc, TExportFormat format, const std::string& path,
                    const std::string& title) {
  namespace fs = std::filesystem;
  const fs::path page(path);
  const std::string stem = page.stem().string();
  const fs::path dir = page.parent_path();
  int pictures = 0;
  TRenderOptions options;
  options.title = title;
  // Called by the renderer for each picture it meets. For a page "trip.html" the files are
  // "trip-1.png", "trip-2.jpg" and so on, placed beside the page. The lambda refers to local
  // variables, so the options must not be kept beyond this function.
  options.place_picture = [&](const TPicture& picture, std::string_view extension) {
    const std::string name = stem + "-" + std::to_string(++pictures) + "." + std::string(extension);
    WriteFileBytes((dir / name).string(), reinterpret_cast<const char*>(picture.data.data()),
                   picture.data.size());
    // Only the file name is returned, without the directory, so the page refers to its pictures
    // relative to itself and can be moved together with them.
    return name;
  };
  // Rendering writes the picture files as it goes, and the page follows last. If a picture cannot
  // be written, the exception leaves here before the page is touched, while pictures already
  // written remain. The text format never calls the callback and writes a single file.
  const std::string text = ExportFormatInfo(format).render(doc, options);
  WriteFileBytes(path, text.data(), text.size());
}

}  // namespace bp
