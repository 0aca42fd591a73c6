/*
 * Converts between the stored note model (TDocument) and the QTextDocument an editor shows.
 * ShowDocument builds Qt content frame by frame, and each run or paragraph that has a stored style
 * carries that style's number as a custom format property. ReadDocument walks the frames back and
 * uses the number to find the style again. It compares "looks", reductions of a style or format to
 * what both sides can express, so a style keeps fields Qt cannot show. Where a look changed, it
 * reuses or appends a style, so numbers already in use stay valid.
 */
#include "app/editor_binding.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bp {

namespace {

// How far a run is raised or lowered when the editor makes it super- or
// subscript and the style had no shift of that direction yet (percent of the
// font height).
constexpr std::int32_t kScriptShift = 50;

// A colour with this bit set holds a system colour number in its remaining bits, not red, green
// and blue.
constexpr std::uint32_t kSystemColorBase = 0x80000000u;

// The group matters as well as the role: the inactive caption takes Highlight from the Inactive
// group, the active caption takes it from the Active one.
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

// Inverse of ColorKey. Valid keys come from an unsigned 32-bit QRgb widened to 64 bits, so they
// are zero or more and cannot collide with -1. Opaque red has the key 0xFFFF0000 and becomes
// RGBColor(255, 0, 0); the alpha byte is dropped.
TColor StoredColor(std::int64_t key) {
  if (key < 0) return kClNone;
  const QColor c = QColor::fromRgb(static_cast<QRgb>(key));
  return RGBColor(c.red(), c.green(), c.blue());
}

// A missing property and a NoBrush brush both give -1, so a background that was cleared equals one
// that was never set.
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

  // Match relies on this comparing each field. A field added here must also be filled by LookOf
  // and carried over by ApplyLook; without the latter, Match finds the unchanged style again and
  // the user's change is lost.
  bool operator==(const TCharLook&) const = default;
};

// `fallback` stands in for a family or size the format leaves unset. Styles and editor formats
// must be read with the same fallback, or a style without a font name would look different from
// the text it produced.
TCharLook LookOf(const QTextCharFormat& f, const QFont& fallback) {
  TCharLook look;
  const QStringList families = f.fontFamilies().toStringList();
  look.family = families.isEmpty() ? fallback.family() : families.first();
  // Stored sizes are whole points, so a size of 10.5 set in the editor reads as 11.
  look.size = f.hasProperty(QTextFormat::FontPointSize)
                  ? static_cast<std::int32_t>(std::lround(f.fontPointSize()))
                  : fallback.pointSize();
  // Editor weights from DemiBold up count as bold, because a style has just one bold bit;
  // TextStyleFormat writes that bit back as QFont::Bold.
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
  // A stretch of 0 means "any" in Qt, so it is left at the normal 100.
  if (f.hasProperty(QTextFormat::FontStretch) && f.fontStretch() > 0)
    look.stretch = f.fontStretch();
  // Only absolute spacing has a stored counterpart. Percentage spacing, Qt's default type, leaves
  // the field at 0.
  if (f.fontLetterSpacingType() == QFont::AbsoluteSpacing) {
    look.spacing = static_cast<std::int32_t>(std::lround(f.fontLetterSpacing()));
  }
  return look;
}

