/*
 * Checks the import from end to end: a test writes source data to a temporary folder, a fixture
 * imports it into a notebook file there, and other helpers open that file again to read back tree
 * titles and items. Import, TreeTitles and Items use a TNotebook of their own and close it, so the
 * checks see what was stored rather than what was in memory. Import also leaves its report in the
 * fixture, where it describes the latest import alone. The sources are CherryTree files in two
 * forms, Markdown folders, the notebook's own Markdown export, and a run with disk writes made to
 * fail.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "container/container_fixture_test.h"
#include "import/import_source.h"
#include "import/import_stage.h"
#include "import/import_writer.h"
#include "notes/body_loader.h"
#include "notes/item_link.h"
#include "notes/note_body_writer.h"
#include "notes/notebook.h"
#include "notes/notebook_export.h"
#include "notes/notebook_items.h"
#include "platform/codepage.h"
#include "testing/cherry_fixture.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

namespace ct = testing_cherry;
namespace fs = std::filesystem;

// Stands in for the user. A question for a password gets no answer, and a message shown by the
// notebook marks the test as failed, with the message as the reason, but lets it run on.
class NoPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

// One imported item as the notebook holds it.
struct Item {
  // UTF-8, converted from the notebook's code page by Items, so it compares directly with the
  // literals in the tests.
  std::string title;
  // Number of ancestors below the tree's root, so a top-level item has 0.
  int depth = 0;
  // ID of the item's note. Links between items are made from it, and two items with separate notes
  // differ in it.
  std::int32_t text_id = 0;
  TDocument doc;
};

std::size_t CodePoints(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

class ImportTest : public ::testing::Test {
 protected:
  // Every test starts from a newly created notebook, which holds one tree, "Default", with the
  // item "My Notes". EXPECT is used since the ASSERT macros return from the function, which a
  // constructor does not allow.
  ImportTest() : notebook_(dir_.Path("notes.bpn")) {
    TNotebook nb;
    EXPECT_TRUE(nb.CreateNotebook(notebook_, prompts_));
  }

  // Imports `source` as new trees (or into the tree titled `into`).
  TImportResult Import(const std::string& source, const std::string& into = {}) {
    // Starts the counts and losses afresh, so that a test with several imports reads the figures
    // of the last one.
    report_ = TImportReport{};
    auto reader = OpenImportSource(source);
    auto stage = TImportStage::Read(*reader, report_, {});
    TNotebook nb;
    EXPECT_TRUE(nb.OpenNotebook(notebook_, prompts_));
    TImportTarget target;
    // The title is compared with the tab's stored code page text without conversion, so pass plain
    // ASCII. If no tab matches, no switch is made and the import goes into the tree that is shown
    // after opening.
    if (!into.empty()) {
      const auto& tabs = nb.Trees().Tabs();
      for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].Title == into) nb.Trees().SwitchTab(static_cast<int>(i));
      target.into_shown_tree = true;
    }
    TImportResult result = WriteImport(nb.Trees(), *stage, report_, target, {});
    // Closed before returning, because the helpers that check the result open the same file again.
    nb.Close();
    return result;
  }

  std::vector<std::string> TreeTitles() {
    TNotebook nb;
    EXPECT_TRUE(nb.OpenNotebook(notebook_, prompts_));
    std::vector<std::string> titles;
    for (const TTreeTab& t : nb.Trees().Tabs()) titles.push_back(CodePageToUtf8(t.Title));
    nb.Close();
    return titles;
  }

  // The items of the tree titled `title`, depth first, with their notes.
  std::vector<Item> Items(const std::string& title) {
    // With several trees of the same title the last one is read, as the loop does not stop at a
    // match. The EXPECT after it catches a title that no tab has, which would otherwise return the
    // items of another tree.
    TNotebook nb;
    EXPECT_TRUE(nb.OpenNotebook(notebook_, prompts_));
    std::vector<Item> items;
    const auto& tabs = nb.Trees().Tabs();
    for (std::size_t i = 0; i < tabs.size(); ++i)
      if (CodePageToUtf8(tabs[i].Title) == title) nb.Trees().SwitchTab(static_cast<int>(i));
    EXPECT_EQ(CodePageToUtf8(nb.Trees().ActiveTreeTab()->Title), title);
    TNodeTree& tree = nb.Trees().Tree();
    for (TTreeNode* n = tree.GetFirst(); n; n = tree.GetNext(n)) {
      int depth = 0;
      // Climbs to the tree's root, which is a node but not an item. A child of a top-level item
      // climbs once before its parent is the root, and so gets depth 1.
      for (TTreeNode* p = n->Parent(); p != tree.Root(); p = p->Parent()) ++depth;
      items.push_back({CodePageToUtf8(n->Data.Title), depth, n->Data.TextID,
                       LoadNoteBody(nb.Trees().Notes().ReadNote(n->Data.TextID)).doc});
    }
    nb.Close();
    return items;
  }

  // Takes the raw file content, so that the disk failure test can put the notebook back exactly as
  // it was between attempts.
  std::vector<std::uint8_t> NotebookBytes() {
    std::ifstream in(notebook_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Must stay ahead of notebook_: members are initialized in the order declared, and the
  // constructor builds the notebook's path from this folder.
  TempDir dir_;
  std::string notebook_;
  NoPrompts prompts_;
  TImportReport report_;
};

// --- Small lookups over a document -----------------------------------------

const TRun* FindRun(const TDocument& doc, const std::string& text,
                    const TParagraph** in = nullptr) {
  // Matches the whole text of a run, not a part of it, and returns the first match. Text inside
  // table cells is not searched. The pointers lead into doc, so it has to outlive them, and `in`
  // keeps its old value when nothing is found.
  for (const TParagraph& p : doc.paragraphs)
    for (const TRun& r : p.runs)
      if (r.text == text) {
        if (in) *in = &p;
        return &r;
      }
  return nullptr;
}

const TTextStyle& StyleOf(const TDocument& doc, const TRun& run) {
  // A run holds only an index into the document's shared styles. at() throws on an index outside
  // the list, which fails the test instead of reading stray memory.
  return doc.text_styles.at(static_cast<std::size_t>(run.style));
}

// --- CherryTree ------------------------------------------------------------

const std::vector<std::uint8_t> kPng = ct::TinyPng(7, 5);

// Every construct the import knows, in one small document:
//   1 Formats (rich text, lists, links, objects; tags)
//     2 Empty
//     3 Code node (python)
//     100.. Level 1 > Level 2 > ... > Level 12 (deep nesting)
//   4 Unicode
//   5 Shared (shows node 1's text)
std::vector<ct::Node> CherryNodes() {
  using A = std::vector<std::pair<std::string, std::string>>;
  ct::Node formats;
  formats.id = 1;
  formats.sequence = 1;
  formats.name = "Formats";
  formats.tags = "work";
  // The segments are joined into one text, so line breaks count as part of it. The link "node 111"
  // points at Level 12, which comes later in the document: its note has no ID yet when this item
  // is reached, so the link tests the late resolving in the import. The "OnBlue" colour has four
  // hex digits a channel where "Red" has two.
  formats.segments = {
      {A{{"weight", "heavy"}}, "Bold"},
      {{}, " "},
      {A{{"style", "italic"}}, "Italic"},
      {{}, " "},
      {A{{"underline", "single"}}, "Under"},
      {{}, " "},
      {A{{"strikethrough", "true"}}, "Struck"},
      {{}, " "},
      {A{{"foreground", "#ff0000"}}, "Red"},
      {{}, " "},
      {A{{"background", "#00000000ffff"}}, "OnBlue"},
      {{}, " "},
      {A{{"scale", "h1"}}, "Big"},
      {{}, " "},
      {A{{"scale", "h3"}}, "Mid"},
      {{}, " "},
      {A{{"scale", "small"}}, "Tiny"},
      {{}, " "},
      {A{{"family", "monospace"}}, "Mono"},
      {{}, "\n"},
      {A{{"justification", "center"}}, "Centered\n"},
      {A{{"link", "webs https://example.org/a?b=1"}}, "web"},
      {{}, " "},
      {A{{"link", "file " + ct::Base64(std::string("/home/u/a b.txt"))}}, "file"},
      {{}, " "},
      {A{{"link", "node 111"}}, "deep"},
      {{},
       "\n\u2022 first\n\u2022 second\n1. one\n2. two\n\u2610 open task\n\u2611 done task\nend\n"},
  };
  // Object offsets count characters, not bytes. The bullets and to-do boxes take three bytes each,
  // so a length taken from size() would put the objects past the end of the text.
  std::size_t length = 0;
  for (const auto& s : formats.segments) length += CodePoints(s.text);
  const auto at = static_cast<std::int64_t>(length);
  ct::Object picture;
  picture.kind = ct::Object::kImage;
  picture.offset = at;
  picture.png = kPng;
  ct::Object table;
  table.kind = ct::Object::kTable;
  // An object takes up one character position itself, so the one after it sits one further on: the
  // picture at `at`, the table at at + 1, and so on to the file at at + 4.
  table.offset = at + 1;
  // The header row stands last here, while the test expects it first in the imported table. That
  // makes the move of the header visible.
  table.rows = {{"a1", "b1"}, {"a2", "b2"}, {"Head A", "Head B"}};
  ct::Object code;
  code.kind = ct::Object::kCodeBox;
  code.offset = at + 2;
  code.text = "int main() {\n  return 0;\n}";
  code.syntax = "c";
  ct::Object anchor;
  anchor.kind = ct::Object::kAnchor;
  anchor.offset = at + 3;
  anchor.name = "here";
  ct::Object file;
  file.kind = ct::Object::kFile;
  file.offset = at + 4;
  file.name = "report.pdf";
  file.png = {1, 2, 3};
  formats.objects = {picture, table, code, anchor, file};

  ct::Node empty;
  empty.id = 2;
  empty.father = 1;
  // Orders a node among those with the same father: under Formats come Empty (1), Code node (2)
  // and Level 1 (3). Nodes with no father set are the top-level ones.
  empty.sequence = 1;
  empty.name = "Empty";

  ct::Node codenode;
  codenode.id = 3;
  codenode.father = 1;
  codenode.sequence = 2;
  codenode.name = "Code node";
  codenode.rich = false;
  codenode.syntax = "python3";
  codenode.plain = "def f():\n    return 1";

  std::vector<ct::Node> nodes = {formats, empty, codenode};
  for (int level = 1; level <= 12; ++level) {
    ct::Node deep;
    // Builds a chain in which each level is the father of the next. Level 1 gets ID 100 under node
    // 1, level 2 gets 101 under 100, and level 12 gets 111 under 110. The link in Formats depends
    // on that last ID.
    deep.id = 99 + level;
    deep.father = level == 1 ? 1 : 98 + level;
    deep.sequence = 3;
    deep.name = "Level " + std::to_string(level);
    deep.segments = {{{}, "depth " + std::to_string(level)}};
    nodes.push_back(deep);
  }

  ct::Node unicode;
  unicode.id = 4;
  unicode.sequence = 2;
  unicode.name = "Ünïcödé 日本 😀";
  unicode.read_only = true;
  unicode.bookmarked = true;
  unicode.segments = {{{}, "Grüße aus 東京 😀\nשלום עולם\nمرحبا\n"}};
  nodes.push_back(unicode);

  ct::Node shared;
  shared.id = 5;
  shared.sequence = 3;
  shared.name = "Formats";
  // Gives the node no text of its own but that of node 1. It also has the same name as node 1, so
  // the tests tell the two apart by position.
  shared.master = 1;
  nodes.push_back(shared);
  return nodes;
}

class CherryImportTest : public ImportTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter serves both as the file extension and as the choice of writer. The stem "Old
  // notes" matters too, as the tests expect it as the title of the imported tree.
  std::string WriteFixture() {
    const std::string path = dir_.Path(std::string("Old notes.") + GetParam());
    if (std::string(GetParam()) == "ctb") {
      ct::WriteCtb(path, CherryNodes());
    } else {
      ct::WriteCtd(path, CherryNodes());
    }
    return path;
  }
};

TEST_P(CherryImportTest, EveryConstructArrivesItemByItem) {
  const TImportResult result = Import(WriteFixture());
  ASSERT_EQ(result.titles, std::vector<std::string>{"Old notes"});
  EXPECT_EQ(TreeTitles(), (std::vector<std::string>{"Default", "Old notes"}));
  const std::vector<Item> items = Items("Old notes");

  // Outline: names, order and nesting.
  std::vector<std::pair<std::string, int>> outline;
  for (const Item& i : items) outline.push_back({i.title, i.depth});
  std::vector<std::pair<std::string, int>> expected = {
      {"Formats", 0}, {"Empty", 1}, {"Code node", 1}};
  // Level 1 lies under Formats, which has depth 0, so the depth equals the level number all the
  // way down to 12.
  for (int level = 1; level <= 12; ++level)
    expected.push_back({"Level " + std::to_string(level), level});
  expected.push_back({"Ünïcödé 日本 😀", 0});
  expected.push_back({"Formats", 0});
  // Has to stop the test on a mismatch, since the checks below use fixed positions: 0 Formats, 1
  // Empty, 2 Code node, 3 to 14 Level 1 to Level 12, 15 the Unicode node, 16 the shared node.
  ASSERT_EQ(outline, expected);

  // Character formats.
  const TDocument& f = items[0].doc;
  struct Look {
    const char* text;
    std::uint32_t font_style;
    int size;
    TColor color, back;
    const char* font;
  };
  // Text without a format of its own is Verdana 10, so a row differs from that only in what its
  // attribute changes. The two headings change two things at once, size and bold.
  const Look looks[] = {
      {"Bold", kFsBold, 10, kClWindowText, kClNone, "Verdana"},
      {"Italic", kFsItalic, 10, kClWindowText, kClNone, "Verdana"},
      {"Under", kFsUnderline, 10, kClWindowText, kClNone, "Verdana"},
      {"Struck", kFsStrikeOut, 10, kClWindowText, kClNone, "Verdana"},
      {"Red", 0, 10, RGBColor(255, 0, 0), kClNone, "Verdana"},
      {"OnBlue", 0, 10, kClWindowText, RGBColor(0, 0, 255), "Verdana"},
      {"Big", kFsBold, 24, kClWindowText, kClNone, "Verdana"},
      {"Mid", kFsBold, 16, kClWindowText, kClNone, "Verdana"},
      {"Tiny", 0, 8, kClWindowText, kClNone, "Verdana"},
      {"Mono", 0, 10, kClWindowText, kClNone, "Courier New"},
  };
  for (const Look& l : looks) {
    SCOPED_TRACE(l.text);
    const TRun* run = FindRun(f, l.text);
    ASSERT_NE(run, nullptr);
    const TTextStyle& s = StyleOf(f, *run);
    EXPECT_EQ(s.font_style, l.font_style);
    EXPECT_EQ(s.size, l.size);
    EXPECT_EQ(s.color, l.color);
    EXPECT_EQ(s.back_color, l.back);
    EXPECT_EQ(s.font_name, l.font);
  }

  // Justification.
  const TParagraph* para = nullptr;
  ASSERT_NE(FindRun(f, "Centered", &para), nullptr);
  EXPECT_EQ(f.para_styles.at(static_cast<std::size_t>(para->style)).alignment, rvaCenter);

  // Links: web, file, and the node link now names the imported item's note.
  std::int32_t level11_note = 0;
  for (const Item& i : items)
    if (i.title == "Level 12") level11_note = i.text_id;
  ASSERT_NE(FindRun(f, "web"), nullptr);
  EXPECT_EQ(FindRun(f, "web")->tag, "https://example.org/a?b=1");
  EXPECT_EQ(FindRun(f, "file")->tag, "file:///home/u/a%20b.txt");
  EXPECT_EQ(FindRun(f, "deep")->tag, ItemLink(level11_note));
  // Reads the link backwards as well, so the tag is shown to be one from which the note ID can be
  // recovered.
  EXPECT_EQ(ItemLinkTarget(FindRun(f, "deep")->tag), level11_note);

  // Lists: bullets and numbers become list paragraphs; to-do boxes stay as text.
  const TParagraph* first = nullptr;
  const TParagraph* second = nullptr;
  const TParagraph* one = nullptr;
  ASSERT_NE(FindRun(f, "first", &first), nullptr);
  ASSERT_NE(FindRun(f, "second", &second), nullptr);
  ASSERT_NE(FindRun(f, "one", &one), nullptr);
  // Finding a run that is exactly "first" already shows that the bullet sign was taken out of the
  // text. The to-do lines below are looked up with their box signs, which stay.
  EXPECT_EQ(first->list.style, TListStyle::kDisc);
  // Both paragraphs must belong to one list, not to two lists of one entry.
  EXPECT_EQ(first->list.id, second->list.id);
  EXPECT_EQ(one->list.style, TListStyle::kDecimal);
  EXPECT_NE(FindRun(f, "\u2610 open task"), nullptr);
  EXPECT_NE(FindRun(f, "\u2611 done task"), nullptr);
  const TParagraph* end = nullptr;
  ASSERT_NE(FindRun(f, "end", &end), nullptr);
  EXPECT_EQ(end->list.style, TListStyle::kNone);

  // Objects: the picture, the table with its header first, the code box.
  const TRun* picture = nullptr;
  const TParagraph* table = nullptr;
  for (const TParagraph& p : f.paragraphs) {
    for (const TRun& r : p.runs)
      if (r.IsPicture()) picture = &r;
    if (p.IsTable()) table = &p;
  }
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->picture.data, kPng);
  EXPECT_EQ(picture->picture.width, 7);
  EXPECT_EQ(picture->picture.height, 5);
  ASSERT_NE(table, nullptr);
  // Cells are stored row by row. With two columns, index 5 is row 2, column 1, the last cell: the
  // rows are now the header, a1 b1, a2 b2.
  const TTable& t = table->table[0];
  EXPECT_EQ(t.rows, 3);
  EXPECT_EQ(t.columns, 2);
  EXPECT_EQ(t.cells[0].paragraphs[0].runs[0].text, "Head A");
  EXPECT_EQ(t.cells[5].paragraphs[0].runs[0].text, "b2");
  // A code box becomes ordinary text, one run for each line, and the two leading spaces have to
  // survive.
  const TRun* code_line = FindRun(f, "  return 0;");
  ASSERT_NE(code_line, nullptr);
  EXPECT_EQ(StyleOf(f, *code_line).font_name, "Courier New");

  // Empty node: one empty paragraph. Code node: monospace paragraphs.
  EXPECT_EQ(items[1].doc.PlainText(), "");
  EXPECT_EQ(items[2].doc.PlainText(), "def f():\n    return 1");
  EXPECT_EQ(StyleOf(items[2].doc, items[2].doc.paragraphs[1].runs[0]).font_name, "Courier New");
  EXPECT_EQ(items[14].doc.PlainText(), "depth 12");

  // Unicode and right-to-left text.
  const TDocument& u = items[15].doc;
  // The source text ends with a line break, which must not leave an empty paragraph behind.
  EXPECT_EQ(u.PlainText(), "Grüße aus 東京 😀\nשלום עולם\nمرحبا");
  // Direction is set paragraph by paragraph: the first, in Latin and Japanese script, stays
  // unspecified, while the Hebrew and Arabic ones are marked right to left.
  EXPECT_EQ(u.para_styles.at(static_cast<std::size_t>(u.paragraphs[0].style)).bidi_mode,
            rvbdUnspecified);
  EXPECT_EQ(u.para_styles.at(static_cast<std::size_t>(u.paragraphs[1].style)).bidi_mode,
            rvbdRightToLeft);
  EXPECT_EQ(u.para_styles.at(static_cast<std::size_t>(u.paragraphs[2].style)).bidi_mode,
            rvbdRightToLeft);

  // The shared node is a copy of its master's note.
  EXPECT_EQ(items[16].doc.PlainText(), items[0].doc.PlainText());
  // The copy has a note of its own, so a later edit of one does not change the other.
  EXPECT_NE(items[16].text_id, items[0].text_id);

  // The report counts, and lists what did not come over.
  EXPECT_EQ(report_.items, 17u);
  EXPECT_EQ(report_.trees, 1u);
  EXPECT_EQ(report_.pictures, 2u);  // the original and the shared copy
  const auto& losses = report_.Losses();
  for (const char* what : {"syntax highlighting language (python3)",
                           "syntax highlighting language (c)", "anchor", "embedded file", "tags"}) {
    EXPECT_EQ(losses.count(what), 1u) << what << "\n" << report_.Text();
  }
  EXPECT_EQ(report_.Remarks().count("shared node copied to each place it is shown"), 1u);
  EXPECT_NE(report_.Text().find("Not carried over:"), std::string::npos);
}

TEST_P(CherryImportTest, ImportingTwiceMakesASecondTreeAndIntoAddsAnItem) {
  const std::string source = WriteFixture();
  Import(source);
  EXPECT_EQ(Import(source).titles, std::vector<std::string>{"Old notes (2)"});
  // Titles need to be unique only among their neighbours. As a new tree the name was taken by the
  // first import and got " (2)", but under "Default" the only neighbour is "My Notes", so the
  // plain name is free.
  EXPECT_EQ(Import(source, "Default").titles, std::vector<std::string>{"Old notes"});
  EXPECT_EQ(TreeTitles(), (std::vector<std::string>{"Default", "Old notes", "Old notes (2)"}));
  const std::vector<Item> items = Items("Default");
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].title, "My Notes");
  EXPECT_EQ(items[1].title, "Old notes");
  // Importing into a tree puts one holding item at the top level and the source's items beneath
  // it, so Formats moves from depth 0 to 1.
  EXPECT_EQ(items[1].depth, 0);
  EXPECT_EQ(items[2].title, "Formats");
  EXPECT_EQ(items[2].depth, 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, CherryImportTest, ::testing::Values("ctb", "ctd"));

// --- Markdown and text folders ---------------------------------------------

void WriteFile(const std::string& path, const std::string& text) {
  // An output stream does not create missing folders, so they are made first. Binary mode keeps
  // the line breaks as written on every platform.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(ImportTest, MarkdownFolderBecomesATreeInNaturalOrder) {
  const std::string root = dir_.Path("Wiki");
  // The three picture links at the end have three outcomes: p%201.png is decoded to "p 1.png" and
  // found, missing.png does not exist, and item%2010.md exists but is no picture. The last two
  // must show up in the report.
  const std::string md =
      "# Title\n\nSome **strong** and *em* and ~~gone~~ and `code` and "
      "[a link](https://example.org).\n\n- one\n- two\n  1. nested\n\n- [ ] todo\n- [x] done\n\n"
      "| H1 | H2 |\n|----|----|\n| c1 | c2 |\n\n```\nline 1\nline 2\n```\n\n"
      "![pic](pics/p%201.png) ![gone](missing.png) ![text](item%2010.md)\n";
  WriteFile(root + "/item 10.md", "ten\n");
  WriteFile(root + "/item 2.md", md);
  // The folder "item 2" has the name of the note "item 2.md", so the two become one item with the
  // folder's files below it. "Folder only" has no such note and gets an item of its own.
  WriteFile(root + "/item 2/child.txt", "plain *not markdown*\nsecond line\n");
  WriteFile(root + "/Folder only/deeper.markdown", "deep\n");
  const std::vector<std::uint8_t> png = ct::TinyPng(3, 4);
  WriteFile(root + "/pics/p 1.png", std::string(png.begin(), png.end()));
  WriteFile(root + "/notes.pdf", "%PDF");

  EXPECT_EQ(Import(root).titles, std::vector<std::string>{"Wiki"});
  const std::vector<Item> items = Items("Wiki");
  std::vector<std::pair<std::string, int>> outline;
  for (const Item& i : items) outline.push_back({i.title, i.depth});
  // "item 2" precedes "item 10" because numbers are compared by value. The folder pics becomes an
  // item, but neither the picture in it nor notes.pdf does.
  EXPECT_EQ(outline, (std::vector<std::pair<std::string, int>>{{"Folder only", 0},
                                                               {"deeper", 1},
                                                               {"item 2", 0},
                                                               {"child", 1},
                                                               {"item 10", 0},
                                                               {"pics", 0}}));

  const TDocument& d = items[2].doc;
  const TRun* title = FindRun(d, "Title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(StyleOf(d, *title).font_style, kFsBold);
  EXPECT_GT(StyleOf(d, *title).size, 10);
  EXPECT_EQ(StyleOf(d, *FindRun(d, "strong")).font_style, kFsBold);
  EXPECT_EQ(StyleOf(d, *FindRun(d, "em")).font_style, kFsItalic);
  EXPECT_EQ(StyleOf(d, *FindRun(d, "gone")).font_style, kFsStrikeOut);
  EXPECT_EQ(StyleOf(d, *FindRun(d, "code")).font_name, "Courier New");
  EXPECT_EQ(FindRun(d, "a link")->tag, "https://example.org");
  const TParagraph* p = nullptr;
  ASSERT_NE(FindRun(d, "one", &p), nullptr);
  EXPECT_EQ(p->list.style, TListStyle::kDisc);
  ASSERT_NE(FindRun(d, "nested", &p), nullptr);
  EXPECT_EQ(p->list.style, TListStyle::kDecimal);
  EXPECT_EQ(p->list.level, 2);
  EXPECT_NE(d.PlainText().find("\u2610 todo\n\u2611 done\n"), std::string::npos) << d.PlainText();
  EXPECT_NE(FindRun(d, "line 2"), nullptr);
  bool table = false, picture = false;
  for (const TParagraph& para : d.paragraphs) {
    // IsTable() has to be tested first, as only then is there a table[0] to read. Cell 1 is the
    // second one of the header row.
    table |= para.IsTable() && para.table[0].cells[1].paragraphs[0].runs[0].text == "H2";
    for (const TRun& r : para.runs) picture |= r.IsPicture() && r.picture.data == png;
  }
  EXPECT_TRUE(table);
  EXPECT_TRUE(picture);
  // A .txt file is taken literally, so its asterisks are text and not italics.
  EXPECT_EQ(items[3].doc.PlainText(), "plain *not markdown*\nsecond line");
  EXPECT_EQ(report_.Losses().count("picture not found (missing.png)"), 1u) << report_.Text();
  EXPECT_EQ(report_.Losses().count("file that is not a note (left out)"), 1u) << report_.Text();
  EXPECT_EQ(report_.Losses().count("picture in a form the editor does not show (item%2010.md)"), 1u)
      << report_.Text();
}

TEST_F(ImportTest, ExportedMarkdownComesBackWithTreesTitlesOrderAndFormatting) {
  // A notebook of two trees with nested items in an order no sort would give.
  {
    TNotebook nb;
    ASSERT_TRUE(nb.OpenNotebook(notebook_, prompts_));
    nb.Trees().AddNewTree(Utf8ToCodePage("Zeta ✓"), 39);
    TNodeTree& tree = nb.Trees().Tree();
    tree.GetFirst()->Data.Title = "Zulu";
    TDocument doc = NewDocument();
    // A copy, not a reference: adding a style below can make the list of styles grow and move,
    // which would leave a reference dangling.
    TTextStyle bold = doc.text_styles[0];
    bold.font_style = kFsBold;
    TTextStyle strike = doc.text_styles[0];
    strike.font_style = kFsStrikeOut | kFsItalic;
    const std::int32_t b = FindOrAddTextStyle(doc.text_styles, bold);
    const std::int32_t s = FindOrAddTextStyle(doc.text_styles, strike);
    // The first run opens the paragraph and the others carry kRunContinuesPara to stay in it,
    // which gives the single line "plain bold both".
    doc.paragraphs.emplace_back(
        0, std::vector<TRun>{TRun("plain ", 0), TRun("bold", b, kRunContinuesPara),
                             TRun(" ", 0, kRunContinuesPara), TRun("both", s, kRunContinuesPara)});
    doc.paragraphs.emplace_back(0, std::vector<TRun>{TRun("site", 0, 0, "https://example.org/x")});
    for (const char* entry : {"apple", "pear"}) {
      doc.paragraphs.emplace_back(0, std::vector<TRun>{TRun(entry, 0)});
      // Both entries get the same values and so belong to one list, which the comparison of
      // list.id after the import relies on.
      doc.paragraphs.back().list = TListItem{TListStyle::kDisc, 1, 1};
    }
    TTable table;
    table.rows = 2;
    table.columns = 2;
    // Fills the table row by row: c = 3 gives row 1, column 1, so "cell3" ends up at the bottom
    // right, where the check looks for it.
    for (int c = 0; c < 4; ++c)
      table.cells.push_back(
          {c / 2, c % 2, 1, 1, {TParagraph(0, {TRun("cell" + std::to_string(c), 0)})}});
    doc.paragraphs.emplace_back();
    doc.paragraphs.back().table.push_back(table);
    TRun picture("", 0);
    picture.picture.data = ct::TinyPng(6, 3);
    doc.paragraphs.emplace_back(0, std::vector<TRun>{picture});
    // The note has to be selected first, since WriteCurrentBody writes to whichever note is
    // current.
    nb.Trees().Notes().SelectNote(tree.GetFirst()->Data.TextID);
    nb.Trees().Notes().WriteCurrentBody(WriteNoteBody(doc));
    // The title "Mike: a/b" holds a slash, which cannot be part of a file name, so it can only
    // come back if the export keeps the title apart from the name of the file.
    for (const char* title : {"Alpha", "Mike: a/b"}) {
      TTreeNode* n = tree.AddChild(tree.GetFirst());
      n->Data.Title = title;
      n->Data.TextID = nb.Trees().Notes().InsertNote(WriteNoteBody(NewDocument()));
    }
    TTreeNode* last = tree.AddChild(nullptr);
    last->Data.Title = "Bravo";
    last->Data.TextID = nb.Trees().Notes().InsertNote(WriteNoteBody(NewDocument()));
    nb.Close();
  }
  const std::string out = dir_.Path("export");
  {
    // Opened again so that the export works from the stored tables, not from what the editing
    // above left in memory.
    TNotebook nb;
    ASSERT_TRUE(nb.OpenNotebook(notebook_, prompts_));
    ExportNotebook(nb.TreeTable(), nb.TextTable(), TExportFormat::kMarkdown, out, "notes");
    nb.Close();
  }
  const TImportResult result = Import(out);
  // The notebook still holds the trees that were exported, so both imported ones get a number. One
  // source can thus yield several trees.
  EXPECT_EQ(result.titles, (std::vector<std::string>{"Default (2)", "Zeta ✓ (2)"}));
  const std::vector<Item> items = Items("Zeta ✓ (2)");
  std::vector<std::pair<std::string, int>> outline;
  for (const Item& i : items) outline.push_back({i.title, i.depth});
  EXPECT_EQ(outline, (std::vector<std::pair<std::string, int>>{
                         {"Zulu", 0}, {"Alpha", 1}, {"Mike: a/b", 1}, {"Bravo", 0}}));
  const TDocument& d = items[0].doc;
  // rfind with position 0 tests for a prefix. The table and picture that follow are checked
  // separately.
  EXPECT_EQ(d.PlainText().rfind("plain bold both\nsite\napple\npear\n", 0), 0u) << d.PlainText();
  const TParagraph* apple = nullptr;
  const TParagraph* pear = nullptr;
  ASSERT_NE(FindRun(d, "apple", &apple), nullptr) << d.PlainText();
  ASSERT_NE(FindRun(d, "pear", &pear), nullptr);
  EXPECT_EQ(apple->list.style, TListStyle::kDisc);
  EXPECT_EQ(apple->list.id, pear->list.id);
  bool table = false, picture = false;
  for (const TParagraph& p : d.paragraphs) {
    table |= p.IsTable() && p.table[0].rows == 2 &&
             p.table[0].cells[3].paragraphs[0].runs[0].text == "cell3";
    for (const TRun& r : p.runs) picture |= r.IsPicture() && r.picture.data == ct::TinyPng(6, 3);
  }
  EXPECT_TRUE(table);
  EXPECT_TRUE(picture);
  EXPECT_EQ(StyleOf(d, *FindRun(d, "bold")).font_style, kFsBold);
  EXPECT_EQ(StyleOf(d, *FindRun(d, "both")).font_style, kFsStrikeOut | kFsItalic);
  EXPECT_EQ(FindRun(d, "site")->tag, "https://example.org/x");
  EXPECT_EQ(Items("Default (2)")[0].title, "My Notes");
}

// A generated folder of BP_IMPORT_FILES Markdown files (40 unless set;
// 1000 for the full check, see the README), spread over nested folders,
// each with every construct and its number in it, checked item by item.
TEST_F(ImportTest, GeneratedMarkdownTreeArrivesItemByItem) {
  const char* wanted = std::getenv("BP_IMPORT_FILES");
  // Text that is not a number makes atoi return 0, which is raised to 1, so at least one file is
  // generated.
  const int files = wanted ? std::max(1, std::atoi(wanted)) : 40;
  const std::string root = dir_.Path("Generated");
  const std::vector<std::uint8_t> png = ct::TinyPng(2, 2);
  WriteFile(root + "/p.png", std::string(png.begin(), png.end()));
  // Ten files a folder, folders nested three deep: f<a>/f<b>/n<i>.md
  std::vector<std::pair<std::string, int>> expected;
  for (int i = 0; i < files; ++i) {
    // For i = 123 the folder number is 12, so a = 1 and b = 2, and the file is f1/g2/n123.md. A
    // new outer folder therefore begins at every 100th file and a new inner one at every 10th,
    // which is when their outline entries are added.
    const int folder = i / 10, a = folder / 10, b = folder % 10;
    const std::string dir = root + "/f" + std::to_string(a) + "/g" + std::to_string(b);
    if (i % 100 == 0) expected.push_back({"f" + std::to_string(a), 0});
    if (i % 10 == 0) expected.push_back({"g" + std::to_string(b), 1});
    expected.push_back({"n" + std::to_string(i), 2});
    std::string rel = "../../p.png";
    WriteFile(dir + "/n" + std::to_string(i) + ".md",
              "## Note " + std::to_string(i) + "\n\n**b" + std::to_string(i) +
                  "** *i* ~~s~~ "
                  "[l](https://example.org/" +
                  std::to_string(i) +
                  ")\n\n- x\n- [x] y\n\n"
                  "| h |\n|---|\n| c" +
                  std::to_string(i) + " |\n\n```\ncode " + std::to_string(i) + "\n```\n\n![p](" +
                  rel + ")\n");
  }
  Import(root);
  const std::vector<Item> items = Items("Generated");
  std::vector<std::pair<std::string, int>> outline;
  for (const Item& i : items)
    if (i.title != "p") outline.push_back({i.title, i.depth});
  // Natural order: n2 before n10 inside a folder.
  auto natural = [](const std::pair<std::string, int>& x, const std::pair<std::string, int>& y) {
    // Drops the leading letter and compares the rest as a number, since as text "n10" would come
    // before "n2".
    return std::stoi(x.first.substr(1)) < std::stoi(y.first.substr(1));
  };
  // Sorts each stretch of neighbouring depth 2 entries by itself, so files never leave their
  // folder. At a folder entry the stretch is empty, and the loop moves on by one; without that
  // step it would never end.
  for (auto it = expected.begin(); it != expected.end();) {
    auto end = it;
    while (end != expected.end() && end->second == 2) ++end;
    std::sort(it, end, natural);
    it = end == it ? it + 1 : end;
  }
  ASSERT_EQ(outline, expected);
  // Every file shows the same p.png once, and each showing counts as a picture.
  EXPECT_EQ(report_.pictures, static_cast<std::size_t>(files));
  EXPECT_TRUE(report_.Lossless()) << report_.Text();
  for (const Item& item : items) {
    if (item.depth != 2) continue;
    SCOPED_TRACE(item.title);
    // The number from the title is looked for in the heading, bold text, link, code and table, so
    // a note that landed under the wrong item is noticed.
    const std::string n = item.title.substr(1);
    const TDocument& d = item.doc;
    ASSERT_NE(FindRun(d, "Note " + n), nullptr);
    EXPECT_EQ(StyleOf(d, *FindRun(d, "Note " + n)).font_style, kFsBold);
    ASSERT_NE(FindRun(d, "b" + n), nullptr);
    EXPECT_EQ(StyleOf(d, *FindRun(d, "b" + n)).font_style, kFsBold);
    EXPECT_EQ(FindRun(d, "l")->tag, "https://example.org/" + n);
    EXPECT_NE(FindRun(d, "code " + n), nullptr);
    bool table = false, picture = false;
    for (const TParagraph& p : d.paragraphs) {
      table |= p.IsTable() && p.table[0].cells[1].paragraphs[0].runs[0].text == "c" + n;
      for (const TRun& r : p.runs) picture |= r.IsPicture();
    }
    EXPECT_TRUE(table);
    EXPECT_TRUE(picture);
  }
}

// A disk that fails at any point of the writing: after the notebook is
// opened again (which undoes a half-written change), it holds the whole
// imported tree or none of it, never a part.
TEST_F(ImportTest, ADiskFailureWhileWritingLeavesTheWholeTreeOrNone) {
  ct::WriteCtb(dir_.Path("Old notes.ctb"), CherryNodes());
  TImportReport report;
  auto reader = OpenImportSource(dir_.Path("Old notes.ctb"));
  // Read once, before any fault is set up, and used for all attempts, so that the only thing that
  // can fail is the writing.
  const auto stage = TImportStage::Read(*reader, report, {});
  const std::vector<std::uint8_t> original = NotebookBytes();
  auto restore = [&] {
    std::ofstream(notebook_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
    // A journal left by a failed attempt belongs to the old content. If it stayed, opening the
    // restored notebook could apply it to a file it does not fit.
    fs::remove(notebook_ + "-journal");
  };
  // Fails the n-th write after opening (0: none); returns the writes made.
  auto attempt = [&](std::int64_t fail_at) {
    FaultInjector injector;
    // In place before the notebook is opened, so that its files go through the injector. The plan
    // is set only after opening, so the opening itself is not made to fail.
    testing_container::FaultyPartsScope scope(injector);
    TNotebook nb;
    EXPECT_TRUE(nb.OpenNotebook(notebook_, prompts_));
    FaultPlan plan;
    plan.fail_write_no = fail_at;
    injector.SetPlan(plan);
    try {
      WriteImport(nb.Trees(), *stage, report, {}, {});
      // Inside the try block because closing can write too, and so can hit the failure.
      nb.Close();
    } catch (const Exception&) {
      // The program would report it; what the disk holds is checked below.
    }
    // Read while the notebook object still exists, so anything its destructor writes is not in the
    // count.
    return injector.Writes();
  };
  // A run without a failure, to learn how many writes there are to choose from.
  const std::int64_t writes = attempt(0);
  // Keeps all the chosen points within the run. With 5 writes they are 1, 1, 2, 2, 4 and 5,
  // whereas with 3 a quarter would round down to 0, which means no failure.
  ASSERT_GT(writes, 4);
  for (std::int64_t k : {std::int64_t{1}, writes / 4, writes / 2, writes - 3, writes - 1, writes}) {
    SCOPED_TRACE("failing write " + std::to_string(k) + " of " + std::to_string(writes));
    restore();
    attempt(k);
    // The fault scope ended with the attempt, so this opens the notebook on a working disk and
    // lets it undo what was left half done.
    const std::vector<std::string> titles = TreeTitles();
    if (k == 1) {
      EXPECT_EQ(titles.size(), 1u) << "the first write failed: nothing is there";
    }
    if (titles.size() == 1) {
      EXPECT_EQ(titles, std::vector<std::string>{"Default"});
    } else {
      // Once the second tree is listed it must be complete: all 17 items, with the note of the
      // deepest one readable.
      ASSERT_EQ(titles, (std::vector<std::string>{"Default", "Old notes"}));
      const std::vector<Item> items = Items("Old notes");
      ASSERT_EQ(items.size(), 17u);
      EXPECT_EQ(items[14].doc.PlainText(), "depth 12");
    }
  }
}

}  // namespace
}  // namespace bp
