// The main window's placement in options.ini: state, position and size, the
// control that had the focus, and the width of the left panel.
#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace bp {

class TIniFile;

struct TWindowPlacement {
  static constexpr int kDesignWidth = 669;
  static constexpr int kDesignHeight = 474;
  static constexpr int kDefaultLeftPanelWidth = 146;

  QRect geometry;  // client area; empty means "let the window system choose"
  bool maximized = false;
  QString activeControl;  // object name of the focused control
  int leftPanelWidth = kDefaultLeftPanelWidth;

  static TWindowPlacement Read(const TIniFile& ini);
  void Write(TIniFile& ini) const;
  // What `window` shows now (the normal geometry while maximised).
  static TWindowPlacement Of(const QWidget* window);

  // Puts `window` at the saved place when that place is on a screen and of a
  // usable size; otherwise gives it the design size and leaves the position alone.
  void ApplyTo(QWidget* window) const;
};

}  // namespace bp
