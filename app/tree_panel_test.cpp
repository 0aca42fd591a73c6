/*
 * Drives a real TTreePanel with key, mouse and drag events against a real session on a notebook
 * file in a temporary directory, then checks the node tree, the view and the signals. Dialogs and
 * message boxes block the call that opens them, so a ModalScript is set up first and answers them
 * from the event loop. Many tests end by closing the notebook, checking its tables and opening it
 * again, which shows that the change was stored and not just displayed. The last group of tests
 * runs the item properties dialog alone, without panel or session.
 */
#include "app/tree_panel.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "app/command_set.h"
#include "app/form_item_properties.h"
#include "app/notebook_session.h"
#include "app/tree_model.h"
#include "engine/database.h"
#include "engine/table_check.h"
#include "engine/viza_dataset.h"
#include "platform/clock.h"
#include "platform/locale_format.h"
#include "testing/notebook_files.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Answers the modal windows an action opens, one step per window, in order.
// A step runs from the event loop, so a step that opens another modal
// window (Apply refused with a message) does not block the script.
class ModalScript {
 public:
  using Step = std::function<void(QWidget*)>;

  // Create the script before the action that opens the window: that call does not return until the
  // window closes, and only this timer can answer it meanwhile. A window still open at the next
  // tick equals last_ and uses up no second step. The modal is the context of the single shot, so
  // a step is dropped if its window is gone before the step runs.
  explicit ModalScript(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal == last_ || next_ >= steps_.size()) return;
      last_ = modal;
      Step step = steps_[next_++];
      QTimer::singleShot(0, modal, [step, modal] { step(modal); });
    });
    timer_.start();
  }
  // Lets queued windows (a refusal shown after a drop) come and be answered.
  bool Finish(int waits = 300) {
    // Waits at most about waits times 10 ms, so 300 gives some three seconds. It succeeds only
    // when each step has been used and no modal window is left, so false can also mean that an
    // expected window did not come.
    for (int i = 0; i < waits && (next_ < steps_.size() || QApplication::activeModalWidget());
         ++i) {
      QTest::qWait(10);
    }
    return next_ == steps_.size() && !QApplication::activeModalWidget();
  }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QWidget* last_ = nullptr;
  QTimer timer_;
};

template <typename T>
T* Part(QWidget* parent, const char* name) {
  // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT; the name in
  // the message tells which child was not found.
  T* part = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(part, nullptr) << name;
  return part;
}

