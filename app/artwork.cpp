/*
 * Composes pictures from a few shape helpers and returns them as pixmaps and icons. Tool icons are
 * laid out in a 24-unit square and the product picture in a 100-unit square; the painter's scale
 * turns both into pixels. ToolIcon passes Painted a lambda that picks the shapes for one icon, and
 * Painted runs it for each pixmap size. The helpers share one painter and leave their pen set, so
 * code that draws directly after them sets its own. Later shapes cover earlier ones, so the order
 * of calls is part of each picture.
 */
#include "app/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace bp {

namespace {

// Both the side of the drawing square in units and the pixel size of the smaller pixmap, so
// changing it alone would shift every tool icon out of its square.
constexpr int kToolIconSize = 24;
const QColor kInk(0x33, 0x3d, 0x4d);
const QColor kAccent(0x2f, 0x6f, 0xb3);
const QColor kGreen(0x3a, 0x8f, 0x4a);
const QColor kRed(0xc0, 0x39, 0x2b);

// Paints on a transparent square in a 24-unit coordinate system.
template <typename Paint>
QIcon Painted(Paint paint) {
  // The paint callable runs once per size on a fresh painter, so it must draw the same picture
  // each time and stay within 0 to 24 units.
  QIcon icon;
  // Gives 24 and 48 pixels; the larger one serves high-density displays without enlarging the
  // smaller.
  for (int size : {kToolIconSize, kToolIconSize * 2}) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, so without this stray pixels could show around the
    // shapes.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 48 pixels the factor is 2, so the unit point (12, 12) lands on pixel (24, 24) and pen
    // widths double too.
    painter.scale(size / double(kToolIconSize), size / double(kToolIconSize));
    paint(painter);
    // Ends painting before the icon takes the pixmap; the painter would otherwise stay active on
    // it until the end of the loop body.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Centres the text in `box`. `pixels` is in drawing units because the painter scales text as well:
// 15 comes out 30 pixels high in the 48-pixel pixmap. Fractions are cut off, as the font takes a
// whole pixel size.
void Glyph(QPainter& p, const QString& text, bool bold, bool italic, bool underline,
           const QColor& color = kInk, QRectF box = QRectF(2, 1, 20, 20), double pixels = 15) {
  QFont font(QStringLiteral("DejaVu Serif"));
  font.setPixelSize(static_cast<int>(pixels));
  font.setBold(bold);
  font.setItalic(italic);
  font.setUnderline(underline);
  p.setFont(font);
  p.setPen(color);
  p.drawText(box, Qt::AlignCenter, text);
}

// A horizontal stroke. The round caps add half the width at both ends, so 4 to 20 at width 2
// covers 3 to 21.
void Line(QPainter& p, double x1, double y, double x2, const QColor& color = kInk,
          double width = 2) {
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(x1, y), QPointF(x2, y));
}

// Four text lines; `starts` and `ends` give where each begins and ends.
void TextLines(QPainter& p, const double starts[4], const double ends[4]) {
  // Puts the lines at y 5, 9.7, 14.4 and 19.1; the Indent and Outdent arrowheads rely on the
  // middle two heights.
  for (int i = 0; i < 4; ++i) Line(p, starts[i], 5 + i * 4.7, ends[i]);
}

// The arms span 7 units, or 9.4 with the round caps.
void Plus(QPainter& p, QPointF centre, const QColor& color = kGreen) {
  p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre + QPointF(-3.5, 0), centre + QPointF(3.5, 0));
  p.drawLine(centre + QPointF(0, -3.5), centre + QPointF(0, 3.5));
}

