/*
 * Paints a progress gauge and runs the small window that carries it while long work holds the same
 * thread. The setters keep range and value consistent and schedule a repaint. The gradient is kept
 * as a ready image, rebuilt when an end colour or the size changes, and painting stretches it over
 * the done share. TIndexBuildWindow creates the window in Show, moves the gauge in SetPercent and
 * destroys the window in Close; a percentage reported while there is no window is dropped.
 */
#include "app/form_build_index.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <cmath>

namespace bp {

namespace {

constexpr int kGradientHeightLoss = 5;

// Band 0 gives `from` and band 255 gives `to` exactly. Going from 255 to 0, band 7 gives 255 - 7 =
// 248.
int Mix(int from, int to, int band) {
  return from + band * (to - from) / (TTETGauge::kGradientBands - 1);
}

}  // namespace

TTETGauge::TTETGauge(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TETGauge"));
  resize(sizeHint());
  // Qt holds back the resize event of a hidden widget until it is shown, so the first image has to
  // be made here.
  RebuildGradient();
}

void TTETGauge::SetMin(int value) {
  // Refusing a value at or above max_ keeps max_ - min_ at 1 or more, and Percent divides by that
  // difference.
  if (value >= max_ || value == min_) return;
  min_ = value;
  progress_ = std::max(progress_, min_);
  if (autocaption_) ProgressCaption();
  update();
}

void TTETGauge::SetMax(int value) {
  if (value <= min_ || value == max_) return;
  max_ = value;
  progress_ = std::min(progress_, max_);
  if (autocaption_) ProgressCaption();
  update();
}

void TTETGauge::SetProgress(int value) {
  if (value == progress_ || value < min_ || value > max_) return;
  progress_ = value;
  ProgressCaption();
  update();
}

void TTETGauge::ProgressCaption() {
  caption_ = QString::number(progress_) + QLatin1Char('/') + QString::number(max_);
}

void TTETGauge::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TTETGauge::SetAutocaption(bool on) {
  autocaption_ = on;
  if (on) ProgressCaption();
  update();
}

void TTETGauge::SetColor1(const QColor& colour) {
  if (colour == color1_) return;
  color1_ = colour;
  RebuildGradient();
  update();
}

void TTETGauge::SetColor2(const QColor& colour) {
  if (colour == color2_) return;
  color2_ = colour;
  RebuildGradient();
  update();
}

void TTETGauge::SetBackcolor(const QColor& colour) {
  backcolor_ = colour;
  update();
}

int TTETGauge::Percent() const {
  return static_cast<int>(std::lround(double(progress_ - min_) / double(max_ - min_) * 100.0));
}

int TTETGauge::FilledWidth() const {
  // Width less 3 is one pixel more than the frame leaves free, so paintEvent clamps the result. At
  // width 200 and progress 50 in 1..100, Percent is 49 and the fill is 197 * 49 / 100 = 96.
  const int inner = std::max(0, width() - 3);
  return inner * Percent() / 100;
}

void TTETGauge::RebuildGradient() {
  const int w = std::max(1, width());
  const int h = std::max(1, height() - kGradientHeightLoss);
  gradient_ = QImage(w, h, QImage::Format_RGB32);
  QPainter painter(&gradient_);
  for (int band = 0; band < kGradientBands; ++band) {
    const int top = band * h / kGradientBands;
    const int bottom = (band + 1) * h / kGradientBands;
    // A gauge lower than 256 rows leaves some bands without a row. At 35 rows, bands 0 to 6 both
    // start and end at 0 and are skipped; band 7 ends at 1 and paints row 0.
    if (bottom <= top) continue;
    const QColor c(Mix(color1_.red(), color2_.red(), band),
                   Mix(color1_.green(), color2_.green(), band),
                   Mix(color1_.blue(), color2_.blue(), band));
    painter.fillRect(0, top, w, bottom - top, c);
  }
}

void TTETGauge::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  RebuildGradient();
}

void TTETGauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect inner = rect().adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth);
  const int filled = std::min(FilledWidth(), inner.width());
  if (filled > 0) {
    // The whole image is scaled into the filled rectangle, so even a short fill runs from Color1
    // at the top to Color2 at the bottom.
    painter.drawImage(QRect(inner.left(), inner.top(), filled, inner.height()), gradient_);
  }
  if (Percent() < 100) {
    painter.fillRect(
        QRect(inner.left() + filled, inner.top(), inner.width() - filled, inner.height()),
        backcolor_);
  }
  // The frame as four bars, so its corners are square at any scale.
  const int w = width(), h = height(), f = kFrameWidth;
  for (const QRect& bar :
       {QRect(0, 0, w, f), QRect(0, h - f, w, f), QRect(0, 0, f, h), QRect(w - f, 0, f, h)}) {
    painter.fillRect(bar, Qt::black);
  }
  painter.setPen(Qt::black);
  painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

TFormBuildIndex::TFormBuildIndex(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FormBuildIndex"));
  setWindowTitle(tr("Building indexes..."));
  // A plain dialog border: nothing to resize, nothing to press.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  lbTable_ = new QLabel(this);
  lbTable_->setObjectName(QStringLiteral("lbTable"));
  lbTable_->setAlignment(Qt::AlignCenter);
  // The desktop's font is taller than the 13 pixels the layout was drawn for;
  // grow the label and the window rather than clip the table's name.
  const int labelHeight = std::max(13, lbTable_->fontMetrics().height());
  lbTable_->setGeometry(46, 13, 163, labelHeight);
  gauge_ = new TTETGauge(this);
  gauge_->setGeometry(46, 36 + labelHeight, 162, 27);
  gauge_->SetColor1(Qt::white);
  gauge_->SetColor2(Qt::blue);
  setFixedSize(242, 63 + labelHeight);
}

TIndexBuildWindow::~TIndexBuildWindow() = default;

void TIndexBuildWindow::Show(const std::string& table_name) {
  QApplication::processEvents();
  form_ = std::make_unique<TFormBuildIndex>(parent_);
  form_->TableLabel()->setText(QString::fromStdString(table_name));
  form_->show();
  // The caller goes on working on this thread, so the window is painted at once instead of waiting
  // for the event loop.
  form_->repaint();
}

void TIndexBuildWindow::SetPercent(int percent) {
  QApplication::processEvents();
  // Tested after the pending events have run, since a handler among them could have closed the
  // window.
  if (!form_) return;
  form_->Gauge()->SetProgress(percent);
  form_->Gauge()->repaint();
}

void TIndexBuildWindow::Close() {
  QApplication::processEvents();
  form_.reset();
}

}  // namespace bp
