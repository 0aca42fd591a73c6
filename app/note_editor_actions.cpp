// The editing and formatting commands of the note editor: those of TCommands
// and the editor's own, which it adds to the Edit and File menus.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QImage>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <cmath>

#include "app/command_set.h"
#include "app/editor_binding.h"
#include "app/note_editor.h"
#include "app/note_editor_private.h"
#include "app/table_cells.h"
#include "notes/body_loader.h"

namespace bp {

namespace {

// Connects the menu actions to the text widget and turns each command into edits of its document.
// WireCommands handles the actions TCommands already has, AddOwnCommands creates further ones,
// places them in the menus and sets the default dialogs; the remaining methods do the work too
// long for a lambda. Handlers that alter the note pass CanChange first, and those that ask the
// user something do so only after the answer, so a cancelled dialog leaves a shown note read-only.
// Edits made of several steps are wrapped in one edit block, so a single undo takes them back. The
// state shared between commands, such as the search text and the replaceable dialogs, lives in d_.
constexpr int kIndentStep = 24;  // pixels per Indent / Outdent

// A QTextEdit cursor selection reduced to the block range it touches.
template <typename F>
void ForEachSelectedBlock(QTextCursor cursor, F apply) {
  // The cursor is a copy and both ends are turned into blocks before the first call, so `apply`
  // may change formats without disturbing the walk. selectionStart and selectionEnd are ordered
  // whichever way the user dragged; without a selection both are the caret, and just its paragraph
  // is visited.
  QTextDocument* doc = cursor.document();
  QTextBlock block = doc->findBlock(cursor.selectionStart());
  // The end block counts even when the selection stops at its very first position: selecting a
  // whole paragraph together with its line break also touches the paragraph below.
  const QTextBlock last = doc->findBlock(cursor.selectionEnd());
  for (;;) {
    apply(block);
    // Compared after the call, so that the last block is handled too and a range of one block runs
    // once. The validity test ends the loop should the blocks run out before `last` is met.
    if (block == last || !block.isValid()) break;
    block = block.next();
  }
}

}  // namespace

// Must run once per editor, since a second call would connect each action twice and toggles would
// cancel themselves out. The local helpers build on each other: `changing` guards a handler with
// CanChange, `merge` adds a character format to that, `blocks` a paragraph format, and
// `table_command` a table under the caret.
void TNoteEditor::WireCommands() {
  TCommands& c = *d_->commands;
  QTextEdit* edit = d_->edit;
  // Every formatting command first puts the note into edit mode; on a note
  // that cannot change it does nothing.
  const auto changing = [this](auto apply) {
    // Captured by value because the handler is called long after WireCommands has returned; a
    // reference to a local helper would dangle by then. The same holds for the other helpers that
    // return lambdas.
    return [this, apply] {
      if (CanChange()) apply();
    };
  };
  const auto merge = [this, changing](auto make) {
    return changing([this, make] {
      // Starts empty, so that merging touches just the properties `make` sets and leaves font,
      // colour and the rest of a mixed selection alone. `make` also gets the current format, which
      // decides the direction of a toggle for the whole selection: if that format is bold,
      // everything selected becomes not bold. Without a selection the result applies to the text
      // typed next.
      QTextCharFormat f;
      make(f, d_->edit->currentCharFormat());
      d_->edit->mergeCurrentCharFormat(f);
    });
  };
  const auto blocks = [this, changing](auto apply) {
    return changing([this, apply] {
      QTextCursor cursor = d_->edit->textCursor();
      // All paragraphs change inside one edit block, so one undo restores them together.
      cursor.beginEditBlock();
      ForEachSelectedBlock(cursor, [&](const QTextBlock& block) {
        // A cursor of its own for each block keeps the selection in `cursor` as it is. The format
        // is read, changed and written back whole, so properties that `apply` does not touch
        // survive.
        QTextCursor at(block);
        QTextBlockFormat f = block.blockFormat();
        apply(f);
        at.setBlockFormat(f);
      });
      cursor.endEditBlock();
    });
  };

  connect(c.Undo, &QAction::triggered, this, changing([edit] { edit->undo(); }));
  connect(c.Redo, &QAction::triggered, this, changing([edit] { edit->redo(); }));
  connect(c.Cut, &QAction::triggered, this, changing([edit] { edit->cut(); }));
  // Copy and Select All go straight to the widget without `changing`: they alter nothing, and must
  // not put a shown note into edit mode.
  connect(c.Copy, &QAction::triggered, edit, &QTextEdit::copy);
  connect(c.Paste, &QAction::triggered, this, changing([edit] { edit->paste(); }));
  connect(c.PasteSpecial, &QAction::triggered, this, [this] {
    const QStringList kinds = {tr("Formatted text"), tr("Plain text")};
    bool ok = false;
    const QString kind =
        QInputDialog::getItem(this, tr("Paste Special"), tr("Paste as:"), kinds, 0, false, &ok);
    // CanChange is asked after the dialog, so cancelling does not make the note editable.
    if (!ok || !CanChange()) return;
    // Compared with the translated entry itself, since getItem returns the text of the choice and
    // not its index. The plain variant inserts the clipboard's text only, which takes on the
    // format at the caret.
    if (kind == kinds[1]) {
      d_->edit->textCursor().insertText(QApplication::clipboard()->text());
    } else {
      d_->edit->paste();
    }
  });
  connect(c.SelectAll, &QAction::triggered, edit, &QTextEdit::selectAll);

  connect(c.Find, &QAction::triggered, this, [this] {
    // The box opens with the last search text. It is replaced only once a non-empty text is
    // confirmed, so cancelling keeps what Find Next looks for.
    QString text = d_->find_text;
    if (!d_->text_asker(tr("Find"), tr("Find what:"), text) || text.isEmpty()) return;
    d_->find_text = text;
    FindNextText();
  });
  connect(c.FindNext, &QAction::triggered, this, [this] {
    // With nothing searched for yet, Find Next acts as Find and asks for the text first.
    if (d_->find_text.isEmpty()) {
      d_->commands->Find->trigger();
    } else {
      FindNextText();
    }
  });
  connect(c.Replace, &QAction::triggered, this, [this] {
    QString what = d_->find_text;
    // An empty search text ends the command, but an empty replacement is accepted: it deletes the
    // matches. The search text is remembered only after both questions are answered, so cancelling
    // the second one leaves Find Next unchanged.
    if (!d_->text_asker(tr("Replace"), tr("Find what:"), what) || what.isEmpty()) return;
    QString with;
    if (!d_->text_asker(tr("Replace"), tr("Replace with:"), with)) return;
    d_->find_text = what;
    const int count = ReplaceAll(what, with);
    emit message(tr("%n replacement(s) made.", nullptr, count));
  });

  connect(c.InsertDate, &QAction::triggered, this, [this] { InsertDateTime(1); });
  connect(c.InsertTime, &QAction::triggered, this, [this] { InsertDateTime(2); });
  connect(c.InsertDateTime, &QAction::triggered, this, [this] { InsertDateTime(4); });

  connect(c.TextColor, &QAction::triggered, this, [this] {
    const QColor color = QColorDialog::getColor(d_->edit->textColor(), this, tr("Text Color"));
    // An invalid colour is how the dialog reports cancelling.
    if (!color.isValid() || !CanChange()) return;
    QTextCharFormat f;
    f.setForeground(color);
    d_->edit->mergeCurrentCharFormat(f);
  });
  connect(c.BackColor, &QAction::triggered, this, [this] {
    const QColor color =
        QColorDialog::getColor(d_->edit->textBackgroundColor(), this, tr("Text Background Color"));
    if (!color.isValid() || !CanChange()) return;
    QTextCharFormat f;
    f.setBackground(color);
    d_->edit->mergeCurrentCharFormat(f);
  });
  connect(c.Bold, &QAction::triggered, this,
          merge([](QTextCharFormat& f, const QTextCharFormat& at) {
            // The same DemiBold limit decides the check mark further down; the two must agree, or
            // the mark would show one state while the command toggles from the other.
            f.setFontWeight(at.fontWeight() >= QFont::DemiBold ? QFont::Normal : QFont::Bold);
          }));
  connect(c.Italic, &QAction::triggered, this,
          merge([](QTextCharFormat& f, const QTextCharFormat& at) {
            f.setFontItalic(!at.fontItalic());
          }));
  connect(c.Underline, &QAction::triggered, this,
          merge([](QTextCharFormat& f, const QTextCharFormat& at) {
            f.setFontUnderline(!at.fontUnderline());
          }));
  connect(c.AllCaps, &QAction::triggered, this,
          merge([](QTextCharFormat& f, const QTextCharFormat& at) {
            f.setFontCapitalization(at.fontCapitalization() == QFont::AllUppercase
                                        ? QFont::MixedCase
                                        : QFont::AllUppercase);
          }));
  const auto grow = [merge](int step) {
    return merge([step](QTextCharFormat& f, const QTextCharFormat& at) {
      // Text without a point size of its own has 0 here, so the size of the resolved font is used
      // instead. Rounding first brings odd sizes onto whole points: 10.5 rounds to 11, so growing
      // gives 12 and shrinking gives 10. The floor of 1.0 keeps repeated shrinking from reaching
      // 0, which is no usable font size.
      const double size = at.fontPointSize() > 0 ? at.fontPointSize() : at.font().pointSizeF();
      f.setFontPointSize(std::max(1.0, std::round(size) + step));
    });
  };
  connect(c.GrowFont, &QAction::triggered, this, grow(1));
  connect(c.ShrinkFont, &QAction::triggered, this, grow(-1));

  const auto align = [blocks](Qt::Alignment a) {
    return blocks([a](QTextBlockFormat& f) { f.setAlignment(a); });
  };
  connect(c.AlignLeft, &QAction::triggered, this, align(Qt::AlignLeft));
  connect(c.AlignCenter, &QAction::triggered, this, align(Qt::AlignHCenter));
  connect(c.AlignRight, &QAction::triggered, this, align(Qt::AlignRight));
  connect(c.Justify, &QAction::triggered, this, align(Qt::AlignJustify));
  connect(c.Indent, &QAction::triggered, this,
          blocks([](QTextBlockFormat& f) { f.setLeftMargin(f.leftMargin() + kIndentStep); }));
  connect(c.Outdent, &QAction::triggered, this, blocks([](QTextBlockFormat& f) {
            // Clamped at 0, so a margin smaller than one step goes to the edge: 10 - 24 would be
            // -14 and becomes 0.
            f.setLeftMargin(std::max(0.0, f.leftMargin() - kIndentStep));
          }));
  connect(c.Spacing100, &QAction::triggered, this, blocks([](QTextBlockFormat& f) {
            f.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
          }));
  connect(c.Spacing150, &QAction::triggered, this, blocks([](QTextBlockFormat& f) {
            f.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
          }));
  connect(c.Bullets, &QAction::triggered, this,
          changing([this] { ToggleList(QTextListFormat::ListDisc); }));
  connect(c.Numbering, &QAction::triggered, this,
          changing([this] { ToggleList(QTextListFormat::ListDecimal); }));

  connect(c.InsertTable, &QAction::triggered, this, [this] {
    // Declared outside the loop and passed by reference to the asker, which is what lets a
    // rejected entry appear again for correction.
    QString size = QStringLiteral("2 x 2");
    // A size that is no size is said and asked again, with what was typed,
    // until it fits or the box is cancelled.
    for (;;) {
      if (!d_->text_asker(tr("Insert Table"), tr("Rows x columns:"), size)) return;
      const QRegularExpressionMatch m =
          QRegularExpression(QStringLiteral("^\\s*(\\d+)\\s*[xX*, ]\\s*(\\d+)\\s*$")).match(size);
      // A text that does not match counts as 0, and so does a number too large for int, because
      // toInt returns 0 on failure. Both then fall to the range check below. "3x4", "3, 4" and "3
      // 4" all give 3 rows and 4 columns, while "34" has no separator and is asked again.
      const int rows = m.hasMatch() ? m.captured(1).toInt() : 0;
      const int columns = m.hasMatch() ? m.captured(2).toInt() : 0;
      if (rows >= 1 && rows <= kMaxTableRows && columns >= 1 && columns <= kMaxTableColumns) {
        InsertTable(rows, columns);
        return;
      }
      emit message(tr("\"%1\" is not a table size. Type the rows and the columns as two "
                      "numbers, for example \"3 x 4\" (1 to %2 rows, 1 to %3 columns).")
                       .arg(size)
                       .arg(kMaxTableRows)
                       .arg(kMaxTableColumns));
    }
  });
  const auto table_command = [this, changing](auto apply) {
    return [this, changing, apply] {
      // The table is looked for before CanChange, so that a table command used outside a table
      // only beeps and does not make the note editable.
      QTextTable* table = d_->edit->textCursor().currentTable();
      if (!table) {
        QApplication::beep();
        return;
      }
      changing([this, apply] {
        // Cursor and table are fetched afresh once the note may change, rather than carried over
        // from the check above. The trailing call runs the guarded handler at once.
        QTextCursor cursor = d_->edit->textCursor();
        QTextTable* t = cursor.currentTable();
        if (t) apply(t, cursor);
      })();
    };
  };
  // The rows and columns a selection in a table touches (the caret's cell
  // without one).
  const auto span = [](QTextTable* t, const QTextCursor& cursor, bool rows) {
    // A complex selection is one that covers cells rather than text inside one cell. With cells of
    // rows 1 to 2 and columns 0 to 2 selected, the result is (1, 2) when `rows` is true and (0, 3)
    // otherwise: first index and count, as removeRows and removeColumns take them. Text selected
    // within one cell yields that cell's position and a count of 1.
    int first_row = 0, num_rows = 1, first_col = 0, num_cols = 1;
    if (cursor.hasComplexSelection()) {
      cursor.selectedTableCells(&first_row, &num_rows, &first_col, &num_cols);
    } else {
      const QTextTableCell cell = t->cellAt(cursor);
      first_row = cell.row();
      first_col = cell.column();
    }
    return rows ? std::pair(first_row, num_rows) : std::pair(first_col, num_cols);
  };
  connect(c.RowBelow, &QAction::triggered, this,
          table_command([](QTextTable* t, const QTextCursor& cursor) {
            const QTextTableCell cell = t->cellAt(cursor);
            // Adding the span steps past a merged cell: for a cell starting at row 1 and covering
            // 2 rows, the new row goes in at 3, below the whole cell and not through it. The
            // column command does the same with the column span.
            t->insertRows(cell.row() + cell.rowSpan(), 1);
          }));
  connect(c.ColumnRight, &QAction::triggered, this,
          table_command([](QTextTable* t, const QTextCursor& cursor) {
            const QTextTableCell cell = t->cellAt(cursor);
            t->insertColumns(cell.column() + cell.columnSpan(), 1);
          }));
  connect(c.DeleteRows, &QAction::triggered, this,
          table_command([span](QTextTable* t, const QTextCursor& cursor) {
            const auto [first, count] = span(t, cursor, true);
            t->removeRows(first, count);
          }));
  connect(c.DeleteColumns, &QAction::triggered, this,
          table_command([span](QTextTable* t, const QTextCursor& cursor) {
            const auto [first, count] = span(t, cursor, false);
            t->removeColumns(first, count);
          }));
  connect(c.MergeCells, &QAction::triggered, this,
          table_command([](QTextTable* t, const QTextCursor& cursor) { t->mergeCells(cursor); }));
  connect(c.SplitCells, &QAction::triggered, this,
          table_command([](QTextTable* t, const QTextCursor& cursor) {
            const QTextTableCell cell = t->cellAt(cursor);
            // Asks for pieces of one row and one column, which undoes a merge completely. Qt
            // splits only cells that span several rows or columns, so a plain cell stays as it is.
            t->splitCell(cell.row(), cell.column(), 1, 1);
          }));
  connect(c.GridLines, &QAction::triggered, this,
          table_command([](QTextTable* t, const QTextCursor&) {
            QTextTableFormat f = t->format();
            // The second border() below reads the value set here, not the old one, so width and
            // style switch together: 1 with a solid line, 0 with none.
            f.setBorder(f.border() > 0 ? 0 : 1);
            f.setBorderStyle(f.border() > 0 ? QTextFrameFormat::BorderStyle_Solid
                                            : QTextFrameFormat::BorderStyle_None);
            t->setFormat(f);
          }));

  // The paragraph-style keys give a selection one of the named text styles
  // of the default style sheet, as the (hidden) Text Style menu lists them.
  static constexpr int kStyleKeyStyles[] = {3, 4, 0, 6, 7};
  for (int i = 0; i < 5; ++i) {
    const int style = kStyleKeyStyles[i];
    connect(c.Style[i], &QAction::triggered, this, changing([this, style] {
              // The styles come with the loaded note, so they are looked up when the command runs
              // and not when it is wired. A note with fewer styles than the number asked for is
              // left as it is; with 5 styles, for example, numbers 6 and 7 do nothing.
              if (static_cast<std::size_t>(style) >= d_->tables.text_styles.size()) return;
              QTextCharFormat f = TextStyleFormat(d_->tables.text_styles[style]);
              // Stores the style's number with the text next to the look it produces, so the text
              // carries which style it was given and not just its fonts and colours.
              f.setProperty(kTextStyleProperty, style);
              d_->edit->textCursor().mergeCharFormat(f);
            }));
  }
  // Read once, so the menu must already hold its items when WireCommands runs. Entries are paired
  // with the style actions by position; the bound of 5 is the size of the table above, and extra
  // entries stay unconnected.
  const QList<QAction*> style_items = c.TextStyleMenu->actions();
  for (int i = 0; i < style_items.size() && i < 5; ++i) {
    connect(style_items[i], &QAction::triggered, c.Style[i], &QAction::trigger);
  }

  connect(c.Print, &QAction::triggered, this, [this] { PrintWithDialog(); });
  connect(c.PrintPreview, &QAction::triggered, this, [this] { PrintPreview(); });
  connect(c.QuickPrint, &QAction::triggered, this, [this] { QuickPrint(); });

  // Keep the check marks of the character commands on what the caret shows.
  connect(edit, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat& f) {
    // setChecked does not emit triggered, so updating the marks cannot run the commands and change
    // the text.
    TCommands& cs = *d_->commands;
    cs.Bold->setChecked(f.fontWeight() >= QFont::DemiBold);
    cs.Italic->setChecked(f.fontItalic());
    cs.Underline->setChecked(f.fontUnderline());
    cs.AllCaps->setChecked(f.fontCapitalization() == QFont::AllUppercase);
  });
}

