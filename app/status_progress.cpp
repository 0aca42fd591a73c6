#include "app/status_progress.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

namespace bp {

TStatusProgress::TStatusProgress(QStatusBar* bar, QLabel* panel, QObject* parent)
    : QObject(parent), bar_(bar), panel_(panel), button_(new QPushButton(tr("Cancel"), bar)) {
  button_->setObjectName(QStringLiteral("MaintenanceCancel"));
  button_->setVisible(false);
  bar_->addWidget(button_);
  connect(button_, &QPushButton::clicked, this, [this] { cancelled_ = true; });
}

TStatusProgress::~TStatusProgress() {
  if (running_) qApp->removeEventFilter(this);
}

void TStatusProgress::Begin() {
  cancelled_ = false;
  running_ = true;
  button_->setEnabled(true);
  button_->setVisible(true);
  qApp->installEventFilter(this);
}

bool TStatusProgress::Step(double percent) {
  panel_->setText(QString::number(qRound(percent)) + QStringLiteral(" %"));
  // The operation holds the thread: paint now or the text never shows.
  bar_->repaint();
  QApplication::processEvents();
  if (cancelled_) button_->setEnabled(false);  // asked once is enough
  return cancelled_;
}

void TStatusProgress::End(bool clearPercentage) {
  if (running_) qApp->removeEventFilter(this);
  running_ = false;
  button_->setVisible(false);
  if (clearPercentage) panel_->clear();
}

bool TStatusProgress::eventFilter(QObject* watched, QEvent* event) {
  // A shortcut goes to its action, which is no widget.
  if (event->type() == QEvent::Shortcut) return true;
  // Input reaches the native window first and is passed on to the widget
  // under it; only the widget level decides, or the button could never be
  // clicked.
  if (!watched->isWidgetType()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Close:
      return watched != button_;
    default:
      return false;
  }
}

}  // namespace bp
