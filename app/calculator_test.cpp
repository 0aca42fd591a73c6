// The calculator dialog driven by the keyboard, as a user would type.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "app/calculator_dialog.h"

namespace bp {
namespace {

// Types `keys` into the dialog. Braces name special keys: {Enter} {Back} {Del}
// {Esc} {F9} and Ctrl+letter as {^M}.
void Type(TCalculatorDialog& dialog, const QString& keys) {
  for (qsizetype i = 0; i < keys.size(); ++i) {
    if (keys[i] != '{') {
      QTest::keyClick(&dialog, keys[i].toLatin1());
      continue;
    }
    const qsizetype end = keys.indexOf('}', i);
    const QString name = keys.mid(i + 1, end - i - 1);
    i = end;
    if (name.startsWith('^')) {
      QTest::keyClick(&dialog, static_cast<Qt::Key>(Qt::Key_A + (name[1].toLatin1() - 'A')),
                      Qt::ControlModifier);
    } else if (name == "Enter") {
      QTest::keyClick(&dialog, Qt::Key_Return);
    } else if (name == "Back") {
      QTest::keyClick(&dialog, Qt::Key_Backspace);
    } else if (name == "Del") {
      QTest::keyClick(&dialog, Qt::Key_Delete);
    } else if (name == "Esc") {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else if (name == "F9") {
      QTest::keyClick(&dialog, Qt::Key_F9);
    } else {
      ADD_FAILURE() << "unknown key " << name.toStdString();
    }
  }
}

TEST(CalculatorTest, KeySequencesGiveTheExpectedDisplay) {
  struct Case {
    const char* keys;
    const char* display;
  };
  const Case cases[] = {
      {"", "0"},
      {"007", "7"},
      {"12+30{Enter}", "42"},
      {"12+30=", "42"},
      {"2+3*4=", "20"},  // left to right, as pressed
      {"10/4=", "2.5"},
      {"1,5*2=", "3"},  // a comma types the decimal point too
      {"0.1+0.2=", "0.3"},
      {"5-8=", "-3"},
      {"5+==", "15"},  // the shown value as the second operand, then repeated
      {"2*3==", "18"},
      {"9+1-", "10"},  // an operator shows the running result
      {"9+-3=", "6"},  // a second operator replaces the first
      {"200+10%", "20"},
      {"200+10%=", "220"},
      {"200*10%=", "20"},
      {"50%", "0.5"},
      {"16@", "4"},
      {"9+16@=", "13"},
      {"4r", "0.25"},
      {"5{F9}", "-5"},
      {"5{F9}{F9}", "5"},
      {"3+5{F9}=", "-2"},
      {"1..5", "1.5"},
      {"123{Back}", "12"},
      {"7{Back}{Back}", "0"},
      {"5+3{Del}2=", "7"},
      {"5+3{Esc}", "0"},
      {"5/0=", "Cannot divide by zero"},
      {"0r", "Cannot divide by zero"},
      {"4{F9}@", "Invalid input"},
      {"5/0=+3=", "3"},  // after an error only a new number counts
      {"5/0=7", "7"},
      {"1234567890123456789", "123456789012345"},
      {"99999999*99999999=*99999999=*99999999=", "9.99999960000001e+31"},
      {"5{^M}{Esc}{^R}", "5"},     // MS, clear, MR
      {"5{^M}3{^P}{^R}", "8"},     // MS, M+, MR
      {"5{^M}{^L}{^R}", "0"},      // MC empties the memory
      {"2+{^R}=", "2"},            // empty memory recalls 0
      {"6{^M}{Esc}1+{^R}=", "7"},  // recalled memory as an operand
  };
  for (const Case& c : cases) {
    TCalculatorDialog dialog;
    Type(dialog, QString::fromLatin1(c.keys));
    EXPECT_EQ(dialog.DisplayText().toStdString(), c.display) << "keys: " << c.keys;
  }
}

TEST(CalculatorTest, MemoryIndicatorAndEscapeClosing) {
  TCalculatorDialog dialog;
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Calculator");
  Type(dialog, "4{^M}");
  EXPECT_TRUE(dialog.MemoryIndicatorShown());
  Type(dialog, "{Esc}");  // clears the display, keeps the memory and the dialog
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.MemoryIndicatorShown());
  Type(dialog, "{^L}");
  EXPECT_FALSE(dialog.MemoryIndicatorShown());
  Type(dialog, "{Esc}");  // nothing left to clear: closes
  EXPECT_FALSE(dialog.isVisible());
}

TEST(CalculatorTest, ButtonsWorkLikeTheirKeysAndDigitsAreBold) {
  TCalculatorDialog dialog;
  auto button = [&](const QString& caption) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
      if (b->text() == caption) return b;
    }
    ADD_FAILURE() << "no button " << caption.toStdString();
    return static_cast<QPushButton*>(nullptr);
  };
  for (const char* caption : {"7", "*", "6", "="})
    QTest::mouseClick(button(caption), Qt::LeftButton);
  EXPECT_EQ(dialog.DisplayText(), "42");
  QTest::mouseClick(button("sqrt"), Qt::LeftButton);
  EXPECT_EQ(dialog.DisplayText(), "6.48074069840786");
  for (const char* digit : {"0", "1", "5", "9"}) EXPECT_TRUE(button(digit)->font().bold());
  EXPECT_FALSE(button("+")->font().bold());
}

}  // namespace
}  // namespace bp