// Needs the Edit, Insert and File menus to exist, as it places its actions relative to items
// already in them. It also assigns the default askers, so it has to run before a caller replaces
// them through the setters.
void TNoteEditor::AddOwnCommands() {
  TCommands& c = *d_->commands;
  const auto make = [this](const QString& caption, const QString& hint, const QKeySequence& key,
                           auto handler) {
    auto* action = new QAction(caption, this);
    action->setStatusTip(hint);
    // An action must be added to the widget for a shortcut of this context to work; being in a
    // menu alone ties it to the menu. Actions without a key are reached through their menu and
    // need neither step.
    if (!key.isEmpty()) {
      action->setShortcut(key);
      // The keys work while the editor has the focus, as the editor's own.
      action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      addAction(action);
    }
    connect(action, &QAction::triggered, this, handler);
    d_->own_actions.push_back(action);
    return action;
  };
  const auto merge = [this](auto make_format) {
    return [this, make_format] {
      // Does the job of `merge` in WireCommands for the actions made here, which get their handler
      // through `make`.
      if (!CanChange()) return;
      QTextCharFormat f;
      make_format(f, d_->edit->currentCharFormat());
      d_->edit->mergeCurrentCharFormat(f);
    };
  };
  // The usual keys of the character commands, for the editor only (the tree
  // keeps its own meaning for them).
  const std::pair<QAction*, QKeySequence> keys[] = {{c.Bold, QKeySequence::Bold},
                                                    {c.Italic, QKeySequence::Italic},
                                                    {c.Underline, QKeySequence::Underline},
                                                    {c.Print, QKeySequence::Print}};
  for (const auto& [action, key] : keys) {
    // An action that already has a shortcut keeps it and gets no second one. Otherwise a helper
    // action holds the key and triggers the real one, so the real action shows no shortcut of its
    // own and the key stays limited to the editor.
    if (!action->shortcut().isEmpty()) continue;
    auto* shortcut = new QAction(this);
    shortcut->setShortcut(key);
    shortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QAction::triggered, action, &QAction::trigger);
    addAction(shortcut);
  }
  // Redo on Ctrl+Y as well, which the editor itself does not know.
  {
    auto* redo = new QAction(this);
    redo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    redo->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(redo, &QAction::triggered, c.Redo, &QAction::trigger);
    addAction(redo);
  }

  QMenu* format = new QMenu(tr("Format"), c.EditMenu);
  format->setObjectName(QStringLiteral("Format1"));
  format->addAction(make(tr("Font..."), tr("Choose the font of the selection"), {}, [this] {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, d_->edit->currentFont(), this, tr("Font"));
    if (!ok || !CanChange()) return;
    QTextCharFormat f;
    // Takes only the properties the chosen font sets explicitly, so that attributes it leaves open
    // do not overwrite those of the text with defaults.
    f.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    d_->edit->mergeCurrentCharFormat(f);
  }));
  format->addAction(make(tr("Strike Out"), tr("Strike the selection out"), {},
                         merge([](QTextCharFormat& f, const QTextCharFormat& at) {
                           f.setFontStrikeOut(!at.fontStrikeOut());
                         })));
  format->addAction(make(tr("Subscript"), tr("Lower the selection"), {},
                         merge([](QTextCharFormat& f, const QTextCharFormat& at) {
                           // Subscript and superscript are values of one property, so choosing one
                           // replaces the other, and choosing the active one again returns to
                           // normal.
                           f.setVerticalAlignment(at.verticalAlignment() ==
                                                          QTextCharFormat::AlignSubScript
                                                      ? QTextCharFormat::AlignNormal
                                                      : QTextCharFormat::AlignSubScript);
                         })));
  format->addAction(make(tr("Superscript"), tr("Raise the selection"), {},
                         merge([](QTextCharFormat& f, const QTextCharFormat& at) {
                           f.setVerticalAlignment(at.verticalAlignment() ==
                                                          QTextCharFormat::AlignSuperScript
                                                      ? QTextCharFormat::AlignNormal
                                                      : QTextCharFormat::AlignSuperScript);
                         })));
  format->addAction(make(tr("Highlight"), tr("Mark the selection with a yellow background"), {},
                         merge([](QTextCharFormat& f, const QTextCharFormat& at) {
                           // The style is tested as well as the colour, because a brush has a
                           // colour even when it paints nothing. Removing the mark sets an
                           // explicit NoBrush: merging can override a property but not delete one,
                           // so an empty format would leave the yellow in place.
                           const bool marked = at.background().style() != Qt::NoBrush &&
                                               at.background().color() == QColor(Qt::yellow);
                           f.setBackground(marked ? QBrush(Qt::NoBrush) : QBrush(Qt::yellow));
                         })));
  format->addAction(make(tr("Paragraph..."), tr("Indents and spacing of the paragraph"), {},
                         [this] { EditParagraph(); }));
  QAction* paragraph_color =
      make(tr("Paragraph Color..."), tr("Change the background colour of the paragraph"), {},
           [this] {
             const QColor now = d_->edit->textCursor().blockFormat().background().color();
             const QColor color = QColorDialog::getColor(now, this, tr("Paragraph Color"));
             // No CanChange here, as SetParagraphColor asks for it itself.
             if (color.isValid()) SetParagraphColor(color);
           });
  paragraph_color->setObjectName(QStringLiteral("ParagraphColor"));
  format->addAction(paragraph_color);
  QAction* table_properties =
      make(tr("Table Properties..."), tr("Change the border of the table"), {}, [this] {
        QTextTable* table = d_->edit->textCursor().currentTable();
        if (!table) {
          emit message(tr("Put the caret into a table first."));
          return;
        }
        const QTextTableFormat f = table->format();
        // A table whose border style is none is shown as 0 whatever width it stores, which matches
        // what the user sees. The text is kept across the loop, so a rejected entry such as "2.5"
        // or "21" can be corrected.
        QString width = QString::number(
            f.borderStyle() == QTextFrameFormat::BorderStyle_None ? 0 : qRound(f.border()));
        for (;;) {
          if (!d_->text_asker(tr("Table Properties"), tr("Border width (0 for none):"), width))
            return;
          bool ok = false;
          const int border = width.trimmed().toInt(&ok);
          if (ok && border >= 0 && border <= kMaxTableBorder) {
            SetTableBorder(border);
            return;
          }
          emit message(tr("\"%1\" is not a border width. Type a number from 0 to %2.")
                           .arg(width)
                           .arg(kMaxTableBorder));
        }
      });
  table_properties->setObjectName(QStringLiteral("TableProperties"));
  format->addAction(table_properties);
  // This and the following insertions each go directly before the Insert submenu, so the order of
  // the calls is the order in the menu: Format, Word Wrap, the item's properties, a separator,
  // then Insert.
  c.EditMenu->insertMenu(c.InsertMenu->menuAction(), format);
  // Whether long lines wrap at the editor's edge: how the note is seen, not
  // stored with it.
  QAction* word_wrap =
      make(tr("Word Wrap"), tr("Wrap long lines at the edge of the editor"), {},
           [this](bool on) {
             d_->edit->setLineWrapMode(on ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
           });
  word_wrap->setObjectName(QStringLiteral("WordWrap"));
  word_wrap->setCheckable(true);
  // Matches the WidgetWidth mode the constructor gives the text widget. Setting the mark does not
  // run the handler, which listens to triggered; a different default would have to be changed in
  // both places.
  word_wrap->setChecked(true);
  c.EditMenu->insertAction(c.InsertMenu->menuAction(), word_wrap);
  // The focused item's title, icon and colour, from where one writes its note.
  c.EditMenu->insertAction(c.InsertMenu->menuAction(), c.ItemProperties);
  c.EditMenu->insertSeparator(c.InsertMenu->menuAction());

  c.InsertMenu->addSeparator();
  c.InsertMenu->addAction(make(tr("Hyperlink..."), tr("Make the selection a link"),
                               QKeySequence(Qt::CTRL | Qt::Key_K), [this] {
                                 QString target, text;
                                 // A link asker fills in target and text. The one-line box
                                 // supplies the target only, and the empty text then makes
                                 // MakeHyperlink show the target itself. An empty target is
                                 // ignored there.
                                 const bool chosen =
                                     d_->link_asker
                                         ? d_->link_asker(target, text)
                                         : d_->text_asker(tr("Hyperlink"), tr("Target:"), target);
                                 if (chosen) MakeHyperlink(target.trimmed(), text);
                               }));
  c.InsertMenu->addAction(make(tr("Picture..."), tr("Insert a picture from a file"), {}, [this] {
    const QString path = d_->file_chooser(
        QStringLiteral("picture"), tr("Pictures (*.png *.jpg *.jpeg *.gif *.bmp);;All files (*)"));
    if (!path.isEmpty() && !InsertPicture(path)) {
      emit message(tr("Cannot read the picture \"%1\".").arg(path));
    }
  }));
  // Triggers the existing command instead of repeating it, so the question for the size and its
  // checks exist once.
  c.InsertMenu->addAction(make(tr("Table..."), tr("Insert a table"), {},
                               [this] { d_->commands->InsertTable->trigger(); }));
  c.InsertMenu->addAction(make(tr("Horizontal Line"), tr("Insert a horizontal line"), {},
                               [this] { InsertHorizontalLine(); }));
  c.InsertMenu->addAction(make(tr("Symbol..."), tr("Insert a character by its code"), {}, [this] {
    QString text = QStringLiteral("U+00A9");
    if (!d_->text_asker(tr("Symbol"), tr("Character, or its code as U+XXXX:"), text)) return;
    InsertSymbol(text.trimmed());
  }));
  c.InsertMenu->addAction(make(tr("File..."), tr("Insert the contents of a file"), {}, [this] {
    const QString path = d_->file_chooser(
        QStringLiteral("file"), tr("Notes and text (*.txt *.rtf *.html *.htm);;All files (*)"));
    if (!path.isEmpty() && !InsertFile(path)) {
      emit message(tr("Cannot read the file \"%1\".").arg(path));
    }
  }));

  QAction* export_note = make(tr("Export Note..."), tr("Save the note as HTML, ODT, text or PDF"),
                              {}, [this] { ExportWithDialog(); });
  export_note->setObjectName(QStringLiteral("ExportNote"));
  // Inserted before Print, so the two stand together in the File menu.
  c.FileMenu->insertAction(c.Print, export_note);
  // There is a note to export exactly when there is one to print.
  const auto follow_print = [export_note, print = c.Print] {
    export_note->setEnabled(print->isEnabled());
  };
  // `changed` reports any change of the Print action, not only its enabled state, which is
  // harmless as the handler just copies the state. With export_note as the context, the connection
  // ends when that action is destroyed. The direct call below sets the starting state, since no
  // signal has come yet.
  connect(c.Print, &QAction::changed, export_note, follow_print);
  follow_print();

  // Defaults of the dialogs; tests replace them.
  d_->text_asker = [this](const QString& title, const QString& label, QString& text) {
    bool ok = false;
    const QString typed = QInputDialog::getText(this, title, label, QLineEdit::Normal, text, &ok);
    // The caller's text is written only on OK. Callers pass in their current value and rely on it
    // being unchanged after a cancel.
    if (ok) text = typed;
    return ok;
  };
  d_->file_chooser = [this](const QString& kind, const QString& filter) {
    // Only an export names a file that need not exist yet and so gets a save dialog; other kinds
    // open an existing file. Both dialogs return an empty path on cancel, which the callers check.
    if (kind == QLatin1String("export")) {
      return QFileDialog::getSaveFileName(this, tr("Export Note"), QString(), filter);
    }
    return QFileDialog::getOpenFileName(this, tr("Insert"), QString(), filter);
  };
}

