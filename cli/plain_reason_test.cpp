// What bpn says about notebooks it cannot use: one plain line that names the
// file and what is wrong with it, never the engine's class names, and exit
// status 1, whichever notebook command was given. (`bpn fs` explains its own
// failures, with the container's message on a second line.)
#include "cli/plain_reason.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "testing/held_by_other_process.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp::cli {
namespace {

using testing_process::RunOptions;
using testing_process::RunProcess;

class BadNotebookTest : public ::testing::Test {
 protected:
  // Runs bpn with a fixed environment; the password, when given, is BPN_PASSWORD.
  testing_process::RunResult Bpn(std::vector<std::string> args, const char* password = nullptr) {
    RunOptions options;
    options.clear_prefixes = {"BPN_"};
    if (password) options.env["BPN_PASSWORD"] = password;
    options.env["BPN_NEW_PASSWORD"] = "new";
    return RunProcess(BPN_EXE, args, options);
  }
  std::string Path(const char* name) { return dir_.Path(name); }
  void Write(const char* name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  TempDir dir_;
};

TEST_F(BadNotebookTest, EachCommandSaysPlainlyWhatIsWrongWithTheNotebook) {
  ASSERT_EQ(Bpn({"notebook", "new", Path("good.bpn")}).code, 0);
  ASSERT_EQ(Bpn({"notebook", "new", Path("locked.bpn")}).code, 0);
  ASSERT_EQ(Bpn({"notebook", "new", Path("protected.bpn")}).code, 0);
  {
    RunOptions options;
    options.env["BPN_NEW_PASSWORD"] = "secret";
    ASSERT_EQ(RunProcess(BPN_EXE, {"passwd", Path("protected.bpn")}, options).code, 0);
  }
  ::mkdir(Path("folder.bpn").c_str(), 0755);
  Write("empty.bpn", "");
  std::string noise(20000, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  Write("random.bpn", noise);

  struct Case {
    const char* name;
    const char* password;
    std::string says;  // in the last line, after "bpn: "
    bool writing = false;  // only commands that write fail (reading a held one works)
  };
  const Case cases[] = {
      {"missing.bpn", nullptr, "\"" + Path("missing.bpn") + "\""},
      {"folder.bpn", nullptr, "\"" + Path("folder.bpn") + "\" is a folder, not a notebook"},
      {"empty.bpn", nullptr, "\"" + Path("empty.bpn") + "\" is not a Branchpad notebook"},
      {"random.bpn", nullptr, "\"" + Path("random.bpn") + "\" is not a Branchpad notebook"},
      {"protected.bpn", "wrong", "wrong password for notebook \"" + Path("protected.bpn") + "\""},
      {"locked.bpn", nullptr,
       "notebook \"" + Path("locked.bpn") + "\" is in use by another program", true},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"notebook", "show"}, {"check"}, {"compact"}, {"repair"}, {"passwd"}};
  THeldByOtherProcess held(Path("locked.bpn"));
  ASSERT_TRUE(held.held());
  for (const Case& c : cases) {
    for (std::vector<std::string> args : commands) {
      const std::string command = args[0] + (args.size() > 1 ? " " + args[1] : "");
      if (c.writing && command != "compact" && command != "repair" && command != "passwd")
        continue;
      SCOPED_TRACE(command + " " + c.name);
      args.push_back(Path(c.name));
      const auto result = Bpn(args, c.password);
      EXPECT_EQ(result.code, 1);
      // One line ("compacting failed: ..." for the maintenance commands),
      // without the names of the engine's classes or methods.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_EQ(result.err.rfind("bpn: ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("TViza"), std::string::npos) << result.err;
      EXPECT_EQ(result.err.find("TESingle"), std::string::npos) << result.err;

    }
  }
}

TEST_F(BadNotebookTest, ReadOnlyNotebookIsCalledReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only files";
  ASSERT_EQ(Bpn({"notebook", "new", Path("ro.bpn")}).code, 0);
  ::chmod(Path("ro.bpn").c_str(), 0444);
  for (const char* command : {"compact", "repair"}) {
    const auto result = Bpn({command, Path("ro.bpn")});
    EXPECT_EQ(result.code, 1) << command;
    EXPECT_NE(result.err.find("read-only"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("in use"), std::string::npos) << result.err;
  }
}

TEST(PlainReasonTest, ClassAndMethodNamesAreTakenOff) {
  EXPECT_EQ(WithoutClassNames("TVizaDatabase.CompactDatabase - Invalid password."),
            "Invalid password.");
  EXPECT_EQ(WithoutClassNames("Error in TVizaDataManager.Open - cannot read\nmore"),
            "cannot read");
  EXPECT_EQ(NotebookOfCommand("fs", {"ls", "-x", "a.bpn", "/"}), "a.bpn");
  EXPECT_EQ(NotebookOfCommand("compact", {"b.bpn"}), "b.bpn");
}

}  // namespace
}  // namespace bp::cli
