/*
 * Checks the export from single file names up to whole notebooks written to a temporary folder.
 * Notes built in memory are rendered directly and compared with expected HTML, Markdown and text;
 * the same notes are then stored in a real notebook, exported, and the resulting files are read
 * back. The fixture makes its notebook through TNotebook and closes it before the export opens the
 * file again through its own database and table objects. Many expected strings depend on the order
 * in which items are inserted, because that order fixes both the note ids and the numbering of
 * equal names. The last test follows the links between exported pages as paths on disk.
 */
#include "notes/notebook_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/database.h"
#include "notes/note_body_writer.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/schema.h"
#include "platform/names.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

namespace fs = std::filesystem;

// Stands in for the user where no question or message is expected: a password request is answered
// as cancelled, which makes OpenNotebook return false, and a message fails the running test with
// its text while letting it go on.
class NoPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

TEST(SafeFileNameTest, MakesTitlesSafeForAnyFileSystem) {
  // Pairs of title and expected name. Each forbidden character becomes its own "_", so the four at
  // the end of the third title give four. ".." loses its dots in trimming and is then empty, hence
  // "untitled" and not a reserved name. "lpt1.txt" is judged by the part before the first dot,
  // while "console" merely begins like a device name.
  const std::pair<std::string, std::string> cases[] = {
      {"Plans", "Plans"},         {"a/b: c?", "a_b_ c_"},
      {"<x|y>*\"\\", "_x_y____"}, {"tab\there", "tab_here"},
      {"  spaced  ", "spaced"},   {"ends with dots...", "ends with dots"},
      {"", "untitled"},           {"..", "untitled"},
      {"   ", "untitled"},        {"CON", "CON_"},
      {"lpt1.txt", "lpt1.txt_"},  {"console", "console"},
      {"Über café", "Über café"},
  };
  for (const auto& [title, expected] : cases) EXPECT_EQ(SafeFileName(title), expected) << title;

  // Long names are cut at a character boundary, never inside one.
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "é";  // two bytes each
  // The leading "x" puts every two-byte character at an odd offset: 201 bytes in all, and byte 120
  // is the second half of a character. The cut therefore backs up to 119, which is 1 + 59 * 2 and
  // so odd.
  const std::string cut = SafeFileName("x" + long_title);
  EXPECT_LE(cut.size(), 120u);
  EXPECT_EQ(cut.size() % 2, 1u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "é");
}

// A note with a centred bold line, escaped characters and a link.
TDocument FormattedNote() {
  TDocument doc = NewDocument();
  TTextStyle bold = doc.text_styles[0];
  // The bold style is a copy of style 0 with one flag added, so font and size stay those of the
  // default text, as the HTML check on Verdana 10pt expects.
  bold.font_style |= kFsBold;
  const std::int32_t b = FindOrAddTextStyle(doc.text_styles, bold);
  doc.paragraphs.push_back({1, {{"Big plan", b, 0, ""}}});  // para style 1 is "Centered"
  // The second run continues the paragraph instead of starting one, and its target holds a blank
  // that must come out as %20.
  doc.paragraphs.push_back(
      {0, {{"x < y & z ", 0, 0, ""}, {"link", 0, kRunContinuesPara, "http://e.com/a b"}}});
  // At the start of a Markdown line "1. " would begin a numbered list, so this text needs an
  // escape. The second run adds a line break inside the same paragraph.
  doc.paragraphs.push_back({0, {{"1. not a list", 0, 0, ""}, {"next", 0, kRunLineBreak, ""}}});
  return doc;
}