// Searches forward from the caret and, on success, leaves the match selected, so the next call
// goes on behind it. Searching does not need an editable note, so CanChange is not involved.
void TNoteEditor::FindNextText() {
  QTextEdit* edit = d_->edit;
  if (edit->find(d_->find_text)) return;
  // Wrap around once from the start.
  const QTextCursor kept = edit->textCursor();
  // The second search starts at the top and so also finds a match that lies before the caret. If
  // it fails too, the kept cursor puts caret and selection back where they were.
  edit->moveCursor(QTextCursor::Start);
  if (!edit->find(d_->find_text)) {
    edit->setTextCursor(kept);
    emit message(tr("\"%1\" was not found.").arg(d_->find_text));
  }
}

int TNoteEditor::ReplaceAll(const QString& what, const QString& with) {
  QTextDocument* doc = d_->edit->document();
  // Looks for a first match before asking for edit mode, so a search without a hit leaves a shown
  // note read-only. Returns the number of replacements, 0 if the note cannot change.
  if (doc->find(what).isNull() || !CanChange()) return 0;
  int count = 0;
  QTextCursor edit_block(doc);
  edit_block.beginEditBlock();
  // Each search goes on from the cursor behind the text just inserted, so replacements are not
  // searched again and the loop ends even if `with` contains `what`: replacing "a" by "aa" in
  // "aba" gives "aabaa" and a count of 2. The outer edit block makes all of it one undo step.
  for (QTextCursor found = doc->find(what); !found.isNull(); found = doc->find(what, found)) {
    found.insertText(with);
    ++count;
  }
  edit_block.endEditBlock();
  return count;
}

