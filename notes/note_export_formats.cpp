// One note as HTML, Markdown or plain text (declared in notebook_export.h).
//
// HTML keeps the style tables: every text and paragraph style a note uses
// becomes a CSS class, so the page looks like the note and stays small.
// Markdown has no fonts, colours or alignment; it keeps bold, italic,
// strike-out, links and line breaks, and escapes everything else that it
// would otherwise read as markup.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "notes/notebook_export.h"

namespace bp {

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

namespace {

// A link target as it appears in an href: the tag itself, blanks as %20
// (the editor stores and opens targets the same way).
std::string LinkTarget(std::string_view tag) {
  std::string out;
  for (char c : tag) {
    if (c == ' ')
      out += "%20";
    else
      out += c;
  }
  return out;
}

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
  if (c == kClNone) return {};
  const auto u = static_cast<std::uint32_t>(c);
  std::uint32_t rgb = 0;
  if (u & 0x80000000u) {
    const auto known = SystemColorRgb(u & 0x7FFFFFFFu);
    if (!known) return {};
    rgb = *known;
  } else {
    rgb = ((u & 0xFF) << 16) | (u & 0xFF00) | ((u >> 16) & 0xFF);
  }
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return text;
}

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
  static constexpr std::array<const char*, 4> kAlign = {"left", "right", "center", "justify"};
  std::string css;
  if (s.alignment >= rvaLeft && s.alignment <= rvaJustify)
    css += std::string("text-align: ") + kAlign[static_cast<std::size_t>(s.alignment)] + "; ";
  auto px = [&css](const char* name, std::int32_t value) {
    if (value != 0) css += std::string(name) + ": " + std::to_string(value) + "px; ";
  };
  px("text-indent", s.first_indent);
  px("margin-left", s.left_indent);
  px("margin-right", s.right_indent);
  px("margin-top", s.space_before);
  px("margin-bottom", s.space_after);
  if (s.line_spacing_type == rvlsPercent && s.line_spacing != 100 && s.line_spacing > 0)
    css += "line-height: " + std::to_string(s.line_spacing * 12 / 10) + "%; ";
  if (s.line_spacing_type == rvlsSpaceBetween && s.line_spacing > 0)
    css += "line-height: calc(1.2em + " + std::to_string(s.line_spacing) + "px); ";
  if (const std::string c = CssColor(s.background_color); !c.empty())
    css += "background-color: " + c + "; ";
  if (s.border_style != rvbNone) {
    const std::string color = CssColor(s.border_color);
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
  if (first == std::string::npos) return text;
  const auto last = text.find_last_not_of(' ');
  return text.substr(0, first) + marker + text.substr(first, last - first + 1) + marker +
         text.substr(last + 1);
}

}  // namespace

std::string NoteToHtml(const TDocument& doc, std::string_view title) {
  std::set<std::int32_t> text_used, para_used;
  for (const TParagraph& p : doc.paragraphs) {
    if (ValidParaStyle(doc, p.style)) para_used.insert(p.style);
    for (const TRun& r : p.runs)
      if (ValidTextStyle(doc, r.style)) text_used.insert(r.style);
  }
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    HtmlEscape(title) +
                    "</title>\n<style>\np { margin: 0; white-space: pre-wrap; }\n";
  for (std::int32_t i : para_used)
    out += ".p" + std::to_string(i) + " { " + ParaStyleCss(doc.para_styles[i]) + "}\n";
  for (std::int32_t i : text_used)
    out += ".t" + std::to_string(i) + " { " + TextStyleCss(doc.text_styles[i]) + "}\n";
  out += "</style>\n</head>\n<body>\n";
  for (const TParagraph& p : doc.paragraphs) {
    out += ValidParaStyle(doc, p.style) ? "<p class=\"p" + std::to_string(p.style) + "\">" : "<p>";
    bool any_text = false;
    for (const TRun& r : p.runs) {
      if (r.options & kRunLineBreak) out += "<br>";
      if (r.text.empty()) continue;
      any_text = true;
      std::string span =
          ValidTextStyle(doc, r.style)
              ? "<span class=\"t" + std::to_string(r.style) + "\">" + HtmlEscape(r.text) + "</span>"
              : HtmlEscape(r.text);
      if (!r.tag.empty())
        span = "<a href=\"" + HtmlEscape(LinkTarget(r.tag)) + "\">" + span + "</a>";
      out += span;
    }
    // An empty paragraph still takes its line.
    if (!any_text) out += "<br>";
    out += "</p>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

std::string NoteToMarkdown(const TDocument& doc) {
  std::string out;
  for (std::size_t pi = 0; pi < doc.paragraphs.size(); ++pi) {
    if (pi > 0) out += "\n\n";
    bool line_start = true;
    for (const TRun& r : doc.paragraphs[pi].runs) {
      if ((r.options & kRunLineBreak) && !line_start) {
        out += "\\\n";  // a hard line break
        line_start = true;
      }
      if (r.text.empty()) continue;
      std::string marker;
      if (ValidTextStyle(doc, r.style)) {
        const std::uint32_t fs = doc.text_styles[static_cast<std::size_t>(r.style)].font_style;
        if (fs & kFsBold) marker += "**";
        if (fs & kFsItalic) marker += "*";
      }
      std::string text = Emphasise(MarkdownEscape(r.text, line_start), marker);
      if (ValidTextStyle(doc, r.style) &&
          (doc.text_styles[static_cast<std::size_t>(r.style)].font_style & kFsStrikeOut))
        text = Emphasise(text, "~~");
      if (!r.tag.empty()) {
        std::string target;
        for (char c : LinkTarget(r.tag)) {
          if (c == '(' || c == ')' || c == '<' || c == '>') target += '\\';
          target += c;
        }
        text = "[" + text + "](" + target + ")";
      }
      out += text;
      line_start = false;
    }
  }
  if (!out.empty()) out += "\n";
  return out;
}

std::string NoteToText(const TDocument& doc) {
  std::string out = doc.PlainText();
  if (!out.empty()) out += "\n";
  return out;
}

}  // namespace bp
