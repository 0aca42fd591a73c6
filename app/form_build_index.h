// The small window that shows a table rebuilding its indexes, and its gauge.
//
// TTETGauge is a painted progress bar: a 2-pixel black frame, the done share
// filled with a vertical gradient from Color1 (top) to Color2 (bottom), the
// rest in Backcolor, and a centred caption. A progress value equal to the
// current one or outside Min..Max is ignored; an accepted value sets the
// caption to "value/Max". Until the first accepted value the caption is
// "TETGauge", so a gauge that never moved says so.
//
// TIndexBuildWindow is what the table objects report index rebuilding to: it
// makes a TFormBuildIndex at the start, moves its gauge after each index and
// removes it at the end. The work runs on this thread, so each report lets
// pending window events through to keep the window painted.
#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QString>
#include <memory>

#include "engine/viza_dataset.h"

class QLabel;

namespace bp {

class TTETGauge : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kGradientBands = 256;
  static constexpr int kFrameWidth = 2;

  explicit TTETGauge(QWidget* parent = nullptr);

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Progress() const { return progress_; }
  QString Caption() const { return caption_; }
  QColor Color1() const { return color1_; }
  QColor Color2() const { return color2_; }
  QColor Backcolor() const { return backcolor_; }
  bool Autocaption() const { return autocaption_; }

  // Min stays below Max and Progress between them: a bound that would cross
  // the other is ignored, and Progress is pulled inside.
  void SetMin(int value);
  void SetMax(int value);
  void SetProgress(int value);
  void SetCaption(const QString& caption);
  void SetAutocaption(bool on);
  void SetColor1(const QColor& colour);
  void SetColor2(const QColor& colour);
  void SetBackcolor(const QColor& colour);

  // The whole-number percentage that is filled, and its width in pixels.
  int Percent() const;
  int FilledWidth() const;
  // The gradient, as wide as the gauge and 5 pixels less high.
  const QImage& Gradient() const { return gradient_; }

  QSize sizeHint() const override { return {200, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RebuildGradient();
  void ProgressCaption();

  int min_ = 1;
  int max_ = 100;
  int progress_ = 1;
  QString caption_ = QStringLiteral("TETGauge");
  bool autocaption_ = false;
  QColor color1_ = Qt::white;
  QColor color2_ = Qt::yellow;
  QColor backcolor_ = Qt::white;
  QImage gradient_;
};

class TFormBuildIndex : public QDialog {
  Q_OBJECT

 public:
  explicit TFormBuildIndex(QWidget* parent = nullptr);

  QLabel* TableLabel() const { return lbTable_; }
  TTETGauge* Gauge() const { return gauge_; }

 private:
  QLabel* lbTable_ = nullptr;
  TTETGauge* gauge_ = nullptr;
};

class TIndexBuildWindow : public TIndexBuildView {
 public:
  explicit TIndexBuildWindow(QWidget* parent = nullptr) : parent_(parent) {}
  ~TIndexBuildWindow() override;

  void Show(const std::string& table_name) override;
  void SetPercent(int percent) override;
  void Close() override;

  // The window while a rebuild runs, nullptr otherwise.
  TFormBuildIndex* Form() const { return form_.get(); }

 private:
  QWidget* parent_;
  std::unique_ptr<TFormBuildIndex> form_;
};

}  // namespace bp
