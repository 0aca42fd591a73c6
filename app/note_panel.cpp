/*
 * Builds the panel's widgets once and afterwards only shows, hides or resizes them. The
 * constructor stacks a row holding the calendar above the clipboard viewer in a vertical splitter,
 * and SetNoteEditor later slots the editor into that row. The toggles read their state from the
 * widgets' own hidden flags, so there is no separate record to keep in step.
 */
#include "app/note_panel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/clipboard_viewer.h"
#include "app/note_editor.h"

namespace bp {

TMonthCalendar::TMonthCalendar(QWidget* parent) : QCalendarWidget(parent) {
  setObjectName(QStringLiteral("MonthCalendar1"));
  setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
  setGridVisible(false);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TMonthCalendar::paintCell(QPainter* painter, const QRect& rect, QDate date) const {
  if (date.month() == monthShown() && date.year() == yearShown()) {
    QCalendarWidget::paintCell(painter, rect, date);
    return;
  }
  painter->save();
  painter->fillRect(rect, palette().color(QPalette::Button));
  painter->setPen(palette().color(QPalette::PlaceholderText));
  painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
  painter->restore();
}

TNotePanel::TNotePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PanelRight"));

  calendar_ = new TMonthCalendar(this);
  calendar_->setFixedSize(calendar_->sizeHint());
  calendar_->hide();

  auto* top = new QWidget(this);
  editorRow_ = new QHBoxLayout(top);
  editorRow_->setContentsMargins(0, 0, 0, 0);
  editorRow_->setSpacing(2);
  editorRow_->addWidget(calendar_, 0, Qt::AlignTop);

  clipboardViewer_ = new TClipboardViewer(this);
  clipboardViewer_->hide();
  clipboardViewer_->setEnabled(false);

  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("SplitterClipboard"));
  splitter_->setHandleWidth(kSplitterWidth);
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(top);
  splitter_->addWidget(clipboardViewer_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);
}

QTextEdit* TNotePanel::Editor() const { return noteEditor_ ? noteEditor_->Editor() : nullptr; }

// A null editor or a second call is ignored, so the first editor stays. Index 0 puts it before the
// calendar, and stretch 1 gives it the spare width because the calendar was added with stretch 0.
void TNotePanel::SetNoteEditor(TNoteEditor* editor) {
  if (!editor || noteEditor_) return;
  editorRow_->insertWidget(0, editor, 1);
  noteEditor_ = editor;
}

QSplitterHandle* TNotePanel::SplitterClipboard() const { return splitter_->handle(1); }

// isHidden() reads the calendar's own flag, so the toggle also works while the panel itself is off
// screen and isVisible() would be false either way.
void TNotePanel::ToggleCalendar() { calendar_->setVisible(calendar_->isHidden()); }

void TNotePanel::ToggleClipboardViewer() {
  if (!clipboardViewer_->isHidden()) {
    clipboardViewer_->hide();
    clipboardViewer_->setEnabled(false);
    SplitterClipboard()->hide();
    return;
  }
  clipboardViewer_->setEnabled(true);
  clipboardViewer_->show();
  SplitterClipboard()->show();
  const int total = splitter_->height();
  // At a height of 500 the row gets 500 - 76 - 3 = 421 and the viewer 76; the max stops a panel
  // lower than 79 from yielding a negative size.
  splitter_->setSizes(
      {std::max(0, total - kClipboardViewerHeight - kSplitterWidth), kClipboardViewerHeight});
  clipboardViewer_->Refresh();
}

}  // namespace bp