TEST(NoteExportFormatsTest, EachFormatKeepsWhatItCanHold) {
  const TDocument doc = FormattedNote();
  const std::string html = NoteToHtml(doc, "Plans & more");
  EXPECT_NE(html.find("<title>Plans &amp; more</title>"), std::string::npos);
  EXPECT_NE(html.find(".p1 { text-align: center; }"), std::string::npos) << html;
  // The class name follows the index that FindOrAddTextStyle gave the bold style, so it is read
  // from the note and not written out here.
  const std::string bold_class = "t" + std::to_string(doc.paragraphs[0].runs[0].style);
  EXPECT_NE(html.find("." + bold_class +
                      " { font-family: 'Verdana'; font-size: 10pt; font-weight: bold;"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<p class=\"p1\"><span class=\"" + bold_class + "\">Big plan</span></p>"),
            std::string::npos);
  EXPECT_NE(html.find("x &lt; y &amp; z </span><a href=\"http://e.com/a%20b\"><span class=\"t0\">"
                      "link</span></a></p>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("1. not a list</span><br><span class=\"t0\">next</span>"), std::string::npos);

  // Centring has no counterpart in the Markdown result and is dropped, while bold, the link and
  // the line break (a backslash at the end of the line) survive. The text format keeps the words
  // alone.
  EXPECT_EQ(
      NoteToMarkdown(doc),
      "**Big plan**\n\nx \\< y \\& z [link](http://e.com/a%20b)\n\n1\\. not a list\\\nnext\n");
  EXPECT_EQ(NoteToText(doc), "Big plan\nx < y & z link\n1. not a list\nnext\n");
}

// The targets of every live link of a page: href attributes of HTML and
// "](target)" of Markdown (pictures excluded).
std::vector<std::string> LiveLinks(const std::string& page) {
  std::vector<std::string> targets;
  // Group 1 is the href value, group 2 the Markdown target; just one of them takes part in a
  // match. The Markdown half needs a character other than "!" before the bracket, which is how
  // pictures are left out.
  const std::regex link(R"re(href\s*=\s*"([^"]*)"|[^!]\[[^\]]*\]\(([^)]*)\))re", std::regex::icase);
  for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator();
       ++it)
    targets.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  return targets;
}

TEST(NoteExportFormatsTest, LinksThatRunCodeStayText) {
  const std::string unsafe[] = {"javascript:alert(1)",
                                "JavaScript:alert(2)",
                                "  javascript:alert(3)",
                                "java\tscript:alert(4)",
                                "data:text/html,<script>alert(5)</script>",
                                "DATA:text/html;base64,PHNjcmlwdD4=",
                                "vbscript:msgbox(6)",
                                "branchpad:run"};
  const std::string safe[] = {"http://e.com/",  "https://e.com/x?y=1",
                              "mailto:a@e.com", "other.html",
                              "#top",           "branchpad:item/42"};
  TDocument doc = NewDocument();
  for (const std::string& tag : unsafe) doc.paragraphs.push_back({0, {{"bad link", 0, 0, tag}}});
  for (const std::string& tag : safe) doc.paragraphs.push_back({0, {{"good link", 0, 0, tag}}});
  // Links inside a table cell and a list item are filtered the same way.
  TParagraph table;
  // A table of one row and one column whose single cell holds a paragraph with a script link. A
  // cell is given as row, column, row span, column span and its paragraphs.
  table.table.push_back({1, 1, 1, {{0, 0, 1, 1, {{0, {{"cell", 0, 0, "javascript:x()"}}}}}}});
  doc.paragraphs.push_back(table);
  TParagraph item(0, {{"item", 0, 0, "data:text/html,x"}});
  item.list = {TListStyle::kDisc, 1, 1};
  doc.paragraphs.push_back(item);

  for (const TExportFormatInfo& format : ExportFormats()) {
    SCOPED_TRACE(format.name);
    const std::string page = format.render(doc, {"links", {}, {}});
    std::set<std::string> live;
    for (std::string target : LiveLinks(page)) {
      // Looking for "script" alone also catches the target split by a tab, where "javascript"
      // would not be found. A new allowed sample must not contain that word. "branchpad:run" holds
      // neither pattern, so its refusal rests on the IsSafeLinkTarget loop at the end.
      EXPECT_FALSE(AsciiLowerCase(target).find("script") != std::string::npos ||
                   AsciiLowerCase(target).starts_with("data:"))
          << target << "\n"
          << page;
      live.insert(target);
    }
    // The text format writes no link targets, so there is nothing to find among the live links;
    // the check for refused targets above has already run on its page.
    if (format.format == TExportFormat::kText) continue;
    // The target must come back unchanged, so these samples avoid characters that rendering
    // rewrites, such as a blank, which becomes %20.
    for (const std::string& tag : safe) EXPECT_TRUE(live.count(tag)) << tag << "\n" << page;
    // The text of a dropped link is still there.
    for (const char* text : {"bad link", "cell", "item"})
      EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  for (const std::string& tag : unsafe) EXPECT_FALSE(IsSafeLinkTarget(tag)) << tag;
  for (const std::string& tag : safe) EXPECT_TRUE(IsSafeLinkTarget(tag)) << tag;
}

// A note with nested bullet and numbered lists, a table without and one
// with merged cells, a picture and links.
std::vector<std::uint8_t> PictureBytes() {
  // The tests compare these bytes as they stand and never decode them; the size of the picture is
  // given separately in RichNote.
  return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3, 4};
}

