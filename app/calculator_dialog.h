// The modal calculator of Tools > Calculator: a display, memory keys, digits in
// bold and the operator keys, all reachable from the keyboard as well:
//
//   0-9 . ,        digits and the decimal point
//   + - * /        operators;  Enter or =  result
//   %  @  r  F9    percent, square root, reciprocal, change sign
//   Backspace, Delete (CE), Escape (C; closes the dialog when already clear)
//   Ctrl+L MC, Ctrl+R MR, Ctrl+M MS, Ctrl+P M+, Ctrl+C copies the display
#pragma once

#include <QDialog>
#include <functional>

#include "app/calculator.h"

class QLabel;
class QLineEdit;
class QGridLayout;
class QPushButton;

namespace bp {

class TCalculatorDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TCalculatorDialog(QWidget* parent = nullptr);

  QString DisplayText() const;
  bool MemoryIndicatorShown() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPushButton* AddKey(QGridLayout* grid, const QString& caption, int row, int column,
                      std::function<void()> press, bool bold = false, int columnSpan = 1);
  void Run(const std::function<void()>& press);
  void UpdateDisplay();

  TCalculator calculator_;
  QLineEdit* display_ = nullptr;
  QLabel* memoryIndicator_ = nullptr;
};

}  // namespace bp
