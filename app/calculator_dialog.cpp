/*
 * Turns button clicks and key presses into calls on one calculator object and shows what it
 * reports. Both routes meet in Run, which makes the call and then has UpdateDisplay read the
 * display text and the memory flag again, so the widgets hold no arithmetic state of their own.
 * The constructor lays out the keys through AddKey and keeps the focus off the display and the
 * buttons, so that typed keys arrive in keyPressEvent of the dialog itself. Copying the display
 * and closing the dialog bypass Run, as they leave the calculator unchanged.
 */
#include "app/calculator_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace bp {

TCalculatorDialog::TCalculatorDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ElCalculatorDialog1"));
  setWindowTitle(tr("Calculator"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  display_ = new QLineEdit(this);
  display_->setObjectName(QStringLiteral("Display"));
  display_->setReadOnly(true);
  display_->setFocusPolicy(Qt::NoFocus);
  display_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QFont displayFont = display_->font();
  displayFont.setPointSizeF(displayFont.pointSizeF() * 1.5);
  display_->setFont(displayFont);

  memoryIndicator_ = new QLabel(this);
  memoryIndicator_->setAlignment(Qt::AlignCenter);
  memoryIndicator_->setFrameShape(QFrame::StyledPanel);
  memoryIndicator_->setFrameShadow(QFrame::Sunken);
  memoryIndicator_->setToolTip(tr("A number is kept in memory"));

  auto* grid = new QGridLayout;
  grid->setSpacing(4);
  // Lambdas that capture this reference refer to the member itself, not to the local name, so they
  // stay valid after the constructor returns and for as long as the dialog lives.
  TCalculator& c = calculator_;
  grid->addWidget(memoryIndicator_, 0, 0);
  AddKey(
      grid, tr("Backspace"), 0, 1, [&c] { c.Backspace(); }, false, 2);
  AddKey(grid, tr("CE"), 0, 3, [&c] { c.ClearEntry(); });
  AddKey(
      grid, tr("C"), 0, 4, [&c] { c.Clear(); }, false, 2);

  // Calls and captions are paired by index, so both arrays must keep the same order: entry 0 is MC
  // on grid row 1, entry 3 is M+ on row 4.
  const std::function<void()> memory[] = {[&c] { c.MemoryClear(); }, [&c] { c.MemoryRecall(); },
                                          [&c] { c.MemoryStore(); }, [&c] { c.MemoryAdd(); }};
  const char* memoryCaptions[] = {"MC", "MR", "MS", "M+"};
  for (int row = 0; row < 4; ++row) {
    AddKey(grid, QString::fromLatin1(memoryCaptions[row]), row + 1, 0, memory[row]);
  }
  for (int digit = 1; digit <= 9; ++digit) {
    // Places the digits with 7 8 9 on top. For 7, row is 3 - 6 / 3 = 1 and column 1 + 6 % 3 = 1;
    // for 3, row is 3 - 2 / 3 = 3 and column 1 + 2 = 3.
    const int row = 3 - (digit - 1) / 3;
    const int column = 1 + (digit - 1) % 3;
    AddKey(
        grid, QString::number(digit), row, column, [&c, digit] { c.Digit(digit); }, true);
  }
  AddKey(
      grid, QStringLiteral("0"), 4, 1, [&c] { c.Digit(0); }, true);
  AddKey(grid, QStringLiteral("+/-"), 4, 2, [&c] { c.ChangeSign(); });
  AddKey(
      grid, QStringLiteral("."), 4, 3, [&c] { c.Point(); }, true);
  const char ops[] = {'/', '*', '-', '+'};
  for (int i = 0; i < 4; ++i) {
    // A copy for each pass, captured by value, so that each button keeps its own operator after
    // the loop ends.
    const char op = ops[i];
    AddKey(grid, QString(QLatin1Char(op)), i + 1, 4, [&c, op] { c.Operator(op); });
  }
  AddKey(grid, tr("sqrt"), 1, 5, [&c] { c.SquareRoot(); });
  AddKey(grid, QStringLiteral("%"), 2, 5, [&c] { c.Percent(); });
  AddKey(grid, QStringLiteral("1/x"), 3, 5, [&c] { c.Reciprocal(); });
  AddKey(grid, QStringLiteral("="), 4, 5, [&c] { c.Equals(); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // The Close button would otherwise accept the focus, and Space would then press it instead of
  // reaching the dialog.
  for (QAbstractButton* button : buttons->buttons()) button->setFocusPolicy(Qt::NoFocus);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(display_);
  layout->addLayout(grid);
  layout->addWidget(buttons);
  // Ties the dialog to the size its layout asks for, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // With its children refusing the focus, the dialog has to accept it to receive key presses.
  setFocusPolicy(Qt::StrongFocus);
  UpdateDisplay();
}

QPushButton* TCalculatorDialog::AddKey(QGridLayout* grid, const QString& caption, int row,
                                       int column, std::function<void()> press, bool bold,
                                       int columnSpan) {
  auto* button = new QPushButton(caption, this);
  // Keys never take the focus, so Enter always means "=" and never re-presses
  // the last clicked button.
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoDefault(false);
  // Square-ish keys rather than the wide push buttons of the style.
  button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // The ignored width policy leaves the caption no say in the width, so this minimum is what keeps
  // a column from collapsing.
  button->setMinimumSize(54, 32);
  if (bold) {
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
  }
  // Captures the function by value, because the parameter is gone by the time the button is
  // clicked.
  connect(button, &QPushButton::clicked, this, [this, press] { Run(press); });
  grid->addWidget(button, row, column, 1, columnSpan);
  return button;
}

void TCalculatorDialog::Run(const std::function<void()>& press) {
  press();
  UpdateDisplay();
}

// Error messages need no branch here: Display returns them in place of the number.
void TCalculatorDialog::UpdateDisplay() {
  display_->setText(QString::fromStdString(calculator_.Display()));
  memoryIndicator_->setText(calculator_.HasMemory() ? QStringLiteral("M") : QString());
}

QString TCalculatorDialog::DisplayText() const { return display_->text(); }

bool TCalculatorDialog::MemoryIndicatorShown() const { return !memoryIndicator_->text().isEmpty(); }

// Looks at Ctrl chords first, then at named keys, then at the typed character. A Ctrl chord
// without a case of its own still reaches the named keys, so Ctrl+Enter also gives the result, but
// it is kept out of the character part.
void TCalculatorDialog::keyPressEvent(QKeyEvent* event) {
  TCalculator& c = calculator_;
  const int key = event->key();
  if (event->modifiers() & Qt::ControlModifier) {
    switch (key) {
      case Qt::Key_L:
        Run([&c] { c.MemoryClear(); });
        return;
      case Qt::Key_R:
        Run([&c] { c.MemoryRecall(); });
        return;
      case Qt::Key_M:
        Run([&c] { c.MemoryStore(); });
        return;
      case Qt::Key_P:
        Run([&c] { c.MemoryAdd(); });
        return;
      case Qt::Key_C:
        QApplication::clipboard()->setText(DisplayText());
        return;
      default:
        break;
    }
  }
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Equal:
      Run([&c] { c.Equals(); });
      return;
    case Qt::Key_Backspace:
      Run([&c] { c.Backspace(); });
      return;
    case Qt::Key_Delete:
      Run([&c] { c.ClearEntry(); });
      return;
    case Qt::Key_F9:
      Run([&c] { c.ChangeSign(); });
      return;
    case Qt::Key_Escape:
      // Asked before anything changes, so the Escape that clears the calculator never closes the
      // dialog as well.
      if (c.IsCleared()) {
        reject();
      } else {
        Run([&c] { c.Clear(); });
      }
      return;
    default:
      break;
  }
  // Going by the character rather than the key code makes shifted signs such as % and * work on
  // whatever keyboard layout produces them.
  const QString text = event->text();
  if (text.size() == 1 && !(event->modifiers() & Qt::ControlModifier)) {
    const QChar ch = text.at(0);
    // isDigit accepts the decimal digits of other scripts too; digitValue turns them into the 0 to
    // 9 that Digit expects.
    if (ch.isDigit() && ch.digitValue() >= 0) {
      const int digit = ch.digitValue();
      Run([&c, digit] { c.Digit(digit); });
      return;
    }
    switch (ch.toLatin1()) {
      case '.':
      case ',':
        Run([&c] { c.Point(); });
        return;
      case '+':
      case '-':
      case '*':
      case '/': {
        const char op = ch.toLatin1();
        Run([&c, op] { c.Operator(op); });
        return;
      }
      case '%':
        Run([&c] { c.Percent(); });
        return;
      case '@':
        Run([&c] { c.SquareRoot(); });
        return;
      case 'r':
      case 'R':
        Run([&c] { c.Reciprocal(); });
        return;
      default:
        break;
    }
  }
  QDialog::keyPressEvent(event);
}

}  // namespace bp