// Takes over into `s` what the editor changed: every part of the look where
// `to` differs from `from`, the look of `s` itself.
void ApplyLook(TTextStyle& s, const TCharLook& from, const TCharLook& to) {
  // Comparing with `from` instead of copying everything keeps what the look reduces. A style
  // raised by 30 percent has script 1; making its text bold leaves script at 1, so the 30
  // survives. A system colour likewise keeps its number while the colour shown is unchanged.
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
  // Gives 50, 0 or -50. The amount of an earlier shift is replaced only when the direction
  // changes.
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

// Rounds to the nearest whole number, halves away from zero: 12.5 gives 13. It serves line heights
// in percent as well as pixel distances.
std::int32_t Pixels(qreal v) { return static_cast<std::int32_t>(std::lround(v)); }

// The font is unused; the parameter lets TStyleMatcher call LookOf in the same way for text and
// paragraph styles.
TParaLook LookOf(const QTextBlockFormat& f, const QFont&) {
  TParaLook look;
  // The mask drops vertical flags. A format with none of the flags tested below keeps the default,
  // left.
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
  // Without this property the direction stays unspecified, which differs from an explicit
  // left-to-right.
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
  // Type and value are written together because the number has no meaning alone: 150 with
  // rvlsPercent is one and a half lines, while with rvlsSpaceBetween it is a distance between
  // lines.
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

// These overloads let the TStyleMatcher template turn either kind of style into its Qt format.
QTextCharFormat FormatOf(const TTextStyle& s) { return TextStyleFormat(s); }
QTextBlockFormat FormatOf(const TParaStyle& s) { return ParaStyleFormat(s); }

// Finds the style of a table that a Qt format shows, adding one when none
// fits. Looks of the table's styles are computed once.
template <class Style, class Format, class Look>
class TStyleMatcher {
 public:
  // `table` is held by reference and may grow in Match, so it must outlive the matcher. `property`
  // is the format property that carries the style number.
  TStyleMatcher(std::vector<Style>& table, int property, QFont fallback)
      : table_(table), property_(property), fallback_(std::move(fallback)) {}

  // Returns an index that is valid in the table, appending a style if need be. For example, text
  // carrying style 2 is made bold: the look no longer fits style 2, so a copy of it gets the bold
  // bit. If style 5 equals that copy, 5 is returned; otherwise a style that looks the same is
  // taken, and failing that the copy is added.
  std::int32_t Match(const Format& f) {
    const Look want = LookOf(f, fallback_);
    std::int32_t carried = -1;
    // The number can be missing, as in text with no style of the note, or lie outside this table.
    // Both count as carrying no style.
    if (f.hasProperty(property_)) {
      const int i = f.intProperty(property_);
      if (i >= 0 && static_cast<std::size_t>(i) < table_.size()) carried = i;
    }
    // Unchanged text keeps its own number even when an earlier style in the table looks the same.
    if (carried >= 0 && LookAt(carried) == want) return carried;

    // Starting from the carried style preserves the fields a look does not cover; without one, the
    // defaults are the base.
    Style changed = carried >= 0 ? table_[carried] : Style{};
    ApplyLook(changed, carried >= 0 ? LookAt(carried) : LookOf(FormatOf(changed), fallback_), want);
    // Exact equality is tried before equal looks, so a style that also agrees in the fields Qt
    // cannot show is preferred.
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
    // Entries of the table are appended but not altered here, so a cached look stays right; the
    // cache only has to catch up in length. The resize can move the looks, so a returned reference
    // must not be kept across another call.
    if (looks_.size() < table_.size()) looks_.resize(table_.size());
    if (!looks_[i]) looks_[i] = LookOf(FormatOf(table_[i]), fallback_);
    return *looks_[i];
  }

  std::vector<Style>& table_;
  int property_;
  QFont fallback_;
  std::vector<std::optional<Look>> looks_;
};

// `styles` holds the prepared formats in the order of the style table. A run whose style number is
// out of range gets default formatting and no number, so reading it back starts from a default
// style.
QTextCharFormat RunFormat(const TRun& run, const std::vector<QTextCharFormat>& styles) {
  QTextCharFormat f;
  if (run.style >= 0 && static_cast<std::size_t>(run.style) < styles.size()) {
    f = styles[static_cast<std::size_t>(run.style)];
    f.setProperty(kTextStyleProperty, run.style);
  } else {
    f = TextStyleFormat(TTextStyle{});
  }
  // The run's tag travels as a link target; TReader::Block takes it back from anchorHref.
  if (!run.tag.empty()) {
    f.setAnchor(true);
    f.setAnchorHref(QString::fromStdString(run.tag));
  }
  return f;
}

}  // namespace

// Gives an invalid colour for "none" and for system numbers beyond the table, and callers then set
// no brush. A system colour is looked up in the palette at the time of the call: 0x80000005 is
// entry 5, the Base colour.
QColor ShownColor(TColor c) {
  if (c == kClNone) return QColor();
  const auto u = static_cast<std::uint32_t>(c);
  if (u & kSystemColorBase) {
    const std::uint32_t n = u - kSystemColorBase;
    if (n >= kSystemColors.size()) return QColor();
    // Without an application object there is no application palette to ask, so a default one is
    // used.
    const QPalette palette = qApp ? QGuiApplication::palette() : QPalette();
    return palette.color(kSystemColors[n].group, kSystemColors[n].role);
  }
  // Red is in the lowest byte, the reverse of QRgb: 0x00FF8000 gives red 0, green 128, blue 255.
  return QColor(u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF);
}

// Must stay the counterpart of LookOf for characters. Match turns styles into looks through this
// function, so a property set here but read differently there would make untouched text seem
// edited.
QTextCharFormat TextStyleFormat(const TTextStyle& s) {
  QTextCharFormat f;
  // With no stored name the family stays unset, and LookOf then takes the fallback font on both
  // sides of the comparison.
  if (!s.font_name.empty()) f.setFontFamilies({QString::fromStdString(s.font_name)});
  f.setFontPointSize(s.size);
  f.setFontWeight(s.font_style & kFsBold ? QFont::Bold : QFont::Normal);
  f.setFontItalic(s.font_style & kFsItalic);
  f.setFontUnderline(s.font_style & kFsUnderline);
  f.setFontStrikeOut(s.font_style & kFsStrikeOut);
  f.setFontOverline(s.style_ex & kFsExOverline);
  f.setFontCapitalization(s.style_ex & kFsExAllCaps ? QFont::AllUppercase : QFont::MixedCase);
  // Only the sign of the shift can be shown; its size remains in the stored style.
  f.setVerticalAlignment(s.vshift > 0   ? QTextCharFormat::AlignSuperScript
                         : s.vshift < 0 ? QTextCharFormat::AlignSubScript
                                        : QTextCharFormat::AlignNormal);
  if (const QColor c = ShownColor(s.color); c.isValid()) f.setForeground(c);
  if (const QColor c = ShownColor(s.back_color); c.isValid()) f.setBackground(c);
  // Normal stretch and spacing are left out of the format; LookOf reads their absence as 100 and
  // 0.
  if (s.char_scale != 100) f.setFontStretch(s.char_scale);
  if (s.char_spacing != 0) {
    f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
    f.setFontLetterSpacing(s.char_spacing);
  }
  return f;
}

// Counterpart of LookOf for blocks, with the same need to agree as for text styles.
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
  // An unspecified mode sets neither direction, so Qt chooses it from the text and LookOf finds no
  // property.
  if (s.bidi_mode == rvbdLeftToRight) f.setLayoutDirection(Qt::LeftToRight);
  if (s.bidi_mode == rvbdRightToLeft) f.setLayoutDirection(Qt::RightToLeft);
  f.setNonBreakableLines(s.options & kPaoNoWrap);
  return f;
}