TDocument RichNote() {
  TDocument doc = NewDocument();
  // Makes a paragraph of one run in the default style; without a second argument it is not a list
  // item.
  auto para = [](std::string text, TListItem list = {}) {
    TParagraph p(0, {{std::move(text), 0, 0, ""}});
    p.list = list;
    return p;
  };
  doc.paragraphs.push_back(para("bullet one", {TListStyle::kDisc, 1, 1}));
  // Level 2 between two level 1 items: the nested list has to open inside the first item and close
  // again before "bullet two".
  doc.paragraphs.push_back(para("bullet nested", {TListStyle::kCircle, 2, 1}));
  doc.paragraphs.push_back(para("bullet two", {TListStyle::kDisc, 1, 1}));
  doc.paragraphs.push_back(para("between"));
  // Both items carry the same last value, 2, yet the pages must show them as 1 and 2. The plain
  // paragraph before them ends the bullet list.
  doc.paragraphs.push_back(para("number one", {TListStyle::kDecimal, 1, 2}));
  doc.paragraphs.push_back(para("number two", {TListStyle::kDecimal, 1, 2}));
  TParagraph plain;
  // Two rows and two columns without spans, which Markdown can write with pipes.
  plain.table.push_back({2, 2, 1, {}});
  for (const auto& [r, c, text] :
       {std::tuple{0, 0, "A1"}, {0, 1, "B1"}, {1, 0, "A2"}, {1, 1, "B2"}})
    plain.table[0].cells.push_back({r, c, 1, 1, {para(text)}});
  doc.paragraphs.push_back(plain);
  TParagraph merged;
  merged.table.push_back({2, 2, 1, {}});
  // A cell that spans two columns, so the first row has one cell and the table three. Pipe tables
  // cannot express this, and the Markdown page is expected to fall back to HTML for it.
  merged.table[0].cells.push_back({0, 0, 1, 2, {para("wide cell")}});
  merged.table[0].cells.push_back({1, 0, 1, 1, {para("left")}});
  merged.table[0].cells.push_back({1, 1, 1, 1, {para("right")}});
  doc.paragraphs.push_back(merged);
  // A picture run has no text of its own. It continues the paragraph after "picture: ", and the 4
  // and 3 come back as width and height in the HTML.
  TRun picture;
  picture.options = kRunContinuesPara;
  picture.picture = {PictureBytes(), 4, 3};
  doc.paragraphs.push_back({0, {{"picture: ", 0, 0, ""}, picture}});
  doc.paragraphs.push_back({0,
                            {{"see ", 0, 0, ""},
                             {"the site", 0, kRunContinuesPara, "https://e.com/a b"},
                             {" and ", 0, kRunContinuesPara, ""},
                             {"an item", 0, kRunContinuesPara, "branchpad:item/7"}}});
  return doc;
}

