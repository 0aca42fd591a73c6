/*
 * Runs the `bpn notebook` commands as a separate process and checks their exit codes, their output
 * and the files they write. Some notebooks are made by `bpn notebook new`, others are filled or
 * damaged in this process through the engine. In the second case the test closes its objects and
 * calls aaShutdownEngine before starting bpn, so that this process no longer holds the file. Exit
 * code 2 stands for a malformed command line, 1 for a command that was understood but failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/database.h"
#include "notes/notebook.h"
#include "notes/notebook_items.h"
#include "notes/notebook_rows.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using nlohmann::json;

// Answers for the user when a test drives TNotebook directly: a password question gets no
// password, and any message shown fails the test.
class NoPrompts : public TNotebookPrompts {
 public:
  std::optional<std::string> AskPassword(const std::string&, const std::string&,
                                         const std::string&) override {
    return std::nullopt;
  }
  void ShowMessage(const std::string& text) override { ADD_FAILURE() << text; }
};

class NotebookCliTest : public ::testing::Test {
 protected:
  // Clears the BPN_ variables so that a password set in the developer's shell cannot change a
  // result. Tests that need a password build their own RunOptions.
  testing_process::RunResult Bpn(const std::vector<std::string>& args) {
    testing_process::RunOptions options;
    options.clear_prefixes = {"BPN_"};
    return testing_process::RunProcess(BPN_EXE, args, options);
  }
  TempDir dir;
};

TEST_F(NotebookCliTest, NewNotebookShowsDefaultTreeWithMyNotes) {
  const std::string path = dir.Path("new.bpn");
  ASSERT_EQ(Bpn({"notebook", "new", path}).code, 0);
  const auto shown = Bpn({"notebook", "show", path, "--json"});
  ASSERT_EQ(shown.code, 0) << shown.err;
  const json j = json::parse(shown.out);
  ASSERT_EQ(j["trees"].size(), 1u);
  EXPECT_EQ(j["trees"][0]["title"], "Default");
  EXPECT_EQ(j["trees"][0]["icon"], 39);
  const json& item = j["trees"][0]["items"][0];
  EXPECT_EQ(item["title"], "My Notes");
  EXPECT_EQ(item["icon"], 18);
  EXPECT_EQ(item["colour"], "#FFFFFF");
  // rfind from position 0 can only match at the start, so this checks the prefix and leaves the
  // date itself open.
  EXPECT_EQ(item["text"].get<std::string>().rfind("Date: ", 0), 0u);

  const auto again = Bpn({"notebook", "new", path});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("File exists: "), std::string::npos) << again.err;
}

TEST_F(NotebookCliTest, ShowPrintsTheOutlineWithTheFirstLineOfEachNote) {
  const std::string path = dir.Path("full.bpn");
  {
    NoPrompts prompts;
    TNotebook nb;
    ASSERT_TRUE(nb.CreateNotebook(path, prompts));
    ASSERT_TRUE(nb.OpenNotebook(path, prompts));
    // Captures by value, because the returned callback outlives the parameters of this call.
    auto titled = [](std::string title, std::int32_t colour) {
      return [title, colour](TNodeData& d) {
        d.Title = title;
        d.Color = colour;
        return true;
      };
    };
    // Red is the low byte of the stored colour: 0x0000FF is printed as #FF0000 below.
    InsertItem(nb.Trees(), TInsertMode::kChild, titled("child", 0x0000FF));
    const std::string body = "first line\r\nsecond line";
    // Must come before the next insert: the body goes to the current item, which is still "child"
    // here.
    nb.Notes().WriteCurrentBody(std::vector<std::uint8_t>(body.begin(), body.end()));
    InsertItem(nb.Trees(), TInsertMode::kChild, titled("grandchild", 0xFFFFFF));
    nb.Trees().AddNewTree("Work", 5);
    nb.Close();
    aaShutdownEngine();
  }
  const auto shown = Bpn({"notebook", "show", path});
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::string outline = shown.out;
  // The date is not fixed, so the outline is matched in two pieces that break off after "Date: ".
  EXPECT_NE(outline.find("Default  [icon 39]\n  My Notes  [icon 18, #FFFFFF]  Date: "),
            std::string::npos)
      << outline;
  // Each level indents by two spaces, and the grandchild, which has no body, ends at its bracket.
  EXPECT_NE(outline.find("\n    child  [icon 20, #FF0000]  first line\n"
                         "      grandchild  [icon 20, #FFFFFF]\nWork  [icon 5]\n"
                         "  My Notes  [icon 18, #FFFFFF]  Date: "),
            std::string::npos)
      << outline;

  const json j = json::parse(Bpn({"notebook", "show", path, "--json"}).out);
  const json& child = j["trees"][0]["items"][0]["children"][0];
  // JSON carries the whole body, with the stored CR LF turned into a single LF.
  EXPECT_EQ(child["text"], "first line\nsecond line");
  EXPECT_EQ(child["children"][0]["title"], "grandchild");
}

TEST_F(NotebookCliTest, MisuseExitsTwoAndHelpExitsZero) {
  // None of these paths exist, yet 2 is expected rather than 1, so arguments must be checked
  // before the notebook is opened.
  const std::vector<std::vector<std::string>> misuses = {
      {"notebook"},
      {"notebook", "frobnicate"},
      {"notebook", "new"},
      {"notebook", "show"},
      {"notebook", "show", "a", "b"},
      {"notebook", "show", "a", "--bad"},
      {"notebook", "export", "a.bpn", "out"},
      {"notebook", "export", "a.bpn", "--format", "pdf", "out"},
      {"notebook", "export", "a.bpn", "--format", "md"},
      {"notebook", "export", "a.bpn", "--format"},
      {"notebook", "export", "a.bpn", "--format", "md", "out", "extra"}};
  for (const auto& args : misuses) {
    EXPECT_EQ(Bpn(args).code, 2) << args.back();
  }
  const auto help = Bpn({"notebook", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("notebook show FILE [--json]"), std::string::npos);
  EXPECT_NE(help.out.find("notebook export FILE --format html|md|txt OUTDIR"), std::string::npos);
  EXPECT_EQ(Bpn({"notebook", "show", dir.Path("absent.bpn")}).code, 1);
}

TEST_F(NotebookCliTest, ExportWritesTheIndexAndTheItemsOfAProtectedNotebook) {
  const std::string path = dir.Path("locked.bpn");
  ASSERT_EQ(Bpn({"notebook", "new", path}).code, 0);
  testing_process::RunOptions options;
  options.clear_prefixes = {"BPN_"};
  options.env = {{"BPN_NEW_PASSWORD", "pw"}};
  ASSERT_EQ(testing_process::RunProcess(BPN_EXE, {"passwd", path}, options).code, 0);

  const std::string out = dir.Path("out");
  // Replaces the whole map, so BPN_NEW_PASSWORD is no longer passed on.
  options.env = {{"BPN_PASSWORD", "pw"}};
  const auto exported = testing_process::RunProcess(
      BPN_EXE, {"notebook", "export", path, "--format", "md", out}, options);
  ASSERT_EQ(exported.code, 0) << exported.err;
  EXPECT_EQ(exported.out, "1 trees, 1 items: " + out + "/index.md\n");
  EXPECT_TRUE(std::filesystem::exists(out + "/Default/My Notes.md"));

  // Without the password there is nothing to read, and no terminal to ask on.
  EXPECT_EQ(Bpn({"notebook", "export", path, "--format", "txt", dir.Path("other")}).code, 1);
  // A refused export must not leave an output folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("other")));
}

TEST_F(NotebookCliTest, ShowAndExportOfAnUnreadableTreeTellItAndExitOne) {
  const std::string path = dir.Path("damaged.bpn");
  ASSERT_EQ(Bpn({"notebook", "new", path}).code, 0);
  {
    // Writing through the engine keeps the table itself readable, so only the content of the
    // tree's BLOB is bad.
    TVizaTable t;
    t.SetDatabaseFileName(path);
    t.SetTableName("TREE");
    t.Open();
    t.Edit();
    const std::string garbage = "no tree stream";
    WriteBlobField(t, "TREE", std::vector<std::uint8_t>(garbage.begin(), garbage.end()),
                   kBlobModeWrite);
    t.Post();
  }
  aaShutdownEngine();
  struct Case {
    std::vector<std::string> args;
    const char* out;  // what can be read is still printed
  };
  for (const Case& c :
       {Case{{"notebook", "show", path}, "Default  [icon 39]  (Can not load tree.)\n"},
        Case{{"notebook", "show", path, "--json"}, "\"Can not load tree.\""},
        Case{{"notebook", "export", path, "--format", "txt", dir.Path("out")},
             "1 trees, 0 items: "}}) {
    // Labels the cases "show", "show --json" and "export --format".
    SCOPED_TRACE(c.args[1] + (c.args.size() > 3 ? " " + c.args[3] : ""));
    const auto run = Bpn(c.args);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    // Compared whole, so the warning must appear exactly once and alone on stderr.
    EXPECT_EQ(run.err,
              "bpn: Can not load tree. \"Default\" Only the items read before the damage are "
              "included.\n");
  }
}

}  // namespace
}  // namespace bp
