// State of TNoteEditor shared by its source files (binding, commands,
// printing). Not for use outside the editor.
#pragma once

#include <QPointer>
#include <QString>
#include <cstdint>
#include <vector>

#include "app/note_editor.h"
#include "engine/recordset.h"
#include "notes/document.h"

class QAction;
class QTextEdit;

namespace bp {

class TVizaTable;
class TNoteRows;

// Follows the TEXT table for the editor.
class TTextLink : public TDataLink {
 public:
  explicit TTextLink(TNoteEditor& editor) : editor_(editor) {}
  void ActiveChanged() override { editor_.RowChanged(); }
  void DataSetScrolled() override { editor_.RowChanged(); }
  void DataSetChanged() override { editor_.RowChanged(); }
  void EditingChanged() override { editor_.EditingChanged(); }
  void RecordChanged(TField* field) override { editor_.FieldChanged(field == nullptr); }
  void UpdateData() override { editor_.WriteFieldOrThrow(); }

 private:
  TNoteEditor& editor_;
};

struct TNoteEditorPrivate {
  TNotebookSession* session = nullptr;
  TCommands* commands = nullptr;
  QTextEdit* edit = nullptr;
  TTextLink link;

  // Binding state.
  bool loaded = false;  // the current row's body is shown
  bool panel_shown = false;
  std::int32_t shown_id = 0;
  bool was_editing = false;
  // The bytes the field held when it was last loaded or written: a record
  // notification that leaves them unchanged is not a reason to reload.
  std::vector<std::uint8_t> field_bytes;
  // The style tables of the shown note; new styles of an edit are appended.
  TDocument tables;
  // Guards against notifications that the editor itself causes.
  bool loading = false;
  bool writing = false;
  bool entering_edit = false;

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

  explicit TNoteEditorPrivate(TNoteEditor& editor) : link(editor) {}
};

TVizaTable& TextTable(TNotebookSession& session);
TNoteRows& NoteRows(TNotebookSession& session);

}  // namespace bp