// Expects the caller to have passed CanChange, as the wired commands do. The list at the cursor
// picks the case: the same style takes the paragraphs out, another style converts the list, and no
// list makes a new one from the selected paragraphs.
void TNoteEditor::ToggleList(int style) {
  QTextCursor cursor = d_->edit->textCursor();
  cursor.beginEditBlock();
  QTextList* list = cursor.currentList();
  if (list && list->format().style() == style) {
    // Taking the paragraphs out of the list.
    ForEachSelectedBlock(cursor, [&](const QTextBlock& block) {
      // Each block is removed from the list it belongs to, which may differ from the one at the
      // caret; paragraphs outside any list are only reset. The format has to be read after the
      // removal: it also records the list membership, and writing an older copy back would put the
      // paragraph into the list again. The indent is cleared because Qt adds the list's indent on
      // removal.
      if (QTextList* l = block.textList()) l->remove(block);
      QTextCursor at(block);
      QTextBlockFormat f = block.blockFormat();
      f.setIndent(0);
      at.setBlockFormat(f);
    });
  } else if (list) {
    // Changes the format of the list itself, so its items outside the selection take the new style
    // too.
    QTextListFormat f = list->format();
    f.setStyle(static_cast<QTextListFormat::Style>(style));
    list->setFormat(f);
  } else {
    QTextListFormat f;
    f.setStyle(static_cast<QTextListFormat::Style>(style));
    f.setIndent(1);
    cursor.createList(f);
  }
  cursor.endEditBlock();
}