// `r` is the reach along each axis, not the stroke length: with 3 the ends lie 3 units left or
// right of the centre and 3 above or below it.
void Cross(QPainter& p, QPointF centre, double r = 3.5, const QColor& color = kRed) {
  p.setPen(QPen(color, 2.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(centre + QPointF(-r, -r), centre + QPointF(r, r));
  p.drawLine(centre + QPointF(-r, r), centre + QPointF(r, -r));
}

// Takes the brush off again so that ellipses and paths drawn afterwards stay unfilled.
void Node(QPainter& p, QRectF box, const QColor& fill) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(fill);
  p.drawRoundedRect(box, 1.5, 1.5);
  p.setBrush(Qt::NoBrush);
}

// A small tree: a root and two children.
void Tree(QPainter& p) {
  // The trunk starts at y 8, the bottom edge of the root box, and both branches stop at x 10, the
  // left edge of the child boxes. Move a box and its line must move too.
  p.setPen(QPen(kInk, 1.2));
  p.drawLine(QPointF(6, 8), QPointF(6, 18));
  p.drawLine(QPointF(6, 12), QPointF(10, 12));
  p.drawLine(QPointF(6, 18), QPointF(10, 18));
  Node(p, QRectF(3, 3, 7, 5), kAccent.lighter(150));
  Node(p, QRectF(10, 10, 7, 4.5), Qt::white);
  Node(p, QRectF(10, 16, 7, 4.5), Qt::white);
}

// A table of 3 x 3 cells over the icon; `shade` picks cells to fill.
void Grid(QPainter& p, const std::function<bool(int row, int column)>& shade,
          Qt::PenStyle style = Qt::SolidLine) {
  // Columns are 6 units wide and rows 16 / 3.0, about 5.33; the 3.0 keeps the division from being
  // rounded down to 5. Row 2, column 1 thus starts at (9, 14.67).
  const QRectF box(3, 4, 18, 16);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Cells are filled before any line is drawn, so the grid lines stay visible on top of the
      // shading.
      if (shade(r, c))
        p.fillRect(QRectF(box.left() + c * 6, box.top() + r * 16 / 3.0, 6, 16 / 3.0),
                   kAccent.lighter(160));
    }
  }
  p.setPen(QPen(kInk, 1.2, style));
  p.drawRect(box);
  // Only the inner lines, at x 9 and 15 and y 9.33 and 14.67; the rectangle above gives the outer
  // ones.
  for (int i = 1; i < 3; ++i) {
    p.drawLine(QPointF(box.left() + i * 6, box.top()), QPointF(box.left() + i * 6, box.bottom()));
    p.drawLine(QPointF(box.left(), box.top() + i * 16 / 3.0),
               QPointF(box.right(), box.top() + i * 16 / 3.0));
  }
}

// The white fill is opaque, so a page hides whatever it overlaps. Copy and Paste depend on this to
// look stacked.
void Page(QPainter& p, QRectF box) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(Qt::white);
  p.drawRect(box);
  p.setBrush(Qt::NoBrush);
}

