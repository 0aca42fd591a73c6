// `bpn notebook links`, the links in `bpn notebook show --json` and the
// warnings of `bpn check`, on a notebook with good and broken item links;
// the links still lead where they did after a rename, a compaction, and a
// password set and removed.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/database.h"
#include "notes/item_link.h"
#include "notes/note_body_writer.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using nlohmann::json;

// For a notebook without a password, where no question or message is expected: any message fails
// the test, and a password request is declined.
class NoPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

// Builds a note of one paragraph with a linked run for each target, in the order given. The first
// run has no flag and the later ones carry kRunContinuesPara; empty() is evaluated before the
// push, so it is true only for the first.
TDocument Linking(const std::vector<std::int32_t>& targets) {
  TDocument doc = NewDocument();
  TParagraph p(0);
  for (std::int32_t id : targets)
    p.runs.push_back(
        {"to " + std::to_string(id), 0, p.runs.empty() ? 0u : kRunContinuesPara, ItemLink(id)});
  doc.paragraphs.push_back(p);
  return doc;
}

class NotebookLinksCliTest : public ::testing::Test {
 protected:
  // Leaves two trees, each starting with the item it was created with: "Default" also holds
  // Target, and "Work" holds Source. Source's note links to Target and to the deleted Gone.
  void SetUp() override {
    NoPrompts prompts;
    TNotebook nb;
    ASSERT_TRUE(nb.CreateNotebook(path, prompts));
    ASSERT_TRUE(nb.OpenNotebook(path, prompts));
    // Adds a root item to the tree being shown and returns its note ID, which is what links refer
    // to.
    auto add = [&](const std::string& title) {
      return InsertItem(nb.Trees(), TInsertMode::kRoot,
                        [title](TNodeData& d) {
                          d.Title = title;
                          return true;
                        })
          ->Data.TextID;
    };
    target = add("Target");
    nb.Trees().AddNewTree("Work", 5);
    source = add("Source");
    gone = add("Gone");
    // The first root is the item the new tree came with, so its next sibling is Source. The focus
    // chooses which note WriteCurrentBody replaces.
    nb.Trees().FocusNode(nb.Trees().Tree().GetFirst()->NextSibling());
    nb.Notes().WriteCurrentBody(WriteNoteBody(Linking({target, gone})));
    // "Gone" is deleted: the link to it breaks.
    nb.Trees().FocusNode(nb.Trees().Tree().GetFirst()->NextSibling()->NextSibling());
    ASSERT_TRUE(DeleteFocusedItem(nb.Trees()));
    nb.Close();
    // The notebook is closed and the engine shut down before the tests start bpn, so this process
    // no longer has the file open.
    aaShutdownEngine();
  }

  testing_process::RunResult Bpn(const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env = {}) {
    testing_process::RunOptions options;
    options.clear_prefixes = {"BPN_"};
    options.env = env;
    return testing_process::RunProcess(BPN_EXE, args, options);
  }
  // The expected output row for a link from Source; only the target, its state and its path vary.
  std::string Line(std::int32_t to, const char* state, const std::string& to_path) {
    return std::to_string(source) + "\t" + std::to_string(to) + "\t" + state +
           "\tWork \u203A Source\t" + to_path + "\n";
  }

  TempDir dir;
  std::string path = dir.Path("links.bpn");
  std::int32_t target = 0, source = 0, gone = 0;
};

TEST_F(NotebookLinksCliTest, LinksShowAndCheckTellGoodFromBroken) {
  const std::string good = Line(target, "ok", "Default \u203A Target");
  const std::string broken = Line(gone, "broken", "(deleted)");
  auto r = Bpn({"notebook", "links", path});
  ASSERT_EQ(r.code, 0) << r.err;
  // Rows follow the order of the links in the note, so Target comes before Gone.
  EXPECT_EQ(r.out, good + broken);
  r = Bpn({"notebook", "links", path, "--broken"});
  EXPECT_EQ(r.out, broken);

  r = Bpn({"notebook", "show", path, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json shown = json::parse(r.out);
  EXPECT_EQ(shown["trees"][1]["items"][1]["title"], "Source");
  // The JSON lists the broken target too; telling good from broken is left to `notebook links`.
  EXPECT_EQ(shown["trees"][1]["items"][1]["links"], json({target, gone}));
  EXPECT_EQ(shown["trees"][0]["items"][1]["links"], json::array());

  r = Bpn({"check", path});
  // A broken link is only a warning, so the status stays 0. The exact comparison below also shows
  // that no other problem is reported.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "warning: item link from \"Work \u203A Source\" (note " +
                       std::to_string(source) + ") to note " + std::to_string(gone) +
                       ", which no item has any more\n");
}

TEST_F(NotebookLinksCliTest, LinksSurviveRenameCompactionAndPasswordChanges) {
  {
    NoPrompts prompts;
    TNotebook nb;
    ASSERT_TRUE(nb.OpenNotebook(path, prompts));
    // Changes the title only; the note ID stays, so the link must still be ok and show the new
    // path.
    nb.Trees().Tree().GetFirst()->NextSibling()->Data.Title = "Renamed";
    nb.Close();
    aaShutdownEngine();
  }
  const std::string expected =
      Line(target, "ok", "Default \u203A Renamed") + Line(gone, "broken", "(deleted)");
  EXPECT_EQ(Bpn({"notebook", "links", path}).out, expected);
  ASSERT_EQ(Bpn({"compact", path}).code, 0);
  EXPECT_EQ(Bpn({"notebook", "links", path}).out, expected);
  ASSERT_EQ(Bpn({"passwd", path}, {{"BPN_NEW_PASSWORD", "secret"}}).code, 0);
  EXPECT_EQ(Bpn({"notebook", "links", path}, {{"BPN_PASSWORD", "secret"}}).out, expected);
  // An explicitly empty new password removes the protection. The last run is given no password, so
  // it also shows that none is needed any more.
  ASSERT_EQ(Bpn({"passwd", path}, {{"BPN_PASSWORD", "secret"}, {"BPN_NEW_PASSWORD", ""}}).code, 0);
  EXPECT_EQ(Bpn({"notebook", "links", path}).out, expected);
}

}  // namespace
}  // namespace bp
