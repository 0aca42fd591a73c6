/*
 * Runs whole notebooks in a temporary directory through creating, opening, editing, deleting and
 * reopening, and checks the trees in memory against the stored rows. The base fixture owns one
 * notebook and a scripted password box, and can compare the note IDs the tree nodes name with the
 * IDs in TEXT. A derived fixture writes rows straight through table objects, so that opening meets
 * streams the notebook did not save itself. Tests that look at the file from outside close the
 * notebook or flush its note table first.
 */
#include "notes/notebook.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/data_manager.h"
#include "engine/database.h"
#include "notes/byte_stream.h"
#include "notes/notebook_items.h"
#include "notes/schema.h"
#include "notes/tree_stream.h"
#include "platform/byte_order.h"
#include "platform/file.h"
#include "testing/held_by_other_process.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Answers the password box from a script and records what it was shown.
class ScriptedPrompts : public TNotebookPrompts {
 public:
  std::deque<std::optional<std::string>> answers;
  std::vector<std::string> previous_shown;
  std::vector<std::string> titles;
  std::vector<std::string> messages;

  std::optional<std::string> AskPassword(const std::string& title, const std::string& label,
                                         const std::string& previous) override {
    // Checked on each prompt, so a changed label fails whichever test asks for a password.
    EXPECT_EQ(label, "Enter password: ");
    titles.push_back(title);
    previous_shown.push_back(previous);
    // Running out of answers acts like a cancelled box, so an open that keeps asking ends instead
    // of looping.
    if (answers.empty()) return std::nullopt;
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

// Titles of a subtree as "a(b,c),d"; "+" marks an expanded item.
std::string Outline(const TTreeNode* parent) {
  std::string out;
  for (std::size_t i = 0; i < parent->ChildCount(); ++i) {
    const TTreeNode* n = parent->Child(i);
    if (i) out += ",";
    out += n->Data.Title;
    // The mark appears only on items with children: a collapsed parent reads a(b), an expanded one
    // a+(b), and an expanded leaf just a. The recursion goes one call deeper per tree level, so
    // the test with a very deep tree walks the nodes itself.
    if (n->ChildCount()) out += std::string(n->Expanded() ? "+" : "") + "(" + Outline(n) + ")";
  }
  return out;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

class NotebookTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScriptedPrompts prompts;
  // Held by pointer so that TearDown can destroy it while the engine is still up; a plain member
  // would be destroyed only after TearDown had shut the engine down.
  std::unique_ptr<TNotebook> nb = std::make_unique<TNotebook>();

  void TearDown() override {
    nb.reset();
    aaShutdownEngine();
  }

  std::string NewNotebook(const std::string& name = "notes.bpn") {
    const std::string path = dir.Path(name);
    // EXPECT and not ASSERT, because the fatal macros need a function that returns void and this
    // one returns the path.
    EXPECT_TRUE(nb->CreateNotebook(path, prompts));
    EXPECT_TRUE(nb->OpenNotebook(path, prompts));
    return path;
  }

  void Reopen() {
    const std::string path = nb->Path();
    nb->Close();
    // A failure here leaves only this helper; the calling test goes on, with the notebook not
    // open.
    ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  }

  TNotebookTrees& trees() { return nb->Trees(); }
  TNodeTree& tree() { return nb->Trees().Tree(); }

  // IDs of every TEXT row, read by a table object of its own.
  std::vector<std::int32_t> TextIds() {
    // Finds the database by name and gives no file name, so the notebook has to be open. A
    // separate table object leaves the filter and current row of the notebook's own table alone.
    TVizaTable t;
    t.SetDatabaseName("TDB");
    t.SetTableName("TEXT");
    t.Open();
    std::vector<std::int32_t> ids;
    for (t.First(); !t.Eof(); t.Next()) {
      ids.push_back(static_cast<std::int32_t>(t.FieldByName("ID").AsInteger()));
    }
    return ids;
  }

  // TextIDs of every node of every tree; loads each tab in turn and comes
  // back to the first.
  std::vector<std::int32_t> NodeTextIds() {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < static_cast<int>(trees().Tabs().size()); ++i) {
      trees().SwitchTab(i);
      // Nodes without a note contribute their 0 as well, so a tree that has such nodes cannot
      // match the TEXT rows.
      for (const TTreeNode* n = tree().GetFirst(); n; n = tree().GetNext(n)) {
        ids.push_back(n->Data.TextID);
      }
    }
    trees().SwitchTab(0);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Equality of the sorted lists catches three faults: a row no node names, a node whose row is
  // gone, and a note named twice, as rows 1,2 against nodes 1,1,2. It also leaves the first tab
  // shown, so a test that needs another tab must switch again.
  void ExpectNoOrphanNotes() {
    std::vector<std::int32_t> rows = TextIds();
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, NodeTextIds());
  }

  // Plays the item dialog: true accepts the new item, false would cancel the insertion. Only the
  // title is set, so the image a test sees is the one the insertion chose.
  static TEditItemProperties Titled(const std::string& title) {
    return [title](TNodeData& data) {
      data.Title = title;
      return true;
    };
  }
};

TEST_F(NotebookTest, NewNotebookShowsDefaultTreeWithMyNotesAndItsDateLine) {
  NewNotebook();
  ASSERT_EQ(trees().Tabs().size(), 1u);
  EXPECT_EQ(trees().Tabs()[0].Title, "Default");
  EXPECT_EQ(trees().Tabs()[0].Image, 39);
  EXPECT_EQ(trees().ActiveTab(), 0);
  ASSERT_EQ(Outline(tree().Root()), "My Notes");
  const TTreeNode* first = tree().GetFirst();
  EXPECT_EQ(first->Data.ImageIndex, 18);
  EXPECT_EQ(first->Data.Color, 0xFFFFFF);
  EXPECT_EQ(tree().FocusedNode(), first);
  // Nothing is selected by hand here: opening focuses the first item and makes its note the
  // current one.
  const std::string note = Text(nb->Notes().CurrentBody());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(note.rfind("Date: ", 0), 0u) << note;
  EXPECT_NE(note.find(" Time:"), std::string::npos) << note;
  EXPECT_EQ(nb->Notes().LoadCurrentNote().doc.PlainText().rfind("Date: ", 0), 0u);

  Reopen();
  EXPECT_EQ(Outline(tree().Root()), "My Notes");
  // The whole text must match, so reopening may not write a fresh date line.
  EXPECT_EQ(Text(nb->Notes().CurrentBody()), note);
  EXPECT_EQ(TextIds().size(), 1u);
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(NotebookTest, CreateRefusesEmptyNameAndExistingFile) {
  const std::string path = NewNotebook();
  EXPECT_FALSE(nb->CreateNotebook("", prompts));
  EXPECT_TRUE(nb->IsOpen());  // an empty name changes nothing
  EXPECT_FALSE(nb->CreateNotebook(path, prompts));
  // One message for each refusal; the successful create and open in NewNotebook show none.
  ASSERT_EQ(prompts.messages.size(), 2u);
  EXPECT_EQ(prompts.messages[0], "Bad Database file name!");
  EXPECT_EQ(prompts.messages[1], "File exists: " + path + " Please select new database name!");
  // The existing notebook is untouched.
  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  EXPECT_EQ(Outline(tree().Root()), "My Notes");
}

TEST_F(NotebookTest, TreesAndItemsSurviveClosingAndReopening) {
  NewNotebook();
  // Items in the first tree: a child, an item after it, a root item.
  TTreeNode* child = InsertItem(trees(), TInsertMode::kChild, Titled("child"));
  ASSERT_NE(child, nullptr);
  // The image follows the level of the new item: 20 below another item, 18 at the top. The item
  // inserted after "child" is its sibling and so gets 20 too.
  EXPECT_EQ(child->Data.ImageIndex, 20);
  EXPECT_EQ(tree().FocusedNode(), child);
  // Inserting has focused the new item and made its note current, so this body belongs to "child";
  // it is read back by ID after the reopen.
  EXPECT_TRUE(nb->Notes().WriteCurrentBody(BytesOf("child note")));
  TTreeNode* after = InsertItem(trees(), TInsertMode::kAfter, Titled("after"));
  EXPECT_EQ(after->Data.ImageIndex, 20);
  TTreeNode* root = InsertItem(trees(), TInsertMode::kRoot, Titled("root"));
  EXPECT_EQ(root->Data.ImageIndex, 18);
  tree().GetFirst()->SetExpanded(true);
  // A cancelled dialog leaves neither an item nor a row.
  const std::size_t rows = TextIds().size();
  EXPECT_EQ(InsertItem(trees(), TInsertMode::kChild, [](TNodeData&) { return false; }), nullptr);
  EXPECT_EQ(TextIds().size(), rows);
  // Moves.
  EXPECT_TRUE(tree().MoveUp(after));
  // The first move took the item above "child", where it is the first of its siblings, so a second
  // move has nowhere to go.
  EXPECT_FALSE(tree().MoveUp(after));
  tree().MoveBefore(root, tree().GetFirst());
  // Before the moves the outline was My Notes+(child,after),root; MoveUp swapped the two children
  // and MoveBefore took root to the front.
  EXPECT_EQ(Outline(tree().Root()), "root,My Notes+(after,child)");

  // A second tree, renamed with a title longer than the stored size.
  trees().AddNewTree("Second", 39);
  EXPECT_EQ(trees().ActiveTab(), 1);
  EXPECT_EQ(Outline(tree().Root()), "My Notes");
  InsertItem(trees(), TInsertMode::kRoot, Titled("second item"));
  // The TITLE field holds 50 characters, so of these 60 the reopened notebook must show the first
  // 50.
  const std::string long_title(60, 'x');
  trees().SetTreeOptions(7, long_title);

  // Switching back shows the first tree as it was, first item focused.
  ASSERT_TRUE(trees().SwitchTab(0));
  EXPECT_EQ(Outline(tree().Root()), "root,My Notes+(after,child)");
  EXPECT_EQ(tree().FocusedNode(), tree().GetFirst());

  Reopen();
  ASSERT_EQ(trees().Tabs().size(), 2u);
  // The tab's own ID is put into the expected value, so this compares just the image and the
  // title.
  EXPECT_EQ(trees().Tabs()[1], (TTreeTab{trees().Tabs()[1].Id, 7, std::string(50, 'x')}));
  EXPECT_EQ(Outline(tree().Root()), "root,My Notes+(after,child)");
  // The path follows the saved order: first item root, next sibling My Notes, and its last child
  // "child".
  const TTreeNode* reloaded_child = tree().GetFirst()->NextSibling()->LastChild();
  EXPECT_EQ(Text(nb->Notes().ReadNote(reloaded_child->Data.TextID)), "child note");
  ASSERT_TRUE(trees().SwitchTab(1));
  EXPECT_EQ(Outline(tree().Root()), "My Notes,second item");
  ExpectNoOrphanNotes();
}

TEST_F(NotebookTest, DeletingAnItemDeletesTheNotesOfItsWholeSubtree) {
  NewNotebook();
  TTreeNode* top = InsertItem(trees(), TInsertMode::kRoot, Titled("top"));
  TTreeNode* mid = InsertItem(trees(), TInsertMode::kChild, Titled("mid"));
  InsertItem(trees(), TInsertMode::kChild, Titled("leaf1"));
  InsertItem(trees(), TInsertMode::kAfter, Titled("leaf2"));
  // The focus is on leaf2 by now; without this step mid2 would become a third leaf under mid.
  trees().FocusNode(mid);
  InsertItem(trees(), TInsertMode::kAfter, Titled("mid2"));
  EXPECT_EQ(Outline(tree().Root()), "My Notes,top(mid(leaf1,leaf2),mid2)");
  // Six rows: the note of My Notes and one for each of the five inserted items.
  EXPECT_EQ(TextIds().size(), 6u);

  trees().FocusNode(top);
  ASSERT_TRUE(DeleteFocusedItem(trees()));
  EXPECT_EQ(Outline(tree().Root()), "My Notes");
  EXPECT_EQ(tree().FocusedNode(), tree().GetFirst());
  ExpectNoOrphanNotes();

  // Deleting the only item leaves an empty tree and an empty selection, which
  // closing must not turn into a row of its own.
  ASSERT_TRUE(DeleteFocusedItem(trees()));
  EXPECT_TRUE(tree().Empty());
  EXPECT_FALSE(nb->Notes().HasCurrentNote());
  EXPECT_FALSE(nb->Notes().WriteCurrentBody(BytesOf("lost")));
  Reopen();
  EXPECT_TRUE(tree().Empty());
  EXPECT_TRUE(TextIds().empty());
}

// The notes of a deleted item or tree go at once, and the note table may reach
// the disk at any later flush (a large note fills its buffers). A crash at that
// moment must not leave a stored tree naming notes that are gone.
TEST_F(NotebookTest, StoredTreesNeverNameTheNotesOfADeletion) {
  for (const bool whole_tree : {false, true}) {
    SCOPED_TRACE(whole_tree ? "tree" : "item");
    NewNotebook(whole_tree ? "tree.bpn" : "item.bpn");
    trees().AddNewTree("second", schema::kImageTree);
    TTreeNode* top = InsertItem(trees(), TInsertMode::kRoot, Titled("top"));
    InsertItem(trees(), TInsertMode::kChild, Titled("child"));
    // The stored stream must name the notes about to be deleted; otherwise the comparison below
    // could not tell whether the deletion updated it.
    trees().SaveCurrent();
    if (whole_tree) {
      ASSERT_EQ(trees().DeleteActiveTree(), TNotebookTrees::TDeleteTreeResult::kDeleted);
    } else {
      trees().FocusNode(top);
      ASSERT_TRUE(DeleteFocusedItem(trees()));
    }
    // Brings the note deletions to the disk now, while the notebook is still open and has had no
    // closing save to put the stored trees in order.
    nb->TextTable().DataManager()->FlushBuffers();

    // What a crash now would leave: the file as it is on the disk.
    const std::string copy = dir.Path("crashed.bpn");
    // Both passes use the same name for the copy, so the second has to overwrite the first.
    std::filesystem::copy_file(nb->Path(), copy, std::filesystem::copy_options::overwrite_existing);
    TVizaDatabase db;
    // A name of its own keeps the copy apart from the notebook that is still open under another
    // one.
    db.SetDatabaseName("CRASHED");
    db.SetDatabaseFileName(copy);
    db.SetConnected(true);
    TVizaTable t;
    t.SetDatabaseName("CRASHED");
    std::vector<std::int32_t> named, rows;
    t.SetTableName("TREE");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) {
      ByteStream stream(ReadBlobField(t, schema::kTreeFieldTREE));
      TNodeTree stored;
      LoadTreeFromStream(stored, stream);
      for (const TTreeNode* n = stored.GetFirst(); n; n = stored.GetNext(n))
        named.push_back(n->Data.TextID);
    }
    // The same table object serves TREE and then TEXT, so it is closed before its name changes.
    t.Close();
    t.SetTableName("TEXT");
    t.Open();
    for (t.First(); !t.Eof(); t.Next())
      rows.push_back(static_cast<std::int32_t>(t.FieldByName("ID").AsInteger()));
    t.Close();
    db.SetConnected(false);
    std::sort(named.begin(), named.end());
    std::sort(rows.begin(), rows.end());
    // Works both ways: a stored tree naming a deleted note fails, and so does a row that no stored
    // tree names.
    EXPECT_EQ(named, rows);
    nb->Close();
  }
}

TEST_F(NotebookTest, DeletingATreeRemovesItsNotesAndRowAndRefusesTheLast) {
  NewNotebook();
  EXPECT_EQ(trees().DeleteActiveTree(), TNotebookTrees::TDeleteTreeResult::kRefusedLast);
  trees().AddNewTree("B", 39);
  InsertItem(trees(), TInsertMode::kChild, Titled("b child"));
  trees().AddNewTree("C", 39);
  ASSERT_TRUE(trees().SwitchTab(1));
  EXPECT_EQ(Outline(tree().Root()), "My Notes(b child)");
  // One My Notes in each of the three trees, plus "b child".
  EXPECT_EQ(TextIds().size(), 4u);

  EXPECT_EQ(trees().DeleteActiveTree(), TNotebookTrees::TDeleteTreeResult::kDeleted);
  ASSERT_EQ(trees().Tabs().size(), 2u);
  EXPECT_EQ(trees().ActiveTab(), 1);  // the tab to the right
  EXPECT_EQ(trees().ActiveTreeTab()->Title, "C");
  ExpectNoOrphanNotes();  // visits every tab
  // The rightmost tree gone: the first one is shown.
  ASSERT_TRUE(trees().SwitchTab(1));
  // The check above went back to the first tab, so C was selected again to make this the deletion
  // of the rightmost tree.
  EXPECT_EQ(trees().DeleteActiveTree(), TNotebookTrees::TDeleteTreeResult::kDeleted);
  EXPECT_EQ(trees().ActiveTreeTab()->Title, "Default");
  Reopen();
  ASSERT_EQ(trees().Tabs().size(), 1u);
  ExpectNoOrphanNotes();
}

TEST_F(NotebookTest, WideAndDeepTreeLoadsAndSaves) {
  NewNotebook();
  // 10 000 items: a chain 1 000 deep plus 9 000 items spread at the top.
  TTreeNode* parent = nullptr;
  for (int depth = 0; depth < 1000; ++depth) {
    // A null parent means the top level, so the first turn makes d0 a top item and each later one
    // goes below the item before it.
    parent = tree().AddChild(parent);
    // Text ID 0 gives these items no note, so the test loads the tree stream alone and adds no
    // TEXT rows.
    parent->Data = {0, 20, 0xFFFFFF, "d" + std::to_string(depth)};
  }
  for (int i = 0; i < 8999; ++i) {
    tree().AddChild(nullptr)->Data = {0, 18, 0xFFFFFF, "w" + std::to_string(i)};
  }
  // 1000 in the chain, 8999 beside it and the My Notes item the notebook began with.
  ASSERT_EQ(tree().TotalCount(), 10000u);
  Reopen();
  ASSERT_EQ(tree().TotalCount(), 10000u);
  const TTreeNode* n = tree().GetFirst()->NextSibling();
  int depth = 0;
  for (; n->FirstChild(); n = n->FirstChild()) ++depth;
  // Counts steps, not items: from d0 down to d999 there are 999.
  EXPECT_EQ(depth, 999);
  EXPECT_EQ(n->Data.Title, "d999");
  EXPECT_EQ(tree().Root()->LastChild()->Data.Title, "w8998");
}

// Notebooks written by other programs that follow the file format, made
// row by row through the engine.
class ForeignNotebookTest : public NotebookTest {
 protected:
  std::string path;