// The left arrow mirrors the right one about x 12: matching x values add up to 24, such as 5 and
// 19 or 18.5 and 5.5. Change both branches together.
void Arrow(QPainter& p, bool right) {
  QPainterPath path;
  if (right) {
    path.moveTo(5, 15);
    path.cubicTo(6, 7, 15, 6, 18, 11);
  } else {
    path.moveTo(19, 15);
    path.cubicTo(18, 7, 9, 6, 6, 11);
  }
  p.setPen(QPen(kAccent, 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(path);
  const QPointF tip = right ? QPointF(18.5, 12) : QPointF(5.5, 12);
  // Turns the head strokes back towards the tail. For the right arrow they run from (18.5, 12) to
  // (13.5, 11) and (17.5, 7).
  const double dx = right ? -1 : 1;
  p.drawLine(tip, tip + QPointF(dx * 5, -1));
  p.drawLine(tip, tip + QPointF(dx * 1, -5));
}

}  // namespace

// `size` must be positive, since a painter cannot work on an empty pixmap.
QPixmap ProductPicture(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // At size 16 the factor is 0.16, so a pen of width 2 covers only 0.32 of a pixel; antialiasing
  // renders such strokes as fainter colour.
  p.scale(size / 100.0, size / 100.0);

  // Cover.
  QLinearGradient cover(0, 0, 100, 100);
  // The gradient runs over the whole 100-unit square, while the cover fills only x 12 to 90 and y
  // 6 to 94, so its corners fall just short of the two end colours.
  cover.setColorAt(0, QColor(0x3f, 0x86, 0xd0));
  cover.setColorAt(1, QColor(0x1f, 0x4e, 0x8c));
  p.setPen(QPen(QColor(0x17, 0x3b, 0x6a), 2));
  p.setBrush(cover);
  p.drawRoundedRect(QRectF(12, 6, 78, 88), 8, 8);
  // Page.
  p.setPen(QPen(QColor(0xc9, 0xd3, 0xdf), 1));
  p.setBrush(QColor(0xfb, 0xfa, 0xf5));
  p.drawRoundedRect(QRectF(26, 13, 58, 74), 3, 3);
  // Rings of the spine.
  p.setBrush(QColor(0xe8, 0xec, 0xf2));
  p.setPen(QPen(QColor(0x5a, 0x66, 0x78), 2.5));
  // The rings span x 6 to 22 at y 16, 31, 46, 61 and 76. They come after the cover because they
  // lie across its left edge at x 12.
  for (int i = 0; i < 5; ++i) p.drawRoundedRect(QRectF(6, 16 + i * 15, 16, 6), 3, 3);
  // The branch: a root with two children, one of which has a child of its own.
  const QColor line(0x4a, 0x55, 0x66);
  p.setPen(QPen(line, 2.5, Qt::SolidLine, Qt::RoundCap));
  // The trunk begins inside the root box, which spans y 22 to 33, and the box painted later hides
  // that end. The side lines stop at the left edge of their boxes, at mid-height: y 48 for the box
  // from 43 to 53.
  p.drawLine(QPointF(40, 30), QPointF(40, 70));
  p.drawLine(QPointF(40, 48), QPointF(52, 48));
  p.drawLine(QPointF(40, 70), QPointF(52, 70));
  p.drawLine(QPointF(58, 54), QPointF(58, 59));
  p.drawLine(QPointF(58, 59), QPointF(64, 59));
  // Sets its own pen, as the thick one used for the branches would otherwise outline the boxes.
  auto node = [&](QRectF box, QColor fill) {
    p.setPen(QPen(line, 1.5));
    p.setBrush(fill);
    p.drawRoundedRect(box, 2.5, 2.5);
  };
  node(QRectF(32, 22, 18, 11), QColor(0xf2, 0xb1, 0x34));
  node(QRectF(52, 43, 22, 10), QColor(0x7c, 0xc0, 0x8a));
  node(QRectF(64, 55, 14, 8), QColor(0xa9, 0xd1, 0xf5));
  node(QRectF(52, 65, 22, 10), QColor(0x7c, 0xc0, 0x8a));
  return pixmap;
}

QIcon ApplicationIcon() {
  QIcon icon;
  // Each size is painted separately instead of being scaled from one picture, and QIcon picks the
  // best match for the space it has to fill.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(ProductPicture(size));
  return icon;
}

// The switch has no default: a new enumerator without a case yields a fully transparent icon.
QIcon ToolIcon(TToolIcon icon) {
  return Painted([icon](QPainter& p) {
    static const double kLeft[4] = {4, 4, 4, 4};
    switch (icon) {
      case TToolIcon::AddTree:
        Tree(p);
        Plus(p, {18.5, 5.5});
        break;
      case TToolIcon::InsertChild:
        Tree(p);
        // Lies over the right part of the first child, which spans x 10 to 17. The pale green
        // marks the added item here and in the next two cases.
        Node(p, QRectF(14, 10, 7, 4.5), QColor(0xb6, 0xe3, 0xbf));
        break;
      case TToolIcon::NewRoot:
        Node(p, QRectF(3, 4, 10, 6), kAccent.lighter(150));
        Node(p, QRectF(3, 14, 10, 6), QColor(0xb6, 0xe3, 0xbf));
        Plus(p, {18, 17});
        break;
      case TToolIcon::InsertAfter:
        Node(p, QRectF(4, 4, 12, 6), Qt::white);
        Node(p, QRectF(4, 14, 12, 6), QColor(0xb6, 0xe3, 0xbf));
        Plus(p, {19.5, 17});
        break;
      case TToolIcon::ItemOptions:
        Node(p, QRectF(3, 6, 12, 7), Qt::white);
        p.setPen(QPen(kAccent, 3, Qt::SolidLine, Qt::RoundCap));
        // The thick and the thin stroke meet at (11, 20), so they read as one tool with a fine
        // point.
        p.drawLine(QPointF(11, 20), QPointF(20, 11));
        p.setPen(QPen(kInk, 1));
        p.drawLine(QPointF(9, 22), QPointF(11, 20));
        break;
      case TToolIcon::DeleteItem:
        Node(p, QRectF(3, 5, 12, 7), Qt::white);
        Cross(p, {17, 16});
        break;
      case TToolIcon::Undo:
        Arrow(p, false);
        break;
      case TToolIcon::Redo:
        Arrow(p, true);
        break;
      case TToolIcon::Cut:
        p.setPen(QPen(kInk, 1.6));
        p.drawEllipse(QPointF(7, 18), 3, 3);
        p.drawEllipse(QPointF(17, 18), 3, 3);
        // The two blades mirror each other about x 12 and cross above the rings.
        p.drawLine(QPointF(9, 16), QPointF(16, 3));
        p.drawLine(QPointF(15, 16), QPointF(8, 3));
        break;
      case TToolIcon::Copy:
        Page(p, QRectF(4, 3, 11, 13));
        Page(p, QRectF(9, 8, 11, 13));
        break;
      case TToolIcon::Paste:
        p.setPen(QPen(kInk, 1.2));
        p.setBrush(QColor(0xd9, 0xb3, 0x82));
        p.drawRoundedRect(QRectF(4, 4, 14, 17), 1.5, 1.5);
        p.setBrush(Qt::NoBrush);
        Page(p, QRectF(10, 9, 10, 12));
        // Drawn last so that the clip sits over the top edge of the board at y 4.
        Line(p, 8, 4, 14, kInk, 3);
        break;
      case TToolIcon::Find:
        p.setPen(QPen(kInk, 2));
        p.drawEllipse(QPointF(10, 10), 5.5, 5.5);
        p.setPen(QPen(kInk, 3, Qt::SolidLine, Qt::RoundCap));
        // Starts about 6.4 units from the ring's centre, inside its outer edge at 6.5, so handle
        // and ring join without a gap.
        p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
        break;
      case TToolIcon::Replace:
        Glyph(p, QStringLiteral("a"), true, false, false, kInk, QRectF(1, 0, 11, 13), 12);
        Glyph(p, QStringLiteral("b"), true, false, false, kAccent, QRectF(11, 10, 12, 13), 12);
        p.setPen(QPen(kGreen, 1.6));
        p.drawLine(QPointF(6, 15), QPointF(6, 19));
        p.drawLine(QPointF(6, 19), QPointF(10, 19));
        break;
      case TToolIcon::TextColor:
        Glyph(p, QStringLiteral("A"), true, false, false, kInk, QRectF(2, 0, 20, 18));
        p.fillRect(QRectF(3, 18, 18, 4), kRed);
        break;
      case TToolIcon::BackColor:
        // The background goes first, or it would cover the letter.
        p.fillRect(QRectF(3, 2, 18, 20), QColor(0xff, 0xe0, 0x66));
        Glyph(p, QStringLiteral("A"), true, false, false, kInk, QRectF(2, 2, 20, 18));
        break;
      case TToolIcon::Bold:
        Glyph(p, QStringLiteral("B"), true, false, false);
        break;
      case TToolIcon::Italic:
        Glyph(p, QStringLiteral("I"), false, true, false);
        break;
      case TToolIcon::Underline:
        Glyph(p, QStringLiteral("U"), false, false, true);
        break;
      case TToolIcon::AllCaps:
        Glyph(p, QStringLiteral("AB"), false, false, false, kInk, QRectF(0, 1, 24, 20), 11);
        break;
      case TToolIcon::GrowFont:
        Glyph(p, QStringLiteral("A"), false, false, false, kInk, QRectF(0, 3, 16, 20), 16);
        Glyph(p, QStringLiteral("+"), true, false, false, kGreen, QRectF(13, 0, 11, 11), 12);
        break;
      case TToolIcon::ShrinkFont:
        Glyph(p, QStringLiteral("A"), false, false, false, kInk, QRectF(0, 6, 14, 16), 11);
        // U+2212 is the true minus sign, which matches the width of the plus in GrowFont better
        // than a hyphen.
        Glyph(p, QStringLiteral("\u2212"), true, false, false, kRed, QRectF(13, 0, 11, 11), 12);
        break;
      case TToolIcon::AlignLeft: {
        const double ends[4] = {20, 14, 18, 12};
        TextLines(p, kLeft, ends);
        break;
      }
      case TToolIcon::AlignCenter: {
        // Start and end add up to 24 in every line, which centres them all on x 12.
        const double starts[4] = {4, 7, 5, 8};
        const double ends[4] = {20, 17, 19, 16};
        TextLines(p, starts, ends);
        break;
      }
      case TToolIcon::AlignRight: {
        const double starts[4] = {4, 10, 6, 12};
        const double ends[4] = {20, 20, 20, 20};
        TextLines(p, starts, ends);
        break;
      }
      case TToolIcon::Justify: {
        const double ends[4] = {20, 20, 20, 20};
        TextLines(p, kLeft, ends);
        break;
      }
      case TToolIcon::Bullets:
      case TToolIcon::Numbering:
        for (int i = 0; i < 3; ++i) {
          const double y = 6 + i * 6;
          if (icon == TToolIcon::Bullets) {
            // Without an outline the dots keep their radius of 2; Line below sets a pen again, so
            // the text lines still show.
            p.setPen(Qt::NoPen);
            p.setBrush(kAccent);
            p.drawEllipse(QPointF(5, y), 2, 2);
            p.setBrush(Qt::NoBrush);
          } else {
            // The box reaches 4 units above and below y, which centres the number on its text
            // line.
            Glyph(p, QString::number(i + 1), true, false, false, kAccent, QRectF(1, y - 4, 7, 8),
                  8);
          }
          Line(p, 10, y, 20);
        }
        break;
      case TToolIcon::Indent:
      case TToolIcon::Outdent: {
        // The middle two lines start at 11 to leave room for the arrowhead at x 4 to 8.
        const double starts[4] = {4, 11, 11, 4};
        const double ends[4] = {20, 20, 20, 20};
        TextLines(p, starts, ends);
        p.setPen(QPen(kAccent, 1.8, Qt::SolidLine, Qt::RoundCap));
        const bool in = icon == TToolIcon::Indent;
        // The point is at x 8 for Indent and x 4 for Outdent, halfway between the second and third
        // lines.
        p.drawLine(QPointF(in ? 4 : 8, 9.7), QPointF(in ? 8 : 4, 12));
        p.drawLine(QPointF(in ? 8 : 4, 12), QPointF(in ? 4 : 8, 14.4));
        break;
      }
      case TToolIcon::Spacing100:
      case TToolIcon::Spacing150: {
        // Lines fall at y 4, 8 and 12 with the narrow gap, and at 4, 10.5 and 17 with the wide
        // one.
        const double gap = icon == TToolIcon::Spacing100 ? 4 : 6.5;
        for (int i = 0; i < 3; ++i) Line(p, 10, 4 + i * gap, 21);
        p.setPen(QPen(kAccent, 1.4));
        p.drawLine(QPointF(5, 3), QPointF(5, 21));
        p.drawLine(QPointF(3, 5), QPointF(5, 3));
        p.drawLine(QPointF(7, 5), QPointF(5, 3));
        p.drawLine(QPointF(3, 19), QPointF(5, 21));
        p.drawLine(QPointF(7, 19), QPointF(5, 21));
        break;
      }
      case TToolIcon::InsertTable:
        Grid(p, [](int r, int) { return r == 0; });
        break;
      case TToolIcon::RowBelow:
        Grid(p, [](int r, int) { return r == 2; });
        break;
      case TToolIcon::ColumnRight:
        Grid(p, [](int, int c) { return c == 2; });
        break;
      case TToolIcon::DeleteRows:
        Grid(p, [](int r, int) { return r == 1; });
        // Drawn after the grid, over its lower right corner, with a smaller reach than the
        // default.
        Cross(p, {18, 18}, 3);
        break;
      case TToolIcon::DeleteColumns:
        Grid(p, [](int, int c) { return c == 1; });
        Cross(p, {18, 18}, 3);
        break;
      case TToolIcon::MergeCells:
        // Shades the first two cells of the middle row, where SplitCells shades only the centre
        // cell.
        Grid(p, [](int r, int c) { return r == 1 && c < 2; });
        break;
      case TToolIcon::SplitCells:
        Grid(p, [](int r, int c) { return r == 1 && c == 1; });
        break;
      case TToolIcon::Help:
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(12, 12), 9, 9);
        Glyph(p, QStringLiteral("?"), true, false, false, Qt::white, QRectF(3, 3, 18, 18), 14);
        break;
      case TToolIcon::GridLines:
        Grid(
            p, [](int, int) { return false; }, Qt::DotLine);
        break;
    }
  });
}

}  // namespace bp
