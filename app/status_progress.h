// TStatusProgress: the progress of a maintenance command in the window's
// status bar: the percentage in the first panel and a "Cancel" button beside
// it while the command runs.
//
// The command runs on the window's thread, so each step lets pending events
// through to give the button its click. While it runs, every other mouse,
// key and close event of the program is swallowed: a menu command reaching a
// notebook that is closed for maintenance would find it half-gone.
#pragma once

#include <QObject>

#include "app/maintenance_commands.h"

class QLabel;
class QPushButton;
class QStatusBar;

namespace bp {

class TStatusProgress : public QObject, public TMaintenanceProgress {
  Q_OBJECT

 public:
  // `panel` shows the percentage; the button is added to `bar` (both must
  // outlive this object).
  TStatusProgress(QStatusBar* bar, QLabel* panel, QObject* parent = nullptr);
  ~TStatusProgress() override;

  void Begin() override;
  bool Step(double percent) override;
  void End(bool clearPercentage) override;

  QPushButton* CancelButton() const { return button_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStatusBar* bar_;
  QLabel* panel_;
  QPushButton* button_;
  bool running_ = false;
  bool cancelled_ = false;
};

}  // namespace bp