  void SetUp() override {
    path = dir.Path("foreign.bpn");
    // Creates the file but does not open it as a notebook. The tests add their rows first and then
    // expect their own tree as the first tab, with no default tree before it.
    ASSERT_TRUE(nb->CreateNotebook(path, prompts));
  }

  static Bytes U32(std::uint32_t v) {
    Bytes b(4);
    PutU32LE(b.data(), v);
    return b;
  }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
  static Bytes Chunk(std::int32_t type, const Bytes& body) {
    // The length counts the body alone, not the eight bytes of type and length before it.
    return Cat({U32(type), U32(static_cast<std::uint32_t>(body.size())), body});
  }
  // A version-1 node: anchor, base with one state byte and its children, user.
  static Bytes NodeV1(std::int32_t text_id, const std::string& title, std::uint8_t state,
                      std::initializer_list<Bytes> children = {}) {
    const Bytes kids = Cat(children);
    Bytes base =
        Chunk(kChunkBase,
              Cat({U32(static_cast<std::uint32_t>(children.size())), U32(17), {state, 50, 0, 0}}));
    // The children go in after the base chunk is closed, so its length stays 12 (two 32-bit values
    // and four bytes) however many there are. The anchor made last does cover them, along with the
    // user chunk.
    base.insert(base.end(), kids.begin(), kids.end());
    const Bytes user = Chunk(kChunkUser, EncodeNodeData(TNodeData{text_id, 18, 0xFFFFFF, title}));
    return Chunk(kChunkAnchor, Cat({base, user}));
  }
  static Bytes MagicV1() {
    return {0x45, 0x20, 0x56, 0x00, 0x54, 0x00, 0x01, 0x00, 0x20, 0x00, 0x46, 0x20};
  }
  static Bytes StreamOf(TNodeTree& t) {
    ByteStream s;
    // Uses the program's own writer, so these streams have the current version, unlike the ones
    // built from NodeV1.
    SaveTreeToStream(t, s);
    return s.TakeBytes();
  }

