// State of TNoteEditor shared by its source files (binding, commands,
// printing). Not for use outside the editor.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <vector>

#include "app/note_editor.h"
#include "notes/document.h"

class QAction;
class QTextEdit;

namespace bp {

struct TNoteEditorPrivate {
  TNotebookSession* session = nullptr;
  TCommands* commands = nullptr;
  QTextEdit* edit = nullptr;

  // What is shown: the session's note of this serial (TCurrentNote::Serial).
  bool loaded = false;  // a note's body is shown
  bool panel_shown = false;
  std::uint64_t shown_serial = 0;
  // The style tables of the shown note; new styles of an edit are appended.
  TDocument tables;

  // Font boxes and their guard against applying what the editor put in them.
  QPointer<QFontComboBox> font_box;
  QPointer<QComboBox> size_box;
  bool font_sync = false;

  // Replaceable interaction.
  TNoteEditor::TUrlOpener opener;
  TNoteEditor::TConfirm confirm;
  TNoteEditor::TPrintDialog print_dialog;
  TNoteEditor::TFileChooser file_chooser;
  TNoteEditor::TTextAsker text_asker;
  TNoteEditor::TLinkAsker link_asker;

  // Find and replace.
  QString find_text;

  // Commands of the editor's own.
  std::vector<QAction*> own_actions;
  int picture_counter = 0;
};

}  // namespace bp
