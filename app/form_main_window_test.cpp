// The main window as a user meets it, driven through its real widgets: the tab
// strip and the window's state around the maintenance commands, the new
// password typed twice, the keys, the status bar and the item focused again
// at the next open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_paths.h"
#include "app/command_set.h"
#include "app/dialog_title_fit.h"
#include "app/form_item_properties.h"
#include "app/form_main.h"
#include "app/form_main_test_fixture.h"
#include "app/menu_keys.h"
#include "app/modal_answers_test_util.h"
#include "app/note_editor.h"
#include "app/note_panel.h"
#include "app/notebook_session.h"
#include "app/pass_dialog.h"
#include "engine/database.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using namespace bp::test;

// The new-password box: types into both fields by keys, noting the title and
// whether OK was usable before the second field matched.
struct TNewPasswordSeen {
  QString title;
  bool okBeforeConfirm = true;
  bool okWhenMatching = false;
};
TStep TypeNewPassword(const QString& text, TNewPasswordSeen* seen) {
  return [=](QWidget* w) {
    auto* dialog = qobject_cast<TPassDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->ConfirmEdit(), nullptr);
    seen->title = dialog->windowTitle();
    dialog->Edit()->clear();
    dialog->ConfirmEdit()->clear();
    QTest::keyClicks(dialog->Edit(), text);
    QTest::keyClicks(dialog->ConfirmEdit(), text.left(text.size() - 1));
    seen->okBeforeConfirm = dialog->OkButton()->isEnabled();
    QTest::keyClicks(dialog->ConfirmEdit(), text.right(1));
    seen->okWhenMatching = dialog->OkButton()->isEnabled();
    QTest::keyClick(dialog->ConfirmEdit(), Qt::Key_Return);
  };
}

