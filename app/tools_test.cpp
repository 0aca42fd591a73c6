// The calendar and clipboard panes and the about box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSplitterHandle>
#include <QTest>

#include "app/clipboard_viewer.h"
#include "app/form_about.h"
#include "app/note_panel.h"

namespace bp {
namespace {

// The calendar must keep its date through a hide and show. The fixed date in 2031 is unlikely to
// be today, so a calendar that was rebuilt or reset on showing would fail the last check.
TEST(NotePanelTest, CalendarTogglesAndKeepsItsDate) {
  TNotePanel panel;
  // The panel is shown first because a child widget of a hidden window reports isVisible() as
  // false whatever its own state.
  panel.show();
  TMonthCalendar* calendar = panel.Calendar();
  EXPECT_FALSE(calendar->isVisible());
  EXPECT_EQ(calendar->verticalHeaderFormat(), QCalendarWidget::ISOWeekNumbers);

  panel.ToggleCalendar();
  EXPECT_TRUE(calendar->isVisible());
  const QDate chosen(2031, 2, 14);
  calendar->setSelectedDate(chosen);
  panel.ToggleCalendar();
  EXPECT_FALSE(calendar->isVisible());
  panel.ToggleCalendar();
  EXPECT_TRUE(calendar->isVisible());
  EXPECT_EQ(calendar->selectedDate(), chosen);
}

// Walks the viewer through a whole cycle of hidden, shown, hidden and shown again, with the
// clipboard changed at each stage. The order matters, since later checks rely on what earlier
// steps left in the viewer.
TEST(NotePanelTest, ClipboardViewerShowsTheClipboardAtOnceAndHidesWithItsSplitter) {
  TNotePanel panel;
  panel.resize(500, 400);
  panel.show();
  TClipboardViewer* viewer = panel.ClipboardViewer();
  EXPECT_FALSE(viewer->isVisible());
  EXPECT_FALSE(viewer->isEnabled());
  EXPECT_FALSE(panel.SplitterClipboard()->isVisible());

  // Set before the toggle, so the viewer gets no change notice for it while shown and has to read
  // the clipboard as it appears.
  QApplication::clipboard()->setText("copied before the viewer was shown");
  panel.ToggleClipboardViewer();
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_TRUE(viewer->isEnabled());
  EXPECT_TRUE(panel.SplitterClipboard()->isVisible());
  EXPECT_EQ(viewer->height(), TNotePanel::kClipboardViewerHeight);
  EXPECT_EQ(viewer->ShownText(), "copied before the viewer was shown");

  QApplication::clipboard()->setText("copied while shown");
  EXPECT_EQ(viewer->ShownText(), "copied while shown");
  // Any small image will do; it only has to replace the text so that the viewer switches to its
  // picture state.
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::red);
  QApplication::clipboard()->setImage(image);
  EXPECT_TRUE(viewer->ShowsPicture());

  panel.ToggleClipboardViewer();
  EXPECT_FALSE(viewer->isVisible());
  EXPECT_FALSE(viewer->isEnabled());
  EXPECT_FALSE(panel.SplitterClipboard()->isVisible());

  // Changes while hidden are not followed, but showing catches up.
  QApplication::clipboard()->setText("copied while hidden");
  // Still the red image from before: the hidden viewer has not taken up the new text.
  EXPECT_TRUE(viewer->ShowsPicture());
  panel.ToggleClipboardViewer();
  EXPECT_EQ(viewer->ShownText(), "copied while hidden");

  // An empty clipboard shows a placeholder message instead of a blank pane.
  QApplication::clipboard()->clear();
  EXPECT_EQ(viewer->ShownText(), "(The clipboard is empty)");
}

TEST(FormAboutTest, ShowsNameBuildAndALinkThatOpensTheHomePage) {
  QStringList opened;
  // The callback records each address in place of opening a browser, which lets the test check
  // what a click would open.
  TFormAbout about("https://branchpad.example.org", [&](const QString& url) { opened << url; });
  EXPECT_EQ(about.windowTitle(), "About Branchpad");
  EXPECT_EQ(about.LabelName()->text(), "Branchpad 1.0");
  // The name is in the ordinary text colour, not the grey of a disabled control.
  EXPECT_EQ(about.LabelName()->palette().color(QPalette::WindowText),
            about.palette().color(QPalette::WindowText));
  EXPECT_EQ(about.LabelName()->font().pixelSize(), 32);
  EXPECT_EQ(about.LabelBuild()->text(), "Build: 180");
  EXPECT_EQ(about.LabelHomepage()->text(), "https://branchpad.example.org");
  EXPECT_TRUE(about.LabelHomepage()->font().underline());
  EXPECT_EQ(about.CloseButton()->text(), "Close");
  // Checked before show(), so the size has to be set during construction.
  EXPECT_EQ(about.size(), QSize(458, 115));

  about.show();
  QTest::mouseClick(about.LabelHomepage(), Qt::LeftButton);
  // Comparing the whole list also catches a click that calls the callback twice.
  EXPECT_EQ(opened, QStringList({"https://branchpad.example.org"}));
  QTest::mouseClick(about.CloseButton(), Qt::LeftButton);
  EXPECT_FALSE(about.isVisible());
}

TEST(FormAboutTest, WithoutAHomePageShowsNoLink) {
  int opened = 0;
  TFormAbout about("", [&](const QString&) { ++opened; });
  about.show();
  EXPECT_FALSE(about.LabelHomepage()->isVisible());
  // Found by its object name, so renaming that label breaks this lookup.
  EXPECT_FALSE(about.findChild<QLabel*>("Label3")->isVisible());
  EXPECT_TRUE(about.LabelName()->isVisible());
  // The click is sent straight to the hidden label, and even then the callback must not run.
  QTest::mouseClick(about.LabelHomepage(), Qt::LeftButton);
  EXPECT_EQ(opened, 0);
}

}  // namespace
}  // namespace bp