// The properties dialog: type the title (and pick an icon), then Enter.
ModalScript::Step Apply(const QString& title, int icon = -1) {
  // The default icon of -1 leaves the selection of the combo box as the dialog set it.
  return [title, icon](QWidget* dialog) {
    if (icon >= 0) Part<QComboBox>(dialog, "ComboBoxIMG")->setCurrentIndex(icon);
    auto* edit = Part<QLineEdit>(dialog, "EdTitle");
    edit->setText(title);
    QTest::keyClick(edit, Qt::Key_Return);
  };
}
ModalScript::Step Escape() {
  return [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
}
ModalScript::Step Answer(QMessageBox::StandardButton button, QString* text) {
  // The text is copied before the click, which closes the box. Only the main text is taken, not
  // the informative text below it. The string behind the pointer must live until the step has run.
  return [button, text](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    if (text) *text = box->text();
    box->button(button)->click();
  };
}

// The tree as an outline: "A(B,C),D".
std::string Outline(const TTreeNode* parent) {
  // Reads the nodes themselves and not the model, so it tells what the tree holds even if the view
  // were out of step. The parent passed first is the tree's root, which does not appear in the
  // result.
  std::string out;
  for (std::size_t i = 0; i < parent->ChildCount(); ++i) {
    const TTreeNode* node = parent->Child(i);
    if (i) out += ",";
    out += node->Data.Title;
    if (node->ChildCount()) out += "(" + Outline(node) + ")";
  }
  return out;
}

std::vector<std::string> CheckNotebook(const std::string& path, std::set<std::int64_t>* text_ids) {
  return CheckNotebookTables(path, nullptr, text_ids);
}

std::set<std::int64_t> NoteIds(const TNodeTree& tree) {
  // Being a set, it counts an id shared by two items once; CloseCheckReopen relies on that when it
  // compares sizes.
  std::set<std::int64_t> ids;
  for (const TTreeNode* n = tree.GetFirst(); n; n = tree.GetNext(n)) ids.insert(n->Data.TextID);
  return ids;
}

// Puts the panel in a shown window beside a button that can take the focus away from the tree. The
// window owns panel, commands and button, so the raw pointers are valid only until host is reset.
// The directory is declared first, so path can be built from it and it is destroyed after
// everything else.
class TreePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_unique<QWidget>();
    // The commands get the window as parent because the panel looks there for the widget to take
    // the item actions from.
    commands = new TCommands(host.get());
    panel = new TTreePanel(*session, *commands, host.get());
    other = new QPushButton(QStringLiteral("elsewhere"), host.get());
    auto* layout = new QVBoxLayout(host.get());
    layout->addWidget(panel);
    layout->addWidget(other);
    host->resize(320, 480);
    host->show();
    // Focus and shortcuts work only in an active window, so the key tests depend on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    // The notebook is created after the panel, so the panel starts on a closed session and has to
    // fill itself from the session's signals.
    ASSERT_TRUE(session->New(QString::fromStdString(path)));
    View()->setFocus();
  }
  void TearDown() override {
    // The panel keeps references to the session, so the window goes first, then the session, and
    // the engine is shut down last.
    host.reset();
    session.reset();
    aaShutdownEngine();
  }

  QTreeView* View() const { return panel->View(); }
  TNodeTree& Tree() { return session->Trees().Tree(); }
  std::string Shape() { return Outline(Tree().Root()); }
  TTreeNode* Find(const std::string& title) {
    // Returns the first match in tree order, so titles in a test should be unique; nullptr means
    // that no item has the title.
    for (TTreeNode* n = Tree().GetFirst(); n; n = Tree().GetNext(n)) {
      if (n->Data.Title == title) return n;
    }
    return nullptr;
  }
  // Focuses an item as a click on its row does.
  void Click(const std::string& title) {
    const QModelIndex index = panel->Model()->IndexOf(Find(title));
    ASSERT_TRUE(index.isValid()) << title;
    // A row scrolled out of sight has no place in the viewport to click on, so it is brought into
    // view before its rectangle is read.
    View()->scrollTo(index);
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, View()->visualRect(index).center());
    // The panel moves the focus on release, not on press; mouseClick sends both, so the focus must
    // have changed by now.
    ASSERT_EQ(Tree().FocusedNode(), Find(title));
  }
  // A key pressed in the tree. The offscreen platform has no window manager
  // to give the window back its activation after a dialog, so the test does.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    Activate();
    View()->setFocus();
    QTest::keyClick(View(), key, modifiers);
  }
  void Activate() {
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
  }
  // Inserts an item with the command's shortcut and the dialog applied.
  void Insert(Qt::KeyboardModifiers modifiers, const std::string& title) {
    // The script has to exist before the key press, because the key press returns only after the
    // dialog has closed.
    ModalScript script({Apply(QString::fromStdString(title))});
    Key(Qt::Key_Insert, modifiers);
    ASSERT_TRUE(script.Finish());
  }
  // A drag of `source` released at `at` in the viewport. Whether it moved is
  // for the caller to see.
  // `hover_ms`: how long the drag rests at `at` before the drop.
  void Drag(const std::string& source, QPoint at, int hover_ms = 0) {
    // No real QDrag runs here, so the view has no dragged item on record and falls back to the
    // focused one. The click makes the source that item.
    Click(source);
    std::unique_ptr<QMimeData> data(
        panel->Model()->mimeData({panel->Model()->IndexOf(Find(source))}));
    // The events go to the viewport in the order a platform drag would deliver them: enter, move,
    // drop.
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(View()->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(View()->viewport(), &move);
    // The move must be accepted even over the source's own subtree; otherwise the drop would not
    // arrive and the refusal message could not appear.
    EXPECT_TRUE(move.isAccepted());
    if (hover_ms) QTest::qWait(hover_ms);
    QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(View()->viewport(), &drop);
  }
  QPoint RowOf(const std::string& title) {
    const QModelIndex index = panel->Model()->IndexOf(Find(title));
    // The point is in viewport coordinates and holds only until the view scrolls or is laid out
    // again.
    View()->scrollTo(index);
    return View()->visualRect(index).center();
  }
  // Closes the notebook, runs the check, and opens it again. Returns the
  // check's problems; `orphans` gets TEXT rows that no item points to.
  std::vector<std::string> CloseCheckReopen(std::set<std::int64_t>* orphans = nullptr) {
    // The tables are checked while the notebook is closed. Opening it again loads the tree anew,
    // so node pointers and indexes from before the call must be looked up again.
    session->Close();
    std::set<std::int64_t> rows;
    std::vector<std::string> problems = CheckNotebook(path, &rows);
    aaShutdownEngine();
    EXPECT_TRUE(session->Open(QString::fromStdString(path)));
    if (orphans) {
      orphans->clear();
      const std::set<std::int64_t> used = NoteIds(Tree());
      for (std::int64_t id : rows) {
        if (!used.count(id)) orphans->insert(id);
      }
      // With no orphans, the rows are a subset of the ids in use; equal sizes then make the two
      // sets the same, so no item points to a missing row either.
      EXPECT_EQ(rows.size(), used.size()) << "every item keeps its own note";
    }
    return problems;
  }

  TempDir dir;
  std::string path = dir.Path("tree.bpn");
  std::unique_ptr<TNotebookSession> session = std::make_unique<TNotebookSession>();
  std::unique_ptr<QWidget> host;
  TCommands* commands = nullptr;
  TTreePanel* panel = nullptr;
  QPushButton* other = nullptr;
};

