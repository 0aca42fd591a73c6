/*
 * Lets the user name a link's target, either typed as an address or picked from a filtered list of
 * notebook items. The constructor fills the list in the order of items_, and a row number later
 * serves as the index into items_. Typing, filtering and selecting all end in UpdateOk, which asks
 * Target whether there is something to link to. Ask runs the dialog modally and reads Target and
 * Text once it was accepted.
 */
#include "app/link_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "notes/item_link.h"

namespace bp {
namespace {

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// Tree "Home" with the path "Food", "Dairy" gives "Home › Food › Dairy".
QString Where(const TItemInfo& item) {
  QStringList parts{Utf8(item.tree)};
  for (const std::string& p : item.path) parts << Utf8(p);
  return parts.join(QStringLiteral(" \u203A "));
}

}  // namespace

TLinkDialog::TLinkDialog(std::vector<TItemInfo> items, QWidget* parent)
    : QDialog(parent), items_(std::move(items)) {
  setObjectName(QStringLiteral("LinkDialog"));
  setWindowTitle(tr("Hyperlink"));
  auto* layout = new QVBoxLayout(this);

  toAddress_ = new QRadioButton(tr("&Address or file:"), this);
  toAddress_->setObjectName(QStringLiteral("LinkToAddress"));
  address_ = new QLineEdit(this);
  address_->setObjectName(QStringLiteral("LinkAddress"));
  toItem_ = new QRadioButton(tr("&Item in this notebook:"), this);
  toItem_->setObjectName(QStringLiteral("LinkToItem"));
  filter_ = new QLineEdit(this);
  filter_->setObjectName(QStringLiteral("ItemFilter"));
  filter_->setPlaceholderText(tr("Type to find an item by its title or where it is"));
  filter_->setClearButtonEnabled(true);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("ItemList"));
  list_->setMinimumSize(420, 240);
  // Row n must stay item n: sorting the list or skipping an item here would make ChosenItem point
  // at the wrong entry of items_.
  for (const TItemInfo& item : items_) {
    const QString title = item.title.empty() ? tr("(untitled)") : Utf8(item.title);
    auto* row = new QListWidgetItem(title + QStringLiteral("    \u2014 ") + Where(item), list_);
    row->setToolTip(Where(item) + QStringLiteral(" \u203A ") + title);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);

  layout->addWidget(toAddress_);
  layout->addWidget(address_);
  layout->addWidget(toItem_);
  layout->addWidget(filter_);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);

  // Set before the connections below, so it triggers none of them; the UpdateOk at the end gives
  // the OK button its first state.
  toAddress_->setChecked(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Whatever the user works in says which kind of link is meant.
  connect(address_, &QLineEdit::textEdited, this, [this] { toAddress_->setChecked(true); });
  // textChanged, unlike textEdited, also fires for the clear button and for setText, so emptying
  // the filter by any route brings the hidden rows back.
  connect(filter_, &QLineEdit::textChanged, this, [this] {
    toItem_->setChecked(true);
    ApplyFilter();
  });
  connect(list_, &QListWidget::currentRowChanged, this, [this] {
    // Row -1 arrives when the filter matches nothing; that is no choice of an item, so it leaves
    // the radio buttons alone.
    if (list_->currentRow() >= 0) toItem_->setChecked(true);
    UpdateOk();
  });
  connect(list_, &QListWidget::itemActivated, this, [this] {
    if (ChosenItem() >= 0) accept();
  });
  // Watching one radio button is enough: both share a parent and exclude each other, so a switch
  // either way toggles this one.
  connect(toAddress_, &QRadioButton::toggled, this, &TLinkDialog::UpdateOk);
  connect(address_, &QLineEdit::textChanged, this, &TLinkDialog::UpdateOk);
  // Up and Down in the filter walk the list, so the keyboard never leaves it.
  filter_->installEventFilter(this);
  UpdateOk();
}

bool TLinkDialog::Ask(QWidget* parent, std::vector<TItemInfo> items, QString& target,
                      QString& text) {
  TLinkDialog dialog(std::move(items), parent);
  if (dialog.exec() != QDialog::Accepted || dialog.Target().isEmpty()) return false;
  // Written only on success, so the caller's strings survive a cancel.
  target = dialog.Target();
  text = dialog.Text();
  return true;
}

int TLinkDialog::ChosenItem() const {
  QListWidgetItem* current = list_->currentItem();
  // A row the filter has hidden can still be the current one. It counts as not chosen, so that OK
  // cannot link to an item the user does not see.
  if (!current || current->isHidden()) return -1;
  return list_->row(current);
}

QString TLinkDialog::Target() const {
  if (toAddress_->isChecked()) return address_->text().trimmed();
  const int chosen = ChosenItem();
  if (chosen < 0) return {};
  return QString::fromStdString(ItemLink(items_[static_cast<std::size_t>(chosen)].text_id));
}

QString TLinkDialog::Text() const {
  const int chosen = ChosenItem();
  // An address gives no text, even while a row is still selected in the list.
  if (toAddress_->isChecked() || chosen < 0) return {};
  const std::string& title = items_[static_cast<std::size_t>(chosen)].title;
  return title.empty() ? tr("(untitled)") : Utf8(title);
}

void TLinkDialog::ApplyFilter() {
  // Words match in any order and anywhere in title or place: "ho mi" finds the item "Milk" in the
  // tree "Home". An empty filter gives no words, so every row is shown.
  const QStringList words =
      filter_->text().simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  int first = -1;
  for (int row = 0; row < list_->count(); ++row) {
    const TItemInfo& item = items_[static_cast<std::size_t>(row)];
    const QString haystack = Utf8(item.title) + QLatin1Char(' ') + Where(item);
    bool shown = true;
    for (const QString& word : words)
      if (!haystack.contains(word, Qt::CaseInsensitive)) shown = false;
    list_->item(row)->setHidden(!shown);
    if (shown && first < 0) first = row;
  }
  // A current row that still matches is kept; otherwise the first match takes over. With no match
  // `first` is -1, which clears the current row.
  if (ChosenItem() < 0) list_->setCurrentRow(first);
  UpdateOk();
}

bool TLinkDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == filter_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_PageUp:
      case Qt::Key_PageDown:
        QApplication::sendEvent(list_, event);
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TLinkDialog::UpdateOk() { ok_->setEnabled(!Target().isEmpty()); }

}  // namespace bp
