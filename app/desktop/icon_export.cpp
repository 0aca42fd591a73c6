// Writes the application icon as PNGs into a hicolor icon-theme tree,
// OUT/<size>x<size>/apps/branchpad.png, drawn by the same code as the window icon.
// Run at build time on the offscreen platform: it needs no display.
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

#include "app/artwork.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: bp_icon_export OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    const QString file = out.filePath(folder + QStringLiteral("/branchpad.png"));
    if (!out.mkpath(folder) || !bp::ProductPicture(size).save(file, "PNG")) {
      std::fprintf(stderr, "bp_icon_export: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
