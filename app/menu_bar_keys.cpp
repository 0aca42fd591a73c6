#include "app/menu_bar_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "app/menu_keys.h"

namespace bp {

TMenuBarKeys::TMenuBarKeys(QWidget* window, QToolBar* bar)
    : QObject(window), window_(window), bar_(bar) {
  qApp->installEventFilter(this);
}

TMenuBarKeys::~TMenuBarKeys() { qApp->removeEventFilter(this); }

QList<QToolButton*> TMenuBarKeys::Buttons() const {
  QList<QToolButton*> buttons;
  for (QToolButton* button : bar_->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
    if (button->menu() && button->isVisible() && button->isEnabled()) buttons << button;
  return buttons;
}

void TMenuBarKeys::Focus(QToolButton* button) {
  // The buttons are flat; the one with the focus stands out like a menu
  // title under the mouse, so that the user sees where the keys go.
  for (QToolButton* other : Buttons()) other->setAutoRaise(other != button);
  if (button) button->setFocus(Qt::MenuBarFocusReason);
}

void TMenuBarKeys::Enter() {
  const QList<QToolButton*> buttons = Buttons();
  if (buttons.isEmpty() || !bar_->isVisible() || !bar_->isEnabled()) return;
  returnTo_ = QApplication::focusWidget();
  active_ = true;
  Focus(buttons.first());
}

void TMenuBarKeys::Abandon() {
  active_ = false;
  returnTo_ = nullptr;
  Focus(nullptr);
}

void TMenuBarKeys::Leave() {
  active_ = false;
  Focus(nullptr);
  if (returnTo_ && returnTo_->isVisible() && returnTo_->isEnabled())
    returnTo_->setFocus(Qt::MenuBarFocusReason);
  else if (QWidget* focus = QApplication::focusWidget(); focus && bar_->isAncestorOf(focus))
    focus->clearFocus();
  returnTo_ = nullptr;
}

void TMenuBarKeys::Move(int step) {
  const QList<QToolButton*> buttons = Buttons();
  if (buttons.isEmpty()) return;
  const int at =
      static_cast<int>(buttons.indexOf(qobject_cast<QToolButton*>(QApplication::focusWidget())));
  const int count = static_cast<int>(buttons.size());
  Focus(buttons[((at < 0 ? 0 : at) + step + count) % count]);
}

void TMenuBarKeys::Open(QToolButton* button) {
  // A command chosen from the menu ends the trip through the menu bar, as
  // it does in a menu bar; a menu closed by Escape leaves the focus on its
  // button.
  bool chosen = false;
  const QMetaObject::Connection connection =
      connect(button->menu(), &QMenu::triggered, this, [&chosen] { chosen = true; });
  button->showMenu();
  disconnect(connection);
  if (chosen && active_) Leave();
}

bool TMenuBarKeys::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Alt held while the window was left (Alt+Tab to another window): its
  // release, wherever it comes, is no bare Alt.
  if (type == QEvent::WindowDeactivate && watched == window_) altAlone_ = false;
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::MouseButtonPress &&
      type != QEvent::FocusIn)
    return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  // Only the window's own widgets; a menu that is open has its own keys.
  if (widget == nullptr || widget->window() != window_) return false;

  if (type == QEvent::MouseButtonPress) {
    altAlone_ = false;
    if (active_ && !bar_->isAncestorOf(widget)) Abandon();
    return false;
  }
  if (type == QEvent::FocusIn) {
    // The focus went elsewhere by other means (a dialog, a click).
    if (active_ && !bar_->isAncestorOf(widget) && widget != bar_) Abandon();
    return false;
  }

  auto* key = static_cast<QKeyEvent*>(event);
  // The same key event is offered to each widget on its way up: act once.
  if (widget != QApplication::focusWidget() && QApplication::focusWidget() != nullptr) return false;
  if (type == QEvent::KeyRelease) {
    if (key->key() == Qt::Key_Alt && altAlone_ && !key->isAutoRepeat()) {
      altAlone_ = false;
      if (active_)
        Leave();
      else
        Enter();
      return true;
    }
    return false;
  }
  if (key->key() == Qt::Key_Alt) {
    if (!key->isAutoRepeat()) altAlone_ = (key->modifiers() & ~Qt::AltModifier) == 0;
    return false;
  }
  altAlone_ = false;
  if (!active_) return false;
  switch (key->key()) {
    case Qt::Key_Escape:
      Leave();
      return true;
    case Qt::Key_Left:
      Move(-1);
      return true;
    case Qt::Key_Right:
      Move(1);
      return true;
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (auto* button = qobject_cast<QToolButton*>(QApplication::focusWidget())) Open(button);
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    default:
      break;
  }
  // A button's letter opens its menu; other keys are not for the note.
  const QString text = key->text().toLower();
  if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  for (QToolButton* button : Buttons()) {
    if (!text.isEmpty() && AccessKey(button->text()) == text.at(0)) {
      Focus(button);
      Open(button);
      return true;
    }
  }
  return true;
}

}  // namespace bp
