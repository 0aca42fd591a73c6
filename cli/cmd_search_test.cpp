/*
 * Runs the built bpn program as a child process and checks the exit code, stdout and stderr of its
 * search command. The fixture first writes a small notebook in this process, then closes it and
 * shuts the engine down, so that the child finds the file free. The tests search a plain notebook,
 * a protected one whose index is not there yet, and one held by another process. Exit codes are
 * part of what is checked: 0 for a match, 1 for none or a refused password, 2 for misuse.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/database.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/notebook_rows.h"
#include "testing/held_by_other_process.h"
#include "testing/notebook_files.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using nlohmann::json;

class PasswordPrompts : public TNotebookPrompts {
 public:
  std::string password;
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string& previous) override {
    // Gives up once a password has been tried, rather than offering the same one again without
    // end.
    if (!previous.empty()) return std::nullopt;
    return password;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

class SearchCliTest : public ::testing::Test {
 protected:
  testing_process::RunResult Bpn(const std::vector<std::string>& args,
                                 const std::string& password = {}) {
    testing_process::RunOptions options;
    // Keeps a BPN_PASSWORD from the tester's own environment out of the child. Without a password
    // argument the variable stays unset, which the refused search of the protected notebook relies
    // on.
    options.clear_prefixes = {"BPN_"};
    if (!password.empty()) options.env["BPN_PASSWORD"] = password;
    return testing_process::RunProcess(BPN_EXE, args, options);
  }

  // Trees "Home" (Kitchen > Recipes, Garden) and "Work" (Plans), under
  // `password` when given; with `indexed` false the notes are written as a
  // program without the index writes them.
  std::string MakeNotebook(const std::string& password = {}, bool indexed = true) {
    const std::string path = dir.Path("notes.bpn");
    PasswordPrompts prompts;
    prompts.password = password;
    TNotebook nb;
    if (password.empty())
      EXPECT_TRUE(nb.CreateNotebook(path, prompts));
    else
      MakeProtectedNotebook(path, password);
    EXPECT_TRUE(nb.OpenNotebook(path, prompts));
    // Has to come after the open and before the first add, so that the notes below are written
    // with the index closed and the command has to build it.
    if (!indexed) nb.Search().Close();
    // The body goes to the current item, so this relies on InsertItem making the new item current.
    // The order of the calls below matters for the same reason: Recipes becomes a child of Kitchen
    // because Kitchen was added just before.
    auto add = [&](TInsertMode mode, const std::string& title, const std::string& body) {
      InsertItem(nb.Trees(), mode, [&](TNodeData& d) {
        d.Title = title;
        return true;
      });
      nb.Notes().WriteCurrentBody(std::vector<std::uint8_t>(body.begin(), body.end()));
    };
    nb.Trees().SetTreeOptions(0, "Home");
    add(TInsertMode::kRoot, "Kitchen", "pots and pans");
    add(TInsertMode::kChild, "Recipes", "bake the bread slowly; serve the bread warm");
    add(TInsertMode::kRoot, "Garden", "plant bread wheat in spring");
    nb.Trees().AddNewTree("Work", 0);
    add(TInsertMode::kRoot, "Plans", "a recipe for a bread slicer");
    nb.Close();
    aaShutdownEngine();
    return path;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // The newline at the end of the output adds no empty last line, so the size equals the number
    // of results.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir;
};

TEST_F(SearchCliTest, PrintsRankedPlacesAndExcerptsAndExitsAsGrepDoes) {
  const std::string path = MakeNotebook();
  auto r = Bpn({"search", path, "bread"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  // Recipes, Garden and Plans hold the word; Kitchen does not.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Two mentions outrank one; the place is tree › path › title.
  EXPECT_EQ(lines[0],
            "Home \u203a Kitchen \u203a Recipes\tbake the bread slowly; serve the bread warm");

  // The tree has to be applied before the limit: otherwise Recipes, the best hit overall, would
  // use up the single place and nothing from Work would be left.
  r = Bpn({"search", path, "bread", "--limit", "1", "--tree", "Work"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Work \u203a Plans\ta recipe for a bread slicer\n");
  // Three matches are well below the default limit of 50, so no limit at all must print the same.
  EXPECT_EQ(Bpn({"search", path, "bread", "--limit", "0"}).out, Bpn({"search", path, "bread"}).out);

  // Recipes holds the phrase but is left out by -slowly, so only the other side of OR matches,
  // where garden* finds the title Garden.
  r = Bpn({"search", path, "\"bread warm\" -slowly OR garden*", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  const json hit = json::parse(lines[0]);
  EXPECT_EQ(hit["tree"], "Home");
  // A top-level item has an empty array as its path, not null or a missing key.
  EXPECT_EQ(hit["path"], json::array());
  EXPECT_EQ(hit["title"], "Garden");
  EXPECT_TRUE(hit["text_id"].is_number_integer());
  EXPECT_EQ(hit["excerpt"], "plant bread wheat in spring");

  // The word is in Garden's note but in no title.
  EXPECT_EQ(Bpn({"search", path, "wheat", "--titles"}).code, 1);
  r = Bpn({"search", path, "nothing-like-it"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");

  struct Misuse {
    std::vector<std::string> args;
    const char* says;
  };
  const Misuse misuses[] = {
      {{"search", path}, "wrong number of arguments"},
      {{"search", path, "\"bread"}, "closing quotation mark"},
      {{"search", path, "bread", "--limit", "some"}, "--limit"},
      {{"search", path, "bread", "--tree", "Nowhere"}, "no tree titled \"Nowhere\""},
  };
  for (const Misuse& m : misuses) {
    r = Bpn(m.args);
    EXPECT_EQ(r.code, 2) << m.says;
    EXPECT_NE(r.err.find(m.says), std::string::npos) << r.err;
  }
}

TEST_F(SearchCliTest, ProtectedNotebookWithoutIndexIsIndexedThenSearchedAndChecked) {
  const std::string path = MakeNotebook("secret", false);
  EXPECT_EQ(Bpn({"search", path, "bread"}).code, 1);  // no password: refused
  // Finding the word shows that the command built the index itself; the check that follows shows
  // that the notebook is still sound after that.
  auto r = Bpn({"search", path, "slicer"}, "secret");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Work \u203a Plans\ta recipe for a bread slicer\n");
  r = Bpn({"check", path}, "secret");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// While the program holds the notebook, its index is read as it stands.
TEST_F(SearchCliTest, NotebookHeldByTheProgramIsSearchedReadOnly) {
  const std::string path = MakeNotebook();
  ASSERT_EQ(Bpn({"search", path, "slicer"}).code, 0);  // indexed, then closed
  // Taken only after the first search has ended, since that run needs to open the notebook
  // normally.
  THeldByOtherProcess holder(path);
  ASSERT_TRUE(holder.held());
  // With --tree the title is looked up in the table that the read-only search opens for itself.
  const auto r = Bpn({"search", path, "slicer", "--tree", "Work"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Work \u203a Plans\ta recipe for a bread slicer\n");
  // An incomplete or absent index would have put a warning here.
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace bp
