/*
 * Carries the main window's placement between an ini section, a plain struct and a live widget.
 * Restoring goes through Read and then ApplyTo; saving goes through Of and then Write. ApplyTo
 * sets only geometry and the maximised state, so activeControl and leftPanelWidth are left for the
 * caller to act on. Of doesn't measure the panel either: leftPanelWidth keeps its default unless
 * the caller sets it before Write.
 */
#include "app/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "app/ini_file.h"

namespace bp {

namespace {

const QString kSection = QStringLiteral("FormMain");
constexpr int kMinimumWidth = 200;
constexpr int kMinimumHeight = 150;
constexpr int kStateNormal = 0;
constexpr int kStateMaximized = 2;

bool OnSomeScreen(const QRect& rect) {
  for (const QScreen* screen : QGuiApplication::screens()) {
    // Enough of the window must be reachable to grab it again.
    const QRect common = screen->availableGeometry().intersected(rect);
    // The overlap must be reached on one screen; parts on two screens are not added up.
    if (common.width() >= 50 && common.height() >= 30) return true;
  }
  return false;
}

constexpr int kLargestDefaultWidth = 1600;
constexpr int kLargestDefaultHeight = 1100;

}  // namespace

QSize ComfortableWindowSize(const QSize& available) {
  const int width =
      std::clamp(available.width() * 2 / 3, TWindowPlacement::kDesignWidth, kLargestDefaultWidth);
  // On 1920 by 1080 free this gives 1280 by 810; on 3840 by 2160 the upper limits give 1600 by
  // 1100.
  const int height = std::clamp(available.height() * 3 / 4, TWindowPlacement::kDesignHeight,
                                kLargestDefaultHeight);
  // The design size can exceed a small screen: with 640 by 480 free, 669 by 474 becomes 640 by
  // 474. The inner max keeps the result from falling below the minimum size.
  return {std::min(width, std::max(available.width(), kMinimumWidth)),
          std::min(height, std::max(available.height(), kMinimumHeight))};
}

TWindowPlacement TWindowPlacement::Read(const TIniFile& ini) {
  TWindowPlacement p;
  const int width = ini.ReadInteger(kSection, QStringLiteral("Width"), 0);
  const int height = ini.ReadInteger(kSection, QStringLiteral("Height"), 0);
  // Without a positive width and height the geometry stays empty, which ApplyTo rejects as too
  // small.
  if (width > 0 && height > 0) {
    p.geometry = QRect(ini.ReadInteger(kSection, QStringLiteral("Left"), 0),
                       ini.ReadInteger(kSection, QStringLiteral("Top"), 0), width, height);
  }
  // Any state other than 2 counts as normal.
  p.maximized = ini.ReadInteger(kSection, QStringLiteral("State"), kStateNormal) == kStateMaximized;
  p.activeControl = ini.ReadString(kSection, QStringLiteral("ActiveControl"));
  // The window decides once it knows its own width.
  p.leftPanelWidth = std::max(0, ini.ReadInteger(kSection, QStringLiteral("LeftPanelWidth"), 0));
  return p;
}

int TWindowPlacement::DefaultLeftPanelWidth(int windowWidth) {
  // The fifth takes over above 730: a width of 1000 gives 200, while 600 gives 146.
  return std::max(kDefaultLeftPanelWidth, windowWidth / 5);
}

void TWindowPlacement::Write(TIniFile& ini) const {
  ini.WriteInteger(kSection, QStringLiteral("State"), maximized ? kStateMaximized : kStateNormal);
  ini.WriteInteger(kSection, QStringLiteral("Left"), geometry.x());
  ini.WriteInteger(kSection, QStringLiteral("Top"), geometry.y());
  ini.WriteInteger(kSection, QStringLiteral("Width"), geometry.width());
  ini.WriteInteger(kSection, QStringLiteral("Height"), geometry.height());
  ini.WriteString(kSection, QStringLiteral("ActiveControl"), activeControl);
  ini.WriteInteger(kSection, QStringLiteral("LeftPanelWidth"), leftPanelWidth);
}

TWindowPlacement TWindowPlacement::Of(const QWidget* window) {
  TWindowPlacement p;
  const QRect normal = window->normalGeometry();
  p.geometry = normal.isValid() && !normal.isEmpty() ? normal : window->geometry();
  p.maximized = window->isMaximized();
  const QWidget* focus = window->focusWidget();
  if (focus != nullptr) p.activeControl = focus->objectName();
  return p;
}

void TWindowPlacement::ApplyTo(QWidget* window) const {
  const bool usable = geometry.width() >= kMinimumWidth && geometry.height() >= kMinimumHeight &&
                      OnSomeScreen(geometry);
  if (usable) {
    window->setGeometry(geometry);
  } else if (const QScreen* screen = window->screen()) {
    const QRect free = screen->availableGeometry();
    QRect placed(QPoint(), ComfortableWindowSize(free.size()));
    placed.moveCenter(free.center());
    window->setGeometry(placed);
  } else {
    window->resize(kDesignWidth, kDesignHeight);
  }
  // Set after the geometry, so that un-maximising has a normal size to return to; the OR keeps the
  // other state flags.
  if (maximized) window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

}  // namespace bp
