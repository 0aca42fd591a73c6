#include "app/import_command.h"

#include <memory>

#include "import/import_stage.h"

namespace bp {

namespace {
// Reading the source is most of the work; writing it takes the rest.
constexpr double kReadShare = 85.0;
}  // namespace

TImportCommand::TImportCommand(TNotebookSession& session, TMaintenanceProgress& progress,
                               QObject* parent)
    : QObject(parent), session_(session), progress_(progress) {}

std::optional<QString> TImportCommand::Run(const QString& source, bool underFocused) {
  if (!session_.IsOpen()) return std::nullopt;
  if (!session_.Save()) return std::nullopt;

  TImportReport report;
  std::unique_ptr<TImportStage> stage;
  progress_.Begin();
  try {
    std::unique_ptr<TImportReader> reader = OpenImportSource(source.toStdString());
    stage = TImportStage::Read(*reader, report, [this](int percent) {
      return !progress_.Step(percent * kReadShare / 100.0);
    });
  } catch (const EImportCancelled& e) {
    progress_.End(true);
    emit message(QString::fromUtf8(e.what()));
    return std::nullopt;
  } catch (const std::exception& e) {
    progress_.End(true);
    emit errorOccurred(QString::fromStdString(e.what()));
    return std::nullopt;
  }

  TImportTarget target;
  if (underFocused) {
    target.into_shown_tree = true;
    target.parent = session_.Trees().Tree().FocusedNode();
  }
  // The source is read; from here the import finishes (a click on Cancel
  // has nothing left to undo cheaply) and takes the last part of the bar.
  const std::optional<TImportResult> result =
      session_.Import(*stage, report, target, [this](int percent) {
        progress_.Step(kReadShare + percent * (100.0 - kReadShare) / 100.0);
        return true;
      });
  progress_.End(true);
  if (!result) return std::nullopt;
  QString text = QString::fromStdString(report.Text());
  for (const std::string& title : result->titles)
    text += (underFocused ? tr("New item: %1\n") : tr("New tree: %1\n"))
                .arg(QString::fromStdString(title));
  return text;
}

}  // namespace bp