TEST_F(TreePanelTest, InsertShortcutsPlaceItemsWithNotesAndKeepTheirShape) {
  ASSERT_EQ(Shape(), "My Notes");
  // Each insert leaves the focus on the new item, and the next one starts from there: child goes
  // under My Notes, after follows child, and root goes to the end of the top level.
  Insert(Qt::ControlModifier, "child");  // Insert Child Item
  TTreeNode* child = Find("child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Data.ImageIndex, 20);
  EXPECT_EQ(child->Data.Color, 0xFFFFFF);
  EXPECT_EQ(Tree().FocusedNode(), child);
  EXPECT_EQ(panel->Model()->NodeAt(View()->currentIndex()), child);
  Insert(Qt::NoModifier, "after");  // Insert After: a sibling of the focused item
  EXPECT_EQ(Find("after")->Data.ImageIndex, 20);
  Insert(Qt::ShiftModifier, "root");  // Insert Root Item: last at the top level
  EXPECT_EQ(Find("root")->Data.ImageIndex, 18);
  Insert(Qt::NoModifier, "after root");  // on a top-level item: top level, child icon
  EXPECT_EQ(Find("after root")->Data.ImageIndex, 20);
  EXPECT_EQ(Shape(), "My Notes(child,after),root,after root");

  // A dialog closed without applying leaves neither an item nor a note row.
  {
    // Escape makes the dialog hand back a negative ImageIndex, on which the panel refuses the
    // insert and shows the tree again.
    ModalScript script({Escape()});
    Key(Qt::Key_Insert, Qt::ControlModifier);
    ASSERT_TRUE(script.Finish());
  }
  EXPECT_EQ(Shape(), "My Notes(child,after),root,after root");
  // The focus is back on the item that had it before the dialog opened.
  EXPECT_EQ(Tree().FocusedNode(), Find("after root"));

  // The keys belong to the tree: elsewhere in the window they do nothing.
  Activate();
  other->setFocus();
  {
    ModalScript script({Escape()});
    for (Qt::Key key : {Qt::Key_Insert, Qt::Key_Delete, Qt::Key_F2}) QTest::keyClick(other, key);
    // False is the good result here: the step must stay unused. Thirty rounds wait about 0.3 s for
    // a dialog that should not come.
    EXPECT_FALSE(script.Finish(30));
  }
  EXPECT_EQ(Shape(), "My Notes(child,after),root,after root");

  std::set<std::int64_t> orphans;
  // An orphan here would be the note row of the cancelled insert.
  EXPECT_EQ(CloseCheckReopen(&orphans), std::vector<std::string>{});
  EXPECT_TRUE(orphans.empty());
  EXPECT_EQ(Shape(), "My Notes(child,after),root,after root");
}

TEST_F(TreePanelTest, ItemPropertiesRenamesAndRecoloursTheFocusedItem) {
  QSignalSpy modified(panel, &TTreePanel::treeModified);
  {
    ModalScript script({[](QWidget* dialog) {
      EXPECT_EQ(Part<QLabel>(dialog, "LabelCaption")->text(), "Note Options");
      EXPECT_TRUE(Part<TColorPicker>(dialog, "ColorPickerBack")->isVisible());
      EXPECT_EQ(Part<QLineEdit>(dialog, "EdTitle")->text(), "My Notes");
      // Colours are stored as 0x00BBGGRR, so 0x00FFFF is blue 0, green 255, red 255.
      Part<TColorPicker>(dialog, "ColorPickerBack")->SetColor(0x00FFFF);  // yellow
      // Apply builds a step, which is run at once on this dialog. The spaces around the title must
      // be gone from the stored one.
      Apply("  Renamed  ", 7)(dialog);
    }});
    Key(Qt::Key_F2);
    ASSERT_TRUE(script.Finish());
  }
  const TTreeNode* node = Tree().GetFirst();
  EXPECT_EQ(node->Data.Title, "Renamed");
  EXPECT_EQ(node->Data.ImageIndex, 7);
  EXPECT_EQ(node->Data.Color, 0x00FFFF);
  EXPECT_EQ(View()->currentIndex().data().toString(), "Renamed");
  EXPECT_EQ(View()->currentIndex().data(Qt::BackgroundRole).value<QColor>(), QColor(Qt::yellow));
  EXPECT_EQ(modified.count(), 1);

  // Closed without applying: nothing changes.
  {
    ModalScript script({[](QWidget* dialog) {
      Part<QLineEdit>(dialog, "EdTitle")->setText("ignored");
      Part<QPushButton>(dialog, "btClose")->click();
    }});
    // Triggering the action directly covers the path that does not depend on key focus.
    commands->ItemProperties->trigger();
    ASSERT_TRUE(script.Finish());
  }
  EXPECT_EQ(Tree().GetFirst()->Data.Title, "Renamed");

  EXPECT_EQ(CloseCheckReopen(), std::vector<std::string>{});
  node = Tree().GetFirst();
  // TextID is compared with itself, so in effect only icon, colour and title are checked.
  EXPECT_EQ(node->Data, (TNodeData{node->Data.TextID, 7, 0x00FFFF, "Renamed"}));
}

TEST_F(TreePanelTest, MoveUpAndDownFollowSiblingsAndAreEnabledByPlace) {
  Insert(Qt::ShiftModifier, "b");
  Insert(Qt::ShiftModifier, "c");
  // The focus is on c after the insert before, so c1 becomes its child.
  Insert(Qt::ControlModifier, "c1");
  Click("My Notes");
  EXPECT_FALSE(commands->MoveUp->isEnabled());
  EXPECT_TRUE(commands->MoveDown->isEnabled());
  Key(Qt::Key_Up, Qt::ShiftModifier);  // already first: nothing moves
  EXPECT_EQ(Shape(), "My Notes,b,c(c1)");
  // Two steps take My Notes from the first place over b and then over c, whose child comes along.
  Key(Qt::Key_Down, Qt::ShiftModifier);
  Key(Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(Shape(), "b,c(c1),My Notes");
  EXPECT_FALSE(commands->MoveDown->isEnabled());
  Click("c");
  Key(Qt::Key_Up, Qt::ShiftModifier);  // with its subtree
  EXPECT_EQ(Shape(), "c(c1),b,My Notes");
  // A move must keep the focus on the moved item, both in the tree and as the current row of the
  // view.
  EXPECT_EQ(Tree().FocusedNode(), Find("c"));
  EXPECT_EQ(panel->Model()->NodeAt(View()->currentIndex()), Find("c"));
  Click("c1");  // an only child moves nowhere
  EXPECT_FALSE(commands->MoveUp->isEnabled());
  EXPECT_FALSE(commands->MoveDown->isEnabled());

  EXPECT_EQ(CloseCheckReopen(), std::vector<std::string>{});
  EXPECT_EQ(Shape(), "c(c1),b,My Notes");
}

TEST_F(TreePanelTest, DropMovesBeforeTheTargetAndARefusedDropMovesNothing) {
  Insert(Qt::ControlModifier, "a1");
  Insert(Qt::ControlModifier, "a2");
  Insert(Qt::ShiftModifier, "b");
  ASSERT_EQ(Shape(), "My Notes(a1(a2)),b");
  // a2 needs a visible row to be dropped on, so each level is opened first.
  View()->expandAll();

  // Into its own subtree: the tree's message, and nothing moves.
  QString message;
  {
    // The panel shows the refusal through a queued connection, after the drop has returned; Finish
    // lets the event loop bring it up and then answers it.
    ModalScript script({Answer(QMessageBox::Ok, &message)});
    Drag("My Notes", RowOf("a2"));
    ASSERT_TRUE(script.Finish());
  }
  EXPECT_EQ(message, "Target node cannot be a child node of the node to be moved.");
  EXPECT_EQ(Shape(), "My Notes(a1(a2)),b");

  // Onto an item at another level: its previous sibling.
  QSignalSpy modified(panel, &TTreePanel::treeModified);
  // b comes from the top level and lands before a2, so it becomes a child of a1.
  Drag("b", RowOf("a2"));
  EXPECT_EQ(Shape(), "My Notes(a1(b,a2))");
  EXPECT_EQ(modified.count(), 1);
  EXPECT_EQ(Tree().FocusedNode(), Find("b"));
  // Onto itself: nothing.
  Drag("a1", RowOf("a1"));
  EXPECT_EQ(Shape(), "My Notes(a1(b,a2))");
  // Where there is no item: first at the top level.
  Drag("a2", QPoint(5, View()->viewport()->height() - 3));
  // The point lies just above the lower edge of the viewport, below the last of the four rows, so
  // the drop has no target and a2 goes to the front of the top level.
  EXPECT_EQ(Shape(), "a2,My Notes(a1(b))");

  // Resting over a collapsed item opens it; over an open one, nothing closes.
  const QModelIndex top = panel->Model()->IndexOf(Find("My Notes"));
  View()->collapse(top);
  // The rest of 1000 ms is longer than the panel's delay of 700 ms. a2 already stands right before
  // My Notes, so the drop changes nothing and only the opening is tested.
  Drag("a2", RowOf("My Notes"), 1000);
  EXPECT_TRUE(View()->isExpanded(top));
  EXPECT_EQ(Shape(), "a2,My Notes(a1(b))");  // a drop on the next sibling stays put
  // The same rest over the item now open: a timer that toggled it would close it here.
  Drag("a2", RowOf("My Notes"), 1000);
  EXPECT_TRUE(View()->isExpanded(top));

  EXPECT_EQ(CloseCheckReopen(), std::vector<std::string>{});
  EXPECT_EQ(Shape(), "a2,My Notes(a1(b))");
}

TEST_F(TreePanelTest, DeleteAsksThenRemovesTheSubtreeWithItsNotes) {
  Insert(Qt::ShiftModifier, "keep");
  Click("My Notes");
  Insert(Qt::ControlModifier, "x");
  Insert(Qt::ControlModifier, "y");
  Click("x");
  // Insert After on x gives x2 the same parent, so the branch to be deleted has items on three
  // levels.
  Insert(Qt::NoModifier, "x2");
  Click("My Notes");
  ASSERT_EQ(Shape(), "My Notes(x(y),x2),keep");

  QString question;
  {
    // Answering No must leave the tree as it was.
    ModalScript script({Answer(QMessageBox::No, &question)});
    Key(Qt::Key_Delete);
    ASSERT_TRUE(script.Finish());
  }
  EXPECT_EQ(question, "Do you really want to delete ITEM?");
  EXPECT_EQ(Shape(), "My Notes(x(y),x2),keep");

  QSignalSpy focused(panel, &TTreePanel::focusedItemChanged);
  {
    ModalScript script({Answer(QMessageBox::Yes, nullptr)});
    commands->DeleteItem->trigger();
    ASSERT_TRUE(script.Finish());
  }
  EXPECT_EQ(Shape(), "keep");
  EXPECT_EQ(Tree().FocusedNode(), Find("keep"));
  EXPECT_EQ(panel->Model()->NodeAt(View()->currentIndex()), Find("keep"));
  // Exactly one announcement: while the panel resets itself it ignores changes of the current row,
  // so only the signal sent by DeleteItem counts.
  ASSERT_EQ(focused.count(), 1);

  std::set<std::int64_t> orphans;
  // Four items went, My Notes, x, y and x2, and the note of each must have gone with them.
  EXPECT_EQ(CloseCheckReopen(&orphans), std::vector<std::string>{});
  EXPECT_TRUE(orphans.empty()) << "notes of the deleted subtree stay behind";

  // The last item: the tree is empty and only the insert commands remain.
  {
    ModalScript script({Answer(QMessageBox::Yes, nullptr)});
    Key(Qt::Key_Delete);
    ASSERT_TRUE(script.Finish());
  }
  EXPECT_EQ(Shape(), "");
  // With no item left there is no focused node, so the view's current index has to be cleared as
  // well.
  EXPECT_FALSE(View()->currentIndex().isValid());
  EXPECT_FALSE(commands->DeleteItem->isEnabled());
  EXPECT_FALSE(commands->ItemProperties->isEnabled());
  EXPECT_TRUE(commands->InsertChildItem->isEnabled());
  Insert(Qt::ControlModifier, "fresh");  // no focus: a top-level item, icon 18
  EXPECT_EQ(Find("fresh")->Data.ImageIndex, 18);
  EXPECT_EQ(CloseCheckReopen(&orphans), std::vector<std::string>{});
  EXPECT_EQ(Shape(), "fresh");
}

TEST_F(TreePanelTest, FocusChangesLoadTheNoteAndAreAnnouncedInOrder) {
  Insert(Qt::ShiftModifier, "second");
  std::vector<std::string> events;
  QObject::connect(session.get(), &TNotebookSession::currentNoteChanged,
                   [&] { events.push_back("note " + Tree().FocusedNode()->Data.Title); });
  QObject::connect(panel, &TTreePanel::focusedItemChanged,
                   [&](TTreeNode* node) { events.push_back("focus " + node->Data.Title); });
  Click("My Notes");
  // The session loads the note before the panel reports the focus, so a slot on focusedItemChanged
  // can already read the new note.
  EXPECT_EQ(events, (std::vector<std::string>{"note My Notes", "focus My Notes"}));
  // rfind from position 0 tests for a prefix: 0 means that the text starts with it.
  EXPECT_EQ(session->CurrentNote().doc.PlainText().rfind("Date: ", 0), 0u);
  Key(Qt::Key_Down);  // the keyboard moves the focus too
  EXPECT_EQ(Tree().FocusedNode(), Find("second"));
  EXPECT_EQ(session->CurrentNote().doc.PlainText(), "");

  // A right click selects the item under the mouse, then offers the tree menu.
  const QPoint at = RowOf("My Notes");
  // QTest hands mouse events straight to the widget and creates no context menu event from them,
  // so the test sends that one itself between press and release.
  QTest::mousePress(View()->viewport(), Qt::RightButton, {}, at);
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, View()->viewport()->mapToGlobal(at));
  QApplication::sendEvent(View()->viewport(), &menu);
  QTest::mouseRelease(View()->viewport(), Qt::RightButton, {}, at);
  EXPECT_EQ(Tree().FocusedNode(), Find("My Notes"));
  // The menu is opened with popup, which returns at once, so no script is needed and the test
  // closes the menu itself.
  EXPECT_TRUE(commands->TreeMenu->isVisible());
  commands->TreeMenu->close();
  // The menu key opens it at the focused item, whatever lies under the mouse.
  Key(Qt::Key_Down);
  // The event carries the position of My Notes while second has the focus; the focus must not
  // follow the position.
  QContextMenuEvent key(QContextMenuEvent::Keyboard, at, View()->mapToGlobal(at));
  QApplication::sendEvent(View(), &key);
  EXPECT_EQ(Tree().FocusedNode(), Find("second"));
  EXPECT_TRUE(commands->TreeMenu->isVisible());
  commands->TreeMenu->close();
}

TEST_F(TreePanelTest, DoubleClickTogglesAndExpansionIsKeptWithTheTree) {
  Insert(Qt::ControlModifier, "inner");
  Click("My Notes");
  const QModelIndex top = View()->currentIndex();
  // The starting state is read and not assumed; each double click must turn it round in the view,
  // and the node must follow.
  const bool before = View()->isExpanded(top);
  QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, RowOf("My Notes"));
  EXPECT_NE(View()->isExpanded(top), before);
  EXPECT_EQ(Find("My Notes")->Expanded(), !before);
  QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, RowOf("My Notes"));
  EXPECT_EQ(View()->isExpanded(top), before);
  // Makes sure that the item is open before the first save.
  if (!before) QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, RowOf("My Notes"));
  ASSERT_TRUE(View()->isExpanded(top));

  EXPECT_EQ(CloseCheckReopen(), std::vector<std::string>{});
  EXPECT_TRUE(View()->isExpanded(panel->Model()->IndexOf(Find("My Notes"))));
  View()->collapse(panel->Model()->IndexOf(Find("My Notes")));
  EXPECT_EQ(CloseCheckReopen(), std::vector<std::string>{});
  // Both states go through a save, so a fixed default after opening could not pass for the stored
  // value.
  EXPECT_FALSE(View()->isExpanded(panel->Model()->IndexOf(Find("My Notes"))));
}

