/*
 * Drives a TNoteEditor inside a real window, with a real notebook session and command set, and
 * compares what the editor shows with the note bodies the session stores. Most tests type or
 * trigger commands, then move the focus to the other tree item, which posts the note, and read the
 * stored body back. Dialogs and link opening are replaced by callbacks that return prepared
 * answers, so a test has to set these before the command that asks. The later tests build a
 * document in code and check that it survives showing, reading back and exporting.
 */
#include "app/note_editor.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QFontComboBox>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPrinter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextTable>
#include <QUrl>
#include <algorithm>

#include "app/command_set.h"
#include "app/editor_binding.h"
#include "app/note_panel.h"
#include "app/notebook_session.h"
#include "engine/database.h"
#include "notes/note_body_reader.h"
#include "notes/note_body_writer.h"
#include "platform/clock.h"
#include "platform/locale_format.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// A window with the editor bound to a new notebook whose tree holds the
// first item and a second one, "second", which is focused and empty.
class NoteEditorTest : public ::testing::Test {
 protected:
  // The editor is built while the session has no notebook yet, so it has to pick up the note from
  // New. The callbacks read opener_result and confirm_result when they are called, so a test may
  // change the answers at any time. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    window = std::make_unique<QMainWindow>();
    commands = new TCommands(window.get());
    editor = new TNoteEditor(session.get(), commands, window.get());
    window->setCentralWidget(editor);
    editor->SetUrlOpener([this](const QUrl& url) {
      opened.push_back(url.toString());
      return opener_result;
    });
    editor->SetConfirm([this](const QString& question) {
      questions.push_back(question);
      return confirm_result;
    });
    window->show();
    ASSERT_TRUE(session->New(path));
    second = session->InsertItem(TInsertMode::kRoot, [](TNodeData& d) {
      d.Title = "second";
      return true;
    });
    ASSERT_NE(second, nullptr);
    // The new notebook already has an item of its own, and GetFirst finds that one, not the item
    // inserted above.
    first = session->Trees().Tree().GetFirst();
  }
  // The order matters. The window owns the editor, which was given a plain pointer to the session,
  // so it must go first. The engine is shut down only after the session is gone. Member
  // destructors would run after this method, too late for that, hence the explicit resets.
  void TearDown() override {
    window.reset();
    session.reset();
    aaShutdownEngine();
  }

  QTextEdit* Edit() { return editor->Editor(); }
  QString Text() { return Edit()->toPlainText(); }
  // The first setPosition moves the anchor and the caret, the second only the caret. With equal
  // arguments there is a caret and no selection. textCursor() returns a copy, so nothing changes
  // in the editor until setTextCursor.
  void Select(int from, int to) {
    QTextCursor c = Edit()->textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    Edit()->setTextCursor(c);
  }
  void Type(const QString& text) { QTest::keyClicks(Edit(), text); }
  // The character format at `pos` (of the character after it).
  QTextCharFormat FormatAt(int pos) {
    QTextCursor c(Edit()->document());
    // charFormat() describes the character before the cursor, so the cursor goes one further. In
    // "Hello world", FormatAt(6) sets it to 7 and gets the format of the "w".
    c.setPosition(pos + 1);
    return c.charFormat();
  }

  TempDir dir;
  // Built from dir, which must therefore stay declared before it, as members are initialized in
  // order of declaration.
  QString path = QString::fromStdString(dir.Path("notes.bpn"));
  std::unique_ptr<TNotebookSession> session = std::make_unique<TNotebookSession>();
  std::unique_ptr<QMainWindow> window;
  TCommands* commands = nullptr;
  TNoteEditor* editor = nullptr;
  TTreeNode* first = nullptr;
  TTreeNode* second = nullptr;
  std::vector<QString> opened;
  std::vector<QString> questions;
  // Answers of the callbacks set in SetUp: whether opening a link succeeds and whether a question
  // is accepted.
  bool opener_result = true;
  bool confirm_result = true;
};