namespace {

// Qt numbers its list styles downwards from -1 (disc), and the stored ones are the same numbers
// with the sign changed.
QTextListFormat::Style QtListStyle(TListStyle style) {
  return static_cast<QTextListFormat::Style>(-static_cast<int>(style));
}

// Styles outside the stored range, such as Qt's undefined 0, become discs so that the paragraph
// remains a list item.
TListStyle StoredListStyle(QTextListFormat::Style style) {
  const int n = -static_cast<int>(style);
  return n >= 1 && n <= static_cast<int>(TListStyle::kUpperRoman) ? static_cast<TListStyle>(n)
                                                                  : TListStyle::kDisc;
}

// Named by content: identical pictures share one resource, and different ones cannot overwrite
// each other in practice. The display size is not part of the name because it belongs to each
// image format.
QString PictureName(const QByteArray& data) {
  return QStringLiteral("bp-picture:") +
         QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

// Builds the Qt document from the model, frame by frame (the document, then
// each table cell).
class TShower {
 public:
  // Converts each style once. Positions match the style tables, so a style number indexes these
  // vectors directly.
  TShower(const TDocument& doc, QTextDocument& qdoc) : qdoc_(qdoc) {
    for (const TTextStyle& s : doc.text_styles) text_formats_.push_back(TextStyleFormat(s));
    for (const TParaStyle& s : doc.para_styles) para_formats_.push_back(ParaStyleFormat(s));
  }

  // Fills a frame whose cursor stands in its first, empty block.
  void Paragraphs(QTextCursor& cursor, const std::vector<TParagraph>& paragraphs) {
    bool fresh = true;  // the cursor's block is empty and not yet used
    // Local to the call, so each table cell starts its own lists even where an ID occurs again
    // elsewhere.
    std::map<std::int32_t, QTextList*> lists;
    for (const TParagraph& p : paragraphs) {
      if (p.IsTable()) {
        // Table leaves the cursor in the empty block after the table. Marking it fresh lets the
        // next paragraph fill it instead of leaving a blank line.
        Table(cursor, p.table.front());
        fresh = true;
        continue;
      }
      Paragraph(cursor, p, fresh);
      fresh = false;
      if (p.list.style != TListStyle::kNone) {
        QTextBlock block = cursor.block();
        auto it = lists.find(p.list.id);
        // A Qt list has one style for all its items, so the same ID with another style starts a
        // new list, which later paragraphs with that ID then join.
        if (it != lists.end() && it->second->format().style() == QtListStyle(p.list.style)) {
          it->second->add(block);
        } else {
          QTextListFormat f;
          f.setStyle(QtListStyle(p.list.style));
          f.setIndent(p.list.level);
          lists[p.list.id] = QTextCursor(block).createList(f);
        }
      }
    }
  }

 private:
  void Paragraph(QTextCursor& cursor, const TParagraph& p, bool fresh) {
    QTextBlockFormat bf;
    if (p.style >= 0 && static_cast<std::size_t>(p.style) < para_formats_.size()) {
      bf = para_formats_[static_cast<std::size_t>(p.style)];
      bf.setProperty(kParaStyleProperty, p.style);
    } else {
      bf = ParaStyleFormat(TParaStyle{});
    }
    // Qt breaks pages before blocks only. A break on the first run therefore becomes a block
    // property; one on a later run is kept as a custom character property so that it survives
    // reading back.
    if (!p.runs.empty() && (p.runs.front().options & kRunPageBreak)) {
      bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    }
    if (p.horizontal_line) {
      bf.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                     QTextLength(QTextLength::PercentageLength, 100));
    }
    // The block's own character format is what an empty paragraph keeps.
    const QTextCharFormat block_chars =
        p.runs.empty() ? RunFormat(TRun{}, text_formats_)
                       : RunFormat(TRun{"", p.runs.front().style, 0, ""}, text_formats_);
    // The block that already exists is reused for the first paragraph; inserting one would leave
    // an empty paragraph ahead of it.
    if (fresh) {
      cursor.setBlockFormat(bf);
      // The first block of a table cell carries the cell's own format (its
      // spans) in its character format: merge rather than replace.
      cursor.mergeBlockCharFormat(block_chars);
    } else {
      cursor.insertBlock(bf, block_chars);
    }
    for (std::size_t k = 0; k < p.runs.size(); ++k) {
      const TRun& run = p.runs[k];
      QTextCharFormat f = RunFormat(run, text_formats_);
      if (k > 0 && (run.options & kRunPageBreak)) f.setProperty(kRunPageBreakProperty, true);
      if (run.IsPicture()) {
        // The line break goes in as a character of its own before the image. Reading back gives
        // two runs for it: an empty one with the line break, then the picture.
        if (run.options & kRunLineBreak) cursor.insertText(QString(QChar::LineSeparator), f);
        const QByteArray data(reinterpret_cast<const char*>(run.picture.data.data()),
                              static_cast<qsizetype>(run.picture.data.size()));
        QTextImageFormat image = PictureFormat(qdoc_, data, run.picture.width, run.picture.height);
        // Adds the run's style number, tag and looks to the image; `f` sets no name or size, so
        // those of the image stay.
        image.merge(f);
        cursor.insertImage(image);
        continue;
      }
      QString text = QString::fromStdString(run.text);
      if (run.options & kRunLineBreak) text.prepend(QChar::LineSeparator);
      if (!text.isEmpty()) cursor.insertText(text, f);
    }
  }

  void Table(QTextCursor& cursor, const TTable& t) {
    QTextTableFormat f;
    f.setBorder(t.border);
    // With a border of 0 the style must be None, which TReader::Table reads back as 0.
    f.setBorderStyle(t.border > 0 ? QTextFrameFormat::BorderStyle_Solid
                                  : QTextFrameFormat::BorderStyle_None);
    f.setCellPadding(2);
    f.setCellSpacing(0);
    QTextTable* table = cursor.insertTable(t.rows, t.columns, f);
    // Cells are merged before any is filled, because Qt joins the contents of cells it merges.
    for (const TTableCell& cell : t.cells) {
      if (cell.row_span > 1 || cell.column_span > 1) {
        table->mergeCells(cell.row, cell.column, cell.row_span, cell.column_span);
      }
    }
    for (const TTableCell& cell : t.cells) {
      const QTextTableCell qcell = table->cellAt(cell.row, cell.column);
      if (!qcell.isValid()) continue;
      QTextCursor in = qcell.firstCursorPosition();
      // Recursion through Paragraphs also handles tables nested in a cell.
      Paragraphs(in, cell.paragraphs);
    }
    // On to the block Qt keeps after every table.
    cursor = table->lastCursorPosition();
    cursor.movePosition(QTextCursor::NextBlock);
  }

  QTextDocument& qdoc_;
  std::vector<QTextCharFormat> text_formats_;
  std::vector<QTextBlockFormat> para_formats_;
};

using TTextMatcher = TStyleMatcher<TTextStyle, QTextCharFormat, TCharLook>;
using TParaMatcher = TStyleMatcher<TParaStyle, QTextBlockFormat, TParaLook>;

// Reads the Qt document back into the model, frame by frame.
class TReader {
 public:
  // The matchers refer to the style tables inside `doc` and add to them while reading, so `doc`
  // must outlive the reader. The document's default font is the fallback for looks.
  TReader(const QTextDocument& qdoc, TDocument& doc)
      : qdoc_(qdoc),
        text_styles_(doc.text_styles, kTextStyleProperty, qdoc.defaultFont()),
        para_styles_(doc.para_styles, kParaStyleProperty, qdoc.defaultFont()) {}

