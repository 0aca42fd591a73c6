#include <QApplication>
#include <QMainWindow>

#include "platform/version.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(bp::kProductName);
  QMainWindow window;
  window.setWindowTitle(bp::kProductTitle);
  window.show();
  return app.exec();
}
