#include "app/pass_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <QVBoxLayout>

namespace bp {

namespace {
constexpr int kFieldWidth = 260;
}  // namespace

TPassDialog::TPassDialog(const QString& caption, const QString& heading, const QString& label,
                         QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("PassDialog"));
  setWindowTitle(caption);
  setModal(true);

  heading_ = new QLabel(heading, this);
  heading_->setObjectName(QStringLiteral("lbTableName"));
  heading_->setAlignment(Qt::AlignCenter);
  heading_->setVisible(!heading.isEmpty());

  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("edPassword"));
  edit_->setEchoMode(QLineEdit::Password);
  edit_->setMinimumWidth(kFieldWidth);

  form_ = new QFormLayout;
  form_->addRow(label, edit_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addLayout(form_);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  FitCaption();
}

void TPassDialog::FitCaption() {
  // The window manager draws the caption in its own (usually bold) font; the
  // dialog's bold font is a close enough measure, with room for the buttons
  // of the frame.
  QFont bold = font();
  bold.setBold(true);
  const int wanted = QFontMetrics(bold).horizontalAdvance(windowTitle()) + 120;
  const QScreen* screen = this->screen();
  const int most = screen ? screen->availableGeometry().width() * 9 / 10 : 1000;
  // The layout fixes the size from its contents: the field is what widens.
  const int others = layout()->sizeHint().width() - edit_->minimumWidth();
  edit_->setMinimumWidth(std::max(kFieldWidth, std::min(wanted, most) - others));
}

void TPassDialog::AddConfirmation(const QString& label) {
  if (confirm_) return;
  confirm_ = new QLineEdit(this);
  confirm_->setObjectName(QStringLiteral("edConfirm"));
  confirm_->setEchoMode(QLineEdit::Password);
  form_->addRow(label, confirm_);
  // Made after the buttons, it still comes right after the first field.
  setTabOrder(edit_, confirm_);
  mismatch_ = new QLabel(this);
  mismatch_->setObjectName(QStringLiteral("lbMismatch"));
  // The line is there from the start, so the box does not grow as one types.
  mismatch_->setMinimumHeight(mismatch_->fontMetrics().height());
  FitCaption();  // the second label may be the wider one
  form_->addRow(QString(), mismatch_);
  connect(edit_, &QLineEdit::textChanged, this, &TPassDialog::UpdateOk);
  connect(confirm_, &QLineEdit::textChanged, this, &TPassDialog::UpdateOk);
  UpdateOk();
}

void TPassDialog::accept() {
  if (confirm_ && confirm_->text() != edit_->text()) return;
  QDialog::accept();
}

void TPassDialog::UpdateOk() {
  const bool same = !confirm_ || confirm_->text() == edit_->text();
  ok_->setEnabled(same);
  // Said only once the second field has something in it: an empty one is
  // still being filled in.
  if (mismatch_)
    mismatch_->setText(!same && !confirm_->text().isEmpty() ? tr("The two passwords differ.")
                                                            : QString());
}

void TPassDialog::SetPassword(const QString& text) {
  edit_->setText(text);
  // Typing replaces the old attempt; the arrow keys keep it for mending.
  edit_->selectAll();
}

QString TPassDialog::Password() const { return edit_->text(); }

std::optional<QString> TPassDialog::Ask(QWidget* parent, const QString& caption,
                                        const QString& label, const QString& previous) {
  TPassDialog dialog(caption, QString(), label, parent);
  dialog.SetPassword(previous);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Password();
}

std::optional<QString> TPassDialog::AskNew(QWidget* parent, const QString& caption,
                                           const QString& label, const QString& previous) {
  TPassDialog dialog(caption, QString(), label, parent);
  dialog.AddConfirmation(QString::fromUtf8(kConfirmPasswordLabel));
  dialog.SetPassword(previous);
  dialog.ConfirmEdit()->setText(previous);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Password();
}

bool TTablePassPrompt::AskTablePassword(const std::string& table_name, std::string& password) {
  TPassDialog dialog(QObject::tr("Table authentication"), QString::fromStdString(table_name),
                     QObject::tr("Password:"), parent_);
  dialog.Edit()->setMaxLength(TPassDialog::kMaxTablePassword);
  if (dialog.exec() != QDialog::Accepted) return false;
  password = dialog.Password().toStdString();
  return true;
}

}  // namespace bp