  // Collects tables and blocks first, because whether an empty block counts depends on its
  // neighbours. Child frames that are not tables have no stored form, so their paragraphs go
  // straight into `out`.
  void Frame(QTextFrame::iterator it, std::vector<TParagraph>& out) {
    // Qt keeps an empty block before a table at the start of a frame and
    // after one at its end; they are not paragraphs of the note.
    struct TItem {
      QTextTable* table = nullptr;
      QTextBlock block;
    };
    std::vector<TItem> items;
    for (; !it.atEnd(); ++it) {
      if (QTextFrame* child = it.currentFrame()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
          items.push_back({table, {}});
        } else {
          Frame(child->begin(), out);
        }
      } else if (it.currentBlock().isValid()) {
        items.push_back({nullptr, it.currentBlock()});
      }
    }
    const auto filler = [&](std::size_t i) {
      const TItem& item = items[i];
      // A block's length includes its separator, so an empty one has length 1. An empty list item
      // or a horizontal line is visible content and is no filler.
      return !item.table && item.block.length() <= 1 && !item.block.textList() &&
             !item.block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].table) {
        out.push_back(Table(items[i].table));
        continue;
      }
      // An empty first block is skipped only if a table follows, and an empty last one only after
      // a table. An empty note therefore still gives one paragraph, and a blank line after text is
      // kept.
      if (filler(i) && i == 0 && items.size() > 1 && items[1].table) continue;
      if (filler(i) && i + 1 == items.size() && i > 0 && items[i - 1].table) continue;
      out.push_back(Block(items[i].block));
    }
  }

 private:
  // Returns a paragraph that holds just the table, the form TShower recognises by IsTable.
  TParagraph Table(QTextTable* table) {
    TParagraph holder;
    TTable& t = holder.table.emplace_back();
    t.rows = table->rows();
    t.columns = table->columns();
    const QTextTableFormat f = table->format();
    t.border = f.borderStyle() == QTextFrameFormat::BorderStyle_None
                   ? 0
                   : static_cast<std::int32_t>(std::lround(f.border()));
    for (int r = 0; r < t.rows; ++r) {
      for (int c = 0; c < t.columns; ++c) {
        const QTextTableCell qcell = table->cellAt(r, c);
        // cellAt returns the same merged cell for each position it covers, so only its top left
        // one is stored. In a 2 by 2 table with the top row merged, (0, 1) reports column 0 and is
        // skipped, leaving three cells.
        if (!qcell.isValid() || qcell.row() != r || qcell.column() != c) continue;
        TTableCell& cell = t.cells.emplace_back();
        cell.row = r;
        cell.column = c;
        cell.row_span = qcell.rowSpan();
        cell.column_span = qcell.columnSpan();
        Frame(qcell.begin(), cell.paragraphs);
      }
    }
    return holder;
  }

  TParagraph Block(const QTextBlock& block) {
    TParagraph p;
    p.style = para_styles_.Match(block.blockFormat());
    p.horizontal_line =
        block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
    // Lists are numbered from 1 in the order they are met. The map lasts for the whole document,
    // so lists in different cells get different IDs.
    if (QTextList* list = block.textList()) {
      auto [it, added] =
          list_ids_.try_emplace(list, static_cast<std::int32_t>(list_ids_.size() + 1));
      p.list.style = StoredListStyle(list->format().style());
      p.list.level = std::max(1, list->format().indent());
      p.list.id = it->second;
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat f = fragment.charFormat();
      const std::int32_t style = text_styles_.Match(f);
      const std::string tag = f.isAnchor() ? f.anchorHref().toStdString() : std::string();
      const bool page_break = f.boolProperty(kRunPageBreakProperty);
      if (f.isImageFormat()) {
        // Qt joins neighbouring characters of equal format into one fragment, so the same picture
        // twice in a row arrives as one fragment with two characters; each becomes a run. Pictures
        // without obtainable bytes are left out.
        for (QChar ch : fragment.text()) {
          if (ch == QChar::LineSeparator) {
            p.runs.emplace_back("", style, kRunLineBreak, tag);
            continue;
          }
          TRun run("", style, 0, tag);
          if (!Picture(f.toImageFormat(), run.picture)) continue;
          if (!p.runs.empty()) run.options |= kRunContinuesPara;
          p.runs.push_back(std::move(run));
        }
        continue;
      }
      // Each line separator starts a new run flagged kRunLineBreak: "a", separator, "b" gives "a"
      // and then "b" with the flag. With the separator first, the empty leading part is skipped
      // below and only the flagged run remains.
      const QStringList lines = fragment.text().split(QChar::LineSeparator);
      for (qsizetype j = 0; j < lines.size(); ++j) {
        const std::string text = lines[j].toStdString();
        if (j == 0) {
          if (text.empty()) continue;
          TRun* last = p.runs.empty() ? nullptr : &p.runs.back();
          // Fragments can differ in Qt's format yet match the same style. Joining them keeps the
          // runs from splitting up over repeated edits; a page break must begin a run of its own.
          if (last && !last->IsPicture() && !page_break && last->style == style &&
              last->tag == tag) {
            last->text += text;
            continue;
          }
        }
        TRun run{text, style, 0, tag};
        if (j > 0) {
          run.options |= kRunLineBreak;
        } else if (!p.runs.empty()) {
          // Only runs after the first carry these flags; a break before the first run is read from
          // the block format below.
          run.options |= kRunContinuesPara;
          if (page_break) run.options |= kRunPageBreak;
        }
        p.runs.push_back(std::move(run));
      }
    }
    // An empty paragraph still gets one run, which keeps the font to type in. The access to the
    // first run below depends on it.
    if (p.runs.empty()) p.runs.push_back(TRun{"", text_styles_.Match(block.charFormat()), 0, ""});
    if (block.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore) {
      p.runs.front().options |= kRunPageBreak;
    }
    return p;
  }

  // The bytes of a shown picture; false when the editor has none for it.
  bool Picture(const QTextImageFormat& f, TPicture& picture) {
    const QVariant resource = qdoc_.resource(QTextDocument::ImageResource, QUrl(f.name()));
    QByteArray data;
    QImage image;
    if (resource.typeId() == QMetaType::QByteArray) {
      data = resource.toByteArray();
    } else if (resource.typeId() == QMetaType::QImage) {
      image = resource.value<QImage>();
    } else if (resource.typeId() == QMetaType::QPixmap) {
      image = resource.value<QPixmap>().toImage();
    }
    if (data.isEmpty() && !image.isNull()) {
      QBuffer buffer(&data);
      buffer.open(QIODevice::WriteOnly);
      image.save(&buffer, "PNG");
    }
    if (data.isEmpty()) return false;
    // Decoding is needed only when the format lacks a width or height to take from the picture
    // itself.
    if (image.isNull() && (f.width() <= 0 || f.height() <= 0)) image = QImage::fromData(data);
    picture.data.assign(data.begin(), data.end());
    picture.width = f.width() > 0 ? Pixels(f.width()) : image.width();
    picture.height = f.height() > 0 ? Pixels(f.height()) : image.height();
    return true;
  }

  const QTextDocument& qdoc_;
  // One pair of matchers serves all frames, so a style added for one cell is found again for the
  // next.
  TTextMatcher text_styles_;
  TParaMatcher para_styles_;
  std::map<const QTextList*, std::int32_t> list_ids_;
};

