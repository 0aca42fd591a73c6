// TNoteEditor: the rich-text editor of the right panel, showing the note of
// the focused item.
//
// The editor only turns a note into what is on screen and back: the session
// (TNotebookSession::Note(), app/current_note.h) loads the note, decides when
// it may be changed and stores it. Whenever the session reports another
// current note (currentNoteChanged) the editor shows it; it never reloads the
// note it already shows, so the caret and the undo history survive a save.
// The session takes the editor's changes when it stores the note; leaving
// the editor hands them over too (StageEdits).
//
// Binding states (those of the session's note):
//   closed   the panel is hidden (panelVisibilityChanged(false)), editor empty
//   shown    the body is shown, read-only until the first change
//   editing  the first change made the note editable (BeginEdit); it becomes
//            read-only again once the session stored it
// Escape shows the body again as it was last handed over (or stored), as one
// edit that undo takes back. Loading a note clears the undo history, so undo
// never reaches into another note.
//
// The editor wires the editing and formatting actions of TCommands, adds the
// commands of its own (character and paragraph dialogs, hyperlinks, pictures,
// symbols, files, horizontal lines, note export) to the Edit and File menus,
// and handles printing. Everything that asks the user goes through a
// replaceable function, so tests drive the editor without modal dialogs.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "notes/document.h"

class QColor;
class QComboBox;
class QFontComboBox;
class QPrinter;
class QTextEdit;
class QUrl;

namespace bp {

class TCommands;
class TNotebookSession;
struct TNoteEditorPrivate;

class TNoteEditor : public QWidget {
  Q_OBJECT

 public:
  // `session` and `commands` must outlive the editor.
  TNoteEditor(TNotebookSession* session, TCommands* commands, QWidget* parent = nullptr);
  ~TNoteEditor() override;

  // The text widget (object name "EDITOR"). Tests type into it; the window
  // gives it the focus.
  QTextEdit* Editor() const;

  // The font-name and size boxes of the "Font options" tool bar. The editor
  // keeps them in step with the caret and applies what the user picks.
  void SetFontBoxes(QFontComboBox* font, QComboBox* size);

  // Replaceable user interaction, in this order by default: opening with
  // the desktop (QDesktopServices), a Yes/No message box, the print dialog,
  // an open or save file dialog, a one-line input box (find, replace, link
  // target, table size, symbol, paragraph values). Each returns false (or an
  // empty path) when the user cancels. Colour, font and "Paste Special"
  // choices always use their Qt dialogs.
  using TUrlOpener = std::function<bool(const QUrl& url)>;
  using TConfirm = std::function<bool(const QString& question)>;
  using TPrintDialog = std::function<bool(QPrinter& printer)>;
  // kind: "picture", "file", "export"; returns the chosen path or empty.
  using TFileChooser = std::function<QString(const QString& kind, const QString& filter)>;
  using TTextAsker = std::function<bool(const QString& title, const QString& label, QString& text)>;
  void SetUrlOpener(TUrlOpener opener);
  void SetConfirm(TConfirm confirm);
  void SetPrintDialog(TPrintDialog dialog);
  void SetFileChooser(TFileChooser chooser);
  void SetTextAsker(TTextAsker asker);
  // Insert > Hyperlink: the target and, when nothing is selected, the text
  // the link shows (empty: the target). Unset, the one-line input box asks
  // for the target.
  using TLinkAsker = std::function<bool(QString& target, QString& text)>;
  void SetLinkAsker(TLinkAsker asker);

  // State of the binding.
  bool IsNoteShown() const;
  bool IsEditing() const;
  // The editor holds changes it has not handed over to the session.
  bool IsModified() const;

  // Commands that tests and the window may call directly.
  // Hands the changes over to the session, which stores them with the note
  // (what leaving the editor does).
  void StageEdits();
  // Escape: shows the note again as it was last handed over; Undo brings
  // back what was shown before.
  void ReloadNote();
  // Insert Date / Time / Date and Time, by tag 1, 2, 4.
  void InsertDateTime(int tag);
  // Makes the selection a hyperlink to `target` (blanks become %20); with
  // nothing selected, inserts `text` (or the target) as the link.
  void MakeHyperlink(const QString& target, const QString& text = {});
  // Follows a hyperlink: a link to another item is handed on as
  // itemLinkActivated; http, https and mailto open at once, anything else
  // after confirming. Warns "Cannot navigate to "..."" when the opener fails.
  void Jump(const QString& target);
  bool InsertPicture(const QString& path);
  bool InsertFile(const QString& path);
  void InsertHorizontalLine();
  // Format > Paragraph Color: the background of the selected paragraphs.
  void SetParagraphColor(const QColor& color);
  // Format > Table Properties: the border of the table the caret is in (0:
  // none).
  static constexpr int kMaxTableBorder = 20;
  void SetTableBorder(int width);
  static constexpr int kMaxTableRows = 500;
  static constexpr int kMaxTableColumns = 100;
  void InsertTable(int rows, int columns);
  // Prints the note with 20 mm margins on every side.
  void PrintTo(QPrinter& printer);
  // Writes the note as `path` in the format named by its extension: one of
  // the export formats ("html", "md", "txt"; pictures become files beside
  // the page) or "odt" or "pdf", which Qt writes.
  bool ExportNote(const QString& path, const QString& format);

 signals:
  // A note is shown (true) or none can be (false): the window shows or hides
  // the right panel.
  void panelVisibilityChanged(bool visible);
  // The editor got the focus (the window disables the tree commands).
  void editorEntered();
  // A link to the item whose note is `text_id` was followed.
  void itemLinkActivated(std::int32_t text_id);
  // A message for the window's message box (warnings, refusals).
  void message(const QString& text);
  // An error while showing the note.
  void errorOccurred(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend struct TNoteEditorPrivate;
  // The binding (note_editor.cpp).
  // The session's current note changed: shows it unless it is shown already.
  void ShowCurrentNote();
  // `undoable`: the same note shown again (Escape) is one edit that undo takes
  // back; any other load clears the undo history.
  void LoadBody(bool undoable = false);
  void ShowNothing();
  void UpdateReadOnly();
  bool CanChange();
  // The changes not yet handed over, as a document (the session's edit
  // source); nullopt when there are none.
  std::optional<TDocument> TakeEdits();
  // Keys the editor widget gets wrong for notes (Return ending a list, Tab
  // in a table, typing after a link); true when handled here.
  bool HandleEditingKey(class QKeyEvent* key);
  // Font boxes.
  void CurTextStyleChanged();
  void FontBoxClicked();
  void SizeBoxClicked();
  // Wiring of the commands (note_editor_actions.cpp).
  void WireCommands();
  void AddOwnCommands();
  void PrintWithDialog();
  void PrintPreview();
  void QuickPrint();
  void ExportWithDialog();
  void FindNextText();
  int ReplaceAll(const QString& what, const QString& with);
  void ToggleList(int style);
  void EditParagraph();
  void InsertSymbol(const QString& text);

  std::unique_ptr<TNoteEditorPrivate> d_;
};

}  // namespace bp
