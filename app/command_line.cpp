#include "app/command_line.h"

#include <QFileInfo>

namespace bp {

QString NotebookArgument(const QStringList& arguments) {
  if (arguments.size() < 2) return {};
  const QString& argument = arguments.at(1);
  const QString extension = QString::fromLatin1(kNotebookExtension);
  // The extension is what follows the last dot of the file name, so "x.bpn/" and
  // a bare "bpn" do not qualify.
  const QString name = QFileInfo(argument).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || name.mid(dot).compare(extension, Qt::CaseInsensitive) != 0) return {};
  return QFileInfo(argument).absoluteFilePath();
}

}  // namespace bp
