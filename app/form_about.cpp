#include "app/form_about.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/artwork.h"
#include "platform/version.h"

namespace bp {

namespace {
constexpr int kPictureSize = 100;
}

TFormAbout::TFormAbout(const QString& homePage, std::function<void(const QString&)> openUrl,
                       QWidget* parent)
    : QDialog(parent), homePage_(homePage), openUrl_(std::move(openUrl)) {
  setObjectName(QStringLiteral("FormAbout"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);

  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("Image1"));
  picture_->setFrameShape(QFrame::Panel);
  picture_->setFrameShadow(QFrame::Sunken);
  picture_->setLineWidth(1);
  picture_->setPixmap(ProductPicture(kPictureSize - 4));
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setFixedSize(kPictureSize, kPictureSize);

  labelName_ = new QLabel(this);
  labelName_->setObjectName(QStringLiteral("LabelName"));
  QFont display(QStringLiteral("Impact"));
  // Impact is rarely installed on Linux; these narrow heavy faces look alike.
  display.setFamilies({QStringLiteral("Impact"), QStringLiteral("Anton"), QStringLiteral("Oswald"),
                       QStringLiteral("DejaVu Sans Condensed")});
  display.setPixelSize(32);
  display.setBold(true);
  labelName_->setFont(display);
  // The name keeps the ordinary text colour: a shadow grey reads as disabled.

  labelBuild_ = new QLabel(this);
  labelBuild_->setObjectName(QStringLiteral("LabelBuild"));
  label3_ = new QLabel(tr("Homepage:"), this);
  label3_->setObjectName(QStringLiteral("Label3"));
  labelHomepage_ = new QLabel(this);
  labelHomepage_->setObjectName(QStringLiteral("label_homepage"));
  QFont link = labelHomepage_->font();
  link.setBold(true);
  link.setUnderline(true);
  labelHomepage_->setFont(link);
  QPalette blue = labelHomepage_->palette();
  blue.setColor(QPalette::WindowText, QColor(Qt::blue));
  labelHomepage_->setPalette(blue);
  labelHomepage_->setCursor(Qt::PointingHandCursor);
  // A plain label with its own click handling rather than a rich-text anchor, so
  // the address goes through the same opener as every other address.
  labelHomepage_->installEventFilter(this);

  closeButton_ = new QPushButton(tr("Close"), this);
  closeButton_->setObjectName(QStringLiteral("ElPopupButton1"));
  closeButton_->setDefault(true);
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);

  auto* link_row = new QHBoxLayout;
  link_row->setSpacing(6);
  link_row->addWidget(label3_);
  link_row->addWidget(labelHomepage_);
  link_row->addStretch(1);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(labelBuild_);
  bottom->addStretch(1);
  bottom->addWidget(closeButton_);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(labelName_);
  text->addLayout(link_row);
  text->addStretch(1);
  text->addLayout(bottom);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(7, 7, 9, 7);
  layout->setSpacing(12);
  layout->addWidget(picture_, 0, Qt::AlignTop);
  layout->addLayout(text, 1);

  setFixedSize(kWidth, kHeight);
  FormCreate();
}

void TFormAbout::FormCreate() {
  // The box shows the name and version in large; the title bar need not repeat them.
  setWindowTitle(tr("About %1").arg(QString::fromLatin1(kProductName)));
  labelName_->setText(QString::fromLatin1(kProductTitle));
  labelHomepage_->setText(homePage_);
  // Without a home page there is no link to show.
  label3_->setVisible(!homePage_.isEmpty());
  labelHomepage_->setVisible(!homePage_.isEmpty());
  labelBuild_->setText(tr("Build: %1").arg(kBuildNumber));
}

void TFormAbout::label_homepageClick() {
  if (openUrl_ && !homePage_.isEmpty()) openUrl_(homePage_);
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == labelHomepage_ && event->type() == QEvent::MouseButtonRelease) {
    label_homepageClick();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace bp