class FormMainWindowTest : public FormMainFixture {
 protected:
  void SetUp() override {
    FormMainFixture::SetUp();
    Activate();
  }
  QString FocusedItem() const { return Tree()->currentIndex().data().toString(); }
  void New(const QString& path) {
    Answer([&] { Commands().NewDatabase->trigger(); }, {ChooseFile(path)});
    Activate();
  }
  // Shortcuts go to the active window only; a dialog took that away.
  void Activate() {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  void AddItem(QAction* insert, const char* title) {
    Answer([&] { insert->trigger(); }, {TypeTitle(title)});
  }
  void AddTree(const char* title) {
    Answer([&] { Commands().AddNewTree->trigger(); }, {TypeTitle(title)});
  }
  // A notebook with three trees, the third one shown, with an item of its own.
  void ThreeTrees(const QString& path) {
    New(path);
    AddTree("Second");
    AddTree("Third");
    AddItem(Commands().InsertAfter, "third's own");
    ASSERT_EQ(Tabs()->currentIndex(), 2);
    Activate();
  }
};

// What the window looks like at one moment.
struct TWindowLook {
  QString title;
  QStringList tabs;
  int currentTab = -1;
  bool tabsVisible = false;
  bool backgroundVisible = false;
  bool clientEnabled = true;
  bool menuEnabled = true;
};

TEST_F(FormMainWindowTest, MaintenanceKeepsTheWindowOpenAndReturnsToTheMarkedTab) {
  const QString path = Path("three.bpn");
  ThreeTrees(path);
  const QString openTitle = window_->windowTitle();
  const QStringList tabs = TabTitles();
  const QStringList thirdItems = Items();

  auto look = [&] {
    TWindowLook l;
    l.title = window_->windowTitle();
    l.tabs = TabTitles();
    l.currentTab = Tabs()->currentIndex();
    l.tabsVisible = Tabs()->isVisible();
    l.backgroundVisible = window_->findChild<QWidget*>("PanelBackground")->isVisible();
    l.clientEnabled = window_->centralWidget()->isEnabled();
    l.menuEnabled = window_->findChild<QToolButton*>("btnFile")->isEnabled();
    return l;
  };
  // The moment the notebook is closed under the window.
  std::vector<TWindowLook> during;
  QObject::connect(&window_->Session(), &TNotebookSession::closed, window_.get(),
                   [&] { during.push_back(look()); });

  TNewPasswordSeen typed;
  struct Case {
    const char* name;
    QAction* command;
    std::vector<TStep> answers;
    QString messageStart;
  };
  QString said;
  const Case cases[] = {
      {"compact",
       Commands().CompactDatabase,
       {Press(QMessageBox::Ok, &said)},
       "The notebook was compacted."},
      {"repair",
       Commands().RepairDatabase,
       {Press(QMessageBox::Ok, &said)},
       "The notebook was checked and repaired."},
      {"backup", Commands().MakeBackup, {Press(QMessageBox::Ok, &said)}, "Backup file: "},
      {"set password",
       Commands().SetPassword,
       {TypeNewPassword("pw", &typed), Press(QMessageBox::Ok, &said)},
       "New password was set successfully."},
      {"delete password",
       Commands().DeletePassword,
       {Press(QMessageBox::Ok, &said)},
       "Password was successfully removed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    during.clear();
    said.clear();
    Answer([&] { c.command->trigger(); }, c.answers);
    EXPECT_TRUE(said.startsWith(c.messageStart)) << said.toStdString();

    // While the file was worked on, the window still showed the notebook,
    // with input blocked.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].title, openTitle);
    EXPECT_EQ(during[0].tabs, tabs);
    EXPECT_EQ(during[0].currentTab, 2);
    EXPECT_TRUE(during[0].tabsVisible);
    EXPECT_FALSE(during[0].backgroundVisible);
    EXPECT_FALSE(during[0].clientEnabled);
    EXPECT_FALSE(during[0].menuEnabled);

    // Afterwards the strip marks the tree shown, and input is back.
    const TWindowLook after = look();
    EXPECT_EQ(after.title, openTitle);
    EXPECT_EQ(after.tabs, tabs);
    EXPECT_EQ(after.currentTab, 2);
    EXPECT_EQ(window_->Session().Trees().ActiveTab(), 2);
    EXPECT_EQ(Items(), thirdItems);
    EXPECT_TRUE(after.clientEnabled);
    EXPECT_TRUE(after.menuEnabled);
    EXPECT_TRUE(Commands().TreeOptions->isEnabled());
    EXPECT_FALSE(window_->MaintenanceRunning());
  }
  EXPECT_EQ(typed.title, "Set new password for database \"three.bpn\" authentification");
  EXPECT_FALSE(typed.okBeforeConfirm);
  EXPECT_TRUE(typed.okWhenMatching);

  // The marked tab and the tree shown agree: a click on the first tab shows
  // the first tree, and Tree Options edits the tree shown.
  ClickTab(0);
  EXPECT_EQ(window_->Session().Trees().ActiveTab(), 0);
  EXPECT_EQ(Items(), QStringList{"My Notes"});
  Answer([&] { Commands().TreeOptions->trigger(); }, {TypeTitle("First")});
  EXPECT_EQ(TabTitles(), (QStringList{"First", "Second", "Third"}));
}

TEST_F(FormMainWindowTest, NewPasswordIsRefusedUntilBothFieldsMatch) {
  TPassDialog dialog("title", QString(), QString::fromUtf8("Enter new password: "));
  dialog.AddConfirmation(QString::fromUtf8(kConfirmPasswordLabel));
  QTest::keyClicks(dialog.Edit(), "secret");
  EXPECT_EQ(dialog.Edit()->nextInFocusChain(), dialog.ConfirmEdit());  // Tab goes there
  QTest::keyClicks(dialog.ConfirmEdit(), "secrex");
  EXPECT_FALSE(dialog.OkButton()->isEnabled());
  EXPECT_FALSE(dialog.findChild<QLabel*>("lbMismatch")->text().isEmpty());
  dialog.accept();  // Return in a field: refused as well
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  QTest::keyClick(dialog.ConfirmEdit(), Qt::Key_Backspace);
  QTest::keyClicks(dialog.ConfirmEdit(), "t");
  EXPECT_TRUE(dialog.OkButton()->isEnabled());
  EXPECT_TRUE(dialog.findChild<QLabel*>("lbMismatch")->text().isEmpty());
  // Wide enough for a long title naming a file.
  TPassDialog named(QString("Set new password for database \"%1\" authentification")
                        .arg(QString(30, 'n') + ".bpn"),
                    QString(), "Enter new password: ");
  named.adjustSize();
  EXPECT_GE(named.width(), named.fontMetrics().horizontalAdvance(named.windowTitle()));
}

// Finds an action by its object name in a menu or its submenus.
QAction* FindIn(QMenu* menu, const char* name) {
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String(name)) return action;
    if (action->menu())
      if (QAction* found = FindIn(action->menu(), name)) return found;
  }
  return nullptr;
}