void TNoteEditor::EditParagraph() {
  // The box is filled from the caret's paragraph, rounded to whole pixels. On acceptance all five
  // values go to each selected paragraph, so paragraphs that differed before end up with the same
  // indents and spacing.
  const QTextBlockFormat current = d_->edit->textCursor().blockFormat();
  QString values = QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(qRound(current.leftMargin()))
                       .arg(qRound(current.rightMargin()))
                       .arg(qRound(current.textIndent()))
                       .arg(qRound(current.topMargin()))
                       .arg(qRound(current.bottomMargin()));
  if (!d_->text_asker(tr("Paragraph"),
                      tr("Left, right and first-line indent, space before and after (pixels):"),
                      values)) {
    return;
  }
  // simplified() folds runs of blanks, so extra spaces make no empty parts. One part that is no
  // whole number clears the list, and the count check below then rejects the entry: "10 0 x 0 0"
  // ends with 0 numbers, "10 0 5" with 3, and both beep without changing anything.
  const QStringList parts = values.simplified().split(QLatin1Char(' '));
  std::vector<int> numbers;
  for (const QString& part : parts) {
    bool ok = false;
    numbers.push_back(part.toInt(&ok));
    if (!ok) numbers.clear();
    if (!ok) break;
  }
  if (numbers.size() != 5) {
    QApplication::beep();
    return;
  }
  if (!CanChange()) return;
  QTextCursor cursor = d_->edit->textCursor();
  cursor.beginEditBlock();
  ForEachSelectedBlock(cursor, [&](const QTextBlock& block) {
    QTextCursor at(block);
    QTextBlockFormat f = block.blockFormat();
    f.setLeftMargin(std::max(0, numbers[0]));
    f.setRightMargin(std::max(0, numbers[1]));
    // The first-line indent alone may be negative, which gives a hanging indent: with "20 0 -10 6
    // 6" the first line starts at 10 and the others at 20. The margins are clamped to 0.
    f.setTextIndent(numbers[2]);
    f.setTopMargin(std::max(0, numbers[3]));
    f.setBottomMargin(std::max(0, numbers[4]));
    at.setBlockFormat(f);
  });
  cursor.endEditBlock();
}

