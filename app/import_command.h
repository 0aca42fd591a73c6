// TImportCommand: File > Import. Reads a CherryTree document, a Markdown or
// text file or a folder with the progress and Cancel of the status bar, then
// writes it into the open notebook through the session and returns the
// import report for the window to show. Reading comes first and whole, so a
// Cancel or a source that cannot be read leaves the notebook as it was. No
// widgets: the window asks for the source and shows the report.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "app/maintenance_commands.h"
#include "app/notebook_session.h"

namespace bp {

class TImportCommand : public QObject {
  Q_OBJECT

 public:
  TImportCommand(TNotebookSession& session, TMaintenanceProgress& progress,
                 QObject* parent = nullptr);

  // Imports `source` as new trees (or, with `underFocused`, as an item under
  // the focused item). The report text, or nullopt when nothing was imported
  // (cancelled, or the source could not be read: `message` or
  // `errorOccurred` has said so).
  std::optional<QString> Run(const QString& source, bool underFocused);

 signals:
  void message(const QString& text);
  void errorOccurred(const QString& text);

 private:
  TNotebookSession& session_;
  TMaintenanceProgress& progress_;
};

}  // namespace bp
