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

namespace bp {

namespace {

constexpr double kPageMarginMm = 20.0;

}  // namespace

void TNoteEditor::PrintTo(QPrinter& printer) {
  printer.setPageMargins(QMarginsF(kPageMarginMm, kPageMarginMm, kPageMarginMm, kPageMarginMm),
                         QPageLayout::Millimeter);
  // Printing lays the text out anew for the page; a copy keeps the editor's
  // own layout (and its undo history) untouched.
  std::unique_ptr<QTextDocument> copy(d_->edit->document()->clone());
  copy->print(&printer);
}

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

bool TNoteEditor::ExportNote(const QString& path, TNoteExportFormat format) {
  QTextDocument* doc = d_->edit->document();
  switch (format) {
    case TNoteExportFormat::kPdf: {
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(path);
      PrintTo(printer);
      return QFileInfo(path).size() > 0;
    }
    case TNoteExportFormat::kOdt: {
      QTextDocumentWriter writer(path, "odf");
      return writer.write(doc);
    }
    case TNoteExportFormat::kHtml:
    case TNoteExportFormat::kText: {
      QFile file(path);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
      const QString text =
          format == TNoteExportFormat::kHtml ? HtmlWithPictures(*doc) : doc->toPlainText();
      const QByteArray bytes = text.toUtf8();
      return file.write(bytes) == bytes.size();
    }
  }
  return false;
}

void TNoteEditor::ExportWithDialog() {
  if (!d_->loaded) return;
  const QString path = d_->file_chooser(
      QStringLiteral("export"),
      tr("HTML (*.html);;OpenDocument Text (*.odt);;Plain text (*.txt);;PDF (*.pdf)"));
  if (path.isEmpty()) return;
  const QString suffix = QFileInfo(path).suffix().toLower();
  TNoteExportFormat format = TNoteExportFormat::kHtml;
  if (suffix == QLatin1String("odt")) {
    format = TNoteExportFormat::kOdt;
  } else if (suffix == QLatin1String("txt")) {
    format = TNoteExportFormat::kText;
  } else if (suffix == QLatin1String("pdf")) {
    format = TNoteExportFormat::kPdf;
  }
  if (!ExportNote(path, format)) emit message(tr("Cannot write \"%1\".").arg(path));
}

}  // namespace bp
