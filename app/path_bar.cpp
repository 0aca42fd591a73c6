/*
 * Draws the way to a note as a row of flat buttons, with a menu of linking items at the right, and
 * turns clicks into treeClicked and itemClicked. ShowPath rebuilds the whole row through Clear,
 * which also empties and hides the link menu. ShowLinkedFrom therefore has to be called after
 * ShowPath, or its entries are lost.
 */
#include "app/path_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

namespace bp {
namespace {

// Titles longer than this are cut with an ellipsis; the tooltip keeps them.
constexpr int kLongestShownTitle = 40;

// The ellipsis counts towards the limit: a title of 41 becomes its first 39 characters plus the
// ellipsis, 40 in all.
QString Shortened(const QString& title) {
  if (title.isEmpty()) return QObject::tr("(untitled)");
  if (title.size() <= kLongestShownTitle) return title;
  return title.left(kLongestShownTitle - 1) + QChar(0x2026);
}

}  // namespace

TPathBar::TPathBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PathBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 1, 2, 1);
  row->setSpacing(0);
  // The path has a layout of its own, so parts added later stay left of the stretch and the link
  // button.
  path_ = new QHBoxLayout;
  path_->setSpacing(0);
  row->addLayout(path_);
  row->addStretch(1);
  linkedFrom_ = new QToolButton(this);
  linkedFrom_->setObjectName(QStringLiteral("LinkedFrom"));
  linkedFrom_->setAutoRaise(true);
  linkedFrom_->setPopupMode(QToolButton::InstantPopup);
  // setMenu does not take ownership; the button as parent is what deletes the menu.
  linkedFrom_->setMenu(new QMenu(linkedFrom_));
  linkedFrom_->setToolTip(tr("Items whose notes link to this one"));
  linkedFrom_->hide();
  row->addWidget(linkedFrom_);
}

void TPathBar::Clear() {
  // Deleting a widget also takes it out of its layout. The vectors are emptied afterwards, and
  // pointers obtained earlier from PathButtons() are no longer valid.
  for (QToolButton* b : buttons_) delete b;
  for (QWidget* s : separators_) delete s;
  buttons_.clear();
  separators_.clear();
  linkedFrom_->menu()->clear();
  linkedFrom_->hide();
}

void TPathBar::ShowPath(const QString& tree, const std::vector<TPart>& items) {
  Clear();
  const auto add = [this](const QString& title) {
    if (!buttons_.empty()) {
      auto* separator = new QLabel(QStringLiteral(" \u203A "), this);
      separator->setEnabled(false);
      path_->addWidget(separator);
      separators_.push_back(separator);
    }
    auto* button = new QToolButton(this);
    // Numbered before the push_back below, so the tree is PathPart0 and the first item PathPart1.
    button->setObjectName(QStringLiteral("PathPart%1").arg(buttons_.size()));
    button->setAutoRaise(true);
    button->setText(Shortened(title));
    button->setToolTip(title);
    path_->addWidget(button);
    buttons_.push_back(button);
    return button;
  };
  QToolButton* top = add(tree);
  connect(top, &QToolButton::clicked, this, &TPathBar::treeClicked);
  for (std::size_t i = 0; i < items.size(); ++i) {
    QToolButton* button = add(items[i].title);
    // The id is copied into the lambda because the caller's vector may be gone by the time of the
    // click.
    const std::int32_t id = items[i].text_id;
    connect(button, &QToolButton::clicked, this, [this, id] { emit itemClicked(id); });
    // The shown item stands out from the way to it.
    if (i + 1 == items.size()) {
      QFont bold = button->font();
      bold.setBold(true);
      button->setFont(bold);
    }
  }
}

void TPathBar::ShowLinkedFrom(const std::vector<TPart>& linkers) {
  QMenu* menu = linkedFrom_->menu();
  menu->clear();
  for (const TPart& linker : linkers) {
    QAction* entry = menu->addAction(linker.title);
    const std::int32_t id = linker.text_id;
    connect(entry, &QAction::triggered, this, [this, id] { emit itemClicked(id); });
  }
  linkedFrom_->setText(tr("Linked from (%1)").arg(linkers.size()));
  linkedFrom_->setVisible(!linkers.empty());
}

}  // namespace bp
