/*
 * Works on a notebook's file while the session has it closed, then opens it again and reports the
 * outcome through signals. CloseForMaintenance saves the notebook and puts its path, password and
 * place into members; the operation and Reopen rely on these, so it has to come first. Compact and
 * repair share RunOperation, while backup and password changes follow the same sequence
 * themselves. In each of them `finished` is emitted before the result message. Database
 * information and export leave the notebook open and skip this cycle.
 */
#include "app/maintenance_commands.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/command_set.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/plain_messages.h"
#include "engine/viza_dataset.h"
#include "notes/notebook_repair.h"
#include "notes/schema.h"
#include "platform/locale_format.h"

namespace bp {
namespace {

// The length is passed along, so the name need not end in a null character.
QString DatabaseName() {
  return QString::fromUtf8(schema::kDatabaseName.data(),
                           static_cast<qsizetype>(schema::kDatabaseName.size()));
}

// The engine's log comes as CR LF lines naming its classes and the table
// files inside the notebook; a message box wants LF lines a user can read.
QString LogText(const std::string& log) {
  // "a\r\nb\r\n\r\n" becomes "a\nb": each line loses its CR, and empty lines at the end are
  // dropped while those in between stay.
  QStringList lines;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    // A last line without LF runs to the end of the log; `start` then lands past the end and the
    // loop stops.
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines << QString::fromStdString(line.empty() ? line : PlainLogLine(line));
    start = end + 1;
  }
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines.join(QLatin1Char('\n'));
}

// Copies over `target` only once the copy is whole: an earlier backup of the
// same name survives a copy that fails half-way.
bool CopyReplacing(const std::string& source, const std::string& target) {
  namespace fs = std::filesystem;
  // The part file lies beside the target, so the rename stays within one folder and swaps the
  // whole file in, replacing an earlier backup.
  const std::string part = target + ".part";
  std::error_code error;
  if (!fs::copy_file(source, part, fs::copy_options::overwrite_existing, error)) {
    // Removes what a broken copy left behind. This reuses `error`, so the reason for the failure
    // is lost and the caller learns only that it failed.
    fs::remove(part, error);
    return false;
  }
  fs::rename(part, target, error);
  if (error) {
    fs::remove(part, error);
    return false;
  }
  return true;
}

}  // namespace

QString NewPasswordTitle(const QString& databaseName) {
  return QStringLiteral("Set new password for database \"%1\" authentification").arg(databaseName);
}

QString PasswordErrorMessage(const QString& databaseName) {
  return QStringLiteral("Error on changing password \"%1\". Origninal database restored.")
      .arg(databaseName);
}

QString CompactReport(qint64 before, qint64 after) {
  const QLocale locale;
  // Both sizes go into one arg call, which fills the placeholders in a single pass.
  return QObject::tr("The notebook was compacted.\nSize before: %1\nSize after: %2")
      .arg(locale.formattedDataSize(before), locale.formattedDataSize(after));
}

QString RepairReport(const QString& report) {
  const QString done = QObject::tr("The notebook was checked and repaired.");
  return report.isEmpty() ? done : done + QStringLiteral("\n\n") + report;
}

QString BackupFolder(const QString& backupRoot, const SystemTime& now) {
  return QDir(backupRoot).filePath(QString::fromStdString(FormatDateTime("%Y_%b", now)));
}

QString BackupFileName(const QString& notebookPath, const SystemTime& now) {
  return QString::fromStdString(FormatDateTime("%d_%H-%M", now)) + QLatin1Char('_') +
         QFileInfo(notebookPath).fileName();
}

// With the portable folder name "data", "/opt/pad/data" gives "/opt/pad/Backup"; a data folder
// "/home/u/pad" gives "/home/u/pad/Backup".
QString BackupRoot(const TAppPaths& paths) {
  const QFileInfo data(paths.dataDir);
  if (data.fileName() == QLatin1String(kDataFolderName))
    return QDir(data.absolutePath()).filePath(QStringLiteral("Backup"));
  return QDir(paths.dataDir).filePath(QStringLiteral("Backup"));
}

