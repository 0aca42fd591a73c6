// The menu bar from the keyboard, as desktop programs have it: Alt pressed
// and released on its own moves the focus to the first menu button; there
// Left and Right go from button to button, Down, Return or Space open the
// button's menu, a button's letter opens that menu, and Escape (or Alt again,
// or a click elsewhere) gives the focus back to where it was. No key of that
// round trip reaches the widget that had the focus: an Escape that leaves the
// menu bar must never discard what was typed in the note.
//
// The menu bar here is a tool bar of menu buttons (tool_bars.h), so the
// window gets this behaviour from an application event filter that watches
// only the window's own keys.
#pragma once

#include <QObject>
#include <QPointer>

class QToolBar;
class QToolButton;
class QWidget;

namespace bp {

class TMenuBarKeys : public QObject {
  Q_OBJECT
 public:
  // Watches the keys of `window` (and its children) for the menu tool bar
  // `bar`; both must outlive this object (make it a child of the window).
  TMenuBarKeys(QWidget* window, QToolBar* bar);
  ~TMenuBarKeys() override;

  // Whether a menu button has the focus from a bare Alt.
  bool Active() const { return active_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QList<QToolButton*> Buttons() const;
  void Focus(QToolButton* button);  // none: every button flat again
  void Enter();
  void Leave();    // back to where the focus was
  void Abandon();  // the focus went elsewhere by itself
  void Move(int step);
  void Open(QToolButton* button);

  QWidget* window_;
  QToolBar* bar_;
  QPointer<QWidget> returnTo_;
  bool altAlone_ = false;  // Alt is down and nothing else happened since
  bool active_ = false;
};

}  // namespace bp
