#include "app/note_editor.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "app/command_set.h"
#include "app/editor_binding.h"
#include "app/note_editor_private.h"
#include "app/note_text_edit.h"
#include "app/notebook_session.h"
#include "app/table_cells.h"
#include "notes/body_loader.h"
#include "notes/item_link.h"
#include "platform/clock.h"
#include "platform/locale_format.h"

namespace bp {
namespace {

// Keys that change the text when the editor is writable. Navigation, copying
// and selecting keep a shown note out of edit mode.
bool ChangesText(QKeyEvent* key) {
  static constexpr QKeySequence::StandardKey kChanging[] = {QKeySequence::Paste,
                                                            QKeySequence::Cut,
                                                            QKeySequence::Undo,
                                                            QKeySequence::Redo,
                                                            QKeySequence::Delete,
                                                            QKeySequence::Backspace,
                                                            QKeySequence::DeleteEndOfWord,
                                                            QKeySequence::DeleteStartOfWord,
                                                            QKeySequence::DeleteEndOfLine,
                                                            QKeySequence::DeleteCompleteLine,
                                                            QKeySequence::InsertParagraphSeparator,
                                                            QKeySequence::InsertLineSeparator};
  for (QKeySequence::StandardKey k : kChanging) {
    if (key->matches(k)) return true;
  }
  switch (key->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return true;
    default:
      break;
  }
  if (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = key->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

bool IsWebAddress(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
         scheme == QLatin1String("mailto");
}

}  // namespace

TNoteEditor::TNoteEditor(TNotebookSession* session, TCommands* commands, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<TNoteEditorPrivate>()) {
  setObjectName(QStringLiteral("NoteEditor"));
  d_->session = session;
  d_->commands = commands;
  d_->edit = new TNoteTextEdit(this);
  d_->edit->setObjectName(QStringLiteral("EDITOR"));
  d_->edit->setLineWrapMode(QTextEdit::WidgetWidth);
  d_->edit->setAcceptRichText(true);
  d_->edit->installEventFilter(this);
  d_->edit->viewport()->installEventFilter(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(d_->edit);

  d_->opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  d_->confirm = [this](const QString& question) {
    return QMessageBox::question(this, QApplication::applicationName(), question,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };

  // The editor's context menu is the Edit menu, with every editor command.
  d_->edit->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(d_->edit, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { d_->commands->EditMenu->popup(d_->edit->mapToGlobal(pos)); });
  connect(d_->edit, &QTextEdit::currentCharFormatChanged, this, [this] { CurTextStyleChanged(); });
  connect(d_->edit, &QTextEdit::cursorPositionChanged, this, [this] { CurTextStyleChanged(); });

  WireCommands();
  AddOwnCommands();
  ShowNothing();
  session->Note().SetEditSource([this] { return TakeEdits(); }, this);
  connect(session, &TNotebookSession::currentNoteChanged, this, [this] { ShowCurrentNote(); });
  connect(session, &TNotebookSession::closed, this, [this] { ShowCurrentNote(); });
  // A stored note is read-only again until the next change.
  connect(session, &TNotebookSession::noteSaved, this, [this] { UpdateReadOnly(); });
  ShowCurrentNote();
}

TNoteEditor::~TNoteEditor() {
  d_->session->Note().DropEditSource(this);
  // The text widget outlives this part of the editor while QWidget deletes
  // its children: nothing it does then may reach the editor's state.
  d_->edit->removeEventFilter(this);
  d_->edit->viewport()->removeEventFilter(this);
  d_->edit->disconnect(this);
  if (d_->font_box) d_->font_box->disconnect(this);
  if (d_->size_box) d_->size_box->disconnect(this);
}

QTextEdit* TNoteEditor::Editor() const { return d_->edit; }

void TNoteEditor::SetUrlOpener(TUrlOpener opener) { d_->opener = std::move(opener); }
void TNoteEditor::SetConfirm(TConfirm confirm) { d_->confirm = std::move(confirm); }
void TNoteEditor::SetPrintDialog(TPrintDialog dialog) { d_->print_dialog = std::move(dialog); }
void TNoteEditor::SetFileChooser(TFileChooser chooser) { d_->file_chooser = std::move(chooser); }
void TNoteEditor::SetTextAsker(TTextAsker asker) { d_->text_asker = std::move(asker); }
void TNoteEditor::SetLinkAsker(TLinkAsker asker) { d_->link_asker = std::move(asker); }

bool TNoteEditor::IsNoteShown() const { return d_->loaded; }

bool TNoteEditor::IsEditing() const { return d_->loaded && d_->session->Note().Editing(); }

bool TNoteEditor::IsModified() const { return d_->loaded && d_->edit->document()->isModified(); }

// --- The binding -----------------------------------------------------------

void TNoteEditor::ShowCurrentNote() {
  const TCurrentNote& note = d_->session->Note();
  if (note.State() == TCurrentNote::TState::kClosed) {
    ShowNothing();
    return;
  }
  if (!d_->panel_shown) {
    d_->panel_shown = true;
    emit panelVisibilityChanged(true);
  }
  // A save or a post leaves the same note current: reloading it would throw
  // away the caret and the undo history for nothing.
  if (d_->loaded && d_->shown_serial == note.Serial()) {
    UpdateReadOnly();
    return;
  }
  LoadBody();
}

void TNoteEditor::LoadBody(bool undoable) {
  QTextEdit* edit = d_->edit;
  const TCurrentNote& note = d_->session->Note();
  const bool had_focus = edit->hasFocus();
  const bool has_note = note.State() == TCurrentNote::TState::kShown || note.Editing();
  TLoadedBody body = note.Document();
  if (undoable && has_note && d_->loaded && note.Serial() == d_->shown_serial) {
    ReplaceDocument(body.doc, *edit->document());
  } else {
    ShowDocument(body.doc, *edit->document());
  }
  edit->document()->setModified(false);
  body.doc.paragraphs.clear();
  d_->tables = std::move(body.doc);
  d_->shown_serial = note.Serial();
  d_->loaded = has_note;
  edit->moveCursor(QTextCursor::Start);
  UpdateReadOnly();
  if (had_focus) edit->setFocus();
  edit->viewport()->update();
  CurTextStyleChanged();
}

void TNoteEditor::ShowNothing() {
  d_->edit->clear();
  d_->edit->document()->clearUndoRedoStacks();
  d_->edit->document()->setModified(false);
  d_->loaded = false;
  d_->shown_serial = 0;
  UpdateReadOnly();
  if (d_->panel_shown) {
    d_->panel_shown = false;
    emit panelVisibilityChanged(false);
  }
}

void TNoteEditor::UpdateReadOnly() {
  QTextEdit* edit = d_->edit;
  const bool writable = IsEditing();
  edit->setReadOnly(!writable);
  // A read-only note still shows the caret and lets the keyboard move it, so
  // the first key typed lands where the user put it.
  if (!writable) {
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                  Qt::LinksAccessibleByMouse);
  }
}

bool TNoteEditor::CanChange() {
  if (!d_->loaded) return false;
  if (IsEditing()) return true;
  // Nothing is reloaded: the content shown is the note's, caret and all.
  if (!d_->session->Note().BeginEdit()) return false;
  UpdateReadOnly();
  return IsEditing();
}

std::optional<TDocument> TNoteEditor::TakeEdits() {
  // Only the note the session has current: anything else shown is stale.
  if (!IsModified() || !IsEditing() || d_->shown_serial != d_->session->Note().Serial())
    return std::nullopt;
  QTextDocument* qdoc = d_->edit->document();
  TDocument doc = ReadDocument(*qdoc, d_->tables);
  qdoc->setModified(false);
  TDocument tables = doc;
  tables.paragraphs.clear();
  d_->tables = std::move(tables);
  return doc;
}

void TNoteEditor::StageEdits() {
  if (std::optional<TDocument> doc = TakeEdits()) d_->session->Note().Stage(*doc);
}

void TNoteEditor::ReloadNote() {
  if (!d_->loaded) return;
  // One stray key must not cost the typing for good: undo brings it back.
  LoadBody(/*undoable=*/true);
}

bool TNoteEditor::eventFilter(QObject* watched, QEvent* event) {
  QTextEdit* edit = d_->edit;
  if (watched == edit) {
    switch (event->type()) {
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && d_->loaded) {
          ReloadNote();
          return true;
        }
        if (ChangesText(key) && !IsEditing() && !CanChange()) return true;
        if (HandleEditingKey(key)) return true;
        break;
      }
      case QEvent::InputMethod:
        if (!IsEditing() && !CanChange()) return true;
        break;
      case QEvent::FocusIn:
        emit editorEntered();
        break;
      case QEvent::FocusOut:
        // A menu or dialog opened from the editor is not leaving it.
        if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) StageEdits();
        break;
      default:
        break;
    }
  } else if (watched == edit->viewport()) {
    switch (event->type()) {
      case QEvent::Drop:
        if (!IsEditing() && !CanChange()) return true;
        break;
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QString href = edit->anchorAt(mouse->position().toPoint());
        // A click follows a link while the note is only shown; while editing
        // it takes Ctrl, so the caret can still be put inside link text.
        if (!href.isEmpty() && mouse->button() == Qt::LeftButton &&
            (!IsEditing() || (mouse->modifiers() & Qt::ControlModifier)) &&
            !edit->textCursor().hasSelection()) {
          Jump(href);
        }
        break;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool TNoteEditor::HandleEditingKey(QKeyEvent* key) {
  QTextEdit* edit = d_->edit;
  if (edit->isReadOnly() && !IsEditing()) return false;
  QTextCursor cursor = edit->textCursor();
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;

  // Return in an empty list item ends the list; the paragraph keeps the
  // item's font instead of falling back to the editor's.
  if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
    QTextList* list = cursor.currentList();
    if (!list || !cursor.block().text().isEmpty() || cursor.hasSelection()) return false;
    if (!IsEditing() && !CanChange()) return true;
    const QTextCharFormat keep = cursor.charFormat();
    cursor.beginEditBlock();
    list->remove(cursor.block());
    QTextBlockFormat block = cursor.blockFormat();
    block.setIndent(0);
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(keep);
    cursor.setCharFormat(keep);
    cursor.endEditBlock();
    edit->setTextCursor(cursor);
    edit->setCurrentCharFormat(keep);
    return true;
  }

  // Tab and Shift+Tab move between the cells of a table; Tab in the last
  // cell adds a row.
  if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
      (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
    QTextTable* table = cursor.currentTable();
    if (!table) return false;
    const QTextTableCell cell = table->cellAt(cursor);
    const bool back = key->key() == Qt::Key_Backtab || mods == Qt::ShiftModifier;
    int row = cell.row();
    int column = cell.column() + (back ? -1 : cell.columnSpan());
    if (column >= table->columns()) {
      column = 0;
      row += cell.rowSpan();
    } else if (column < 0) {
      column = table->columns() - 1;
      --row;
    }
    if (row < 0) return true;  // the first cell: nowhere further back
    if (row >= table->rows()) {
      if (!IsEditing() && !CanChange()) return true;
      // Taken first: the new row is made where the caret is.
      const QTextCharFormat typing = cursor.charFormat();
      table->appendRows(1);
      GiveCellsFormat(table, row, 1, typing);
    }
    QTextCursor target = table->cellAt(row, column).firstCursorPosition();
    edit->setTextCursor(target);
    return true;
  }

  // Text typed right after a link is not part of it.
  if (!key->text().isEmpty() && key->text().at(0).isPrint() && !cursor.hasSelection()) {
    QTextCharFormat format = edit->currentCharFormat();
    if (!format.isAnchor()) return false;
    QTextCursor next = cursor;
    const bool linkGoesOn = !cursor.atBlockEnd() &&
                            next.movePosition(QTextCursor::NextCharacter) &&
                            next.charFormat().isAnchor() &&
                            next.charFormat().anchorHref() == format.anchorHref();
    if (linkGoesOn) return false;
    format.setAnchor(false);
    format.setAnchorHref(QString());
    format.setAnchorNames({});
    // The look a link was given goes with it.
    format.clearForeground();
    format.setFontUnderline(false);
    edit->setCurrentCharFormat(format);
  }
  return false;
}

// --- Font boxes --------------------------------------------------------------

void TNoteEditor::SetFontBoxes(QFontComboBox* font, QComboBox* size) {
  d_->font_box = font;
  d_->size_box = size;
  if (font) {
    connect(font, &QComboBox::activated, this, [this] { FontBoxClicked(); });
    if (QLineEdit* line = font->lineEdit()) {
      connect(line, &QLineEdit::returnPressed, this, [this] { FontBoxClicked(); });
    }
  }
  if (size) {
    connect(size, &QComboBox::activated, this, [this] { SizeBoxClicked(); });
    if (QLineEdit* line = size->lineEdit()) {
      connect(line, &QLineEdit::returnPressed, this, [this] { SizeBoxClicked(); });
    }
  }
  CurTextStyleChanged();
}

void TNoteEditor::CurTextStyleChanged() {
  if (d_->font_sync) return;
  d_->font_sync = true;
  const QTextCharFormat f = d_->edit->currentCharFormat();
  const QFont font = f.font();
  if (d_->font_box) {
    const QStringList families = f.fontFamilies().toStringList();
    const QString family = families.isEmpty() ? font.family() : families.first();
    d_->font_box->setCurrentFont(QFont(family));
    d_->font_box->setEditText(family);
  }
  if (d_->size_box) {
    const double points = f.fontPointSize() > 0 ? f.fontPointSize() : font.pointSizeF();
    d_->size_box->setEditText(QString::number(qRound(points)));
  }
  d_->font_sync = false;
}

void TNoteEditor::FontBoxClicked() {
  if (d_->font_sync || !d_->font_box) return;
  QFontComboBox* box = d_->font_box;
  const QString typed = box->currentText();
  int index = box->findText(typed, Qt::MatchFixedString);
  if (index < 0) {
    QApplication::beep();
  } else if (CanChange()) {
    QTextCharFormat f;
    f.setFontFamilies({box->itemText(index)});
    d_->edit->mergeCurrentCharFormat(f);
  }
  d_->edit->setFocus();
}

void TNoteEditor::SizeBoxClicked() {
  if (d_->font_sync || !d_->size_box) return;
  bool ok = false;
  const int points = d_->size_box->currentText().trimmed().toInt(&ok);
  if (!ok || points <= 0) {
    QApplication::beep();
  } else if (CanChange()) {
    QTextCharFormat f;
    f.setFontPointSize(points);
    d_->edit->mergeCurrentCharFormat(f);
  }
  d_->edit->setFocus();
}

// --- Hyperlinks and dates --------------------------------------------------

void TNoteEditor::MakeHyperlink(const QString& target, const QString& text) {
  if (target.isEmpty() || !CanChange()) return;
  QString href = target;
  href.replace(QLatin1Char(' '), QLatin1String("%20"));
  QTextCursor cursor = d_->edit->textCursor();
  QTextCharFormat f;
  f.setAnchor(true);
  f.setAnchorHref(href);
  f.setFontUnderline(true);
  f.setForeground(QColor(Qt::blue));
  cursor.beginEditBlock();
  if (cursor.hasSelection()) {
    cursor.mergeCharFormat(f);
  } else {
    QTextCharFormat inserted = cursor.charFormat();
    inserted.merge(f);
    cursor.insertText(text.isEmpty() ? target : text, inserted);
  }
  cursor.endEditBlock();
}

void TNoteEditor::Jump(const QString& target) {
  if (target.isEmpty()) return;
  if (const auto item = ItemLinkTarget(target.toStdString())) {
    // Shown in this window, never handed to the desktop. Queued: the note
    // that holds the link is about to be replaced by the one it names.
    QMetaObject::invokeMethod(
        this, [this, id = *item] { emit itemLinkActivated(id); }, Qt::QueuedConnection);
    return;
  }
  QUrl url(target);
  if (!IsWebAddress(url)) {
    // Anything but a web or mail address runs a program of the desktop's
    // choosing: only after the user has seen where it leads.
    if (!d_->confirm ||
        !d_->confirm(tr("This link opens \"%1\" with the program your desktop chooses for it.\n"
                        "Open it?")
                         .arg(target))) {
      return;
    }
    // A target without a scheme of its own is a file name.
    if (url.scheme().size() < 2)
      url = QUrl::fromLocalFile(QUrl::fromPercentEncoding(target.toUtf8()));
  }
  if (!d_->opener || !d_->opener(url)) {
    emit message(QStringLiteral("Cannot navigate to \"%1\"").arg(target));
  }
}

void TNoteEditor::InsertDateTime(int tag) {
  if (!CanChange()) return;
  const SystemTime now = NowLocal();
  const QString date = QString::fromStdString(FormatShortDate(now));
  const QString time = QString::fromStdString(FormatLongTime(now));
  QString text;
  switch (tag) {
    case 1:
      text = date;
      break;
    case 2:
      text = time;
      break;
    case 4:
      text = date + QStringLiteral("  ") + time;
      break;
    default:
      return;
  }
  d_->edit->textCursor().insertText(text);
}

}  // namespace bp