TMaintenanceCommands::TMaintenanceCommands(TNotebookSession& session,
                                           TMaintenanceProgress& progress,
                                           const QString& backupRoot, TCommands* commands,
                                           QObject* parent)
    : QObject(parent), session_(session), progress_(progress), backupRoot_(backupRoot) {
  // Without commands no action is wired, but the methods can still be called directly.
  if (!commands) return;
  connect(commands->CompactDatabase, &QAction::triggered, this, [this] { CompactDatabase(); });
  connect(commands->RepairDatabase, &QAction::triggered, this, [this] { RepairDatabase(); });
  connect(commands->MakeBackup, &QAction::triggered, this, [this] { MakeBackup(); });
  connect(commands->SetPassword, &QAction::triggered, this, [this] { SetPassword(); });
  connect(commands->DeletePassword, &QAction::triggered, this, [this] { DeletePassword(); });
  connect(commands->DatabaseInformation, &QAction::triggered, this,
          [this] { DatabaseInformation(); });
}

QString TMaintenanceCommands::DatabaseInformation() {
  if (!session_.IsOpen()) return {};
  TNotebook& notebook = session_.Notebook();
  std::int64_t items = 0;
  // The item count is the number of records in the text table, not a count of tree nodes; it stays
  // 0 when the table has no data manager.
  if (TVizaDataManager* texts = notebook.TextTable().DataManager()) items = texts->RecordCount();
  const QLocale locale;
  // All values are filled in by one arg call, so a path that happens to contain "%2" is not taken
  // for a placeholder.
  const QString text =
      tr("Notebook: %1\nSize: %2\nPassword: %3\nTrees: %4\nItems: %5")
          .arg(QDir::toNativeSeparators(session_.Path()),
               locale.formattedDataSize(QFileInfo(session_.Path()).size()),
               notebook.Database().Encrypted() ? tr("yes") : tr("no"),
               QString::number(session_.Trees().Tabs().size()), QString::number(items));
  emit message(text);
  return text;
}

TMaintenanceCommands::~TMaintenanceCommands() = default;

// On true, `started` has been emitted and the caller owes a Reopen and a `finished`. On false the
// two signals are balanced, so the caller simply returns.
bool TMaintenanceCommands::CloseForMaintenance() {
  if (!session_.IsOpen()) return false;
  // Stop here when the note or tree cannot be written: what the engine does
  // next would reopen the notebook without them.
  if (!session_.Save()) return false;
  // Read while the notebook is still open, since place, path and password all come from the open
  // session.
  place_ = session_.CurrentPlace();
  path_ = session_.Path();
  password_ = session_.Notebook().Database().Password();
  emit started();
  session_.Close();
  // The session may still be open after Close. The command ends here then, and `finished` answers
  // the `started` already sent.
  if (session_.IsOpen()) {
    emit finished();
    return false;
  }
  return true;
}

bool TMaintenanceCommands::Reopen(const std::string& password) {
  // The notebook opens with the password it has now, without asking; only
  // when that does not fit (or the notebook was changed behind our back) is
  // the user asked, in the box the session normally uses.
  const TPasswordAsker original = session_.PasswordAsker();
  // The session's own box comes first; the one given to SetPasswordAsker stands in when the
  // session has none.
  const TPasswordAsker usual = original ? original : asker_;
  bool given = false;
  session_.SetPasswordAsker([&](const QString& title, const QString& label,
                                const QString& previous) -> std::optional<QString> {
    // The first question is answered with the known password. A second one means it did not fit,
    // so it goes to the user, or counts as cancelled when there is no box.
    if (!given) {
      given = true;
      return QString::fromStdString(password);
    }
    if (!usual) return std::nullopt;
    return usual(title, label, previous);
  });
  const bool opened = session_.Open(path_);
  // The temporary asker refers to locals of this call, so it must be out of the session before the
  // function returns.
  session_.SetPasswordAsker(original);
  if (opened) session_.GoTo(place_);
  return opened;
}

