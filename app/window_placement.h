// The main window's placement in options.ini: state, position and size, the
// control that had the focus, and the width of the left panel.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace bp {

class TIniFile;

struct TWindowPlacement {
  // The smallest size a window without a saved placement opens at, screen allowing.
  static constexpr int kDesignWidth = 669;
  static constexpr int kDesignHeight = 474;
  static constexpr int kDefaultLeftPanelWidth = 146;

  QRect geometry;  // client area; empty means "none saved"
  bool maximized = false;
  QString activeControl;  // object name of the focused control
  int leftPanelWidth = kDefaultLeftPanelWidth;  // 0 when none was saved

  // The tree panel's width in a window `windowWidth` wide when none was
  // saved: about a fifth, room for typical titles, and never narrower than
  // kDefaultLeftPanelWidth.
  static int DefaultLeftPanelWidth(int windowWidth);

  static TWindowPlacement Read(const TIniFile& ini);
  void Write(TIniFile& ini) const;
  // What `window` shows now (the normal geometry while maximised).
  static TWindowPlacement Of(const QWidget* window);

  // Puts `window` at the saved place when that place is on a screen and of a
  // usable size; otherwise centres it on its screen at ComfortableWindowSize.
  void ApplyTo(QWidget* window) const;
};

// The size of a window without a saved placement on a screen whose free area is
// `available`: two thirds of the width and three quarters of the height, room for
// tree, note and tool bars; at least the design size and at most 1600 by 1100
// (a note in lines that long is hard to read), but never larger than the screen.
QSize ComfortableWindowSize(const QSize& available);

}  // namespace bp