// Needs a valid style number in each run, which Match provides. It goes into table cells
// recursively.
void MarkUnicode(const std::vector<TTextStyle>& styles, std::vector<TParagraph>& paragraphs) {
  for (TParagraph& p : paragraphs) {
    for (TRun& run : p.runs) {
      if (styles[static_cast<std::size_t>(run.style)].unicode) run.options |= kRunUnicode;
    }
    for (TTable& t : p.table) {
      for (TTableCell& cell : t.cells) MarkUnicode(styles, cell.paragraphs);
    }
  }
}

}  // namespace

// Registers the bytes in `qdoc` and returns a format that refers to them by name. A width or
// height of 0 or less is left unset, so Qt uses the picture's own.
QTextImageFormat PictureFormat(QTextDocument& qdoc, const QByteArray& data, int width, int height) {
  const QString name = PictureName(data);
  qdoc.addResource(QTextDocument::ImageResource, QUrl(name), data);
  QTextImageFormat f;
  f.setName(name);
  if (width > 0) f.setWidth(width);
  if (height > 0) f.setHeight(height);
  return f;
}

// An image in a document is only a name, so content moved to another document needs its resources
// there too. Walking block by block also reaches the blocks inside table cells.
void CopyPictureResources(const QTextDocument& from, QTextDocument& to) {
  for (QTextBlock b = from.begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (!f.isImageFormat()) continue;
      const QUrl name(f.toImageFormat().name());
      to.addResource(QTextDocument::ImageResource, name,
                     from.resource(QTextDocument::ImageResource, name));
    }
  }
}