QTextBlock BlockWith(QTextEdit* edit, const QString& text) {
  for (QTextBlock b = edit->document()->begin(); b.isValid(); b = b.next())
    if (b.text() == text) return b;
  return {};
}

TEST_F(FormMainWindowTest, EditorEndsListsKeepingTheFontMovesThroughCellsAndLeavesLinks) {
  New(Path("editor.bpn"));
  QTextEdit* note = Note();
  note->setFocus();
  note->moveCursor(QTextCursor::End);
  QTest::keyClick(note, Qt::Key_Return);
  QTextCharFormat font;
  font.setFontFamilies({QStringLiteral("DejaVu Serif")});
  font.setFontPointSize(14);
  note->mergeCurrentCharFormat(font);
  QTest::keyClicks(note, "item");
  Commands().Bullets->trigger();
  QTest::keyClick(note, Qt::Key_Return);
  QTest::keyClick(note, Qt::Key_Return);  // the empty item ends the list
  QTest::keyClicks(note, "after");
  ASSERT_TRUE(BlockWith(note, "after").isValid());
  EXPECT_EQ(BlockWith(note, "after").textList(), nullptr);
  EXPECT_NE(BlockWith(note, "item").textList(), nullptr);
  // As stored: written, then shown again from the row.
  Answer([&] { QTest::keyClick(note, Qt::Key_S, Qt::ControlModifier); });
  QTest::keyClick(note, Qt::Key_Escape);
  const QTextBlock after = BlockWith(note, "after");
  ASSERT_TRUE(after.isValid()) << note->toPlainText().toStdString();
  const QTextCharFormat kept = after.begin().fragment().charFormat();
  EXPECT_EQ(kept.fontFamilies().toStringList().value(0), "DejaVu Serif");
  EXPECT_EQ(qRound(kept.fontPointSize()), 14);

  // Insert Table: a size that is none is said, and asked again.
  QStringList sizes = {"three by two", "2 x 2"};
  window_->NoteEditor().SetTextAsker([&](const QString&, const QString&, QString& text) {
    if (sizes.isEmpty()) return false;
    text = sizes.takeFirst();
    return true;
  });
  note->moveCursor(QTextCursor::End);
  QString said;
  EXPECT_EQ(Answer([&] { Commands().InsertTable->trigger(); }, {Press(QMessageBox::Ok, &said)}),
            QStringList{"MessageBox"});
  EXPECT_TRUE(said.startsWith("\"three by two\" is not a table size.")) << said.toStdString();
  QTextTable* table = note->textCursor().currentTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows(), 2);
  // Tab goes to the next cell, and from the last one into a new row;
  // Shift+Tab goes back.
  for (const char* text : {"a", "b", "c", "d", "e"}) {
    QTest::keyClicks(note, text);
    QTest::keyClick(note, Qt::Key_Tab);
  }
  EXPECT_EQ(table->rows(), 3);
  EXPECT_EQ(table->cellAt(2, 0).firstCursorPosition().block().text(), "e");
  // Typed in the note's font, in the first row as in the one Tab added.
  for (const int row : {0, 2}) {
    const QTextCharFormat cell =
        table->cellAt(row, 0).firstCursorPosition().block().begin().fragment().charFormat();
    EXPECT_EQ(cell.fontFamilies().toStringList().value(0), "DejaVu Serif") << row;
    EXPECT_EQ(qRound(cell.fontPointSize()), 14) << row;
  }
  EXPECT_EQ(table->cellAt(note->textCursor()).row(), 2);
  EXPECT_EQ(table->cellAt(note->textCursor()).column(), 1);
  QTest::keyClick(note, Qt::Key_Backtab, Qt::ShiftModifier);
  QTest::keyClick(note, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(table->cellAt(note->textCursor()).row(), 1);
  EXPECT_EQ(table->cellAt(note->textCursor()).column(), 1);
  EXPECT_FALSE(note->toPlainText().contains('\t'));
  // Table Properties: the border.
  sizes = {"3"};
  FindIn(Commands().EditMenu, "TableProperties")->trigger();
  EXPECT_EQ(qRound(table->format().border()), 3);

  // Text typed right after a link is plain text.
  note->moveCursor(QTextCursor::End);
  QTest::keyClick(note, Qt::Key_Return);
  QTest::keyClicks(note, "see");
  window_->NoteEditor().MakeHyperlink("https://example.net/");
  QTextCursor cursor = note->textCursor();
  cursor.movePosition(QTextCursor::StartOfBlock);
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  note->setTextCursor(cursor);
  window_->NoteEditor().MakeHyperlink("https://example.net/");
  note->moveCursor(QTextCursor::End);
  QTest::keyClicks(note, " more");
  QTextCursor probe = note->textCursor();
  EXPECT_FALSE(probe.charFormat().isAnchor());
  EXPECT_FALSE(probe.charFormat().fontUnderline());
  probe.setPosition(probe.block().position() + 2);
  EXPECT_TRUE(probe.charFormat().isAnchor());
}

