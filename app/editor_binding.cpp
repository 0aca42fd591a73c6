#include "app/editor_binding.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace bp {

namespace {

// How far a run is raised or lowered when the editor makes it super- or
// subscript and the style had no shift of that direction yet (percent of the
// font height).
constexpr std::int32_t kScriptShift = 50;

constexpr std::uint32_t kSystemColorBase = 0x80000000u;

struct TSystemColor {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// The palette colour closest in meaning to each system colour, in the order of
// the system colour numbers.
constexpr std::array<TSystemColor, 25> kSystemColors = {{
    {QPalette::Active, QPalette::Mid},                // scroll bar
    {QPalette::Active, QPalette::Window},             // desktop background
    {QPalette::Active, QPalette::Highlight},          // active caption
    {QPalette::Inactive, QPalette::Highlight},        // inactive caption
    {QPalette::Active, QPalette::Window},             // menu
    {QPalette::Active, QPalette::Base},               // window
    {QPalette::Active, QPalette::Shadow},             // window frame
    {QPalette::Active, QPalette::WindowText},         // menu text
    {QPalette::Active, QPalette::Text},               // window text
    {QPalette::Active, QPalette::HighlightedText},    // caption text
    {QPalette::Active, QPalette::Window},             // active border
    {QPalette::Active, QPalette::Window},             // inactive border
    {QPalette::Active, QPalette::Dark},               // application work space
    {QPalette::Active, QPalette::Highlight},          // highlight
    {QPalette::Active, QPalette::HighlightedText},    // highlight text
    {QPalette::Active, QPalette::Button},             // button face
    {QPalette::Active, QPalette::Dark},               // button shadow
    {QPalette::Disabled, QPalette::Text},             // grey text
    {QPalette::Active, QPalette::ButtonText},         // button text
    {QPalette::Inactive, QPalette::HighlightedText},  // inactive caption text
    {QPalette::Active, QPalette::Light},              // button highlight
    {QPalette::Active, QPalette::Shadow},             // 3D dark shadow
    {QPalette::Active, QPalette::Midlight},           // 3D light
    {QPalette::Active, QPalette::ToolTipText},        // info text
    {QPalette::Active, QPalette::ToolTipBase},        // info background
}};

// A colour as one comparable number; -1 for "no colour".
std::int64_t ColorKey(const QColor& c) { return c.isValid() ? std::int64_t{c.rgb()} : -1; }

TColor StoredColor(std::int64_t key) {
  if (key < 0) return kClNone;
  const QColor c = QColor::fromRgb(static_cast<QRgb>(key));
  return RGBColor(c.red(), c.green(), c.blue());
}

std::int64_t BrushKey(const QTextFormat& f, int property) {
  if (!f.hasProperty(property)) return -1;
  const QBrush brush = f.brushProperty(property);
  return brush.style() == Qt::NoBrush ? -1 : ColorKey(brush.color());
}

// What a character format shows, as far as a text style can hold it. Two
// formats that look the same give equal looks.
struct TCharLook {
  QString family;
  std::int32_t size = 0;
  bool bold = false, italic = false, underline = false, strike_out = false;
  bool overline = false, all_caps = false;
  std::int32_t script = 0;  // 1 superscript, -1 subscript
  std::int64_t color = -1, back_color = -1;
  std::int32_t stretch = 100;
  std::int32_t spacing = 0;

