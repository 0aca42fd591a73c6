// The tree image list: the small icons that tree items and tree tabs show. A
// notebook stores only an icon's number, so the numbering is part of the file
// format: an icon may be redrawn, but never moved to another number.
//
// Each icon is painted in code on a 16-unit square, once at 16x16 pixels and once
// at 32x32 for 2x screens, so it stays sharp at both scales.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace bp {

inline constexpr int kTreeImageCount = 84;
// The icons new items and trees get.
inline constexpr int kTopItemImage = 18;
inline constexpr int kChildItemImage = 20;
inline constexpr int kTreeTabImage = 39;

int TreeImageCount();
// The icon numbered `index`. Numbers outside 0..83 (a notebook written elsewhere,
// or the -1 "no icon chosen" marker) get the top-level item's icon, so an item
// always shows something recognisable.
QIcon TreeImage(int index);
// The same icon as one pixmap for a device-pixel ratio of 1 or 2 (16 or 32 pixels);
// other ratios get the 2x pixmap.
QPixmap TreeImagePixmap(int index, int devicePixelRatio);

}  // namespace bp