TEST_F(TreePanelTest, ADeepLargeTreeShowsItsFocusedItemAndSurvivesReopening) {
  // A chain 1 000 deep, every level open, and 9 000 items beside it.
  TTreeNode* deep = nullptr;
  for (int i = 0; i < 1000; ++i) {
    // The first call passes nullptr and makes a top-level item; each later one goes a level
    // deeper.
    deep = Tree().AddChild(deep);
    deep->Data.Title = "level " + std::to_string(i);
    deep->SetExpanded(true);
  }
  for (int i = 0; i < 9000; ++i) Tree().AddChild(nullptr)->Data.Title = std::to_string(i);
  Tree().SetFocusedNode(deep);
  // The tree was changed without the session knowing, so no signal told the panel to show it
  // again.
  panel->Reset();
  EXPECT_EQ(panel->Model()->NodeAt(View()->currentIndex()), deep);
  View()->scrollToBottom();
  View()->grab();  // lays out and paints
  View()->scrollToTop();
  View()->grab();
  EXPECT_EQ(CloseCheckReopen(), std::vector<std::string>{});
  // The 1000 of the chain, the 9000 beside it and the item a new notebook starts with.
  EXPECT_EQ(Tree().TotalCount(), 10001u);
  panel->Reset();
  deep = Find("level 999");
  ASSERT_NE(deep, nullptr);
  View()->scrollTo(panel->Model()->IndexOf(deep));
  // The parent is level 998; the last level has no children that could be shown open.
  EXPECT_TRUE(View()->isExpanded(panel->Model()->IndexOf(deep->Parent())));
  View()->grab();
}