TEST_F(FormMainWindowTest, EditorMenuHasWordWrapParagraphColourAndItemProperties) {
  New(Path("commands.bpn"));
  QAction* wrap = FindIn(Commands().EditMenu, "WordWrap");
  ASSERT_NE(wrap, nullptr);
  EXPECT_TRUE(wrap->isChecked());
  wrap->trigger();
  EXPECT_EQ(Note()->lineWrapMode(), QTextEdit::NoWrap);
  wrap->trigger();
  EXPECT_EQ(Note()->lineWrapMode(), QTextEdit::WidgetWidth);
  ASSERT_NE(FindIn(Commands().EditMenu, "ParagraphColor"), nullptr);
  EXPECT_TRUE(Commands().EditMenu->actions().contains(Commands().ItemProperties));
  Note()->setFocus();
  window_->NoteEditor().SetParagraphColor(QColor(Qt::yellow));
  Answer([&] { QTest::keyClick(Note(), Qt::Key_S, Qt::ControlModifier); });
  QTest::keyClick(Note(), Qt::Key_Escape);  // shown again from the row
  EXPECT_EQ(Note()->document()->begin().blockFormat().background().color(), QColor(Qt::yellow));
}

TEST_F(FormMainWindowTest, EveryMenuItemHasItsOwnAccessKey) {
  New(Path("keys.bpn"));
  const TCommands& c = Commands();
  std::vector<QMenu*> menus = {c.FileMenu,  c.ViewMenu, c.EditMenu, c.ToolsMenu,
                               c.AboutMenu, c.TreeMenu, c.TabMenu,  c.TrayMenu};
  for (size_t i = 0; i < menus.size(); ++i) {
    emit menus[i]->aboutToShow();
    for (QAction* action : menus[i]->actions())
      if (action->menu()) menus.push_back(action->menu());
  }
  for (QMenu* menu : menus) {
    emit menu->aboutToShow();
    QSet<QChar> keys;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      const QChar key = AccessKey(action->text());
      EXPECT_FALSE(key.isNull()) << menu->objectName().toStdString() << " > "
                                 << action->text().toStdString();
      EXPECT_FALSE(keys.contains(key))
          << menu->title().toStdString() << " > " << action->text().toStdString();
      keys.insert(key);
    }
  }
  EXPECT_EQ(c.Help->shortcut(), QKeySequence(Qt::Key_F1));
}

