// The about box: product name, build number, home page link and picture.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace bp {

class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  // `openUrl` is called with the home page when its link is clicked. An empty
  // home page shows no link.
  TFormAbout(const QString& homePage, std::function<void(const QString&)> openUrl,
             QWidget* parent = nullptr);

  QLabel* LabelName() const { return labelName_; }
  QLabel* LabelBuild() const { return labelBuild_; }
  QLabel* LabelHomepage() const { return labelHomepage_; }
  QPushButton* CloseButton() const { return closeButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static constexpr int kWidth = 458;
  static constexpr int kHeight = 115;

  void FormCreate();
  void label_homepageClick();

  QString homePage_;
  std::function<void(const QString&)> openUrl_;
  QLabel* labelName_ = nullptr;
  QLabel* labelBuild_ = nullptr;
  QLabel* label3_ = nullptr;
  QLabel* labelHomepage_ = nullptr;
  QLabel* picture_ = nullptr;
  QPushButton* closeButton_ = nullptr;
};

}  // namespace bp