// The dialog on its own.
class ItemPropertiesTest : public ::testing::Test {
 protected:
  // Uses show and not a modal run, so the call returns with the dialog open and the test can work
  // on it directly.
  static std::unique_ptr<TForm_Item_Properties> Make(int mode, const TItemExchange& exchange) {
    auto dialog = std::make_unique<TForm_Item_Properties>(mode, exchange);
    dialog->show();
    return dialog;
  }
};

TEST_F(ItemPropertiesTest, ModesShowTheirCaptionAndTreeModeHasNoColour) {
  struct Case {
    int mode;
    const char* caption;
    bool colour;
    const char* title;  // says what the dialog edits
  };
  // Mode 2 is the only one of the three without a colour box.
  for (const Case& c : {Case{1, "Note Options", true, "Item Properties"},
                        Case{2, "Tree Options", false, "Tree Properties"},
                        Case{0, "Options", true, "Note properties"}}) {
    auto dialog = Make(c.mode, {39, 0xFFFFFF, "T"});
    EXPECT_EQ(dialog->windowTitle(), c.title);
    EXPECT_EQ(dialog->CaptionLabel()->text(), c.caption);
    EXPECT_EQ(dialog->ColorBox()->isVisible(), c.colour) << c.mode;
    EXPECT_EQ(dialog->IconBox()->count(), 84);
    EXPECT_EQ(dialog->IconBox()->currentIndex(), 39);
    // focusWidget of the dialog names the child that has or would get the focus, so the check does
    // not need an active window.
    EXPECT_EQ(dialog->focusWidget(), dialog->TitleEdit());
    EXPECT_GE(dialog->width(), 346);
    EXPECT_GE(dialog->height(), 214);
  }
}