void TNoteEditor::InsertSymbol(const QString& text) {
  QString symbol = text;
  // "U+41" is read as hexadecimal 41, that is 65, and inserts "A". "U+" without digits, a zero and
  // anything above 10FFFF, the last Unicode code point, beep. Text without the prefix is inserted
  // as typed, even if it is longer than one character.
  if (text.startsWith(QLatin1String("U+"), Qt::CaseInsensitive)) {
    bool ok = false;
    const char32_t code = text.mid(2).toUInt(&ok, 16);
    if (!ok || code == 0 || code > 0x10FFFF) {
      QApplication::beep();
      return;
    }
    // Goes through UCS-4 because a code above FFFF needs two QChars, which a single QChar could
    // not hold.
    symbol = QString::fromUcs4(&code, 1);
  }
  if (symbol.isEmpty() || !CanChange()) return;
  d_->edit->textCursor().insertText(symbol);
}

bool TNoteEditor::InsertPicture(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray data = file.readAll();
  // Decoding serves to check the data and to learn the size; the bytes passed on to PictureFormat
  // are those of the file, not a re-encoded image. It happens before CanChange, so a file that is
  // no picture leaves the note read-only.
  const QImage image = QImage::fromData(data);
  if (image.isNull() || !CanChange()) return false;
  QTextImageFormat f = PictureFormat(*d_->edit->document(), data, image.width(), image.height());
  d_->edit->textCursor().insertImage(f);
  return true;
}