TEST_F(FormMainWindowTest, KeysSaveSwitchTabsAndEscapeLeavesAClosedMenuAlone) {
  ThreeTrees(Path("tabs.bpn"));
  QTextEdit* note = Note();
  note->setFocus();
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    int tab;
  };
  const Key keys[] = {{Qt::Key_Tab, Qt::ControlModifier, 0},
                      {Qt::Key_PageDown, Qt::ControlModifier, 1},
                      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0},
                      {Qt::Key_PageUp, Qt::ControlModifier, 2}};
  for (const Key& k : keys) {
    QTest::keyClick(note, k.key, k.mods);
    EXPECT_EQ(Tabs()->currentIndex(), k.tab)
        << QKeySequence(k.key | k.mods).toString().toStdString();
    EXPECT_EQ(window_->Session().Trees().ActiveTab(), k.tab);
  }
  EXPECT_EQ(Items(), (QStringList{"My Notes", "third's own"}));

  // Ctrl+S writes the note and says so.
  QLabel* saved = window_->findChild<QLabel*>("StatusPanel2");
  QLabel* items = window_->findChild<QLabel*>("StatusPanel1");
  note->setFocus();
  note->moveCursor(QTextCursor::End);
  QTest::keyClicks(note, " typed");
  QTest::qWait(600);
  EXPECT_EQ(saved->text(), "Unsaved changes");
  QTest::keyClick(note, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(saved->text(), "Saved");
  EXPECT_EQ(items->text(), "4 items");  // My Notes of each tree and third's own
  EXPECT_FALSE(window_->NoteEditor().IsModified());

  // Escape that closes a menu, and the one after it, do not reload the note.
  QTest::keyClicks(note, "!");
  const QString typed = note->toPlainText();
  QMenu* edit = Commands().EditMenu;
  edit->popup(window_->mapToGlobal(QPoint(20, 20)));
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(edit->isVisible());
  QTest::keyClick(note, Qt::Key_Escape);
  EXPECT_EQ(note->toPlainText(), typed);
  // Meant for the editor, it still brings back the stored text.
  QTest::keyClick(note, Qt::Key_Escape);
  EXPECT_EQ(note->toPlainText(), typed.chopped(1));
}

