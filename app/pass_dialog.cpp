#include "app/pass_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace bp {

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
  // Long enough for the whole file path in the title to be readable.
  edit_->setMinimumWidth(260);

  auto* form = new QFormLayout;
  form->addRow(label, edit_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addLayout(form);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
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

bool TTablePassPrompt::AskTablePassword(const std::string& table_name, std::string& password) {
  TPassDialog dialog(QObject::tr("Table authentication"), QString::fromStdString(table_name),
                     QObject::tr("Password:"), parent_);
  dialog.Edit()->setMaxLength(TPassDialog::kMaxTablePassword);
  if (dialog.exec() != QDialog::Accepted) return false;
  password = dialog.Password().toStdString();
  return true;
}

}  // namespace bp
