// The right panel of the main window: the note editor, the month calendar on its
// right and the clipboard viewer along the bottom below a thin splitter. The
// calendar and the viewer are switched from the Tools menu and start hidden.
#pragma once

#include <QCalendarWidget>
#include <QWidget>

class QHBoxLayout;
class QSplitter;
class QSplitterHandle;
class QTextEdit;

namespace bp {

class TClipboardViewer;
class TNoteEditor;

// A month calendar with week numbers whose days of the neighbouring months are
// shaded in the button-face colour.
class TMonthCalendar : public QCalendarWidget {
  Q_OBJECT

 public:
  explicit TMonthCalendar(QWidget* parent = nullptr);

 protected:
  void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;
};

class TNotePanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClipboardViewerHeight = 76;
  static constexpr int kSplitterWidth = 3;

  explicit TNotePanel(QWidget* parent = nullptr);

  // The note editor's text widget; nullptr until SetNoteEditor.
  QTextEdit* Editor() const;
  // Puts the note editor left of the calendar (once; the editor needs the
  // notebook session, which the window makes after its panels). The panel
  // takes the editor over as a child.
  void SetNoteEditor(TNoteEditor* editor);
  TNoteEditor* NoteEditor() const { return noteEditor_; }
  TMonthCalendar* Calendar() const { return calendar_; }
  TClipboardViewer* ClipboardViewer() const { return clipboardViewer_; }
  // The 3-pixel splitter above the clipboard viewer.
  QSplitterHandle* SplitterClipboard() const;

  // Tools > "Calendar (Show/Hide)".
  void ToggleCalendar();
  // Tools > "Clipboard Viewer (Show/Hide)": hiding also disables the viewer so it
  // stops following the clipboard; showing refreshes it at once.
  void ToggleClipboardViewer();

 private:
  TNoteEditor* noteEditor_ = nullptr;
  QHBoxLayout* editorRow_ = nullptr;  // the editor's row, beside the calendar
  TMonthCalendar* calendar_ = nullptr;
  TClipboardViewer* clipboardViewer_ = nullptr;
  QSplitter* splitter_ = nullptr;
};

}  // namespace bp
