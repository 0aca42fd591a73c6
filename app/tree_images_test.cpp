// The tree image list: every icon drawn, distinct, at both scales.
#include "app/tree_images.h"

#include <gtest/gtest.h>

#include <QImage>
#include <vector>

namespace bp {
namespace {

int OpaquePixels(const QImage& image) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  return count;
}

TEST(TreeImagesTest, EveryIconIsDrawnAndNoTwoAreAlikeAtEitherScale) {
  ASSERT_EQ(TreeImageCount(), 84);
  for (int ratio : {1, 2}) {
    SCOPED_TRACE(ratio);
    std::vector<QImage> images;
    for (int i = 0; i < TreeImageCount(); ++i) {
      const QImage image =
          TreeImagePixmap(i, ratio).toImage().convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(image.size(), QSize(16 * ratio, 16 * ratio)) << "icon " << i;
      // A picture, not a speck: at least a fifth of the square is covered.
      EXPECT_GT(OpaquePixels(image), 16 * 16 * ratio * ratio / 5) << "icon " << i;
      for (int j = 0; j < i; ++j) EXPECT_NE(image, images[j]) << "icons " << j << " and " << i;
      images.push_back(image);
    }
  }
}

TEST(TreeImagesTest, IconsGiveTheSharpPixmapForEachScale) {
  const QIcon icon = TreeImage(kTreeTabImage);
  const QPixmap single = icon.pixmap(QSize(16, 16), 1.0);
  const QPixmap dense = icon.pixmap(QSize(16, 16), 2.0);
  EXPECT_EQ(single.size(), QSize(16, 16));
  EXPECT_EQ(dense.size(), QSize(32, 32));
  // The 2x pixmap is drawn at 2x, not the 1x one scaled up.
  EXPECT_EQ(dense.toImage().convertToFormat(QImage::Format_ARGB32),
            TreeImagePixmap(kTreeTabImage, 2).toImage().convertToFormat(QImage::Format_ARGB32));
}

TEST(TreeImagesTest, NumbersOutsideTheListShowTheTopLevelItemIcon) {
  const QImage expected = TreeImagePixmap(kTopItemImage, 1).toImage();
  for (int index : {-1, -1000, 84, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(TreeImagePixmap(index, 1).toImage(), expected);
    EXPECT_FALSE(TreeImage(index).isNull());
    EXPECT_EQ(TreeImage(index).pixmap(QSize(16, 16), 1.0).toImage(), expected);
  }
}

}  // namespace
}  // namespace bp
