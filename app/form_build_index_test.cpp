// The index-building window's gauge: which values it takes, what its caption
// says, and what it paints.
#include "app/form_build_index.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPixmap>

namespace bp {
namespace {

TEST(TETGaugeTest, TakesOnlyNewValuesInsideItsRangeAndCaptionsThem) {
  TTETGauge gauge;
  EXPECT_EQ(gauge.Caption(), "TETGauge");
  EXPECT_EQ(gauge.Progress(), 1);
  struct Case {
    int value;
    int progress;
    const char* caption;
  };
  const Case cases[] = {
      {0, 1, "TETGauge"},  // below Min: the report at the start of a rebuild
      {37, 37, "37/100"},    {101, 37, "37/100"},  // above Max
      {100, 100, "100/100"}, {1, 1, "1/100"},
  };
  for (const Case& c : cases) {
    gauge.SetProgress(c.value);
    EXPECT_EQ(gauge.Progress(), c.progress) << c.value;
    EXPECT_EQ(gauge.Caption(), c.caption) << c.value;
  }
  // The same value again changes nothing, not even a caption set meanwhile.
  gauge.SetCaption("busy");
  gauge.SetProgress(1);
  EXPECT_EQ(gauge.Caption(), "busy");
}

TEST(TETGaugeTest, BoundsNeverCrossAndPullProgressInside) {
  TTETGauge gauge;
  gauge.SetProgress(80);
  gauge.SetMax(50);
  EXPECT_EQ(gauge.Max(), 50);
  EXPECT_EQ(gauge.Progress(), 50);
  EXPECT_EQ(gauge.Caption(), "80/100");  // without Autocaption it stays
  gauge.SetMin(60);                      // would pass Max
  EXPECT_EQ(gauge.Min(), 1);
  gauge.SetAutocaption(true);
  gauge.SetMin(20);
  gauge.SetMax(40);
  EXPECT_EQ(gauge.Progress(), 40);
  EXPECT_EQ(gauge.Caption(), "40/40");
  gauge.SetMax(10);  // would pass Min
  EXPECT_EQ(gauge.Max(), 40);
}

TEST(TETGaugeTest, PaintsTheDoneShareInTheGradientAndTheRestInBackcolor) {
  TTETGauge gauge;
  gauge.resize(200, 40);
  gauge.SetColor1(Qt::red);
  gauge.SetColor2(Qt::blue);
  const QImage& gradient = gauge.Gradient();
  ASSERT_EQ(gradient.size(), QSize(200, 35));
  // 256 bands over 35 rows: each row shows the last band that starts on it.
  EXPECT_EQ(QColor(gradient.pixel(0, 0)), QColor(248, 0, 7));
  EXPECT_EQ(QColor(gradient.pixel(0, 34)), QColor(Qt::blue));

  gauge.SetProgress(50);  // 49 of 99 steps: 49 %
  EXPECT_EQ(gauge.Percent(), 49);
  EXPECT_EQ(gauge.FilledWidth(), 197 * 49 / 100);
  const QImage shot = gauge.grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(0, 0)), QColor(Qt::black));  // the frame
  const QColor done = shot.pixel(10, 5);
  EXPECT_GT(done.red(), 200);  // near the top the gradient is still red
  EXPECT_EQ(QColor(shot.pixel(190, 5)), QColor(Qt::white));

  gauge.SetProgress(100);
  const QImage full = gauge.grab().toImage();
  EXPECT_NE(QColor(full.pixel(190, 5)), QColor(Qt::white));
}

TEST(TIndexBuildWindowTest, ShowsTheTableAndFollowsTheReportsUntilClosed) {
  TIndexBuildWindow window;
  window.Show("TEXT");
  ASSERT_NE(window.Form(), nullptr);
  EXPECT_EQ(window.Form()->windowTitle(), "Building indexes...");
  EXPECT_EQ(window.Form()->TableLabel()->text(), "TEXT");
  EXPECT_TRUE(window.Form()->isVisible());
  window.SetPercent(0);
  EXPECT_EQ(window.Form()->Gauge()->Caption(), "TETGauge");
  window.SetPercent(50);
  EXPECT_EQ(window.Form()->Gauge()->Caption(), "50/100");
  window.Close();
  EXPECT_EQ(window.Form(), nullptr);
}

}  // namespace
}  // namespace bp
