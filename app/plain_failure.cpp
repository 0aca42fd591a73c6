/*
 * Puts a sentence for the user above engine error texts and passes other texts through unchanged.
 * WithPlainFirstLine first lets NamesEngineInternals decide whether the text needs one, then has
 * FromTheFile probe the notebook. Only when the probe finds nothing does it go by the wording of
 * the error, ending in a general sentence.
 */
#include "app/plain_failure.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

#include "container/notebook_probe.h"

namespace bp {
namespace {

// Free functions have no tr() of their own, so all the sentences share this one translation
// context.
QString Tr(const char* text) { return QCoreApplication::translate("TPlainFailure", text); }

// What the file says about itself; empty when it looks sound.
QString FromTheFile(const QString& notebook, const QString& password) {
  const QString name = QLatin1Char('"') + QFileInfo(notebook).fileName() + QLatin1Char('"');
  const std::string key = password.toStdString();
  // The probe looks at the file as it is now, after the failure, and tries the given password on
  // it.
  switch (ProbeNotebook(notebook.toStdString(), &key)) {
    case TNotebookFault::kMissing:
      return Tr("The notebook %1 does not exist (it was moved, renamed or deleted).").arg(name);
    case TNotebookFault::kFolder:
      return Tr("%1 is a folder, not a notebook.").arg(name);
    case TNotebookFault::kNotAFile:
      return Tr("%1 is not a Branchpad notebook.").arg(name);
    case TNotebookFault::kHeld:
      return Tr("The notebook %1 is in use by another program; close it there and try again.")
          .arg(name);
    case TNotebookFault::kWrongPassword:
      return Tr("The password does not open the notebook %1.").arg(name);
    case TNotebookFault::kNotANotebook:
      // The window repairs only a notebook it has open; this one does not open.
      return Tr("%1 is not a Branchpad notebook, or it is damaged (the command \"bpn repair\" "
                "saves what can be saved).")
          .arg(name);
    case TNotebookFault::kReadOnly:
      return Tr("The notebook %1 is read-only: changes to it cannot be saved.").arg(name);
    case TNotebookFault::kUnreadable:
      return Tr("The notebook %1 cannot be read: permission denied.").arg(name);
    case TNotebookFault::kNone:
      break;
  }
  // Empty tells WithPlainFirstLine to look for the cause in the error text instead.
  return {};
}

}  // namespace

bool NamesEngineInternals(const QString& text) {
  // Compiled once, on first use. "TVizaDatabaseManager.SetConnected - Invalid password" matches
  // the first form, which needs the spaced dash after the method name; "error -5" matches the
  // last, while "error 5" does not.
  static const QRegularExpression internals(
      QStringLiteral(R"(\bT[A-Z][A-Za-z0-9_]*\.[A-Za-z0-9_]+ - |\bP[A-Za-z]+ = nil|error -\d+)"));
  return internals.match(text).hasMatch() ||
         text.contains(QLatin1String("corrupted header"), Qt::CaseInsensitive);
}

QString WithPlainFirstLine(const QString& text, const QString& notebook, const QString& password) {
  if (!NamesEngineInternals(text)) return text;
  // Without a notebook there is nothing to probe, and the wording alone decides.
  QString plain = notebook.isEmpty() ? QString() : FromTheFile(notebook, password);
  if (plain.isEmpty()) {
    if (text.contains(QLatin1String("OpenTable - invalid password"), Qt::CaseInsensitive))
      plain = Tr("The password of a protected table is wrong.");
    else if (text.contains(QLatin1String("no space"), Qt::CaseInsensitive) ||
             text.contains(QLatin1String("disk full"), Qt::CaseInsensitive))
      plain = Tr("The disk is full: free some space and try again.");
    else
      plain = Tr("Part of the notebook could not be read or written.");
  }
  // The engine's text stays whole below a blank line, so the result still matches
  // NamesEngineInternals: a second pass would add another first line.
  return plain + QStringLiteral("\n\n") + text;
}

}  // namespace bp
