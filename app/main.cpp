#include <QApplication>

#include "app/app_paths.h"
#include "app/artwork.h"
#include "app/form_main.h"
#include "platform/version.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(bp::kProductName));
  QApplication::setApplicationDisplayName(QString::fromLatin1(bp::kProductName));
  QApplication::setApplicationVersion(QString::fromLatin1(bp::kProductVersion));
  QApplication::setWindowIcon(bp::ApplicationIcon());

  bp::TFormMain window(bp::TAppPaths::Resolve(QApplication::applicationDirPath()),
                       QApplication::arguments());
  window.show();
  return app.exec();
}
