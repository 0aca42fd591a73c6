/*
 * Mirrors the clipboard in a pane with two stacked pages, a read-only text box and a picture
 * label. A clipboard change, or enabling the pane, leads to Refresh, which picks the page and
 * keeps the full-size picture in image_. ShowPicture makes the label's pixmap from that copy,
 * again after each resize, so repeated scaling does not add up to a blurred picture.
 */
#include "app/clipboard_viewer.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStackedLayout>

namespace bp {

TClipboardViewer::TClipboardViewer(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ClipboardViewer1"));
  // The info-tip colours set the pane apart from the note above it.
  QPalette colours = palette();
  colours.setColor(QPalette::Base, colours.color(QPalette::Active, QPalette::ToolTipBase));
  colours.setColor(QPalette::Window, colours.color(QPalette::Active, QPalette::ToolTipBase));
  colours.setColor(QPalette::Text, colours.color(QPalette::Active, QPalette::ToolTipText));
  colours.setColor(QPalette::WindowText, colours.color(QPalette::Active, QPalette::ToolTipText));
  setPalette(colours);
  setAutoFillBackground(true);

  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setPalette(colours);
  picture_ = new QLabel(this);
  picture_->setAlignment(Qt::AlignCenter);
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(2, 2, 2, 2);
  stack_->addWidget(text_);
  stack_->addWidget(picture_);

  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
    if (isEnabled()) Refresh();
  });
}

void TClipboardViewer::Refresh() {
  const QMimeData* data = QApplication::clipboard()->mimeData();
  // Dropped first, so that a picture from an earlier call cannot be taken for the current one.
  image_ = QImage();
  if (data != nullptr && data->hasImage()) {
    image_ = qvariant_cast<QImage>(data->imageData());
  }
  // An offered image that does not convert is null and falls through to the text page.
  if (!image_.isNull()) {
    ShowPicture();
    stack_->setCurrentWidget(picture_);
    return;
  }
  QString shown;
  if (data == nullptr || data->formats().isEmpty()) {
    shown = tr("(The clipboard is empty)");
  } else if (data->hasText()) {
    shown = data->text();
  } else {
    shown = tr("(The clipboard holds data in these formats: %1)")
                .arg(data->formats().join(QStringLiteral(", ")));
  }
  text_->setPlainText(shown);
  stack_->setCurrentWidget(text_);
}

QString TClipboardViewer::ShownText() const {
  return stack_->currentWidget() == text_ ? text_->toPlainText() : QString();
}

bool TClipboardViewer::ShowsPicture() const { return stack_->currentWidget() == picture_; }

void TClipboardViewer::changeEvent(QEvent* event) {
  // Changes made while the pane was switched off are caught up on at once.
  if (event->type() == QEvent::EnabledChange && isEnabled()) Refresh();
  QWidget::changeEvent(event);
}

void TClipboardViewer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (ShowsPicture()) ShowPicture();
}

void TClipboardViewer::ShowPicture() {
  QPixmap pixmap = QPixmap::fromImage(image_);
  // Limits the target to the picture's own size, so small pictures are not enlarged. An 800 x 600
  // picture in a 400 x 400 label ends up 400 x 300.
  const QSize room = picture_->size().boundedTo(pixmap.size());
  // A label without any area yet would scale the picture to nothing, so it then stays unscaled.
  if (room.isValid() && !room.isEmpty() && room != pixmap.size()) {
    pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  picture_->setPixmap(pixmap);
}

}  // namespace bp
