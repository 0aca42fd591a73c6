// TMaintenanceCommands: the "Database tools" of the notebook window (Compact,
// Repair, Make Backup, Set Password, Delete Password) and the export of the
// whole notebook, run on the notebook the session holds open.
//
// Every command first saves the note being edited and the current tree
// (TNotebookSession::Save), closes the notebook, works on the closed file, and opens it
// again on the tab and the item that were current, so the views rebuild from
// what is now on disk. When the notebook cannot be opened again (a password
// box cancelled), the window is left in the closed state.
//
// Long operations report their percentage through TMaintenanceProgress, which
// may ask them to stop. Messages go out through signals: `message` for an
// information box, `errorOccurred` for an error box. Passwords are typed
// into the function given to SetPasswordAsker (a masked input box; tests
// give a script). No widgets here.
//
// Wiring in the window, in short:
//   progress_ = new TStatusProgress(statusBar(), <first status panel>, this);
//   maintenance_ = new TMaintenanceCommands(session, *progress_, BackupRoot(paths),
//                                           commands, this);   // connects the five actions
//   maintenance_->SetPasswordAsker(<masked input box>);
//   message -> information box, errorOccurred -> error box;
//   File -> Export: maintenance_->ExportNotebook(folder, format).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "app/notebook_session.h"
#include "notes/notebook_export.h"
#include "platform/clock.h"

namespace bp {

class TCommands;

// Where a long operation shows its progress: the first status panel and a
// cancel button beside it.
class TMaintenanceProgress {
 public:
  virtual ~TMaintenanceProgress() = default;
  // An operation starts: show the cancel button.
  virtual void Begin() = 0;
  // Percent done (0..100, a real number): show it at once, as "45 %". The
  // operation runs on this thread, so this is also where the button's click
  // gets its chance (process pending events). True when the user asked to
  // cancel.
  virtual bool Step(double percent) = 0;
  // The operation is over: hide the cancel button. The percentage is cleared
  // after compact and repair and stays after a change of password.
  virtual void End(bool clearPercentage) = 0;
};

// Texts of the commands.
inline constexpr const char* kNewPasswordLabel = "Enter new password: ";
inline constexpr const char* kPasswordSetMessage = "New password was set successfully.";
inline constexpr const char* kPasswordRemovedMessage = "Password was successfully removed.";
inline constexpr const char* kNoPasswordMessage = "This notebook has no password.";
inline constexpr const char* kEncryptionFailedMessage =
    "Errors occurred while changing database encryption. Original file restored.";
// "Set new password for database " + '"' + name + '"' + " authentification"
QString NewPasswordTitle(const QString& databaseName);
// "Error on changing password " + '"' + name + '"' + ". Origninal database restored."
QString PasswordErrorMessage(const QString& databaseName);

// What Compact says when done: the file's size before and after.
QString CompactReport(qint64 before, qint64 after);
// What Repair says when done, followed by the repair's own report when it
// gave one.
QString RepairReport(const QString& report);

// The folder the backups of `now` go into: `backupRoot` + "/" + year, "_" and
// the locale's short month name ("2026_Feb").
QString BackupFolder(const QString& backupRoot, const SystemTime& now);
// The backup's file name: day "_" hour "-" minute "_" notebook file name
// ("03_09-05_notes.bpn"). Two backups in one minute share the name.
QString BackupFileName(const QString& notebookPath, const SystemTime& now);
// The root of the backup folders: "Backup" beside the data folder when the
// data folder is the portable one ("<folder>/data"), else inside it.
QString BackupRoot(const TAppPaths& paths);

class TMaintenanceCommands : public QObject {
  Q_OBJECT

 public:
  using TPasswordAsker = TNotebookSession::TPasswordAsker;

  // `session` and `progress` must outlive this object. When `commands` is
  // given, its Compact, Repair, Make Backup, Set Password and Delete Password
  // actions trigger the commands below.
  TMaintenanceCommands(TNotebookSession& session, TMaintenanceProgress& progress,
                       const QString& backupRoot, TCommands* commands = nullptr,
                       QObject* parent = nullptr);
  ~TMaintenanceCommands() override;

  // The masked password box: title, label, the text it starts with. nullopt
  // when cancelled. Used for the new password, and to open the notebook again
  // when the password it was open with no longer fits.
  void SetPasswordAsker(TPasswordAsker asker) { asker_ = std::move(asker); }
  // The box that asks for the new password of Set Password (typed twice);
  // without one, the box above asks.
  void SetNewPasswordAsker(TPasswordAsker asker) { newPasswordAsker_ = std::move(asker); }
  void SetBackupRoot(const QString& root) { backupRoot_ = root; }

  // Each returns true when its work was done (a cancelled password box, a
  // failed or cancelled operation: false). The notebook is open again
  // afterwards whenever it can be.
  bool CompactDatabase();
  bool RepairDatabase();
  // Database Information: the notebook's file, its size, whether a password
  // protects it, and how many trees and items it holds, as a `message`.
  // Works on the open notebook without closing it; empty when none is open.
  QString DatabaseInformation();
  // Copies the notebook file into the backup folder of the current month,
  // replacing a backup of the same minute. Returns the backup's path, empty on
  // failure.
  QString MakeBackup();
  bool SetPassword();
  bool DeletePassword();

  // File -> Export: writes every tree of the open notebook into `folder`
  // (made when missing) after saving the current note and tree. The notebook
  // stays open. nullopt, after errorOccurred, when the export failed.
  std::optional<TExportSummary> ExportNotebook(const QString& folder, TExportFormat format);

 signals:
  // A command closes the notebook to work on its file (started) and has
  // opened it again, or given up (finished). The window keeps showing the
  // notebook in between, with input blocked; the messages of the command
  // come after finished.
  void started();
  void finished();
  // An information box.
  void message(const QString& text);
  // An error box.
  void errorOccurred(const QString& text);

 private:
  // Saves the note and tree, remembers the place and the password, closes.
  // False when no notebook is open.
  bool CloseForMaintenance();
  // Opens the notebook again with `password` (asking when it does not fit)
  // and returns to the remembered place.
  bool Reopen(const std::string& password);
  // Compact and repair: the engine operation between closing and reopening.
  // `report` makes the message shown on success from the file's size before
  // and after and the engine's log.
  bool RunOperation(const std::function<bool(TVizaDatabase&, std::string&)>& operation,
                    const std::function<QString(qint64, qint64, const std::string&)>& report);
  bool ChangePassword(const std::string& newPassword, const char* successMessage);
  // Wires the progress interface to the database's progress event for one
  // operation.
  void AttachProgress(TVizaDatabase& db);
  void DetachProgress(TVizaDatabase& db, bool clearPercentage);

  TNotebookSession& session_;
  TMaintenanceProgress& progress_;
  QString backupRoot_;
  TPasswordAsker asker_;
  TPasswordAsker newPasswordAsker_;
  QString path_;
  std::string password_;
  TNotebookPlace place_;
};

}  // namespace bp