  bool operator==(const TCharLook&) const = default;
};

TCharLook LookOf(const QTextCharFormat& f, const QFont& fallback) {
  TCharLook look;
  const QStringList families = f.fontFamilies().toStringList();
  look.family = families.isEmpty() ? fallback.family() : families.first();
  look.size = f.hasProperty(QTextFormat::FontPointSize)
                  ? static_cast<std::int32_t>(std::lround(f.fontPointSize()))
                  : fallback.pointSize();
  look.bold = f.fontWeight() >= QFont::DemiBold;
  look.italic = f.fontItalic();
  look.underline = f.fontUnderline();
  look.strike_out = f.fontStrikeOut();
  look.overline = f.fontOverline();
  look.all_caps = f.fontCapitalization() == QFont::AllUppercase;
  switch (f.verticalAlignment()) {
    case QTextCharFormat::AlignSuperScript:
      look.script = 1;
      break;
    case QTextCharFormat::AlignSubScript:
      look.script = -1;
      break;
    default:
      break;
  }
  look.color = BrushKey(f, QTextFormat::ForegroundBrush);
  look.back_color = BrushKey(f, QTextFormat::BackgroundBrush);
  if (f.hasProperty(QTextFormat::FontStretch) && f.fontStretch() > 0)
    look.stretch = f.fontStretch();
  if (f.fontLetterSpacingType() == QFont::AbsoluteSpacing) {
    look.spacing = static_cast<std::int32_t>(std::lround(f.fontLetterSpacing()));
  }
  return look;
}

// Takes over into `s` what the editor changed: every part of the look where
// `to` differs from `from`, the look of `s` itself.
void ApplyLook(TTextStyle& s, const TCharLook& from, const TCharLook& to) {
  if (to.family != from.family) s.font_name = to.family.toStdString();
  if (to.size != from.size) s.size = to.size;
  const auto flag = [&s](std::uint32_t& bits, std::uint32_t bit, bool on) {
    bits = on ? (bits | bit) : (bits & ~bit);
  };
  if (to.bold != from.bold) flag(s.font_style, kFsBold, to.bold);
  if (to.italic != from.italic) flag(s.font_style, kFsItalic, to.italic);
  if (to.underline != from.underline) flag(s.font_style, kFsUnderline, to.underline);
  if (to.strike_out != from.strike_out) flag(s.font_style, kFsStrikeOut, to.strike_out);
  if (to.overline != from.overline) flag(s.style_ex, kFsExOverline, to.overline);
  if (to.all_caps != from.all_caps) flag(s.style_ex, kFsExAllCaps, to.all_caps);
  if (to.script != from.script) s.vshift = to.script * kScriptShift;
  if (to.color != from.color) s.color = StoredColor(to.color);
  if (to.back_color != from.back_color) s.back_color = StoredColor(to.back_color);
  if (to.stretch != from.stretch) s.char_scale = to.stretch;
  if (to.spacing != from.spacing) s.char_spacing = to.spacing;
}

// What a block format shows, as far as a paragraph style can hold it.
struct TParaLook {
  std::int32_t alignment = rvaLeft;
  std::int32_t first_indent = 0, left_indent = 0, right_indent = 0;
  std::int32_t space_before = 0, space_after = 0;
  std::int32_t line_spacing_type = rvlsPercent;
  std::int32_t line_spacing = 100;
  std::int64_t background = -1;
  std::int32_t bidi = rvbdUnspecified;
  bool no_wrap = false;

