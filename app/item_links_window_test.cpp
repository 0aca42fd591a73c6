// Links between items in the real window: made through the Hyperlink dialog,
// by a drop from the tree and by Copy Link to Item; followed with a tab
// switch; Back and Forward; the path bar and its Linked from menu; the
// warning before deleting an item others link to, and the broken link left
// behind.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>
#include <memory>

#include "app/app_paths.h"
#include "app/command_set.h"
#include "app/form_main.h"
#include "app/item_navigator.h"
#include "app/link_dialog.h"
#include "app/modal_answers_test_util.h"
#include "app/note_editor.h"
#include "app/notebook_session.h"
#include "app/path_bar.h"
#include "app/tree_model.h"
#include "engine/database.h"
#include "notes/item_link.h"
#include "notes/notebook_items.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using namespace bp::test;

class ItemLinksWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString folder = QString::fromStdString(dir_.Path("profile"));
    QDir().mkpath(folder);
    window_ =
        std::make_unique<TFormMain>(TAppPaths::InFolder(folder, folder), QStringList{"branchpad"});
    window_->resize(1000, 700);
    window_->show();
    // Alt+Left and Alt+Right are the window's shortcuts: it must be active.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    ASSERT_TRUE(window_->CreateNotebook(QString::fromStdString(dir_.Path("links.bpn"))));
  }
  void TearDown() override {
    window_.reset();
    aaShutdownEngine();
  }

  TNotebookSession& Session() { return window_->Session(); }
  TItemNavigator& Navigator() { return window_->Navigator(); }
  QTextEdit* Note() { return window_->NoteEditor().Editor(); }
  QTabBar* Tabs() { return window_->findChild<QTabBar*>("PageCaption"); }
  QTreeView* Tree() { return window_->findChild<QTreeView*>("TREE"); }

  // A new top-level (or child) item of the shown tree; returns its note.
  std::int32_t Add(const char* title, TInsertMode mode = TInsertMode::kRoot) {
    TTreeNode* node = Session().InsertItem(mode, [title](TNodeData& d) {
      d.Title = title;
      return true;
    });
    EXPECT_NE(node, nullptr);
    return node ? node->Data.TextID : 0;
  }
  QString Shown() {
    const TTreeNode* node = Session().Trees().Tree().FocusedNode();
    return node ? QString::fromStdString(node->Data.Title) : QString();
  }
  QStringList PathTexts() {
    QStringList texts;
    for (QToolButton* b : Navigator().PathBar()->PathButtons()) texts << b->text();
    return texts;
  }
  // The item-link targets of the shown note, in order, with their texts.
  QStringList LinksInNote() {
    QStringList links;
    for (QTextBlock b = Note()->document()->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor())
          links << it.fragment().text() + "=" + it.fragment().charFormat().anchorHref();
    return links;
  }
  // Clicks the first link of the note, with `modifiers`.
  void ClickFirstLink(Qt::KeyboardModifiers modifiers) {
    QTextCursor at(Note()->document());
    for (QTextBlock b = Note()->document()->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it)
        if (it.fragment().charFormat().isAnchor()) {
          at.setPosition(it.fragment().position() + 1);
          const QPoint point = Note()->cursorRect(at).center();
          QTest::mouseClick(Note()->viewport(), Qt::LeftButton, modifiers, point);
          QApplication::processEvents();
          return;
        }
    ADD_FAILURE() << "no link in the note";
  }
  static QString Href(std::int32_t id) { return QString::fromStdString(ItemLink(id)); }

  TempDir dir_;
  std::unique_ptr<TFormMain> window_;
};

