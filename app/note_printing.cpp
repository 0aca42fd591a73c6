// Printing and exporting the shown note.
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTextDocumentWriter>
#include <QTextEdit>
#include <memory>

#include "app/editor_binding.h"
#include "app/note_editor.h"
#include "app/note_editor_private.h"
#include "notes/export_formats.h"
#include "platform/errors.h"

namespace bp {

namespace {

// Applied to all four sides: an A4 sheet 210 mm wide keeps 170 mm for text.
constexpr double kPageMarginMm = 20.0;

}  // namespace

// Dialog printing, preview, quick printing and PDF export all end here, so the margins set here
// override whatever the printer carried before.
void TNoteEditor::PrintTo(QPrinter& printer) {
  printer.setPageMargins(QMarginsF(kPageMarginMm, kPageMarginMm, kPageMarginMm, kPageMarginMm),
                         QPageLayout::Millimeter);
  // Printing lays the text out anew for the page; a copy keeps the editor's
  // own layout (and its undo history) untouched.
  std::unique_ptr<QTextDocument> copy(d_->edit->document()->clone());
  copy->print(&printer);
}

// The dialog step is a callable that gets the printer by reference, so its choices are already in
// the printer when PrintTo runs. d_->print_dialog replaces the built-in dialog when set; a false
// result prints nothing.
void TNoteEditor::PrintWithDialog() {
  QPrinter printer(QPrinter::HighResolution);
  TPrintDialog dialog = d_->print_dialog;
  if (!dialog) {
    dialog = [this](QPrinter& p) {
      QPrintDialog box(&p, this);
      if (d_->edit->textCursor().hasSelection()) {
        box.setOption(QAbstractPrintDialog::PrintSelection);
      }
      return box.exec() == QDialog::Accepted;
    };
  }
  if (dialog(printer)) PrintTo(printer);
}

void TNoteEditor::PrintPreview() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintPreviewDialog preview(&printer, this);
  // The preview asks for its pages through this signal, possibly more than once, and each request
  // lays out a fresh copy of the note. exec() blocks, so the printer on the stack outlives the
  // preview.
  connect(&preview, &QPrintPreviewDialog::paintRequested, this,
          [this](QPrinter* p) { PrintTo(*p); });
  preview.exec();
}

void TNoteEditor::QuickPrint() {
  // Without any printer there is nothing to print on quickly: let the user
  // choose (for example printing to a file).
  if (QPrinterInfo::defaultPrinter().isNull()) {
    PrintWithDialog();
    return;
  }
  QPrinter printer(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
  PrintTo(printer);
}

// The format argument alone picks the route, not the path's suffix: PDF goes through PrintTo, ODT
// through Qt's document writer, and the rest through the FindExportFormat table. A format unknown
// there returns false before anything is written.
bool TNoteEditor::ExportNote(const QString& path, const QString& format) {
  QTextDocument* doc = d_->edit->document();
  if (format == QLatin1String("pdf")) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    PrintTo(printer);
    return QFileInfo(path).size() > 0;
  }
  if (format == QLatin1String("odt")) {
    QTextDocumentWriter writer(path, "odf");
    return writer.write(doc);
  }
  const TExportFormatInfo* info = FindExportFormat(format.toStdString());
  if (!info) return false;
  try {
    // The last argument is the file name without its final suffix, so "trip.2.html" gives
    // "trip.2". An Exception thrown while reading or writing becomes a plain false for the caller.
    ExportNoteFile(ReadDocument(*doc, d_->tables), info->format, path.toStdString(),
                   QFileInfo(path).completeBaseName().toStdString());
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void TNoteEditor::ExportWithDialog() {
  if (!d_->loaded) return;
  const QString path = d_->file_chooser(QStringLiteral("export"),
                                        tr("HTML (*.html);;Markdown (*.md);;OpenDocument Text "
                                           "(*.odt);;Plain text (*.txt);;PDF (*.pdf)"));
  if (path.isEmpty()) return;
  // Lower-casing lets "Plan.PDF" match "pdf". A suffix that no route knows falls back to HTML,
  // written to the path exactly as chosen.
  QString format = QFileInfo(path).suffix().toLower();
  if (format != QLatin1String("odt") && format != QLatin1String("pdf") &&
      !FindExportFormat(format.toStdString()))
    format = QStringLiteral("html");
  if (!ExportNote(path, format)) emit message(tr("Cannot write \"%1\".").arg(path));
}

}  // namespace bp