  bool operator==(const TParaLook&) const = default;
};

std::int32_t Pixels(qreal v) { return static_cast<std::int32_t>(std::lround(v)); }

TParaLook LookOf(const QTextBlockFormat& f, const QFont&) {
  TParaLook look;
  const Qt::Alignment a = f.alignment() & Qt::AlignHorizontal_Mask;
  if (a & Qt::AlignJustify) {
    look.alignment = rvaJustify;
  } else if (a & Qt::AlignHCenter) {
    look.alignment = rvaCenter;
  } else if (a & Qt::AlignRight) {
    look.alignment = rvaRight;
  }
  look.first_indent = Pixels(f.textIndent());
  look.left_indent = Pixels(f.leftMargin());
  look.right_indent = Pixels(f.rightMargin());
  look.space_before = Pixels(f.topMargin());
  look.space_after = Pixels(f.bottomMargin());
  // Fixed and minimum line heights have no stored form; they show as single
  // spacing.
  if (f.lineHeightType() == QTextBlockFormat::ProportionalHeight) {
    look.line_spacing = Pixels(f.lineHeight());
  } else if (f.lineHeightType() == QTextBlockFormat::LineDistanceHeight) {
    look.line_spacing_type = rvlsSpaceBetween;
    look.line_spacing = Pixels(f.lineHeight());
  }
  look.background = BrushKey(f, QTextFormat::BackgroundBrush);
  if (f.hasProperty(QTextFormat::LayoutDirection)) {
    switch (f.layoutDirection()) {
      case Qt::LeftToRight:
        look.bidi = rvbdLeftToRight;
        break;
      case Qt::RightToLeft:
        look.bidi = rvbdRightToLeft;
        break;
      default:
        break;
    }
  }
  look.no_wrap = f.nonBreakableLines();
  return look;
}

void ApplyLook(TParaStyle& s, const TParaLook& from, const TParaLook& to) {
  if (to.alignment != from.alignment) s.alignment = static_cast<TAlignment>(to.alignment);
  if (to.first_indent != from.first_indent) s.first_indent = to.first_indent;
  if (to.left_indent != from.left_indent) s.left_indent = to.left_indent;
  if (to.right_indent != from.right_indent) s.right_indent = to.right_indent;
  if (to.space_before != from.space_before) s.space_before = to.space_before;
  if (to.space_after != from.space_after) s.space_after = to.space_after;
  if (to.line_spacing_type != from.line_spacing_type || to.line_spacing != from.line_spacing) {
    s.line_spacing_type = static_cast<TLineSpacingType>(to.line_spacing_type);
    s.line_spacing = to.line_spacing;
  }
  if (to.background != from.background) s.background_color = StoredColor(to.background);
  if (to.bidi != from.bidi) s.bidi_mode = static_cast<TBiDiMode>(to.bidi);
  if (to.no_wrap != from.no_wrap) {
    s.options = to.no_wrap ? (s.options | kPaoNoWrap) : (s.options & ~kPaoNoWrap);
  }
}

QTextCharFormat FormatOf(const TTextStyle& s) { return TextStyleFormat(s); }
QTextBlockFormat FormatOf(const TParaStyle& s) { return ParaStyleFormat(s); }

// Finds the style of a table that a Qt format shows, adding one when none
// fits. Looks of the table's styles are computed once.
template <class Style, class Format, class Look>
class TStyleMatcher {
 public:
  TStyleMatcher(std::vector<Style>& table, int property, QFont fallback)
      : table_(table), property_(property), fallback_(std::move(fallback)) {}

  std::int32_t Match(const Format& f) {
    const Look want = LookOf(f, fallback_);
    std::int32_t carried = -1;
    if (f.hasProperty(property_)) {
      const int i = f.intProperty(property_);
      if (i >= 0 && static_cast<std::size_t>(i) < table_.size()) carried = i;
    }
    if (carried >= 0 && LookAt(carried) == want) return carried;

    Style changed = carried >= 0 ? table_[carried] : Style{};
    ApplyLook(changed, carried >= 0 ? LookAt(carried) : LookOf(FormatOf(changed), fallback_), want);
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (table_[i] == changed) return static_cast<std::int32_t>(i);
    }
    for (std::size_t i = 0; i < table_.size(); ++i) {
      if (LookAt(i) == want) return static_cast<std::int32_t>(i);
    }
    table_.push_back(changed);
    return static_cast<std::int32_t>(table_.size() - 1);
  }

 private:
  const Look& LookAt(std::size_t i) {
    if (looks_.size() < table_.size()) looks_.resize(table_.size());
    if (!looks_[i]) looks_[i] = LookOf(FormatOf(table_[i]), fallback_);
    return *looks_[i];
  }

  std::vector<Style>& table_;
  int property_;
  QFont fallback_;
  std::vector<std::optional<Look>> looks_;
};

QTextCharFormat RunFormat(const TRun& run, const std::vector<QTextCharFormat>& styles) {
  QTextCharFormat f;
  if (run.style >= 0 && static_cast<std::size_t>(run.style) < styles.size()) {
    f = styles[static_cast<std::size_t>(run.style)];
    f.setProperty(kTextStyleProperty, run.style);
  } else {
    f = TextStyleFormat(TTextStyle{});
  }
  if (!run.tag.empty()) {
    f.setAnchor(true);
    f.setAnchorHref(QString::fromStdString(run.tag));
  }
  return f;
}

}  // namespace

