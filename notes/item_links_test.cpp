/*
 * Exercises the item-link functions at two levels. The first test builds documents in memory and
 * extracts their link targets, directly and from an encoded body. The second creates a notebook in
 * a temporary directory, fills two trees with linked notes, then passes the item list to the link
 * list and that to the search for outside linkers.
 */
#include "notes/item_links.h"

#include <gtest/gtest.h>

#include "engine/database.h"
#include "notes/item_link.h"
#include "notes/note_body_writer.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// A message shown during the test counts as a failure, and a password request gets no answer.
class NoPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

// Builds one paragraph with a run for each target. Runs after the first carry kRunContinuesPara,
// so they stay in that paragraph.
TDocument Linking(const std::vector<std::string>& targets) {
  TDocument doc = NewDocument();
  TParagraph p(0);
  for (const std::string& target : targets)
    p.runs.push_back({"x", 0, p.runs.empty() ? 0u : kRunContinuesPara, target});
  doc.paragraphs.push_back(p);
  return doc;
}

TEST(ItemLinkTargetsTest, EachItemLinkOnceInOrderTablesIncluded) {
  // The web address, the non-numeric ID and ID 0 must yield nothing, and the second 7 is dropped.
  TDocument doc = Linking({ItemLink(7), "https://e.com/", ItemLink(3), ItemLink(7),
                           "branchpad:item/x", "branchpad:item/0"});
  TParagraph table_para;
  TTable table;
  table.rows = table.columns = 1;
  // The cell repeats 3, already found in the text above, so it adds only 12.
  table.cells.push_back({0, 0, 1, 1, Linking({ItemLink(12), ItemLink(3)}).paragraphs});
  table_para.table.push_back(table);
  doc.paragraphs.push_back(table_para);
  EXPECT_EQ(ItemLinkTargets(doc), (std::vector<std::int32_t>{7, 3, 12}));
  // Through a stored body, in the form notes are written.
  EXPECT_EQ(ItemLinkTargets(WriteNoteBody(doc)), (std::vector<std::int32_t>{7, 3, 12}));
  const std::string plain = "just text";
  EXPECT_TRUE(ItemLinkTargets(std::vector<std::uint8_t>(plain.begin(), plain.end())).empty());
}

// Items of every tree with the way to them, the shown tree as it is in
// memory, and links with the broken ones marked.
TEST(NotebookLinksTest, ListsItemsAndLinksOfEveryTree) {
  TempDir dir;
  const std::string path = dir.Path("n.bpn");
  NoPrompts prompts;
  {
    TNotebook nb;
    ASSERT_TRUE(nb.CreateNotebook(path, prompts));
    ASSERT_TRUE(nb.OpenNotebook(path, prompts));
    auto add = [&](TInsertMode mode, const std::string& title) {
      return InsertItem(nb.Trees(), mode,
                        [title](TNodeData& d) {
                          d.Title = title;
                          return true;
                        })
          ->Data.TextID;
    };
    const std::int32_t a = add(TInsertMode::kRoot, "A");
    const std::int32_t b = add(TInsertMode::kChild, "B");
    // The body goes to the note just added, B's. No item has the ID b + 50, which makes that link
    // broken.
    nb.Notes().WriteCurrentBody(WriteNoteBody(Linking({ItemLink(a), ItemLink(b + 50)})));
    nb.Trees().AddNewTree("Work", 5);
    const std::int32_t c = add(TInsertMode::kRoot, "C");
    nb.Notes().WriteCurrentBody(WriteNoteBody(Linking({ItemLink(b), ItemLink(a)})));
    // Not saved yet: the shown tree counts as it is now.
    add(TInsertMode::kChild, "D");

    const std::vector<TItemInfo> items = ListNotebookItems(nb);
    ASSERT_EQ(items.size(), 6u);  // My Notes, A, B; My Notes, C, D
    EXPECT_EQ(ItemPathText(items[2], "/"), "Default/A/B");
    EXPECT_EQ(items[2].text_id, b);
    EXPECT_EQ(items[5].tab, 1);
    EXPECT_EQ(ItemPathText(items[5], "/"), "Work/C/D");

    const std::vector<TItemLinkRow> links = ListNotebookLinks(nb, items);
    const std::vector<TItemLinkRow> expected = {
        {b, a, false}, {b, b + 50, true}, {c, b, false}, {c, a, false}};
    EXPECT_EQ(links, expected);
    // Both b and c link to a. Once b is leaving too, its own link no longer counts and c alone
    // remains.
    EXPECT_EQ(LinkersFromOutside(links, {a}), (std::vector<std::int32_t>{b, c}));
    EXPECT_EQ(LinkersFromOutside(links, {a, b}), (std::vector<std::int32_t>{c}));
    nb.Close();
  }
  aaShutdownEngine();
}

}  // namespace
}  // namespace bp
