#include "app/dialog_title_fit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QMessageBox>

namespace bp {
namespace {

// Room the frame takes beside the title: the window icon on the left, the
// minimise, maximise and close buttons on the right, and their margins.
constexpr int kFrameRoom = 120;

}  // namespace

TDialogTitleFit::TDialogTitleFit(QObject* parent) : QObject(parent) {
  qApp->installEventFilter(this);
}

TDialogTitleFit::~TDialogTitleFit() { qApp->removeEventFilter(this); }

int TDialogTitleFit::TitleWidth(const QString& title) {
  // Window managers draw titles bold, at about the desktop's font size.
  QFont font = QApplication::font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + kFrameRoom;
}

void TDialogTitleFit::Fit(QDialog* dialog) {
  const int wanted = TitleWidth(dialog->windowTitle());
  if (dialog->width() >= wanted) return;
  if (dialog->minimumWidth() == dialog->maximumWidth())
    dialog->setFixedWidth(wanted);
  else
    dialog->resize(wanted, dialog->height());
}

bool TDialogTitleFit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog && dialog->isWindow() && !qobject_cast<QMessageBox*>(dialog) &&
        !qobject_cast<QFileDialog*>(dialog))
      Fit(dialog);
  }
  return false;
}

}  // namespace bp