QColor ShownColor(TColor c) {
  if (c == kClNone) return QColor();
  const auto u = static_cast<std::uint32_t>(c);
  if (u & kSystemColorBase) {
    const std::uint32_t n = u - kSystemColorBase;
    if (n >= kSystemColors.size()) return QColor();
    const QPalette palette = qApp ? QGuiApplication::palette() : QPalette();
    return palette.color(kSystemColors[n].group, kSystemColors[n].role);
  }
  return QColor(u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF);
}

QTextCharFormat TextStyleFormat(const TTextStyle& s) {
  QTextCharFormat f;
  if (!s.font_name.empty()) f.setFontFamilies({QString::fromStdString(s.font_name)});
  f.setFontPointSize(s.size);
  f.setFontWeight(s.font_style & kFsBold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(s.font_style & kFsItalic);
  f.setFontUnderline(s.font_style & kFsUnderline);
  f.setFontStrikeOut(s.font_style & kFsStrikeOut);
  f.setFontOverline(s.style_ex & kFsExOverline);
  f.setFontCapitalization(s.style_ex & kFsExAllCaps ? QFont::AllUppercase : QFont::MixedCase);
  f.setVerticalAlignment(s.vshift > 0   ? QTextCharFormat::AlignSuperScript
                         : s.vshift < 0 ? QTextCharFormat::AlignSubScript
                                        : QTextCharFormat::AlignNormal);
  if (const QColor c = ShownColor(s.color); c.isValid()) f.setForeground(c);
  if (const QColor c = ShownColor(s.back_color); c.isValid()) f.setBackground(c);
  if (s.char_scale != 100) f.setFontStretch(s.char_scale);
  if (s.char_spacing != 0) {
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(s.char_spacing);
  }
  return f;
}

QTextBlockFormat ParaStyleFormat(const TParaStyle& s) {
  QTextBlockFormat f;
  switch (s.alignment) {
    case rvaRight:
      f.setAlignment(Qt::AlignRight);
      break;
    case rvaCenter:
      f.setAlignment(Qt::AlignHCenter);
      break;
    case rvaJustify:
      f.setAlignment(Qt::AlignJustify);
      break;
    default:
      f.setAlignment(Qt::AlignLeft);
      break;
  }
  f.setTextIndent(s.first_indent);
  f.setLeftMargin(s.left_indent);
  f.setRightMargin(s.right_indent);
  f.setTopMargin(s.space_before);
  f.setBottomMargin(s.space_after);
  f.setLineHeight(s.line_spacing, s.line_spacing_type == rvlsSpaceBetween
                                      ? QTextBlockFormat::LineDistanceHeight
                                      : QTextBlockFormat::ProportionalHeight);
  if (const QColor c = ShownColor(s.background_color); c.isValid()) f.setBackground(c);
  if (s.bidi_mode == rvbdLeftToRight) f.setLayoutDirection(Qt::LeftToRight);
  if (s.bidi_mode == rvbdRightToLeft) f.setLayoutDirection(Qt::RightToLeft);
  f.setNonBreakableLines(s.options & kPaoNoWrap);
  return f;
}

void ShowDocument(const TDocument& doc, QTextDocument& qdoc) {
  const bool undo = qdoc.isUndoRedoEnabled();
  qdoc.setUndoRedoEnabled(false);  // also drops the undo history
  qdoc.clear();

  std::vector<QTextCharFormat> text_formats;
  for (const TTextStyle& s : doc.text_styles) text_formats.push_back(TextStyleFormat(s));
  std::vector<QTextBlockFormat> para_formats;
  for (const TParaStyle& s : doc.para_styles) para_formats.push_back(ParaStyleFormat(s));

  QTextCursor cursor(&qdoc);
  bool first_block = true;
  for (const TParagraph& p : doc.paragraphs) {
    QTextBlockFormat bf;
    if (p.style >= 0 && static_cast<std::size_t>(p.style) < para_formats.size()) {
      bf = para_formats[static_cast<std::size_t>(p.style)];
      bf.setProperty(kParaStyleProperty, p.style);
    } else {
      bf = ParaStyleFormat(TParaStyle{});
    }
    if (!p.runs.empty() && (p.runs.front().options & kRunPageBreak)) {
      bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    }
    // The block's own character format is what an empty paragraph keeps.
    const QTextCharFormat block_chars =
        p.runs.empty() ? RunFormat(TRun{}, text_formats)
                       : RunFormat(TRun{"", p.runs.front().style, 0, ""}, text_formats);
    if (first_block) {
      cursor.setBlockFormat(bf);
      cursor.setBlockCharFormat(block_chars);
      first_block = false;
    } else {
      cursor.insertBlock(bf, block_chars);
    }
    for (std::size_t k = 0; k < p.runs.size(); ++k) {
      const TRun& run = p.runs[k];
      QTextCharFormat f = RunFormat(run, text_formats);
      if (k > 0 && (run.options & kRunPageBreak)) f.setProperty(kRunPageBreakProperty, true);
      QString text = QString::fromStdString(run.text);
      if (run.options & kRunLineBreak) text.prepend(QChar::LineSeparator);
      if (!text.isEmpty()) cursor.insertText(text, f);
    }
  }
  qdoc.setUndoRedoEnabled(undo);
  qdoc.setModified(false);
}

TDocument ReadDocument(const QTextDocument& qdoc, TDocument tables) {
  TDocument doc = std::move(tables);
  doc.paragraphs.clear();
  const QFont fallback = qdoc.defaultFont();
  TStyleMatcher<TTextStyle, QTextCharFormat, TCharLook> text_styles(doc.text_styles,
                                                                    kTextStyleProperty, fallback);
  TStyleMatcher<TParaStyle, QTextBlockFormat, TParaLook> para_styles(doc.para_styles,
                                                                     kParaStyleProperty, fallback);

  for (QTextBlock block = qdoc.begin(); block.isValid(); block = block.next()) {
    TParagraph p;
    p.style = para_styles.Match(block.blockFormat());
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat f = fragment.charFormat();
      const std::int32_t style = text_styles.Match(f);
      const std::string tag = f.isAnchor() ? f.anchorHref().toStdString() : std::string();
      const bool page_break = f.boolProperty(kRunPageBreakProperty);
      const QStringList lines = fragment.text().split(QChar::LineSeparator);
      for (qsizetype j = 0; j < lines.size(); ++j) {
        const std::string text = lines[j].toStdString();
        if (j == 0) {
          if (text.empty()) continue;
          TRun* last = p.runs.empty() ? nullptr : &p.runs.back();
          if (last && !page_break && last->style == style && last->tag == tag) {
            last->text += text;
            continue;
          }
        }
        TRun run{text, style, 0, tag};
        if (j > 0) {
          run.options |= kRunLineBreak;
        } else if (!p.runs.empty()) {
          run.options |= kRunContinuesPara;
          if (page_break) run.options |= kRunPageBreak;
        }
        p.runs.push_back(std::move(run));
      }
    }
    if (p.runs.empty()) p.runs.push_back(TRun{"", text_styles.Match(block.charFormat()), 0, ""});
    if (block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) {
      p.runs.front().options |= kRunPageBreak;
    }
    doc.paragraphs.push_back(std::move(p));
  }
  // Runs in a style marked Unicode are kept as UTF-16 when stored.
  for (TParagraph& p : doc.paragraphs) {
    for (TRun& run : p.runs) {
      if (doc.text_styles[static_cast<std::size_t>(run.style)].unicode) run.options |= kRunUnicode;
    }
  }
  return doc;
}

}  // namespace bp