TEST_F(NoteEditorTest, TypedAndFormattedTextSurvivesSwitchingAndReopening) {
  ASSERT_TRUE(editor->IsNoteShown());
  EXPECT_TRUE(Edit()->isReadOnly());
  session->FocusItem(first);
  // A copy, so that the comparison after the switches is against the body as it was before them.
  const std::vector<std::uint8_t> first_body = session->Notebook().Notes().CurrentBody();
  session->FocusItem(second);

  Type("Hello world");
  EXPECT_TRUE(editor->IsEditing());
  EXPECT_FALSE(Edit()->isReadOnly());
  QTest::keyClick(Edit(), Qt::Key_Return);
  Type("centre");
  // In "Hello world" the positions 6 to 11 are the word "world".
  Select(6, 11);
  commands->Bold->trigger();
  // Drops the selection in the first paragraph. Otherwise the centring would apply there and not
  // to the second paragraph.
  Edit()->moveCursor(QTextCursor::End);
  commands->AlignCenter->trigger();

  // Away and back: the note was posted when it was left.
  session->FocusItem(first);
  EXPECT_EQ(session->Notebook().Notes().CurrentBody(), first_body)
      << "a note only looked at keeps its stored (plain text) form";
  session->FocusItem(second);
  EXPECT_EQ(Text(), "Hello world\ncentre");

  session->Close();
  EXPECT_FALSE(editor->IsNoteShown());
  ASSERT_TRUE(session->Open(path));
  // The node in second belongs to the notebook that was closed, so the item is looked up again by
  // its title.
  TTreeNode* again = session->Trees().Tree().GetFirst();
  while (again && again->Data.Title != "second") again = session->Trees().Tree().GetNext(again);
  ASSERT_NE(again, nullptr);
  session->FocusItem(again);

  EXPECT_EQ(Text(), "Hello world\ncentre");
  EXPECT_EQ(FormatAt(0).fontWeight(), QFont::Normal);
  // Positions 6 and 10 are the first and last letters of "world", so both ends of the bold range
  // are checked.
  EXPECT_EQ(FormatAt(6).fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatAt(10).fontWeight(), QFont::Bold);
  const QTextBlock top = Edit()->document()->firstBlock();
  // The mask removes the vertical flags that an alignment value may also hold.
  EXPECT_EQ(top.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(top.next().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // The stored body is the editor's document format now.
  const auto body = ReadNoteBody(session->Notebook().Notes().ReadNote(again->Data.TextID));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->PlainText(), "Hello world\ncentre");
}

TEST_F(NoteEditorTest, UndoAfterASwitchDoesNotReachIntoTheOtherNote) {
  Type("typed in second");
  session->FocusItem(first);
  const QString shown = Text();
  EXPECT_FALSE(Edit()->document()->isUndoAvailable());
  // Undo can arrive through the command or as a key press handled by the text widget, and neither
  // may change the note now shown.
  commands->Undo->trigger();
  QTest::keyClick(Edit(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Text(), shown);
  session->FocusItem(second);
  EXPECT_EQ(Text(), "typed in second");
}

TEST_F(NoteEditorTest, FirstKeyEditsWhereTheCaretIsAndEscapeRestoresUndoably) {
  session->FocusItem(first);
  const QString stored = Text();
  ASSERT_FALSE(editor->IsEditing());
  QTextCursor c = Edit()->textCursor();
  c.setPosition(4);
  Edit()->setTextCursor(c);
  Type("X");
  // With a stored text of "abcdef" this expects "abcdXef" and the caret at 5, just behind the
  // typed letter. Reloading the text on the change to editing would lose the caret position.
  EXPECT_EQ(Text(), stored.left(4) + "X" + stored.mid(4)) << "neither moved nor reloaded";
  EXPECT_EQ(Edit()->textCursor().position(), 5);

  QTest::keyClick(Edit(), Qt::Key_Escape);
  EXPECT_EQ(Text(), stored);
  EXPECT_TRUE(editor->IsEditing()) << "the row stays in its state";
  // Editing and modified are separate states: Escape takes back the change but does not end the
  // editing.
  EXPECT_FALSE(editor->IsModified());

  // A stray Escape is one step back: Ctrl+Z returns the discarded typing,
  // which is then written as any typing is.
  QTest::keyClick(Edit(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Text(), stored.left(4) + "X" + stored.mid(4));
  EXPECT_TRUE(editor->IsModified());
  // Hands the text to the session's note without leaving the item, so Note().Body() can be read at
  // once.
  editor->StageEdits();
  EXPECT_EQ(ReadNoteBody(session->Note().Body())->PlainText(),
            (stored.left(4) + "X" + stored.mid(4)).toStdString());
  // And the undo history before the Escape is still there.
  QTest::keyClick(Edit(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Text(), stored);
  editor->StageEdits();
  Edit()->moveCursor(QTextCursor::Start);

  // Escape goes back to what the field got when the editor was last left.
  Type("Y");
  editor->StageEdits();
  // The StageEdits after "Y" sets the text that Escape returns to. "Z" is typed later at the other
  // end, so only it is discarded and "Y" stays in front.
  Edit()->moveCursor(QTextCursor::End);
  Type("Z");
  QTest::keyClick(Edit(), Qt::Key_Escape);
  EXPECT_EQ(Text(), "Y" + stored);
}

TEST_F(NoteEditorTest, PanelFollowsTheTextTable) {
  // Created after SetUp, so the signals from opening the notebook are not counted. takeFirst
  // removes each checked signal, which leaves only those of Open for the second check.
  QSignalSpy panel(editor, &TNoteEditor::panelVisibilityChanged);
  session->Close();
  ASSERT_EQ(panel.count(), 1);
  EXPECT_FALSE(panel.takeFirst().at(0).toBool());
  EXPECT_TRUE(Text().isEmpty());
  ASSERT_TRUE(session->Open(path));
  ASSERT_GE(panel.count(), 1);
  EXPECT_TRUE(panel.takeFirst().at(0).toBool());
}

TEST_F(NoteEditorTest, SitsInThePanelLeftOfTheCalendar) {
  TNotePanel panel;
  EXPECT_EQ(panel.Editor(), nullptr);
  // A second editor on the same session and commands, created without a parent. findChildren looks
  // only at descendants, so the count of one shows that the panel took this editor into its own
  // widget tree.
  auto* own = new TNoteEditor(session.get(), commands);
  panel.SetNoteEditor(own);
  EXPECT_EQ(panel.NoteEditor(), own);
  EXPECT_EQ(panel.Editor(), own->Editor());
  EXPECT_EQ(panel.findChildren<QTextEdit*>().size(), 1);
  EXPECT_EQ(own->Editor()->toPlainText(), Text()) << "both show the current note";
}

TEST_F(NoteEditorTest, HyperlinksKeepTheirTargetAndOpenOnlyWhatIsSafe) {
  Type("see here");
  Select(4, 8);
  editor->MakeHyperlink("my page.html");
  EXPECT_EQ(FormatAt(5).anchorHref(), "my%20page.html");

  // confirm and opener are the answers the callbacks give, the other flags what is expected. opens
  // means that the opener was called, not that it succeeded: the http case reaches the opener, is
  // told false, and therefore also warns.
  struct Case {
    QString target;
    bool confirm, opener;
    bool asks;
    bool opens;
    bool warns;
  };
  // Web and mail addresses open without a question. Local paths and file: addresses ask first, and
  // a refusal ends the jump with neither an opening nor a message.
  const Case cases[] = {
      {"https://example.org/a", true, true, false, true, false},
      {"mailto:someone@example.org", true, true, false, true, false},
      {"http://example.org", true, false, false, true, true},
      {"/usr/bin/something", false, true, true, false, false},
      {"notes/my%20file.txt", true, true, true, true, false},
      {"file:///tmp/x.sh", true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.toStdString());
    opened.clear();
    questions.clear();
    confirm_result = c.confirm;
    opener_result = c.opener;
    // Made anew in each round so that its count starts at zero.
    QSignalSpy messages(editor, &TNoteEditor::message);
    editor->Jump(c.target);
    EXPECT_EQ(questions.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_TRUE(questions[0].contains(c.target));
    }
    ASSERT_EQ(opened.size(), c.opens ? 1u : 0u);
    // A target without a colon is a local path in percent-encoded form. For "notes/my%20file.txt"
    // the opener must get a file URL for "notes/my file.txt".
    if (c.opens && !c.target.contains(':')) {
      EXPECT_EQ(opened[0],
                QUrl::fromLocalFile(QUrl::fromPercentEncoding(c.target.toUtf8())).toString());
    }
    ASSERT_EQ(messages.count(), c.warns ? 1 : 0);
    if (c.warns) {
      EXPECT_EQ(messages[0][0].toString(), "Cannot navigate to \"" + c.target + "\"");
    }
  }
}

TEST_F(NoteEditorTest, InsertDateAndTimeSeparatedByTwoBlanks) {
  const QString date = QString::fromStdString(FormatShortDate(NowLocal()));
  editor->InsertDateTime(4);
  EXPECT_TRUE(Text().startsWith(date + "  ")) << Text().toStdString();
  // Only the presence of something after the two blanks is checked, as the clock may move on
  // between the two readings.
  EXPECT_GT(Text().size(), date.size() + 2);
  EXPECT_TRUE(editor->IsEditing());
}

TEST_F(NoteEditorTest, SizeBoxAppliesAndReturnsTheFocusTheFontBoxFollowsTheCaret) {
  auto* font = new QFontComboBox(window.get());
  auto* size = new QComboBox(window.get());
  size->setEditable(true);
  size->addItems({"8", "10", "14"});
  editor->SetFontBoxes(font, size);
  Type("abc def");
  Select(0, 3);
  // Puts the focus in the box, so that the check below can tell whether the editor takes it back.
  size->setFocus();
  size->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, which stands for a choice by the user, so the test
  // emits it. Index 2 is "14".
  emit size->activated(2);
  EXPECT_EQ(FormatAt(1).fontPointSize(), 14);
  EXPECT_EQ(FormatAt(5).fontPointSize(), 10);
  // No widget has the focus where the platform does not activate the test window, and that is
  // accepted too.
  EXPECT_TRUE(Edit()->hasFocus() || QApplication::focusWidget() == nullptr);

  // Moving the caret shows its size in the box without applying it anywhere.
  Select(5, 5);
  EXPECT_EQ(size->currentText(), "10");
  Select(1, 1);
  EXPECT_EQ(size->currentText(), "14");
  EXPECT_EQ(FormatAt(5).fontPointSize(), 10);

  // Not a number: nothing changes.
  Select(4, 7);
  size->setEditText("big");
  // An index of -1 means that no list entry was chosen, so the typed text is what counts.
  emit size->activated(-1);
  EXPECT_EQ(FormatAt(5).fontPointSize(), 10);
}

TEST_F(NoteEditorTest, PrintingToAPdfFileHoldsTheNotesText) {
  // execute returns a negative value only if the program could not be started or crashed. Any
  // ordinary exit code means it is there.
  if (QProcess::execute("pdftotext", {"-v"}) < 0) GTEST_SKIP() << "pdftotext is not installed";
  Type("Printed words of the note");
  const QString pdf = QString::fromStdString(dir.Path("note.pdf"));
  // Stands in for the dialog: it directs the printer to a file, and returning true lets the
  // printing go ahead.
  editor->SetPrintDialog([&](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    return true;
  });
  commands->Print->trigger();
  const QString txt = QString::fromStdString(dir.Path("note.txt"));
  ASSERT_EQ(QProcess::execute("pdftotext", {pdf, txt}), 0);
  QFile out(txt);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(out.readAll()).contains("Printed words of the note"));
}

TEST_F(NoteEditorTest, ExportWritesEachFormat) {
  Type("Exported text");
  struct Case {
    const char* name;
    const char* format;
    // The first bytes expected in the file. An ODT file is a ZIP archive, which begins with "PK".
    const char* starts;
  };
  const Case cases[] = {{"n.html", "html", "<!DOCTYPE"},
                        {"n.md", "md", "Exported text"},
                        {"n.txt", "txt", "Exported text"},
                        {"n.odt", "odt", "PK"},
                        {"n.pdf", "pdf", "%PDF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = QString::fromStdString(dir.Path(c.name));
    ASSERT_TRUE(editor->ExportNote(file, QString::fromLatin1(c.format)));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(c.starts));
  }
}

TEST_F(NoteEditorTest, ListsTablesPicturesAndLinesFromTheMenusAreStored) {
  // Each question takes one answer from the front, so the list must hold as many answers as the
  // commands ask for.
  std::vector<QString> answers = {"2 x 3"};
  editor->SetTextAsker([&](const QString&, const QString&, QString& text) {
    text = answers.front();
    answers.erase(answers.begin());
    return true;
  });
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::blue);
  const QString png = QString::fromStdString(dir.Path("p.png"));
  ASSERT_TRUE(image.save(png));
  editor->SetFileChooser([&](const QString&, const QString&) { return png; });

  Type("first");
  commands->Bullets->trigger();
  QTest::keyClick(Edit(), Qt::Key_Return);
  Type("second");
  QTest::keyClick(Edit(), Qt::Key_Return);
  commands->Bullets->trigger();  // the third paragraph leaves the list
  Type("pic ");
  QAction* picture = nullptr;
  QAction* line = nullptr;
  // These two commands are reached through the menu by their text. The '&' that marks the shortcut
  // letter is removed before comparing.
  for (QAction* a : commands->InsertMenu->actions()) {
    if (a->text().remove('&') == "Picture...") picture = a;
    if (a->text().remove('&') == "Horizontal Line") line = a;
  }
  ASSERT_TRUE(picture && line);
  picture->trigger();
  line->trigger();
  // The answer "2 x 3" gives two rows and three columns. The caret is then in the first cell, so
  // RowBelow adds a row to this table, and three rows are expected below.
  commands->InsertTable->trigger();
  Type("cell");
  commands->RowBelow->trigger();

  // Leaving posts the note, and coming back shows it from its stored form, so the checks cover
  // both directions.
  session->FocusItem(first);
  session->FocusItem(second);
  const auto body = ReadNoteBody(session->Notebook().Notes().CurrentBody());
  ASSERT_TRUE(body.has_value());
  const auto& ps = body->paragraphs;
  // Guards the indexed accesses below. Typed are two list items and a paragraph with a picture,
  // followed by the line and the table.
  ASSERT_GE(ps.size(), 5u);
  EXPECT_EQ(ps[0].list.style, TListStyle::kDisc);
  // Equal list values show that Return continued the same list instead of starting another.
  EXPECT_EQ(ps[1].list, ps[0].list);
  EXPECT_EQ(ps[2].list.style, TListStyle::kNone);
  ASSERT_EQ(ps[2].runs.size(), 2u);
  EXPECT_TRUE(ps[2].runs[1].IsPicture());
  EXPECT_EQ(ps[2].runs[1].picture.width, 4);
  const auto table =
      std::find_if(ps.begin(), ps.end(), [](const TParagraph& p) { return p.IsTable(); });
  ASSERT_NE(table, ps.end());
  EXPECT_EQ(table->table[0].rows, 3);
  EXPECT_EQ(table->table[0].columns, 3);
  EXPECT_EQ(table->table[0].cells[0].paragraphs[0].runs[0].text, "cell");
  EXPECT_TRUE(
      std::any_of(ps.begin(), ps.end(), [](const TParagraph& p) { return p.horizontal_line; }));
  // And the editor shows it all again.
  EXPECT_NE(Edit()->textCursor().document()->rootFrame()->childFrames().size(), 0);
}

TEST_F(NoteEditorTest, ReplaceChangesEveryOccurrenceInOneUndoStep) {
  // The first answer is the text to find, the second its replacement. The caret is at the end
  // after typing, so both matches lie before it and must still be found.
  std::vector<QString> answers = {"cat", "dog"};
  editor->SetTextAsker([&](const QString&, const QString&, QString& text) {
    text = answers.front();
    answers.erase(answers.begin());
    return true;
  });
  Type("cat and cat");
  commands->Replace->trigger();
  EXPECT_EQ(Text(), "dog and dog");
  commands->Undo->trigger();
  EXPECT_EQ(Text(), "cat and cat");
}

// A document with every kind of content the editor makes.
TDocument RichDocument() {
  // Paragraphs and runs name their styles by number, so they depend on the style tables that
  // NewDocument provides.
  TDocument doc = NewDocument();
  QImage image(3, 2, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");

  // All runs but the first carry kRunContinuesPara. The picture run further down follows the same
  // rule, and the comparison after the round trip includes these flags.
  TParagraph intro(
      0, {TRun("plain "), TRun("bold", 2, kRunContinuesPara), TRun(" and a ", 0, kRunContinuesPara),
          TRun("link", 0, kRunContinuesPara, "https://example.org/a%20b")});
  doc.paragraphs.push_back(intro);
  for (const char* item : {"one", "two"}) {
    TParagraph p(0, {TRun(item)});
    p.list = {TListStyle::kDecimal, 1, 1};
    doc.paragraphs.push_back(p);
  }
  TParagraph ruled(1, {TRun("centred above a line")});
  ruled.horizontal_line = true;
  doc.paragraphs.push_back(ruled);
  TParagraph holder;
  TTable& table = holder.table.emplace_back();
  table.rows = 2;
  table.columns = 2;
  // Cells are given as row, column, row span, column span and content. This one covers both
  // columns of row 0, so the 2 by 2 table lists three cells, and the position it covers has no
  // entry of its own.
  table.cells.push_back({0, 0, 1, 2, {TParagraph(0, {TRun("wide cell")})}});
  table.cells.push_back({1, 0, 1, 1, {TParagraph(0, {TRun("a")})}});
  table.cells.push_back({1, 1, 1, 1, {TParagraph(0, {TRun("b")}), TParagraph(0, {TRun("c")})}});
  doc.paragraphs.push_back(holder);
  TParagraph pictured(0, {TRun("picture: ")});
  TRun picture("", 0, kRunContinuesPara);
  // The picture is kept as encoded PNG bytes together with its size, which has to match the 3 by 2
  // image above.
  picture.picture = {std::vector<std::uint8_t>(png.begin(), png.end()), 3, 2};
  pictured.runs.push_back(picture);
  doc.paragraphs.push_back(pictured);
  return doc;
}

TEST(EditorBindingContent, EveryKindOfContentComesBackFromTheEditorUnchanged) {
  const TDocument doc = RichDocument();
  const std::vector<std::uint8_t> body = WriteNoteBody(doc);
  QTextDocument qdoc;
  ShowDocument(*ReadNoteBody(body), qdoc);
  ASSERT_NE(qdoc.rootFrame()->childFrames().size(), 0);
  // Only the style tables are passed on. With the paragraphs removed, everything in the result
  // must have been read from the QTextDocument. Equality also shows that no styles were added on
  // the way.
  TDocument tables = doc;
  tables.paragraphs.clear();
  const TDocument back = ReadDocument(qdoc, tables);
  EXPECT_EQ(back, doc);
  // Makes a body printable for the failure message: bytes other than printable ASCII and line
  // breaks become dots.
  const auto shown = [](const std::vector<std::uint8_t>& b) {
    std::string s;
    for (std::uint8_t c : b) s += (c >= 32 && c < 127) || c == '\n' ? char(c) : '.';
    return s;
  };
  EXPECT_EQ(shown(WriteNoteBody(back)), shown(body));
}

// Export Note as the window does it: from what the editor shows, through the
// export formats of notes/.
TEST_F(NoteEditorTest, ExportNoteKeepsTablesListsPicturesAndLinksButNoScriptLinks) {
  TDocument doc = RichDocument();
  doc.paragraphs.push_back(TParagraph(
      0, {TRun("run me", 0, 0, "javascript:alert(1)"),
          TRun(" or me", 0, kRunContinuesPara, "data:text/html,<script>alert(2)</script>")}));
  // Fills the editor's document directly, without going through the session, so the export has to
  // take its content from there.
  ShowDocument(doc, *Edit()->document());
  for (const QString& format : {QStringLiteral("html"), QStringLiteral("md")}) {
    SCOPED_TRACE(format.toStdString());
    const QString file = QString::fromStdString(dir.Path("rich note.")) + format;
    ASSERT_TRUE(editor->ExportNote(file, format));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(f.readAll());
    SCOPED_TRACE(page.toStdString());
    const bool html = format == QLatin1String("html");
    // The same cell markup and colspan are expected in both formats, so the table is written as
    // HTML in the Markdown file too.
    for (const char* cell : {">wide cell<", ">a<", ">b<", ">c<"})
      EXPECT_TRUE(page.contains(QLatin1String(cell))) << cell;
    EXPECT_TRUE(page.contains(QLatin1String("colspan=\"2\"")));
    if (html) {
      EXPECT_EQ(page.count(QLatin1String("<li")), 2);
      EXPECT_TRUE(page.contains(QLatin1String("<a href=\"https://example.org/a%20b\">")));
    } else {
      EXPECT_TRUE(page.contains(QLatin1String("1. one\n2. two\n")));
      EXPECT_TRUE(page.contains(QLatin1String("[link](https://example.org/a%20b)")));
    }
    // The picture is a file beside the page.
    EXPECT_TRUE(page.contains(
        QLatin1String(html ? "<img src=\"rich%20note-1.png\"" : "![](rich%20note-1.png)")));
    // The link has "rich%20note-1.png", but the file on disk has a real blank in its name. PNG is
    // lossless, so the exact colour can be compared.
    QImage picture;
    ASSERT_TRUE(picture.load(QString::fromStdString(dir.Path("rich note-1.png"))));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(Qt::red));
    // Script links are text only.
    EXPECT_TRUE(page.contains(QLatin1String("run me")));
    // The words of such links stay, but their addresses may not appear anywhere on the page. The
    // second check also relies on the picture being a separate file, since one embedded in the
    // page would itself need a data: address.
    EXPECT_FALSE(page.contains(QLatin1String("javascript"), Qt::CaseInsensitive));
    EXPECT_FALSE(page.contains(QLatin1String("data:"), Qt::CaseInsensitive));
  }
}

}  // namespace
}  // namespace bp
