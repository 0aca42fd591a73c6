#include "notes/notebook_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "engine/database.h"
#include "notes/note_body_writer.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/schema.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

namespace fs = std::filesystem;

class NoPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

TEST(SafeFileNameTest, MakesTitlesSafeForAnyFileSystem) {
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
  const std::string cut = SafeFileName("x" + long_title);
  EXPECT_LE(cut.size(), 120u);
  EXPECT_EQ(cut.size() % 2, 1u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "é");
}

// A note with a centred bold line, escaped characters and a link.
TDocument FormattedNote() {
  TDocument doc = NewDocument();
  TTextStyle bold = doc.text_styles[0];
  bold.font_style |= kFsBold;
  const std::int32_t b = FindOrAddTextStyle(doc.text_styles, bold);
  doc.paragraphs.push_back({1, {{"Big plan", b, 0, ""}}});  // para style 1 is "Centered"
  doc.paragraphs.push_back(
      {0, {{"x < y & z ", 0, 0, ""}, {"link", 0, kRunContinuesPara, "http://e.com/a b"}}});
  doc.paragraphs.push_back({0, {{"1. not a list", 0, 0, ""}, {"next", 0, kRunLineBreak, ""}}});
  return doc;
}

TEST(NoteExportFormatsTest, EachFormatKeepsWhatItCanHold) {
  const TDocument doc = FormattedNote();
  const std::string html = NoteToHtml(doc, "Plans & more");
  EXPECT_NE(html.find("<title>Plans &amp; more</title>"), std::string::npos);
  EXPECT_NE(html.find(".p1 { text-align: center; }"), std::string::npos) << html;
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

  EXPECT_EQ(
      NoteToMarkdown(doc),
      "**Big plan**\n\nx \\< y \\& z [link](http://e.com/a%20b)\n\n1\\. not a list\\\nnext\n");
  EXPECT_EQ(NoteToText(doc), "Big plan\nx < y & z link\n1. not a list\nnext\n");
}

TEST(NoteExportFormatsTest, MarkdownEscapesWhatItWouldReadAsMarkup) {
  TDocument doc = NewDocument();
  doc.paragraphs.push_back({0, {{"- item *star* _under_ #tag", 0, 0, ""}}});
  doc.paragraphs.push_back({0, {{"    code?", 0, 0, ""}}});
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
    auto add = [&](TInsertMode mode, const std::string& title) {
      ASSERT_TRUE(InsertItem(nb.Trees(), mode, [title](TNodeData& d) {
        d.Title = title;
        return true;
      }));
    };
    add(TInsertMode::kRoot, "Plans");
    nb.Notes().WriteCurrentBody(WriteNoteBody(FormattedNote()));
    add(TInsertMode::kChild, "a/b: c?");
    const std::string body = "slash";
    nb.Notes().WriteCurrentBody(std::vector<std::uint8_t>(body.begin(), body.end()));
    add(TInsertMode::kRoot, "plans");
    add(TInsertMode::kRoot, "");
    nb.Trees().AddNewTree("Work", 5);
    add(TInsertMode::kRoot, "CON");
    nb.Close();
  }
  void TearDown() override { aaShutdownEngine(); }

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

  TempDir dir;
  std::string path;
  std::string out = dir.Path("export");
};

TEST_F(NotebookExportTest, MarkdownGivesOneFolderPerTreeOneFilePerItemAndTheIndex) {
  const TExportSummary summary = Export(TExportFormat::kMarkdown);
  EXPECT_EQ(summary.trees, 2u);
  EXPECT_EQ(summary.items, 7u);
  EXPECT_EQ(summary.index_file, out + "/index.md");
  const std::set<std::string> expected = {"index.md",
                                          "Default/",
                                          "Default/My Notes.md",
                                          "Default/Plans.md",
                                          "Default/Plans/",
                                          "Default/Plans/a_b_ c_.md",
                                          "Default/plans (2).md",
                                          "Default/untitled.md",
                                          "Work/",
                                          "Work/My Notes.md",
                                          "Work/CON_.md"};
  EXPECT_EQ(Files(), expected);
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
  EXPECT_EQ(Read("Default/Plans.md"), NoteToMarkdown(FormattedNote()));
  EXPECT_EQ(Read("Default/Plans/a_b_ c_.md"), "slash\n");
}

TEST_F(NotebookExportTest, HtmlIndexNestsTheItemsAndLinksEveryFile) {
  Export(TExportFormat::kHtml);
  EXPECT_TRUE(Files().count("Default/Plans/a_b_ c_.html"));
  EXPECT_EQ(Read("Default/Plans.html"), NoteToHtml(FormattedNote(), "Plans"));
  const std::string index = Read("index.html");
  EXPECT_NE(index.find("<h1>notes.bpn</h1>\n<h2>Default</h2>\n\n<ul>\n"
                       "<li><a href=\"Default/My%20Notes.html\">My Notes</a></li>\n"
                       "<li><a href=\"Default/Plans.html\">Plans</a>\n<ul>\n"
                       "<li><a href=\"Default/Plans/a_b_%20c_.html\">a/b: c?</a></li>\n</ul>\n"
                       "</li>\n<li><a href=\"Default/plans%20%282%29.html\">plans</a></li>\n"
                       "<li><a href=\"Default/untitled.html\">(untitled)</a></li>\n</ul>\n"
                       "<h2>Work</h2>\n"),
            std::string::npos)
      << index;
  EXPECT_NE(index.find("</ul>\n</body>"), std::string::npos);
}

TEST_F(NotebookExportTest, TextExportReplacesAnEarlierExportAndFailsLoudly) {
  Export(TExportFormat::kText);
  Export(TExportFormat::kText);  // the same names again: replaced, not numbered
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
  out = dir.Path("blocker") + "/sub";
  EXPECT_THROW(Export(TExportFormat::kText), Exception);
}

}  // namespace
}  // namespace bp