// A bare Alt moves to the menu bar; Escape comes back without reaching the
// note (whose Escape would throw the typing away).
TEST_F(FormMainWindowTest, BareAltFocusesTheMenuBarAndEscapeLeavesItAlone) {
  New(Path("alt.bpn"));
  QTextEdit* note = Note();
  note->setFocus();
  note->moveCursor(QTextCursor::End);
  QTest::keyClicks(note, " typed");
  const QString typed = note->toPlainText();
  auto focused = [] { return QApplication::focusWidget(); };
  auto bareAlt = [&] {
    QTest::keyPress(focused(), Qt::Key_Alt);
    QTest::keyRelease(focused(), Qt::Key_Alt);
  };
  auto* file = window_->findChild<QToolButton*>("btnFile");
  auto* view = window_->findChild<QToolButton*>("btnView");
  auto* about = window_->findChild<QToolButton*>("btnAbout");

  bareAlt();
  ASSERT_EQ(focused(), file);
  QTest::keyClick(focused(), Qt::Key_Right);
  EXPECT_EQ(focused(), view);
  QTest::keyClick(focused(), Qt::Key_Left);
  QTest::keyClick(focused(), Qt::Key_Left);  // round to the last
  EXPECT_EQ(focused(), about);
  QTest::keyClick(focused(), Qt::Key_X);  // no letter of a menu: nothing, not typed
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_EQ(focused(), note);
  EXPECT_EQ(note->toPlainText(), typed);

  // A menu opened from there and closed by Escape leaves the focus on its
  // button; the next Escape goes back to the note, and only the one after
  // that is the note's own.
  bareAlt();
  QTimer::singleShot(50, [] {
    if (QWidget* menu = QApplication::activePopupWidget()) QTest::keyClick(menu, Qt::Key_Escape);
  });
  QTest::keyClick(focused(), Qt::Key_Down);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(focused(), file);
  QTest::keyClick(focused(), Qt::Key_Escape);
  EXPECT_EQ(focused(), note);
  EXPECT_EQ(note->toPlainText(), typed);

  // Alt with another key is that key's shortcut, not a trip to the menu bar;
  // and Alt pressed twice comes back.
  QTest::keyClick(note, Qt::Key_Shift, Qt::AltModifier);
  EXPECT_EQ(focused(), note);
  bareAlt();
  bareAlt();
  EXPECT_EQ(focused(), note);
  EXPECT_EQ(note->toPlainText(), typed);

  // Alt+Tab away and back: the Alt released on return is not a bare one.
  QTest::keyPress(note, Qt::Key_Alt);
  QEvent leave(QEvent::WindowDeactivate);
  QApplication::sendEvent(window_.get(), &leave);
  QTest::keyRelease(note, Qt::Key_Alt);
  EXPECT_EQ(focused(), note);
}

// The engine's texts name its classes; above them the error box says what
// is wrong with the notebook in words a user acts on.
TEST_F(FormMainWindowTest, ErrorsSayWhatFailedInPlainWordsAboveTheEngineText) {
  QDir().mkpath(Path("folder.bpn"));
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write("empty.bpn", {});
  QByteArray noise(20000, '\0');
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 >> 3);
  write("random.bpn", noise);
  const struct {
    const char* name;
    QString first;
  } cases[] = {
      {"gone.bpn", "The notebook \"gone.bpn\" does not exist"},
      {"folder.bpn", "\"folder.bpn\" is a folder, not a notebook."},
      {"empty.bpn", "\"empty.bpn\" is not a Branchpad notebook, or it is damaged"},
      {"random.bpn", "\"random.bpn\" is not a Branchpad notebook, or it is damaged"},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(
        Answer([&] { window_->OpenNotebook(Path(c.name)); }, {Press(QMessageBox::Ok, &error)}),
        QStringList{"ErrorBox"})
        << c.name;
    EXPECT_TRUE(error.startsWith(c.first)) << error.toStdString();
    // The engine's own text follows, for a bug report.
    EXPECT_TRUE(error.section(QStringLiteral("\n\n"), 1).startsWith("TViza"))
        << error.toStdString();
    EXPECT_FALSE(window_->Session().IsOpen());
  }
}