bool TNoteEditor::InsertFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Read before CanChange, so a file that cannot be opened does not start an edit.
  const QByteArray data = file.readAll();
  if (!CanChange()) return false;
  const QString suffix = QFileInfo(path).suffix().toLower();
  // Declared outside the branches because it outlives the scratch document: a fragment holds its
  // own copy of the content, while pictures are only referred to by name and need carrying over
  // separately.
  QTextDocumentFragment fragment;
  // The suffix was lower-cased, so "PAGE.HTM" counts as HTML as well. HTML is read as UTF-8;
  // everything else is left to the loader, whatever its extension.
  if (suffix == QLatin1String("html") || suffix == QLatin1String("htm")) {
    fragment = QTextDocumentFragment::fromHtml(QString::fromUtf8(data));
  } else {
    // A stored note, RTF or plain text: read the way note bodies are read.
    const TLoadedBody body =
        LoadNoteBody(std::span(reinterpret_cast<const std::uint8_t*>(data.constData()),
                               static_cast<std::size_t>(data.size())));
    QTextDocument scratch;
    ShowDocument(body.doc, scratch);
    QTextCursor all(&scratch);
    all.select(QTextCursor::Document);
    fragment = all.selection();
    // Pictures are resources of the scratch document: carry them over.
    CopyPictureResources(scratch, *d_->edit->document());
  }
  d_->edit->textCursor().insertFragment(fragment);
  return true;
}