void ShowDocument(const TDocument& doc, QTextDocument& qdoc) {
  // Undo is off while the content is built, so the user cannot undo the loading step by step; the
  // earlier setting is restored afterwards.
  const bool undo = qdoc.isUndoRedoEnabled();
  qdoc.setUndoRedoEnabled(false);  // also drops the undo history
  // Leaves a single empty block, the state TShower::Paragraphs expects to start from.
  qdoc.clear();
  QTextCursor cursor(&qdoc);
  TShower(doc, qdoc).Paragraphs(cursor, doc.paragraphs);
  qdoc.setUndoRedoEnabled(undo);
  // Comes last because the insertions above mark the document as modified.
  qdoc.setModified(false);
}

// `tables` must have the style tables the document was shown with, since the numbers in its
// formats index them. Its paragraphs are discarded; its styles stay, including those no text uses
// now, and new ones go at the end.
TDocument ReadDocument(const QTextDocument& qdoc, TDocument tables) {
  TDocument doc = std::move(tables);
  doc.paragraphs.clear();
  // Read into a separate vector, while the reader itself changes only the style tables of `doc`.
  std::vector<TParagraph> paragraphs;
  TReader(qdoc, doc).Frame(qdoc.rootFrame()->begin(), paragraphs);
  doc.paragraphs = std::move(paragraphs);
  // Runs in a style marked Unicode are kept as UTF-16 when stored.
  MarkUnicode(doc.text_styles, doc.paragraphs);
  return doc;
}

}  // namespace bp
