/*
 * Paints the tree's icons with QPainter and hands them out by number. A number is first forced
 * into range, then split into a picture and an accent colour, and the chosen drawing function runs
 * on a painter scaled so that it works in 16 units at either size. The drawing functions share no
 * state except the painter's pen and brush, which small helpers set before shapes are drawn. Icons
 * come from a table filled on first use, while single pixmaps are painted anew on each request.
 */
#include "app/tree_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <array>
#include <cmath>
#include <numbers>

namespace bp {

namespace {

// 28 pictures, each in three colours: icon n is picture n / 3 in colour n % 3.
// The colours tell a user's own categories apart (blue, green and orange
// folders), the pictures tell kinds of things apart. The numbers the program
// gives new items fix two places: picture 6 (a note sheet) in blue is a
// top-level item and in orange a child item, and picture 13 (a small tree) in
// blue is a tree's tab.
constexpr int kColours = 3;
// The dark outline colour, shared by the icons of all three accents.
const QColor kInk(0x33, 0x3d, 0x4d);
// The order is part of the stored numbering: swapping two entries would recolour icons in existing
// notebooks.
const std::array<QColor, kColours> kAccents = {QColor(0x2f, 0x6f, 0xb3), QColor(0x3a, 0x8f, 0x4a),
                                               QColor(0xe0, 0x8a, 0x1e)};

using Picture = void (*)(QPainter&, const QColor&);

// Draws nothing itself: the pen and brush stay in force for the shapes that follow, until the next
// helper call replaces them.
void Outline(QPainter& p, const QBrush& fill, double width = 1) {
  p.setPen(QPen(kInk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(fill);
}

// Clearing the brush matters for closed shapes and paths. Without it the inner ellipse of Globe
// and the curve of Question would be filled with the brush left by Outline.
void Stroke(QPainter& p, const QColor& color, double width) {
  p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
}

// With no pen a shape covers exactly its own geometry, not half a pen width more on each side.
void Solid(QPainter& p, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
}

// The painter closes the shape, so the first point need not be repeated at the end.
void Polygon(QPainter& p, std::initializer_list<QPointF> points) {
  p.drawPolygon(QPolygonF(QList<QPointF>(points)));
}

void FolderBack(QPainter& p, const QColor& fill) {
  Outline(p, fill);
  // Coordinates ending in .5 keep straight edges crisp: a pen 1 unit wide centred on 1.5 covers 1
  // to 2, one whole pixel at 1x and two at 2x.
  Polygon(p, {{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13.5}, {1.5, 13.5}});
}

void FolderClosed(QPainter& p, const QColor& c) {
  FolderBack(p, c);
  Stroke(p, c.lighter(150), 1);
  p.drawLine(QPointF(2.5, 6.5), QPointF(13.5, 6.5));
}

void FolderOpen(QPainter& p, const QColor& c) {
  // The back is darkened and the front flap lightened, so the two stay distinct within one accent
  // colour.
  FolderBack(p, c.darker(130));
  Outline(p, c.lighter(130));
  Polygon(p, {{4, 7.5}, {15.5, 7.5}, {13, 13.5}, {1.5, 13.5}});
}

void Document(QPainter& p, const QColor& c) {
  Outline(p, Qt::white);
  Polygon(p, {{3.5, 1.5}, {9.5, 1.5}, {12.5, 4.5}, {12.5, 14.5}, {3.5, 14.5}});
  Outline(p, c);
  // The folded corner goes on after the sheet, over its cut edge.
  Polygon(p, {{9.5, 1.5}, {12.5, 4.5}, {9.5, 4.5}});
  Stroke(p, c, 1);
  for (double y : {7.5, 9.5, 11.5}) p.drawLine(QPointF(5.5, y), QPointF(10.5, y));
}

void Book(QPainter& p, const QColor& c) {
  Outline(p, c);
  p.drawRect(QRectF(3.5, 1.5, 9.5, 13));
  Stroke(p, c.darker(160), 1.2);
  p.drawLine(QPointF(5.2, 2), QPointF(5.2, 14));
  Solid(p, Qt::white);
  p.drawRect(QRectF(7, 4, 4.5, 2));
}

void Star(QPainter& p, const QColor& c) {
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    // Ten points, 36 degrees apart, alternate between the tips and the inner corners. The angle
    // starts at -90 degrees, which is up because y grows downwards, so point 0 is (8, 1.6). The
    // lowest tips reach about y = 14.3, which is why the centre is at 8.6: the star then sits in
    // the middle of the square.
    const double radius = i % 2 == 0 ? 7 : 2.9;
    const double angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    star << QPointF(8 + radius * std::cos(angle), 8.6 + radius * std::sin(angle));
  }
  Outline(p, c);
  p.drawPolygon(star);
}

void Heart(QPainter& p, const QColor& c) {
  QPainterPath heart;
  // Four curves run from the bottom tip up the left side and down the right, back to the start.
  // The control points mirror each other about x = 8, so a change on one side needs its twin on
  // the other.
  heart.moveTo(8, 14);
  heart.cubicTo(3, 10.5, 1, 8, 1.5, 5);
  heart.cubicTo(2, 2, 6.5, 1.5, 8, 4.5);
  heart.cubicTo(9.5, 1.5, 14, 2, 14.5, 5);
  heart.cubicTo(15, 8, 13, 10.5, 8, 14);
  Outline(p, c);
  p.drawPath(heart);
}

void Note(QPainter& p, const QColor& c) {
  Outline(p, Qt::white);
  p.drawRect(QRectF(2.5, 1.5, 11, 13));
  Solid(p, c);
  // The band starts at 3 and 2, the inner edge of the frame's pen, so it leaves the outline
  // uncovered.
  p.drawRect(QRectF(3, 2, 10, 3));
  Stroke(p, kInk, 1);
  // The last line stops at 8.5 instead of 11.5, like the end of a paragraph.
  for (double y : {7.5, 9.5, 11.5}) p.drawLine(QPointF(4.5, y), QPointF(y == 11.5 ? 8.5 : 11.5, y));
}

void Flag(QPainter& p, const QColor& c) {
  Stroke(p, kInk, 1.4);
  p.drawLine(QPointF(3.5, 1.5), QPointF(3.5, 15));
  Outline(p, c);
  Polygon(p, {{4, 2}, {14, 2}, {11.5, 5.5}, {14, 9}, {4, 9}});
}

void Bookmark(QPainter& p, const QColor& c) {
  Outline(p, c);
  Polygon(p, {{4, 1.5}, {12, 1.5}, {12, 14.5}, {8, 11}, {4, 14.5}});
}

void Target(QPainter& p, const QColor& c) {
  Outline(p, c);
  // The discs are painted from largest to smallest; each covers the middle of the one before, and
  // what remains visible forms the rings.
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  Solid(p, Qt::white);
  p.drawEllipse(QPointF(8, 8), 4, 4);
  Solid(p, c);
  p.drawEllipse(QPointF(8, 8), 2, 2);
}

void CheckBox(QPainter& p, const QColor& c) {
  Outline(p, Qt::white);
  p.drawRect(QRectF(2.5, 2.5, 11, 11));
  Stroke(p, c, 2.2);
  p.drawPolyline(QPolygonF({{4.5, 8}, {7, 10.5}, {11.5, 5}}));
}

void Tag(QPainter& p, const QColor& c) {
  Outline(p, c);
  Polygon(p, {{1.5, 8}, {6, 3.5}, {14.5, 3.5}, {14.5, 12.5}, {6, 12.5}});
  Outline(p, Qt::white, 0.8);
  p.drawEllipse(QPointF(6, 8), 1.3, 1.3);
}

void Key(QPainter& p, const QColor& c) {
  Stroke(p, c.darker(120), 2);
  p.drawLine(QPointF(7.5, 8), QPointF(14.5, 8));
  p.drawLine(QPointF(12.5, 8), QPointF(12.5, 11));
  p.drawLine(QPointF(14.5, 8), QPointF(14.5, 10.5));
  // The head comes after the shaft, to cover the shaft's rounded left end.
  Outline(p, c);
  p.drawEllipse(QPointF(4.8, 8), 3.3, 3.3);
  Solid(p, Qt::white);
  p.drawEllipse(QPointF(4, 8), 1.2, 1.2);
}

void Tree(QPainter& p, const QColor& c) {
  // The connecting lines come first, so that the boxes cover their ends.
  Stroke(p, kInk, 1);
  p.drawLine(QPointF(4.5, 5), QPointF(4.5, 13.5));
  p.drawLine(QPointF(4.5, 8.5), QPointF(7, 8.5));
  p.drawLine(QPointF(4.5, 13.5), QPointF(7, 13.5));
  Outline(p, c);
  p.drawRoundedRect(QRectF(1.5, 1.5, 7, 4), 1, 1);
  Outline(p, c.lighter(150));
  p.drawRoundedRect(QRectF(7, 6.5, 7.5, 4), 1, 1);
  p.drawRoundedRect(QRectF(7, 11.5, 7.5, 4), 1, 1);
}

void Bulb(QPainter& p, const QColor& c) {
  Outline(p, c.lighter(140));
  p.drawEllipse(QPointF(8, 6.3), 4.8, 4.8);
  Outline(p, QColor(0xb0, 0xb6, 0xbf));
  p.drawRect(QRectF(6, 10.5, 4, 3.5));
  Stroke(p, kInk, 1);
  p.drawLine(QPointF(6.5, 15), QPointF(9.5, 15));
  Stroke(p, c.darker(150), 1);
  p.drawPolyline(QPolygonF({{6.5, 8}, {8, 5.5}, {9.5, 8}}));
}

void Clock(QPainter& p, const QColor& c) {
  p.setPen(QPen(c, 1.6));
  p.setBrush(Qt::white);
  p.drawEllipse(QPointF(8, 8), 6.3, 6.3);
  Stroke(p, kInk, 1.3);
  p.drawPolyline(QPolygonF({{8, 4}, {8, 8}, {11, 9.5}}));
}

void Calendar(QPainter& p, const QColor& c) {
  Outline(p, Qt::white);
  p.drawRect(QRectF(1.5, 2.5, 13, 12));
  Solid(p, c);
  p.drawRect(QRectF(2, 3, 12, 3));
  Solid(p, kInk);
  // Twelve day marks. The last one starts at 11.4 across and 11.9 down and ends at 13 and 13.3,
  // still inside the frame.
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 4; ++column)
      p.drawRect(QRectF(3 + column * 2.8, 7.3 + row * 2.3, 1.6, 1.4));
  Stroke(p, kInk, 1.2);
  p.drawLine(QPointF(4.5, 1), QPointF(4.5, 3.5));
  p.drawLine(QPointF(11.5, 1), QPointF(11.5, 3.5));
}

void Envelope(QPainter& p, const QColor& c) {
  Outline(p, c.lighter(150));
  p.drawRect(QRectF(1.5, 3.5, 13, 9));
  Stroke(p, c.darker(130), 1);
  p.drawPolyline(QPolygonF({{1.5, 3.5}, {8, 9}, {14.5, 3.5}}));
}

void Person(QPainter& p, const QColor& c) {
  Outline(p, c);
  // Qt counts these angles in sixteenths of a degree, anticlockwise from three o'clock, so 180 *
  // 16 selects the upper half of the ellipse. The shoulders therefore end at y = 14.5, although
  // the rectangle runs on to 19.5.
  p.drawChord(QRectF(2.5, 9.5, 11, 10), 0, 180 * 16);
  Outline(p, c.lighter(140));
  p.drawEllipse(QPointF(8, 5.2), 3, 3);
}

void House(QPainter& p, const QColor& c) {
  Outline(p, Qt::white);
  p.drawRect(QRectF(3.5, 7.5, 9, 7));
  Outline(p, c);
  Polygon(p, {{1.5, 8}, {8, 1.5}, {14.5, 8}});
  p.drawRect(QRectF(7, 10.5, 2.5, 4));
}

void Globe(QPainter& p, const QColor& c) {
  Outline(p, c.lighter(150));
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  Stroke(p, c.darker(120), 1);
  p.drawEllipse(QPointF(8, 8), 2.8, 6.5);
  p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
  p.drawLine(QPointF(2.8, 4.5), QPointF(13.2, 4.5));
  p.drawLine(QPointF(2.8, 11.5), QPointF(13.2, 11.5));
}

void Pin(QPainter& p, const QColor& c) {
  Stroke(p, kInk, 1.3);
  p.drawLine(QPointF(8, 9), QPointF(8, 15));
  Outline(p, c);
  p.drawRect(QRectF(5.5, 2, 5, 5));
  p.drawRoundedRect(QRectF(3.5, 7, 9, 2.5), 1, 1);
}

void Lock(QPainter& p, const QColor& c) {
  Stroke(p, kInk, 1.6);
  // The upper half of the ellipse ends at its middle, y = 1.5 + 4.5 = 6, where the two straight
  // lines take over down to the body.
  p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
  p.drawLine(QPointF(4.5, 6), QPointF(4.5, 7.5));
  p.drawLine(QPointF(11.5, 6), QPointF(11.5, 7.5));
  Outline(p, c);
  p.drawRect(QRectF(2.5, 7, 11, 7.5));
  Solid(p, Qt::white);
  p.drawEllipse(QPointF(8, 10), 1.3, 1.3);
  p.drawRect(QRectF(7.4, 10.5, 1.2, 2.3));
}

void Music(QPainter& p, const QColor& c) {
  Stroke(p, kInk, 1.2);
  p.drawLine(QPointF(6.3, 12.5), QPointF(6.3, 3));
  p.drawLine(QPointF(13.3, 11), QPointF(13.3, 1.5));
  p.setPen(QPen(kInk, 2.2));
  p.drawLine(QPointF(6.3, 3), QPointF(13.3, 1.5));
  // The note heads are drawn last, over the lower ends of the stems.
  Outline(p, c);
  p.drawEllipse(QPointF(4.5, 12.8), 2.3, 1.8);
  p.drawEllipse(QPointF(11.5, 11.3), 2.3, 1.8);
}

void Exclamation(QPainter& p, const QColor& c) {
  Outline(p, c);
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  Stroke(p, Qt::white, 2);
  p.drawLine(QPointF(8, 4), QPointF(8, 8.8));
  Solid(p, Qt::white);
  p.drawEllipse(QPointF(8, 11.8), 1.2, 1.2);
}

void Question(QPainter& p, const QColor& c) {
  Outline(p, c);
  p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  QPainterPath mark;
  mark.moveTo(5.6, 6.2);
  mark.cubicTo(5.6, 3.2, 10.6, 3.2, 10.5, 6);
  mark.cubicTo(10.4, 7.8, 8, 7.8, 8, 9.6);
  Stroke(p, Qt::white, 1.7);
  p.drawPath(mark);
  Solid(p, Qt::white);
  p.drawEllipse(QPointF(8, 12), 1.1, 1.1);
}

void Tick(QPainter& p, const QColor& c) {
  // The same line is drawn twice, wide and dark and then narrower, which leaves a border of (3.8 -
  // 2.2) / 2 = 0.8 units on each side.
  Stroke(p, c.darker(140), 3.8);
  p.drawPolyline(QPolygonF({{2.5, 8.5}, {6.5, 12.5}, {13.5, 3.5}}));
  Stroke(p, c, 2.2);
  p.drawPolyline(QPolygonF({{2.5, 8.5}, {6.5, 12.5}, {13.5, 3.5}}));
}

void Gem(QPainter& p, const QColor& c) {
  Outline(p, c);
  Polygon(p, {{8, 1.5}, {14.5, 8}, {8, 14.5}, {1.5, 8}});
  Solid(p, c.lighter(160));
  Polygon(p, {{8, 4}, {10.5, 6.5}, {8, 9}, {5.5, 6.5}});
}

// A picture's position here decides its stored numbers, so reordering or inserting entries would
// change the icons of saved items.
constexpr std::array<Picture, 28> kPictures = {
    FolderClosed, FolderOpen, Document, Book,        Star,     Heart, Note,
    Flag,         Bookmark,   Target,   CheckBox,    Tag,      Key,   Tree,
    Bulb,         Clock,      Calendar, Envelope,    Person,   House, Globe,
    Pin,          Lock,       Music,    Exclamation, Question, Tick,  Gem};
// 28 pictures in 3 colours give 84; a picture added without raising the count stops the build.
static_assert(kPictures.size() * kColours == kTreeImageCount);
// 18 / 3 and 20 / 3 are both 6, with remainders 0 and 2 for blue and orange. Only the picture is
// checked here, not the colour.
static_assert(kTopItemImage / kColours == 6 && kChildItemImage / kColours == 6);
static_assert(kTreeTabImage / kColours == 13);

constexpr int kUnits = 16;

// Both -1 and 84 become 18. This has to come before the division and remainder in Paint, which
// index the arrays directly.
int Checked(int index) { return index >= 0 && index < kTreeImageCount ? index : kTopItemImage; }

// Expects an index that is already in range.
QPixmap Paint(int index, int ratio) {
  QPixmap pixmap(kUnits * ratio, kUnits * ratio);
  // A new pixmap has undefined contents, so the background has to be cleared.
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(ratio, ratio);
    // For index 39 this is picture 13, Tree, in colour 0, blue.
    kPictures[index / kColours](painter, kAccents[index % kColours]);
  }
  // Set after painting, so the coordinates above stay in device pixels / ratio.
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

}  // namespace

int TreeImageCount() { return kTreeImageCount; }

QPixmap TreeImagePixmap(int index, int devicePixelRatio) {
  // Zero and negative ratios count as 1, and a ratio of 3 gives the 32-pixel version.
  return Paint(Checked(index), devicePixelRatio <= 1 ? 1 : 2);
}

QIcon TreeImage(int index) {
  // Painted once: a tree of thousands of items asks for its icons on every repaint.
  static const std::array<QIcon, kTreeImageCount> icons = [] {
    // Filled on the first call and not at program start, because pixmaps need the Qt application
    // object to exist.
    std::array<QIcon, kTreeImageCount> all;
    for (int i = 0; i < kTreeImageCount; ++i) {
      // With both sizes in one icon, Qt can choose the one that fits the screen's scale.
      all[i].addPixmap(Paint(i, 1));
      all[i].addPixmap(Paint(i, 2));
    }
    return all;
  }();
  return icons[Checked(index)];
}

}  // namespace bp