TEST_F(ItemPropertiesTest, ApplyTrimsAndDefaultsTheIconAndEveryOtherExitMarksNotApplied) {
  auto dialog = Make(1, {-1, 0x123456, "x"});
  EXPECT_EQ(dialog->ColorBox()->Color(), 0x123456);  // a colour of its own is kept
  dialog->TitleEdit()->setText("  spaced out ");
  QTest::keyClick(dialog->IconBox(), Qt::Key_Return);  // Enter applies from any control
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  // No icon was selected at the start. Applying has to give 0, because callers take a negative
  // ImageIndex as not applied and would drop the edit.
  EXPECT_EQ(dialog->Exchange().ImageIndex, 0);
  EXPECT_EQ(dialog->Exchange().Color, 0x123456);
  EXPECT_EQ(dialog->Exchange().Title, "spaced out");

  const std::vector<std::function<void(TForm_Item_Properties&)>> exits = {
      [](TForm_Item_Properties& d) { QTest::keyClick(d.TitleEdit(), Qt::Key_Escape); },
      [](TForm_Item_Properties& d) { Part<QPushButton>(&d, "btClose")->click(); },
      [](TForm_Item_Properties& d) { d.close(); },
  };
  for (const auto& leave : exits) {
    // Each way out gets its own dialog, since leaving closes it. The icon starts at 5, so the -1
    // afterwards can only come from leaving.
    auto d = Make(1, {5, 0xFFFFFF, "kept"});
    leave(*d);
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->Exchange().ImageIndex, -1);
  }
}

