// A live view of the clipboard: text as text, a picture as a picture, anything
// else as the list of formats it offers. While enabled it follows every change of
// the clipboard; while disabled it ignores them (no work for a hidden pane).
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace bp {

class TClipboardViewer : public QWidget {
  Q_OBJECT

 public:
  explicit TClipboardViewer(QWidget* parent = nullptr);

  // Shows what the clipboard holds now.
  void Refresh();

  // What is shown, for tests: the text, or empty while a picture is shown.
  QString ShownText() const;
  bool ShowsPicture() const;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowPicture();

  QStackedLayout* stack_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QLabel* picture_ = nullptr;
  QImage image_;
};

}  // namespace bp
