#include "app/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace bp {

namespace {

// Write access to the folder itself: QFileInfo::isWritable looks only at the mode
// bits, so try to create a file the way the settings save will.
bool FolderIsWritable(const QString& folder) {
  const QString probe = QDir(folder).filePath(QStringLiteral(".branchpad-write-test"));
  QFile file(probe);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.close();
  file.remove();
  return true;
}

}  // namespace

QString TAppPaths::SettingsFile() const {
  return QDir(configDir).filePath(QString::fromLatin1(kSettingsFileName));
}

// Beside the program in a build tree or a portable copy; an installed program
// finds it where packages keep a program's data, share/branchpad beside bin.
QString TAppPaths::HelpFile() const {
  const QString name = QString::fromLatin1(kHelpFileName);
  const QString beside = QDir(programDir).filePath(name);
  const QString shared =
      QDir::cleanPath(QDir(programDir).filePath(QStringLiteral("../share/branchpad/") + name));
  return !QFileInfo::exists(beside) && QFileInfo::exists(shared) ? shared : beside;
}

TAppPaths TAppPaths::InFolder(const QString& programDir, const QString& folder) {
  return {programDir, folder, QDir(folder).filePath(QString::fromLatin1(kDataFolderName))};
}

TAppPaths TAppPaths::Resolve(const QString& programDir) {
  const QString overridden = qEnvironmentVariable(kConfigDirVariable);
  if (!overridden.isEmpty()) return InFolder(programDir, QFileInfo(overridden).absoluteFilePath());
  if (FolderIsWritable(programDir)) return InFolder(programDir, programDir);
  const QString config =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
          .filePath(QStringLiteral("Branchpad"));
  const QString data = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                           .filePath(QStringLiteral("Branchpad"));
  return {programDir, config, data};
}

}  // namespace bp