void TNoteEditor::InsertHorizontalLine() {
  if (!CanChange()) return;
  QTextCursor cursor = d_->edit->textCursor();
  cursor.beginEditBlock();
  // Kept from before the change, so that the paragraph after the line looks like the one before
  // it.
  const QTextBlockFormat normal = cursor.blockFormat();
  QTextBlockFormat rule = normal;
  rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                   QTextLength(QTextLength::PercentageLength, 100));
  // An empty paragraph becomes the line itself; otherwise a new one is started. With the caret in
  // the middle of "abcd", this splits it into "ab" and "cd", the rule format goes to the second
  // part, and the next insertBlock pushes "cd" into a paragraph of the normal format. What remains
  // is "ab", an empty paragraph with the line, and "cd".
  if (!cursor.block().text().isEmpty()) cursor.insertBlock();
  cursor.setBlockFormat(rule);
  cursor.insertBlock(normal);
  cursor.endEditBlock();
  // `cursor` is a copy, so the caret is moved explicitly to the paragraph below the line, where
  // typing goes on.
  d_->edit->setTextCursor(cursor);
}

void TNoteEditor::SetParagraphColor(const QColor& color) {
  if (!CanChange()) return;
  QTextBlockFormat f;
  f.setBackground(color);
  // Merging sets the background alone and keeps margins, alignment and lists of the selected
  // paragraphs.
  d_->edit->textCursor().mergeBlockFormat(f);
}

void TNoteEditor::SetTableBorder(int width) {
  QTextTable* table = d_->edit->textCursor().currentTable();
  // Without a table at the caret nothing happens, and the note is not made editable. The width is
  // not checked against kMaxTableBorder here; the dialog does that before calling.
  if (!table || !CanChange()) return;
  QTextTableFormat f = table->format();
  f.setBorder(width);
  f.setBorderStyle(width > 0 ? QTextFrameFormat::BorderStyle_Solid
                             : QTextFrameFormat::BorderStyle_None);
  table->setFormat(f);
}

void TNoteEditor::InsertTable(int rows, int columns) {
  // Checked here too, because the method is public and can be called without the dialog. Zero,
  // negative or too large sizes beep and leave the note alone.
  if (rows <= 0 || columns <= 0 || rows > kMaxTableRows || columns > kMaxTableColumns) {
    QApplication::beep();
    return;
  }
  if (!CanChange()) return;
  QTextTableFormat f;
  f.setBorder(1);
  f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
  f.setCellPadding(2);
  f.setCellSpacing(0);
  QTextCursor cursor = d_->edit->textCursor();
  // Taken before the table exists, since insertTable moves the cursor into it. Handing the format
  // to all rows from 0 on lets the cells continue in the font the user was typing in.
  const QTextCharFormat typing = cursor.charFormat();
  cursor.beginEditBlock();
  QTextTable* table = cursor.insertTable(rows, columns, f);
  GiveCellsFormat(table, 0, rows, typing);
  cursor.endEditBlock();
  cursor = table->cellAt(0, 0).firstCursorPosition();
  d_->edit->setTextCursor(cursor);  // into the first cell
}

}  // namespace bp