std::string ReadFile(const std::string& path) {
  // A missing file gives an empty string, not an error, so it shows up in the callers as a
  // difference in content.
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each hit. "<td" also counts "<td colspan", which the
  // cell count in ExpectRichNoteKept relies on.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Checks that `page`, a rendering of RichNote() written in `folder`, shows
// every table cell, list item, picture and link of the note; its item link
// leads to `item_href`.
void ExpectRichNoteKept(const std::string& page, const std::string& folder, TExportFormat format,
                        const std::string& item_href = "branchpad:item/7") {
  SCOPED_TRACE(page);
  std::smatch picture;
  if (format == TExportFormat::kHtml) {
    for (const char* cell : {"A1", "B1", "A2", "B2", "left", "right"})
      EXPECT_NE(page.find(std::string(cell) + "</span></p></td>"), std::string::npos) << cell;
    EXPECT_NE(page.find("<td colspan=\"2\""), std::string::npos);
    EXPECT_NE(page.find("wide cell</span></p></td>"), std::string::npos);
    // Four cells in the plain table and three in the merged one, with two rows in each table.
    EXPECT_EQ(Count(page, "<td"), 7u);
    EXPECT_EQ(Count(page, "<tr>"), 4u);
    EXPECT_NE(page.find("<ul>\n<li class=\"p0\"><span class=\"t0\">bullet one</span>\n"
                        "<ul style=\"list-style-type: circle\">\n"
                        "<li class=\"p0\"><span class=\"t0\">bullet nested</span></li>\n</ul>\n"
                        "</li>\n<li class=\"p0\"><span class=\"t0\">bullet two</span></li>\n</ul>"),
              std::string::npos);
    EXPECT_NE(page.find("<ol>\n<li class=\"p0\"><span class=\"t0\">number one</span></li>\n"
                        "<li class=\"p0\"><span class=\"t0\">number two</span></li>\n</ol>"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"https://e.com/a%20b\"><span class=\"t0\">the site</span></a>"),
              std::string::npos);
    EXPECT_NE(page.find("<a href=\"" + item_href + "\"><span class=\"t0\">an item</span></a>"),
              std::string::npos);
    // A failed ASSERT leaves this helper at once, before the empty match is used below; the
    // calling test carries on.
    ASSERT_TRUE(std::regex_search(page, picture,
                                  std::regex("<img src=\"([^\"]+)\" width=\"4\" height=\"3\"")));
  } else {
    // Pipe tables need a heading row, so the first row of the note's table takes that place. Only
    // the merged table appears as HTML.
    EXPECT_NE(page.find("| A1 | B1 |\n| --- | --- |\n| A2 | B2 |"), std::string::npos);
    EXPECT_NE(page.find("<td colspan=\"2\""), std::string::npos);
    for (const char* cell : {"wide cell", "left", "right"})
      EXPECT_NE(page.find(std::string(cell) + "</p></td>"), std::string::npos) << cell;
    EXPECT_NE(page.find("- bullet one\n  - bullet nested\n- bullet two\n\nbetween\n\n"
                        "1. number one\n2. number two\n"),
              std::string::npos);
    EXPECT_NE(page.find("[the site](https://e.com/a%20b)"), std::string::npos);
    EXPECT_NE(page.find("[an item](" + item_href + ")"), std::string::npos);
    ASSERT_TRUE(std::regex_search(page, picture, std::regex("picture: !\\[\\]\\(([^)]+)\\)")));
  }
  // The picture is a file beside the page, linked relatively.
  const std::string source = picture[1].str();
  // A colon would mean an address with a scheme, or the picture embedded as data, instead of a
  // file name.
  EXPECT_EQ(source.find(':'), std::string::npos) << source;
  std::string file;
  for (std::size_t i = 0; i < source.size(); ++i) {
    // Undoes percent escapes to get the name on disk: "plans%20%282%29-1.png" becomes "plans
    // (2)-1.png". The two digits are skipped here and the loop's own step passes the last one.
    if (source[i] == '%' && i + 2 < source.size()) {
      file += static_cast<char>(std::stoi(source.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      file += source[i];
    }
  }
  const std::string bytes = ReadFile(folder + "/" + file);
  const std::vector<std::uint8_t> expected = PictureBytes();
  EXPECT_EQ(bytes, std::string(expected.begin(), expected.end())) << source;
}

TEST(NoteExportFormatsTest, ExportNoteKeepsTablesListsPicturesAndLinks) {
  TempDir dir;
  for (const TExportFormat format : {TExportFormat::kHtml, TExportFormat::kMarkdown}) {
    const std::string page = dir.Path(std::string("rich note.") + ExportExtension(format));
    ExportNoteFile(RichNote(), format, page, "rich note");
    ExpectRichNoteKept(ReadFile(page), dir.Path(""), format);
  }
  EXPECT_TRUE(fs::exists(dir.Path("rich note-1.png")));
  // The folder "none" does not exist, and a single note's export is expected to throw instead of
  // making it.
  EXPECT_THROW(ExportNoteFile(RichNote(), TExportFormat::kHtml, dir.Path("none/x.html"), "x"),
               Exception);
}

TEST(NoteExportFormatsTest, MarkdownEscapesWhatItWouldReadAsMarkup) {
  TDocument doc = NewDocument();
  doc.paragraphs.push_back({0, {{"- item *star* _under_ #tag", 0, 0, ""}}});
  doc.paragraphs.push_back({0, {{"    code?", 0, 0, ""}}});
  // Four leading blanks would turn the line into a code block, so each is written as a character
  // reference that still shows as a blank.
  EXPECT_EQ(NoteToMarkdown(doc),
            "\\- item \\*star\\* \\_under\\_ \\#tag\n\n&#32;&#32;&#32;&#32;code?\n");
}

// A notebook with nested items, duplicate and unsafe titles, and two trees.
class NotebookExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("notes.bpn");
    NoPrompts prompts;
    TNotebook nb;
    ASSERT_TRUE(nb.CreateNotebook(path, prompts));
    ASSERT_TRUE(nb.OpenNotebook(path, prompts));
    // Inserts an item and leaves it current, which is why each WriteCurrentBody below fills the
    // item added just before it. A failed ASSERT in here leaves only the lambda.
    auto add = [&](TInsertMode mode, const std::string& title) {
      ASSERT_TRUE(InsertItem(nb.Trees(), mode, [title](TNodeData& d) {
        d.Title = title;
        return true;
      }));
    };
    add(TInsertMode::kRoot, "Plans");
    nb.Notes().WriteCurrentBody(WriteNoteBody(FormattedNote()));
    // A child of "Plans", so the export needs a folder "Plans" beside the page of the same name,
    // and the title holds three characters that a file name cannot.
    add(TInsertMode::kChild, "a/b: c?");
    const std::string body = "slash";
    // Stored as bare bytes, without WriteNoteBody, to cover a body that is plain text; the export
    // must read it as one paragraph.
    nb.Notes().WriteCurrentBody(std::vector<std::uint8_t>(body.begin(), body.end()));
    // Differs from "Plans" only in case, so it must be numbered for file systems that ignore case.
    add(TInsertMode::kRoot, "plans");
    nb.Notes().WriteCurrentBody(WriteNoteBody(RichNote()));
    add(TInsertMode::kRoot, "");
    nb.Trees().AddNewTree("Work", 5);
    // The seventh note made: five in the first tree, counting its own "My Notes", then the "My
    // Notes" of "Work", then this one. RichNote links to id 7, so inserting another item earlier
    // would break that link.
    add(TInsertMode::kRoot, "CON");
    // Closing explicitly lets an error from the save fail the test; the destructor would swallow
    // it.
    nb.Close();
  }
  // The notebook of SetUp and the database objects of Export are locals, so they are gone by the
  // time the engine is shut down.
  void TearDown() override { aaShutdownEngine(); }

  // Opens the finished file under a database name of its own and exports it to `out`. The tables
  // are declared after the database and are therefore destroyed before it. Exceptions pass through
  // to the test.
  TExportSummary Export(TExportFormat format) {
    TVizaDatabase db;
    db.SetDatabaseName("EXPORT");
    db.SetDatabaseFileName(path);
    db.SetConnected(true);
    TVizaTable trees, texts;
    for (TVizaTable* t : {&trees, &texts}) t->SetDatabaseName("EXPORT");
    trees.SetTableName(std::string(schema::kTreeTable));
    texts.SetTableName(std::string(schema::kTextTable));
    trees.Open();
    texts.Open();
    return ExportNotebook(trees, texts, format, out, "notes.bpn");
  }

  std::set<std::string> Files() const {
    std::set<std::string> files;
    // Folders get a trailing "/", so the page "Default/Plans.md" and the children's folder
    // "Default/Plans/" can be told apart in the set.
    for (const auto& e : fs::recursive_directory_iterator(out))
      files.insert(fs::relative(e.path(), out).string() + (e.is_directory() ? "/" : ""));
    return files;
  }

  std::string Read(const std::string& relative) const {
    std::ifstream file(out + "/" + relative, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Must stay ahead of `out`, whose initializer calls it.
  TempDir dir;
  std::string path;
  std::string out = dir.Path("export");
};

TEST_F(NotebookExportTest, MarkdownGivesOneFolderPerTreeOneFilePerItemAndTheIndex) {
  const TExportSummary summary = Export(TExportFormat::kMarkdown);
  EXPECT_EQ(summary.trees, 2u);
  // Each tree starts with a "My Notes" of its own: five items in "Default" and two in "Work".
  EXPECT_EQ(summary.items, 7u);
  EXPECT_EQ(summary.index_file, out + "/index.md");
  // The picture takes its page's name, already numbered, plus its own counter: "plans (2)" gives
  // "plans (2)-1.png".
  const std::set<std::string> expected = {"index.md",
                                          "Default/",
                                          "Default/My Notes.md",
                                          "Default/Plans.md",
                                          "Default/Plans/",
                                          "Default/Plans/a_b_ c_.md",
                                          "Default/plans (2).md",
                                          "Default/plans (2)-1.png",
                                          "Default/untitled.md",
                                          "Work/",
                                          "Work/My Notes.md",
                                          "Work/CON_.md"};
  EXPECT_EQ(Files(), expected);
  // Titles appear as typed, while targets are the file names with blanks and parentheses
  // percent-encoded, since a bare ")" would end the Markdown target. The child at depth 2 is
  // indented by (2 - 1) * 2 blanks.
  EXPECT_EQ(Read("index.md"),
            "# notes.bpn\n"
            "\n## Default\n\n"
            "- [My Notes](Default/My%20Notes.md)\n"
            "- [Plans](Default/Plans.md)\n"
            "  - [a/b: c?](Default/Plans/a_b_%20c_.md)\n"
            "- [plans](Default/plans%20%282%29.md)\n"
            "- [(untitled)](Default/untitled.md)\n"
            "\n## Work\n\n"
            "- [My Notes](Work/My%20Notes.md)\n"
            "- [CON](Work/CON_.md)\n");
  // This note has no picture and no item link, so its page must equal the note rendered by itself.
  EXPECT_EQ(Read("Default/Plans.md"), NoteToMarkdown(FormattedNote()));
  EXPECT_EQ(Read("Default/Plans/a_b_ c_.md"), "slash\n");
}

TEST_F(NotebookExportTest, HtmlIndexNestsTheItemsAndLinksEveryFile) {
  Export(TExportFormat::kHtml);
  EXPECT_TRUE(Files().count("Default/Plans/a_b_ c_.html"));
  EXPECT_EQ(Read("Default/Plans.html"), NoteToHtml(FormattedNote(), "Plans"));
  const std::string index = Read("index.html");
  // The inner list sits inside the entry of "Plans", whose closing tag comes after the list and
  // not after the link.
  EXPECT_NE(index.find("<h1>notes.bpn</h1>\n<h2>Default</h2>\n\n<ul>\n"
                       "<li><a href=\"Default/My%20Notes.html\">My Notes</a></li>\n"
                       "<li><a href=\"Default/Plans.html\">Plans</a>\n<ul>\n"
                       "<li><a href=\"Default/Plans/a_b_%20c_.html\">a/b: c?</a></li>\n</ul>\n"
                       "</li>\n<li><a href=\"Default/plans%20%282%29.html\">plans</a></li>\n"
                       "<li><a href=\"Default/untitled.html\">(untitled)</a></li>\n</ul>\n"
                       "<h2>Work</h2>\n"),
            std::string::npos)
      << index;
  // The last tree's list has no following heading to close it, so it must be closed at the end of
  // the index.
  EXPECT_NE(index.find("</ul>\n</body>"), std::string::npos);
}

TEST_F(NotebookExportTest, HtmlAndMarkdownKeepTablesListsPicturesAndLinks) {
  for (const TExportFormat format : {TExportFormat::kHtml, TExportFormat::kMarkdown}) {
    SCOPED_TRACE(ExportExtension(format));
    // Both formats go into the same folder; their pages differ by extension, and the second run
    // writes the picture again under the same name.
    Export(format);
    // Note 7 is the item "CON" of the other tree: the link leads to its page.
    ExpectRichNoteKept(Read(std::string("Default/plans (2).") + ExportExtension(format)),
                       out + "/Default", format,
                       std::string("../Work/CON_.") + ExportExtension(format));
  }
}

TEST_F(NotebookExportTest, TextExportReplacesAnEarlierExportAndFailsLoudly) {
  Export(TExportFormat::kText);
  Export(TExportFormat::kText);  // the same names again: replaced, not numbered
  // The index, three folders and seven pages. The text format writes no picture, which leaves one
  // entry fewer than the Markdown export.
  EXPECT_EQ(Files().size(), 11u);
  EXPECT_EQ(Read("Default/Plans.txt"), NoteToText(FormattedNote()));
  EXPECT_NE(Read("index.txt")
                .find("\nDefault\n  My Notes  (Default/My Notes.txt)\n"
                      "  Plans  (Default/Plans.txt)\n"
                      "    a/b: c?  (Default/Plans/a_b_ c_.txt)\n"),
            std::string::npos)
      << Read("index.txt");

  // A folder that cannot be made is an error, not a silent partial export.
  std::ofstream(dir.Path("blocker")) << "x";
  // A path below a regular file can never become a folder, so MakeFolder throws before any tree is
  // read.
  out = dir.Path("blocker") + "/sub";
  EXPECT_THROW(Export(TExportFormat::kText), Exception);
}

}  // namespace
}  // namespace bp

namespace bp {
namespace {

// A note of one paragraph of runs, each (text, link target).
TDocument LinksNote(const std::vector<std::pair<std::string, std::string>>& runs) {
  TDocument doc = NewDocument();
  TParagraph p(0);
  // The first run starts the paragraph and the others continue it, so all links stand in one line
  // of text.
  for (const auto& [text, tag] : runs)
    p.runs.push_back({text, 0, p.runs.empty() ? 0u : kRunContinuesPara, tag});
  doc.paragraphs.push_back(p);
  return doc;
}

// Turns an encoded link back into a path: "Spoke%20%281%29.md" becomes "Spoke (1).md". Only
// percent escapes are undone, so an "&" written as an HTML entity would not lead to its file.
std::string DecodePercent(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Item links turn into relative links between the exported pages, across
// folders and trees; a link to a deleted item stays text.
TEST(NotebookExportLinksTest, EveryItemLinkLeadsToTheExportedPageOfItsItem) {
  TempDir dir;
  const std::string path = dir.Path("links.bpn");
  {
    NoPrompts prompts;
    TNotebook nb;
    ASSERT_TRUE(nb.CreateNotebook(path, prompts));
    ASSERT_TRUE(nb.OpenNotebook(path, prompts));
    auto add = [&](TInsertMode mode, const std::string& title) {
      TTreeNode* node = InsertItem(nb.Trees(), mode, [title](TNodeData& d) {
        d.Title = title;
        return true;
      });
      return node->Data.TextID;
    };
    auto link = [](std::int32_t id) { return "branchpad:item/" + std::to_string(id); };
    // The "&" and the parentheses in these two titles make the links depend on percent-encoding:
    // the Markdown pattern below stops at the first ")".
    const std::int32_t hub = add(TInsertMode::kRoot, "Hub & more");
    const std::int32_t spoke = add(TInsertMode::kChild, "Spoke (1)");
    nb.Trees().AddNewTree("Work", 5);
    const std::int32_t far = add(TInsertMode::kRoot, "Far");
    const std::int32_t deeper = add(TInsertMode::kChild, "Deeper");
    // "Deeper" is still the current note. Its page lies in "Work/Far", two folders down, so the
    // way back to the hub starts with "../../".
    nb.Notes().WriteCurrentBody(WriteNoteBody(LinksNote({{"home", link(hub)}})));
    ASSERT_TRUE(nb.Trees().SwitchTab(0));
    // The first node of the tree is "My Notes"; the hub is its next sibling.
    nb.Trees().FocusNode(nb.Trees().Tree().GetFirst()->NextSibling());
    // Makes sure the move reached the hub, as the body below would otherwise go into another note.
    ASSERT_EQ(nb.Notes().CurrentNoteId(), hub);
    // Written last because it needs the ids of items in both trees. The id deeper + 100 was never
    // given out, so that link stands for an item that is gone.
    nb.Notes().WriteCurrentBody(WriteNoteBody(LinksNote({{"spoke", link(spoke)},
                                                         {" far", link(far)},
                                                         {" deeper", link(deeper)},
                                                         {" gone", link(deeper + 100)},
                                                         {" web", "https://e.com/"}})));
    nb.Close();
  }
  aaShutdownEngine();

  const std::pair<TExportFormat, std::regex> formats[] = {
      {TExportFormat::kHtml, std::regex("href=\"([^\"]+)\"")},
      {TExportFormat::kMarkdown, std::regex("\\]\\(<?([^)>]+)>?\\)")},
  };
  for (const auto& [format, address] : formats) {
    SCOPED_TRACE(ExportExtension(format));
    const std::string out = dir.Path(std::string("out-") + ExportExtension(format));
    {
      TVizaDatabase db;
      db.SetDatabaseName("EXPORT");
      db.SetDatabaseFileName(path);
      db.SetConnected(true);
      TVizaTable trees, texts;
      for (TVizaTable* t : {&trees, &texts}) t->SetDatabaseName("EXPORT");
      trees.SetTableName(std::string(schema::kTreeTable));
      texts.SetTableName(std::string(schema::kTextTable));
      trees.Open();
      texts.Open();
      ExportNotebook(trees, texts, format, out, "links.bpn");
    }
    aaShutdownEngine();
    int followed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      // Passes over folders and looks only at pages of the format under test.
      if (entry.path().extension() != std::string(".") + ExportExtension(format)) continue;
      std::ifstream file(entry.path());
      std::stringstream page;
      page << file.rdbuf();
      const std::string text = page.str();
      // Holds for the link to the missing item too: its text stays, its address must not.
      EXPECT_EQ(text.find("branchpad:"), std::string::npos) << entry.path();
      for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
        const std::string target = (*it)[1];
        if (target.starts_with("https:")) continue;
        // Resolved from the folder of the page that holds the link, as a browser would do, so a
        // link written relative to the export folder would miss its file.
        const fs::path file_named = entry.path().parent_path() / DecodePercent(target);
        EXPECT_TRUE(fs::is_regular_file(file_named)) << entry.path() << " -> " << target;
        ++followed;
      }
    }
    // The index's six entries, the hub's three live item links and one back.
    EXPECT_EQ(followed, 6 + 3 + 1);
    // "&" is allowed in file names, so the page keeps its title unchanged on disk.
    std::ifstream hub_page(out + "/Default/Hub & more." + ExportExtension(format));
    std::stringstream hub_text;
    hub_text << hub_page.rdbuf();
    EXPECT_NE(hub_text.str().find("gone"), std::string::npos);
    // One step up from "Default", then down into the other tree and through the folder of Deeper's
    // parent.
    EXPECT_NE(hub_text.str().find("../Work/Far/Deeper."), std::string::npos) << hub_text.str();
  }
}

}  // namespace
}  // namespace bp