  // Writes rows with a table object of its own, as another program would.
  std::int32_t AddRow(const std::string& table, const std::string& blob_field, const Bytes& blob,
                      const std::string& title = "") {
    TVizaTable t;
    // Opened by file name with no database name, so the notebook need not be open.
    t.SetDatabaseFileName(path);
    t.SetTableName(table);
    t.Open();
    t.Insert();
    // Insert has already assigned the automatic ID, so it can be read before the row is posted.
    const auto id = static_cast<std::int32_t>(t.FieldByName("ID").AsInteger());
    if (table == "TREE") {
      t.FieldByName("IMG").SetAsInteger(39);
      t.FieldByName("TITLE").SetAsString(title);
    }
    // With no bytes the field is left untouched, which is how a test gets a row with an empty
    // note.
    if (!blob.empty()) WriteBlobField(t, blob_field, blob, kBlobModeWrite);
    t.Post();
    return id;
  }
};

TEST_F(ForeignNotebookTest, VersionOneTreeStreamsOpen) {
  const std::int32_t a = AddRow("TEXT", "TEXT", BytesOf("note a"));
  const std::int32_t b = AddRow("TEXT", "TEXT", BytesOf("note b"));
  AddRow("TREE", "TREE",
         Cat({MagicV1(), NodeV1(a, "a", 0xA1, {NodeV1(b, "b", 0x81)}), NodeV1(0, "c", 0x81)}),
         "Old");
  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  EXPECT_EQ(trees().Tabs()[0].Title, "Old");
  // The state bytes 0xA1 and 0x81 differ in bit 0x20, and only the item carrying that bit comes
  // back expanded.
  EXPECT_EQ(Outline(tree().Root()), "a+(b),c");
  EXPECT_EQ(Text(nb->Notes().CurrentBody()), "note a");
  // Saving writes the current version, which opens again the same.
  Reopen();
  EXPECT_EQ(Outline(tree().Root()), "a+(b),c");
}

TEST_F(ForeignNotebookTest, SeveralTreesWithCollapsedBranchesAndAnEmptyNoteOpen) {
  const std::int32_t empty = AddRow("TEXT", "TEXT", {});
  const std::int32_t full = AddRow("TEXT", "TEXT", BytesOf("line one\r\nline two"));
  TNodeTree first, second;
  TTreeNode* top = first.AddChild(nullptr);
  top->Data = {empty, 18, 0xFFFFFF, "empty note"};
  // This note is also named by "other" in the second tree; opening has to accept one row shared by
  // two nodes.
  first.AddChild(top)->Data = {full, 20, 0x00FF00, "hidden child"};  // collapsed
  TTreeNode* other = second.AddChild(nullptr);
  other->Data = {full, 18, 0xFFFFFF, "other"};
  TTreeNode* mid = second.AddChild(other);
  mid->Data = {0, 20, 0xFFFFFF, "mid"};
  mid->SetExpanded(true);
  second.AddChild(mid)->Data = {0, 20, 0xFFFFFF, "deep"};
  AddRow("TREE", "TREE", StreamOf(first), "One");
  AddRow("TREE", "TREE", StreamOf(second), "Two");

  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  ASSERT_EQ(trees().Tabs().size(), 2u);
  EXPECT_EQ(Outline(tree().Root()), "empty note(hidden child)");
  EXPECT_FALSE(tree().GetFirst()->Expanded());
  // An empty note is still a row: there is a current note, and only its body is empty. After a
  // deletion of the last item there would be no current note at all.
  EXPECT_TRUE(nb->Notes().HasCurrentNote());
  EXPECT_TRUE(nb->Notes().CurrentBody().empty());
  EXPECT_EQ(nb->Notes().LoadCurrentNote().doc.PlainText(), "");
  trees().FocusNode(tree().GetFirst()->FirstChild());
  // The CR LF pair is one break, so the two lines make two paragraphs and not three.
  EXPECT_EQ(nb->Notes().LoadCurrentNote().doc.paragraphs.size(), 2u);
  ASSERT_TRUE(trees().SwitchTab(1));
  // The parent is collapsed while "mid" below it is expanded, so the state of an item that is not
  // in view must survive as well.
  EXPECT_EQ(Outline(tree().Root()), "other(mid+(deep))");
  EXPECT_TRUE(prompts.messages.empty());
}

// The TREE stream of row `id`, read or written by a table object of its own.
Bytes StoredTree(const std::string& path, std::int32_t id) {
  // This helper and StoreTreeStream open the file by its name, and the test calls them only while
  // the notebook is closed.
  TVizaTable t;
  t.SetDatabaseFileName(path);
  t.SetTableName("TREE");
  t.Open();
  SelectRow(t, id);
  return ReadBlobField(t, "TREE");
}

void StoreTreeStream(const std::string& path, std::int32_t id, const Bytes& stream) {
  TVizaTable t;
  t.SetDatabaseFileName(path);
  t.SetTableName("TREE");
  t.Open();
  SelectRow(t, id);
  t.Edit();
  WriteBlobField(t, "TREE", stream, kBlobModeWrite);
  t.Post();
}

TEST_F(NotebookTest, TreeThatCannotBeReadIsNeverWrittenOver) {
  struct Case {
    const char* name;
    int tab;         // the damaged tree
    bool truncated;  // its own stream cut short, or bytes that are no stream
  };
  for (const Case& c :
       {Case{"first tree, garbage", 0, false}, Case{"first tree, cut short", 0, true},
        Case{"second tree, garbage", 1, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path =
        NewNotebook("damaged" + std::to_string(c.tab) + (c.truncated ? "t" : "g") + ".bpn");
    // The added items make the stream long enough that its first half still holds at least one
    // whole node, which the cut-short case relies on.
    for (const char* title : {"b", "c"}) {
      ASSERT_NE(InsertItem(trees(), TInsertMode::kRoot,
                           [&](TNodeData& d) {
                             d.Title = title;
                             return true;
                           }),
                nullptr);
    }
    trees().AddNewTree("Second", 39);
    ASSERT_TRUE(trees().SwitchTab(0));
    // Taken while the tabs are still loaded, because the helpers find the stored row by its ID
    // after the notebook is closed.
    const std::int32_t id = trees().Tabs()[static_cast<std::size_t>(c.tab)].Id;
    nb->Close();
    Bytes damaged = StoredTree(path, id);
    if (c.truncated) {
      damaged.resize(damaged.size() / 2);
    } else {
      damaged = BytesOf("not a tree stream at all");
    }
    StoreTreeStream(path, id, damaged);

    // One unreadable tree does not stop the notebook from opening; both tabs are still listed.
    ASSERT_TRUE(nb->OpenNotebook(path, prompts));
    ASSERT_EQ(trees().Tabs().size(), 2u);
    if (c.tab == 0) {
      EXPECT_FALSE(trees().TreeLoaded());
      if (c.truncated) {
        EXPECT_NE(tree().GetFirst(), nullptr) << "the nodes read before stay";
      }
    } else {
      EXPECT_TRUE(trees().TreeLoaded());
      // The switch reports failure, yet the damaged tab becomes the active one: the rename below
      // lands on it.
      EXPECT_FALSE(trees().SwitchTab(1));
      EXPECT_FALSE(trees().TreeLoaded());
    }
    // Renamed and saved, then another tree shown and the notebook closed:
    // the title is stored, the stream never.
    trees().SetTreeOptions(40, "Renamed");
    trees().SaveCurrent();
    // With two tabs, 1 minus the index is the other one. Leaving the damaged tree is a further
    // moment when it might be saved.
    ASSERT_TRUE(trees().SwitchTab(1 - c.tab));
    EXPECT_TRUE(trees().TreeLoaded());
    nb->Close();
    EXPECT_EQ(StoredTree(path, id), damaged);
    ASSERT_TRUE(nb->OpenNotebook(path, prompts));
    EXPECT_EQ(trees().Tabs()[static_cast<std::size_t>(c.tab)].Title, "Renamed");
    EXPECT_EQ(trees().Tabs()[static_cast<std::size_t>(c.tab)].Image, 40);
    nb->Close();
    // Opening and closing once more must leave the bytes as they were, also when the damaged tree
    // is the first and so the one shown.
    EXPECT_EQ(StoredTree(path, id), damaged);
  }
}

TEST_F(NotebookTest, WrongPasswordIsAskedAgainWithThePreviousText) {
  const std::string path = dir.Path("locked.bpn");
  {
    TVizaDatabase maker;
    maker.SetDatabaseName("MAKER");
    maker.SetDatabaseFileName(path);
    maker.SetPassword("secret");
    maker.CreateDatabase();
    TVizaTable t;
    t.SetDatabaseName("MAKER");
    for (const auto& [name, defs] : std::vector<std::pair<std::string, std::vector<TFieldDef>>>{
             {"TREE",
              {{"ID", ftAutoInc, 0, false},
               {"IMG", ftInteger, 0, false},
               {"TITLE", ftString, 50, false},
               {"TREE", ftBlob, 0, false}}},
             {"TEXT", {{"ID", ftAutoInc, 0, false}, {"TEXT", ftBlob, 0, false}}}}) {
      t.SetTableName(name);
      t.FieldDefs() = defs;
      t.IndexDefs() = {{"PrimaryKey", "ID", "", "", ixPrimary}};
      t.SetBLOBCompression(clFastest);
      t.CreateTable();
    }
  }
  // The maker and its table went out of scope with the block above; ending the engine session
  // makes the opens below start from the file.
  aaShutdownEngine();

  // A wrong try and then a cancelled box: the open returns false instead of raising.
  prompts.answers = {"wrong", std::nullopt};
  EXPECT_FALSE(nb->OpenNotebook(path, prompts));
  EXPECT_FALSE(nb->IsOpen());
  EXPECT_EQ(prompts.previous_shown, (std::vector<std::string>{"", "wrong"}));
  EXPECT_EQ(prompts.titles[0], "Database \"" + path + "\" authentification");

  // A fresh object also clears the recorded prompts, so the lists checked below hold just this
  // attempt.
  prompts = ScriptedPrompts();
  prompts.answers = {"wrong", "secret"};
  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  EXPECT_EQ(prompts.previous_shown, (std::vector<std::string>{"", "wrong"}));
  // The maker created the tables without any rows, so this tree was made by the opening itself.
  EXPECT_EQ(Outline(tree().Root()), "My Notes");
  EXPECT_TRUE(prompts.messages.empty());
  // Closing forgets the password.
  nb->Close();
  EXPECT_EQ(nb->Database().Password(), "");
  prompts.answers = {"secret"};
  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  EXPECT_EQ(Outline(tree().Root()), "My Notes");
}

TEST_F(NotebookTest, NotebookHeldByAnotherProgramIsRefused) {
  const std::string path = NewNotebook();
  nb->Close();
  {
    THeldByOtherProcess holder(path);
    // Unless the other process really holds the file, the refusal below would prove nothing.
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(nb->OpenNotebook(path, prompts));
    EXPECT_FALSE(nb->IsOpen());
    // A file in use is told to the user and reported as false, not raised as an exception.
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0], "The File is used by other application. \n\r" + path);
  }
  // Once released it opens, writable.
  ASSERT_TRUE(nb->OpenNotebook(path, prompts));
  EXPECT_FALSE(nb->Database().ReadOnly());
}

TEST_F(NotebookTest, MissingFileErrorPassesUpAndLeavesItClosed) {
  // Unlike a file in use, a missing one raises to the caller and shows no message; in both cases
  // the notebook stays closed.
  EXPECT_THROW(nb->OpenNotebook(dir.Path("absent.bpn"), prompts), Exception);
  EXPECT_FALSE(nb->IsOpen());
  EXPECT_TRUE(prompts.messages.empty());
}

}  // namespace
}  // namespace bp
