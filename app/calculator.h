// The arithmetic behind the calculator dialog, kept apart from the buttons so the
// dialog only translates clicks and keys into these calls.
//
// It works like a pocket calculator: operators apply from left to right as they
// are pressed (2 + 3 * 4 = gives 20), "=" pressed again repeats the last
// operation, "5 + =" uses the shown value as the second operand, and percent
// takes a share of the first operand for + and - (200 + 10 % gives 20) and a
// hundredth for * and / and on its own. A failed operation shows its message
// until a digit or a clear key starts afresh; memory survives every clear.
#pragma once

#include <string>

namespace bp {

class TCalculator {
 public:
  static constexpr int kMaxDigits = 15;
  static constexpr const char* kDivideByZero = "Cannot divide by zero";
  static constexpr const char* kInvalidInput = "Invalid input";
  static constexpr const char* kOverflow = "Overflow";

  // The text for the display: the number being typed, the last result or an error.
  std::string Display() const;
  bool HasError() const { return !error_.empty(); }
  bool HasMemory() const { return hasMemory_; }
  // True when the calculator shows a plain zero with nothing pending.
  bool IsCleared() const;

  void Digit(int digit);  // 0..9
  void Point();
  // One of '+', '-', '*', '/'.
  void Operator(char op);
  void Equals();
  void Percent();
  void SquareRoot();
  void Reciprocal();
  void ChangeSign();
  void Backspace();
  void ClearEntry();
  void Clear();

  void MemoryClear();
  void MemoryRecall();
  void MemoryStore();
  void MemoryAdd();

 private:
  double Current() const;
  // Shows `value` as a result, or the overflow error when it is not finite.
  void ShowResult(double value);
  void Fail(const char* message);
  // Applies `op`; false after showing an error.
  bool Apply(double left, char op, double right, double& result);
  void StartEntryIfNeeded();

  std::string entry_ = "0";  // the number being typed, while `entering_`
  bool entering_ = false;
  double value_ = 0;          // the shown result otherwise
  bool haveOperand_ = false;  // a second operand was given since the last operator
  double accumulator_ = 0;    // first operand of the pending operator
  char pending_ = 0;
  char lastOp_ = 0;  // repeated by "=" pressed again
  double lastOperand_ = 0;
  double memory_ = 0;
  bool hasMemory_ = false;
  std::string error_;
};

// The display form of a number: up to 15 significant digits, no trailing zeros.
std::string FormatCalculatorNumber(double value);

}  // namespace bp