void TMaintenanceCommands::AttachProgress(TVizaDatabase& db) {
  progress_.Begin();
  db.OnProgress = [this](TVizaDatabase&, double percent, std::uint8_t, bool& cancel) {
    // Only ever sets the flag and does not clear it, so a later step cannot take back a cancel.
    if (progress_.Step(percent)) cancel = true;
  };
}

void TMaintenanceCommands::DetachProgress(TVizaDatabase& db, bool clearPercentage) {
  // The handler is removed and Cancel reset, so a cancelled run does not carry over into the next
  // use of this database object.
  db.OnProgress = nullptr;
  db.Cancel = false;
  progress_.End(clearPercentage);
}

// An operation can fail in two ways: by returning false, where the log becomes the error text, or
// by throwing, where the exception's text does. Either way the notebook is reopened before
// anything is reported. The return value speaks of the operation, not of the reopening.
bool TMaintenanceCommands::RunOperation(
    const std::function<bool(TVizaDatabase&, std::string&)>& operation,
    const std::function<QString(qint64, qint64, const std::string&)>& report) {
  if (!CloseForMaintenance()) return false;
  const qint64 before = QFileInfo(path_).size();
  TVizaDatabase& db = session_.Notebook().Database();
  // The database object is pointed at the closed file again, with the password the notebook was
  // open with.
  db.SetDatabaseFileName(path_.toStdString());
  db.SetPassword(password_);
  std::string log;
  bool ok = false;
  QString failure;
  AttachProgress(db);
  try {
    ok = operation(db, log);
    if (!ok) failure = QStringLiteral("Error: ") + LogText(log);
  } catch (const std::exception& e) {
    // A refusal of the engine: the file was not touched, so the notebook is
    // opened again all the same.
    failure = QString::fromStdString(e.what());
  }
  // Detached before Reopen, so that opening the notebook does not drive the progress display.
  DetachProgress(db, true);
  // Taken before Reopen, so the size shown is what the operation left on disk.
  const qint64 after = QFileInfo(path_).size();
  Reopen(password_);
  emit finished();
  if (!ok)
    emit errorOccurred(failure);
  else
    emit message(report(before, after, log));
  return ok;
}

bool TMaintenanceCommands::CompactDatabase() {
  return RunOperation(
      [](TVizaDatabase& db, std::string& log) { return db.CompactDatabase(log); },
      [](qint64 before, qint64 after, const std::string&) {
        return CompactReport(before, after);
      });
}

bool TMaintenanceCommands::RepairDatabase() {
  // Shared by both lambdas: the first fills it, the second reads it on success. RunOperation calls
  // them before it returns, so the references stay valid.
  TNotebookRepairReport report;
  return RunOperation(
      [&report](TVizaDatabase& db, std::string& log) {
        report = RepairNotebook(db);
        // The log gets the lines too, because RunOperation builds the error text from it when the
        // repair did not succeed.
        for (const std::string& line : report.Lines) log += line + "\r\n";
        return report.Repaired;
      },
      // What the repair mended, lost or moved, as `bpn repair` says it.
      [&report](qint64, qint64, const std::string&) {
        return RepairReport(report.Lines.empty() ? QString() : LogText(report.Text()));
      });
}

QString TMaintenanceCommands::MakeBackup() {
  if (!CloseForMaintenance()) return {};
  // One reading of the clock serves both folder and file name, so a backup at the turn of the
  // month cannot get the folder of one month and the day of the next.
  const SystemTime now = NowLocal();
  const QString folder = BackupFolder(backupRoot_, now);
  const QString target = QDir(folder).filePath(BackupFileName(path_, now));
  // When the folder cannot be made, the copy is not tried. An existing folder counts as made.
  const bool ok = QDir().mkpath(folder) && CopyReplacing(path_.toStdString(), target.toStdString());
  // Reopened whether or not the copy worked, and before the user is told.
  Reopen(password_);
  emit finished();
  if (!ok) {
    emit errorOccurred(QStringLiteral("Can not create Backup:") + target);
    return {};
  }
  emit message(QStringLiteral("Backup file: ") + target);
  return target;
}