// A clipboard that offers nothing (nothing copied yet, or the program that
// copied has ended) pastes nothing; the program goes on with the note intact.
TEST_F(FormMainWindowTest, PastingAnEmptyClipboardLeavesTheNoteAsItWas) {
  New(Path("paste.bpn"));
  QTextEdit* note = Note();
  note->setFocus();
  note->moveCursor(QTextCursor::End);
  QTest::keyClicks(note, " typed");
  const QString typed = note->toPlainText();
  QApplication::clipboard()->setMimeData(new QMimeData);
  QTest::keyClick(note, Qt::Key_V, Qt::ControlModifier);
  Commands().Paste->trigger();
  EXPECT_EQ(note->toPlainText(), typed);
  QApplication::clipboard()->setText(" pasted");
  QTest::keyClick(note, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(note->toPlainText(), typed + " pasted");
}

// Small questions get a window as wide as their title needs, so that the
// window manager shows the title whole.
TEST_F(FormMainWindowTest, SmallDialogsAreWideEnoughForTheirTitles) {
  New(Path("titles.bpn"));
  Note()->setFocus();
  auto* exportNotebook = window_->findChild<QAction*>("ExportNotebook");
  ASSERT_NE(exportNotebook, nullptr);
  for (QAction* action : {exportNotebook, Commands().InsertTable, Commands().PasteSpecial}) {
    QString title;
    int width = 0;
    Answer([&] { action->trigger(); }, {[&](QWidget* w) {
             title = w->windowTitle();
             width = w->width();
             qobject_cast<QDialog*>(w)->reject();
           }});
    EXPECT_FALSE(title.isEmpty()) << action->objectName().toStdString();
    EXPECT_GE(width, TDialogTitleFit::TitleWidth(title)) << title.toStdString();
  }
}

TEST_F(FormMainWindowTest, ReopeningFocusesTheItemLeftAtTheCloseEvenAfterARestart) {
  const QString path = Path("place.bpn");
  ThreeTrees(path);
  AddItem(Commands().InsertChildItem, "deep");
  ASSERT_EQ(FocusedItem(), "deep");
  Commands().DatabaseClose->trigger();
  ASSERT_TRUE(window_->OpenNotebook(path));
  EXPECT_EQ(Tabs()->currentIndex(), 2);
  EXPECT_EQ(FocusedItem(), "deep");
  EXPECT_EQ(Note()->isVisible(), true);

  // Kept in the settings: a new run of the program comes back there too.
  Tree()->setCurrentIndex(Tree()->model()->index(0, 0));
  window_->close();
  MakeWindow();
  Activate();
  ASSERT_TRUE(window_->OpenNotebook(path));
  EXPECT_EQ(Tabs()->currentIndex(), 2);
  EXPECT_EQ(FocusedItem(), "My Notes");
}

TEST_F(FormMainWindowTest, SmallThingsExportNoteTreeTitlesAndHelpText) {
  QAction* exportNote = FindIn(Commands().FileMenu, "ExportNote");
  ASSERT_NE(exportNote, nullptr);
  EXPECT_FALSE(exportNote->isEnabled());  // closed: nothing to export
  New(Path("small.bpn"));
  EXPECT_TRUE(exportNote->isEnabled());
  // A long tree title shows as it is stored, whichever way it was given.
  const QString longTitle(60, QLatin1Char('t'));
  Answer([&] { Commands().AddNewTree->trigger(); }, {TypeTitle(longTitle)});
  EXPECT_EQ(Tabs()->tabText(1), longTitle.left(50));
  Answer([&] { Commands().TreeOptions->trigger(); }, {TypeTitle(longTitle + "u")});
  EXPECT_EQ(Tabs()->tabText(1), longTitle.left(50));

  // Deleting an item names it and what goes with it; message boxes carry the
  // program's name as their title.
  ClickTab(0);
  AddItem(Commands().InsertChildItem, "child");
  AddItem(Commands().InsertChildItem, "grandchild");
  Tree()->setCurrentIndex(Tree()->model()->index(0, 0));
  QString question, details, title;
  Answer([&] { Commands().DeleteItem->trigger(); }, {[&](QWidget* w) {
           auto* box = qobject_cast<QMessageBox*>(w);
           ASSERT_NE(box, nullptr);
           question = box->text();
           details = box->informativeText();
           title = box->windowTitle();
           box->button(QMessageBox::No)->click();
         }});
  EXPECT_EQ(question, "Do you really want to delete ITEM?");
  EXPECT_EQ(details, "\"My Notes\" and its 2 child items, with their notes, will be deleted.");
  EXPECT_EQ(title, "Branchpad");
  EXPECT_EQ(window_->Session().Trees().Tree().TotalCount(), 3u);

  Commands().DatabaseClose->trigger();
  EXPECT_FALSE(exportNote->isEnabled());
}

}  // namespace
}  // namespace bp