TEST_F(ItemPropertiesTest, TitleButtonsAddDateAndTimeOrClearAndEmptyIsRefused) {
  auto dialog = Make(1, {20, 0xFFFFFF, "Meeting"});
  const SystemTime now = NowLocal();
  Part<QToolButton>(dialog.get(), "genName")->click();
  // The date is added behind the title with one space between; the title already typed stays.
  EXPECT_EQ(dialog->TitleEdit()->text(), "Meeting " + QString::fromStdString(FormatShortDate(now)));
  Part<QToolButton>(dialog.get(), "ElPopupButton3")->click();
  EXPECT_EQ(dialog->TitleEdit()->text(), "");
  Part<QToolButton>(dialog.get(), "ElPopupButton4")->click();  // empty: the time alone
  // With nothing before it, the time must come without the separating space.
  EXPECT_FALSE(dialog->TitleEdit()->text().startsWith(' '));
  EXPECT_FALSE(dialog->TitleEdit()->text().isEmpty());

  // Spaces alone count as empty, as the title is trimmed when applied.
  dialog->TitleEdit()->setText("   ");
  QString refusal;
  ModalScript script({Answer(QMessageBox::Ok, &refusal)});
  // The click is put off to the event loop because it blocks while the refusal is open; Finish
  // then runs the loop that makes the click and answers the box.
  QTimer::singleShot(0, [&] { Part<QPushButton>(dialog.get(), "btApply")->click(); });
  ASSERT_TRUE(script.Finish());
  EXPECT_EQ(refusal, "You must insert Title!");
  EXPECT_TRUE(dialog->isVisible());
  // QDialog::Rejected is 0 as well, so it takes the visibility check above to show that the dialog
  // is still open.
  EXPECT_EQ(dialog->result(), 0);
}

}  // namespace
}  // namespace bp
