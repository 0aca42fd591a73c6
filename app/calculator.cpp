/*
 * A calculator driven one key at a time. While entering_ is set the number shown is the text in
 * entry_, otherwise it is value_, and Current() reads whichever applies. An operator keeps the
 * left side in accumulator_ and itself in pending_; haveOperand_ tells whether a right side has
 * followed. Work goes strictly left to right, so 2 + 3 * 4 = gives 20. After an error, operators
 * do nothing until new input, a clear or a memory recall.
 */
#include "app/calculator.h"

#include <charconv>
#include <cmath>

namespace bp {

std::string FormatCalculatorNumber(double value) {
  if (value == 0) return "0";  // also turns -0 into 0
  // to_chars and from_chars ignore the user's locale, so the display always uses
  // the point that the entry keys type.
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general,
                                 TCalculator::kMaxDigits)
                       .ptr;
  return std::string(text, end);
}

std::string TCalculator::Display() const {
  if (HasError()) return error_;
  return entering_ ? entry_ : FormatCalculatorNumber(value_);
}

bool TCalculator::IsCleared() const { return !HasError() && pending_ == 0 && Current() == 0; }

double TCalculator::Current() const {
  if (!entering_) return value_;
  double value = 0;
  // A trailing point is accepted, so "5." reads as 5.
  std::from_chars(entry_.data(), entry_.data() + entry_.size(), value);
  return value;
}

void TCalculator::ShowResult(double value) {
  if (!std::isfinite(value)) {
    Fail(kOverflow);
    return;
  }
  value_ = value;
  entering_ = false;
}

void TCalculator::Fail(const char* message) {
  error_ = message;
  entering_ = false;
  value_ = 0;
  pending_ = 0;
  lastOp_ = 0;
  haveOperand_ = false;
}

bool TCalculator::Apply(double left, char op, double right, double& result) {
  switch (op) {
    case '+':
      result = left + right;
      break;
    case '-':
      result = left - right;
      break;
    case '*':
      result = left * right;
      break;
    case '/':
      if (right == 0) {
        Fail(kDivideByZero);
        return false;
      }
      result = left / right;
      break;
    default:
      // With an unknown operator the right operand becomes the result.
      result = right;
      break;
  }
  if (!std::isfinite(result)) {
    Fail(kOverflow);
    return false;
  }
  return true;
}

void TCalculator::StartEntryIfNeeded() {
  if (HasError()) Clear();
  if (!entering_) {
    entry_ = "0";
    entering_ = true;
  }
  haveOperand_ = true;
}

void TCalculator::Digit(int digit) {
  if (digit < 0 || digit > 9) return;
  StartEntryIfNeeded();
  const char c = static_cast<char>('0' + digit);
  // Replaces a lone zero: 0 then 5 gives "5", and "-0" then 5 gives "-5".
  if (entry_ == "0") {
    entry_ = std::string(1, c);
  } else if (entry_ == "-0") {
    entry_ = std::string("-") + c;
  } else {
    int digits = 0;
    // Sign and point do not count towards the limit, but a leading zero does.
    for (char e : entry_) digits += (e >= '0' && e <= '9');
    if (digits < kMaxDigits) entry_ += c;
  }
}

void TCalculator::Point() {
  StartEntryIfNeeded();
  if (entry_.find('.') == std::string::npos) entry_ += '.';
}

void TCalculator::Operator(char op) {
  if (HasError()) return;
  // Without a new operand a second operator just replaces the first: 5 + * 3 = gives 15.
  if (pending_ != 0 && haveOperand_) {
    double result = 0;
    if (!Apply(accumulator_, pending_, Current(), result)) return;
    accumulator_ = result;
  } else if (pending_ == 0) {
    accumulator_ = Current();
  }
  ShowResult(accumulator_);
  pending_ = op;
  haveOperand_ = false;
}

void TCalculator::Equals() {
  if (HasError()) return;
  double result = 0;
  if (pending_ != 0) {
    // A missing right side repeats the left: 5 + = gives 10, and another = adds the remembered 5
    // to make 15.
    const double operand = haveOperand_ ? Current() : accumulator_;
    if (!Apply(accumulator_, pending_, operand, result)) return;
    lastOp_ = pending_;
    lastOperand_ = operand;
    pending_ = 0;
  } else if (lastOp_ != 0) {
    if (!Apply(Current(), lastOp_, lastOperand_, result)) return;
  } else {
    result = Current();
  }
  ShowResult(result);
  haveOperand_ = false;
}

void TCalculator::Percent() {
  if (HasError()) return;
  const double x = Current();
  // After + or - the percentage is taken of the left side: 200 + 10 % shows 20, and = gives 220.
  // Otherwise 10 % is simply 0.1.
  const bool share = pending_ == '+' || pending_ == '-';
  ShowResult(share ? accumulator_ * x / 100 : x / 100);
  haveOperand_ = true;
}

void TCalculator::SquareRoot() {
  if (HasError()) return;
  const double x = Current();
  if (x < 0) {
    Fail(kInvalidInput);
    return;
  }
  ShowResult(std::sqrt(x));
  haveOperand_ = true;
}

void TCalculator::Reciprocal() {
  if (HasError()) return;
  const double x = Current();
  if (x == 0) {
    Fail(kDivideByZero);
    return;
  }
  ShowResult(1 / x);
  haveOperand_ = true;
}

void TCalculator::ChangeSign() {
  if (HasError()) return;
  if (entering_) {
    // Edits the text, not the value, so that typing can go on after the sign change.
    if (entry_.front() == '-') {
      entry_.erase(0, 1);
    } else {
      entry_.insert(0, 1, '-');
    }
  } else {
    ShowResult(-value_);
  }
  haveOperand_ = true;
}

void TCalculator::Backspace() {
  if (HasError() || !entering_) return;
  entry_.pop_back();
  if (entry_.empty() || entry_ == "-") entry_ = "0";
}

void TCalculator::ClearEntry() {
  if (HasError()) {
    Clear();
    return;
  }
  entering_ = false;
  value_ = 0;
  // The zero counts as the operand, so 5 + 3, clear entry, = gives 5 rather than repeating the
  // left side.
  haveOperand_ = true;
}

void TCalculator::Clear() {
  // Memory is the only state that survives the reset.
  const double memory = memory_;
  const bool hasMemory = hasMemory_;
  *this = TCalculator();
  memory_ = memory;
  hasMemory_ = hasMemory;
}

void TCalculator::MemoryClear() {
  memory_ = 0;
  hasMemory_ = false;
}

void TCalculator::MemoryRecall() {
  if (HasError()) Clear();
  ShowResult(memory_);
  haveOperand_ = true;
}

void TCalculator::MemoryStore() {
  if (HasError()) return;
  memory_ = Current();
  hasMemory_ = true;
  // Ends the entry, so the next digit starts a new number.
  entering_ = false;
  value_ = memory_;
}

void TCalculator::MemoryAdd() {
  if (HasError()) return;
  // Checked before it is stored, so an overflow leaves the memory as it was.
  const double sum = memory_ + Current();
  if (!std::isfinite(sum)) {
    Fail(kOverflow);
    return;
  }
  // Must precede clearing entering_, as Current() reads the typed text only while that is set.
  value_ = Current();
  entering_ = false;
  memory_ = sum;
  hasMemory_ = true;
}

}  // namespace bp