// An empty `newPassword` is how DeletePassword asks for the protection to be removed.
bool TMaintenanceCommands::ChangePassword(const std::string& newPassword,
                                          const char* successMessage) {
  if (!CloseForMaintenance()) return false;
  TVizaDatabase& db = session_.Notebook().Database();
  db.SetDatabaseFileName(path_.toStdString());
  db.SetPassword(password_);
  bool ok = false;
  bool raised = false;
  AttachProgress(db);
  try {
    ok = db.ChangeEncryption(newPassword);
  } catch (const std::exception&) {
    // `ok` is still false here, as the throw came before the assignment, so the old password is
    // used for reopening.
    raised = true;
  }
  // Passing false leaves the last percentage on show.
  DetachProgress(db, false);
  // The engine put the old file back when it failed, so the old password
  // opens it then.
  Reopen(ok ? newPassword : password_);
  emit finished();
  // An exception is reported through `message`, a plain false result through `errorOccurred`.
  if (raised) {
    emit message(PasswordErrorMessage(DatabaseName()));
  } else if (ok) {
    emit message(QString::fromUtf8(successMessage));
  } else {
    emit errorOccurred(QString::fromUtf8(kEncryptionFailedMessage));
  }
  return ok;
}

bool TMaintenanceCommands::SetPassword() {
  if (!session_.IsOpen()) return false;
  // Handed to the box as the text it starts with.
  const QString current = QString::fromStdString(session_.Notebook().Database().Password());
  std::optional<QString> typed;
  // The box names the notebook's file: the internal database name says
  // nothing to the user.
  const QString title = NewPasswordTitle(QFileInfo(session_.Path()).fileName());
  const TPasswordAsker& ask = newPasswordAsker_ ? newPasswordAsker_ : asker_;
  if (ask) typed = ask(title, QString::fromUtf8(kNewPasswordLabel), current);
  // Cancelled, or no box was set. The notebook has not been closed yet, so there is nothing to
  // undo.
  if (!typed) return false;
  return ChangePassword(typed->toStdString(), kPasswordSetMessage);
}

bool TMaintenanceCommands::DeletePassword() {
  // "Removed" would tell the user the notebook had been protected until now.
  if (session_.IsOpen() && !session_.Notebook().Database().Encrypted()) {
    emit message(QString::fromUtf8(kNoPasswordMessage));
    // Counts as success, since the notebook already is as the user wants it; it is neither closed
    // nor rewritten.
    return true;
  }
  return ChangePassword(std::string(), kPasswordRemovedMessage);
}

std::optional<TExportSummary> TMaintenanceCommands::ExportNotebook(const QString& folder,
                                                                   TExportFormat format) {
  if (!session_.IsOpen()) return std::nullopt;
  // The export reads from the tables, so the note being edited must be written to them first.
  if (!session_.Save()) return std::nullopt;
  try {
    // Table objects of their own, so the rows the window shows stay where
    // they are; they share the open tables' storage.
    TVizaTable trees, texts;
    for (TVizaTable* table : {&trees, &texts}) {
      table->SetMinimalRecordCache(true);
      table->SetDatabaseName(std::string(schema::kDatabaseName));
    }
    trees.SetTableName(std::string(schema::kTreeTable));
    texts.SetTableName(std::string(schema::kTextTable));
    trees.Open();
    texts.Open();
    // The bp:: is needed: inside this class the bare name would find this method instead of the
    // free function.
    return bp::ExportNotebook(trees, texts, format, folder.toStdString(),
                              QFileInfo(session_.Path()).fileName().toStdString());
  } catch (const std::exception& e) {
    emit errorOccurred(QString::fromStdString(e.what()));
    return std::nullopt;
  }
}

}  // namespace bp