TEST_F(ItemLinksWindowTest, ALinkMadeInTheDialogIsFollowedAcrossTreesAndWalkedBack) {
  const std::int32_t source = Add("Source");
  Session().AddTree("Work", 39);
  const std::int32_t target = Add("Target");
  const std::int32_t deep = Add("Deep", TInsertMode::kChild);
  Add("Decoy deep");
  ASSERT_TRUE(Session().GoToNote(source));
  ASSERT_EQ(Tabs()->currentIndex(), 0);

  // Insert > Hyperlink: typing narrows the list of every tree's items.
  QAction* hyperlink = nullptr;
  for (QAction* a : window_->Commands().InsertMenu->actions())
    if (a->text().remove(QLatin1Char('&')).startsWith("Hyperlink")) hyperlink = a;
  ASSERT_NE(hyperlink, nullptr);
  Note()->setFocus();
  int listed = 0, shownAfterFilter = 0;
  const QStringList seen = Answer([&] { hyperlink->trigger(); }, {[&](QWidget* w) {
                                    auto* dialog = qobject_cast<TLinkDialog*>(w);
                                    ASSERT_NE(dialog, nullptr);
                                    listed = dialog->List()->count();
                                    dialog->Filter()->setText("work deep");
                                    for (int i = 0; i < dialog->List()->count(); ++i)
                                      shownAfterFilter += !dialog->List()->item(i)->isHidden();
                                    EXPECT_TRUE(dialog->ItemChoice()->isChecked());
                                    dialog->accept();
                                  }});
  EXPECT_EQ(seen, QStringList{"LinkDialog"});
  EXPECT_EQ(listed, 6);            // My Notes, Source; My Notes, Target, Deep, Decoy deep
  EXPECT_EQ(shownAfterFilter, 2);  // Deep and Decoy deep: "work" is where they are
  ASSERT_EQ(LinksInNote(), QStringList{"Deep=" + Href(deep)});
  ASSERT_TRUE(window_->NoteEditor().IsEditing());

  // While editing a plain click only places the caret; Ctrl+click follows.
  ClickFirstLink(Qt::NoModifier);
  EXPECT_EQ(Shown(), "Source");
  ClickFirstLink(Qt::ControlModifier);
  EXPECT_EQ(Tabs()->currentIndex(), 1);
  EXPECT_EQ(Shown(), "Deep");
  EXPECT_EQ(Tree()->currentIndex().data().toString(), "Deep");
  EXPECT_EQ(PathTexts(), (QStringList{"Work", "Target", "Deep"}));
  QToolButton* linkedFrom = Navigator().PathBar()->LinkedFromButton();
  EXPECT_TRUE(linkedFrom->isVisibleTo(window_.get()));
  ASSERT_EQ(linkedFrom->menu()->actions().size(), 1);
  EXPECT_TRUE(linkedFrom->menu()->actions()[0]->text().startsWith("Source"));

  // The path bar goes up; Alt+Left, the mouse's back button and Forward walk.
  Navigator().PathBar()->PathButtons()[1]->click();
  EXPECT_EQ(Shown(), "Target");
  // The offscreen platform leaves no window active after a dialog.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(Note(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(Shown(), "Deep");
  QTest::mouseClick(Tree()->viewport(), Qt::BackButton);
  EXPECT_EQ(Shown(), "Source");
  EXPECT_EQ(Tabs()->currentIndex(), 0);
  Navigator().ForwardAction()->trigger();
  EXPECT_EQ(Shown(), "Deep");
  QTest::keyClick(Tree(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(Shown(), "Target");
  EXPECT_FALSE(Navigator().ForwardAction()->isEnabled());

  // Linked from leads back to the note that holds the link, which kept it.
  Navigator().Follow(deep);
  Navigator().PathBar()->LinkedFromButton()->menu()->actions()[0]->trigger();
  EXPECT_EQ(Shown(), "Source");
  EXPECT_EQ(LinksInNote(), QStringList{"Deep=" + Href(deep)});
  (void)target;
}

TEST_F(ItemLinksWindowTest, DropCopyAndPasteMakeLinksThatBreakVisiblyWhenTheTargetGoes) {
  const std::int32_t source = Add("Source");
  const std::int32_t doomed = Add("Doomed");
  const std::int32_t bystander = Add("Bystander");
  ASSERT_TRUE(Session().GoToNote(source));

  // Pressing on another item keeps the note shown, so that a drag from
  // there can land in it; the release without a drag shows the item.
  const QPoint doomedRow = Tree()->visualRect(Tree()->model()->index(2, 0)).center();
  QTest::mousePress(Tree()->viewport(), Qt::LeftButton, {}, doomedRow);
  EXPECT_EQ(Shown(), "Source");
  QTest::mouseRelease(Tree()->viewport(), Qt::LeftButton, {}, doomedRow);
  EXPECT_EQ(Shown(), "Doomed");
  ASSERT_TRUE(Session().GoToNote(source));

  // An item dragged from the tree and dropped on the note.
  TTreeModel* model = qobject_cast<TTreeModel*>(Tree()->model());
  std::unique_ptr<QMimeData> dragged(
      model->mimeData({model->IndexOf(FindNoteNode(Session().Trees().Tree(), doomed))}));
  const QPoint at = Note()->viewport()->rect().center();
  QDragEnterEvent enter(at, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Note()->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(Note()->viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(LinksInNote(), QStringList{"Doomed=" + Href(doomed)});

  // Copy Link to Item on the bystander, pasted at the end of the note.
  ASSERT_TRUE(Session().GoToNote(bystander));
  Navigator().CopyLinkAction()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), Href(bystander));
  ASSERT_TRUE(Navigator().Follow(source));
  Note()->setFocus();
  Note()->moveCursor(QTextCursor::End);
  window_->Commands().Paste->trigger();
  EXPECT_EQ(LinksInNote(), (QStringList{"Doomed=" + Href(doomed), "Bystander=" + Href(bystander)}));

  // Deleting the target warns of the link, then leaves it drawn as broken.
  ASSERT_TRUE(Navigator().Follow(doomed));
  Tree()->setFocus();
  QString informative;
  Answer([&] { window_->Commands().DeleteItem->trigger(); }, {[&](QWidget* w) {
           auto* box = qobject_cast<QMessageBox*>(w);
           ASSERT_NE(box, nullptr);
           informative = box->informativeText();
           box->button(QMessageBox::Yes)->click();
         }});
  EXPECT_TRUE(informative.contains("1 other item links here.")) << informative.toStdString();
  ASSERT_TRUE(Navigator().Follow(source));
  const QList<QTextEdit::ExtraSelection> marks = Note()->extraSelections();
  ASSERT_EQ(marks.size(), 1);
  EXPECT_EQ(marks[0].cursor.selectedText(), "Doomed");
  EXPECT_TRUE(marks[0].format.fontStrikeOut());
  // The mark is the view's, never the note's.
  QTextCursor inside(Note()->document());
  inside.setPosition(marks[0].cursor.selectionStart() + 1);
  EXPECT_FALSE(inside.charFormat().fontStrikeOut());

  // Following it changes nothing but says why.
  ClickFirstLink(Qt::ControlModifier);
  EXPECT_EQ(Shown(), "Source");
  EXPECT_EQ(window_->statusBar()->currentMessage(), "The item this link leads to was deleted.");
}

TEST_F(ItemLinksWindowTest, DeletingASubtreeCountsOnlyTheItemsOutsideIt) {
  const std::int32_t parent = Add("Parent");
  const std::int32_t child = Add("Child", TInsertMode::kChild);
  ASSERT_TRUE(Session().GoToNote(parent));
  window_->NoteEditor().MakeHyperlink(Href(child), "to child");  // inside: not counted
  for (const char* title : {"One", "Two", "Three"}) {
    Session().GoToNote(parent);
    Add(title);
    window_->NoteEditor().MakeHyperlink(Href(parent), "up");
  }
  ASSERT_TRUE(Navigator().Follow(parent));
  EXPECT_EQ(Navigator().DeleteNotice(Session().Trees().Tree().FocusedNode()),
            "3 other items link here.");
  EXPECT_EQ(Navigator().PathBar()->LinkedFromButton()->text(), "Linked from (3)");
}

}  // namespace
}  // namespace bp
