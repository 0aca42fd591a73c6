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
#include <iostream>
#include <random>
#include <regex>

#include "testing/held_by_other_process.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp::cli {
namespace {

using testing_process::RunOptions;
using testing_process::RunProcess;

// How bpn can be run on a notebook in a folder it may read but not write.
// Root writes into files whatever their mode, so the folder is bound
// read-only onto itself in a mount namespace of the child's own (as root, or
// as a user mapped to root); where neither is allowed, a non-root user gets
// the file's write permission taken away, and root gets nothing.
enum class TReadOnlyWay { kNone, kMountNamespace, kUserNamespace, kFileMode };

// The command line that runs `exe args` with `folder` read-only.
std::vector<std::string> ReadOnlyCommand(TReadOnlyWay way, const std::string& folder,
                                         const std::string& exe,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> words = {way == TReadOnlyWay::kUserNamespace ? "-rm" : "-m",
                                    "sh",
                                    "-c",
                                    "mount --bind \"$0\" \"$0\" && "
                                    "mount -o remount,bind,ro \"$0\" && "
                                    "test ! -w \"$0\" && exec \"$@\"",
                                    folder,
                                    exe};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

TReadOnlyWay FindReadOnlyWay(const std::string& folder) {
  for (TReadOnlyWay way : {TReadOnlyWay::kMountNamespace, TReadOnlyWay::kUserNamespace}) {
    RunOptions options;
    if (RunProcess("/usr/bin/unshare", ReadOnlyCommand(way, folder, "/bin/true", {}), options)
            .code == 0)
      return way;
  }
  return ::geteuid() == 0 ? TReadOnlyWay::kNone : TReadOnlyWay::kFileMode;
}

class BadNotebookTest : public ::testing::Test {
 protected:
  // Runs bpn with a fixed environment; the password, when given, is BPN_PASSWORD.
  testing_process::RunResult Bpn(std::vector<std::string> args, const char* password = nullptr,
                                 TReadOnlyWay read_only = TReadOnlyWay::kNone,
                                 const std::string& folder = "") {
    RunOptions options;
    options.clear_prefixes = {"BPN_"};
    if (password) options.env["BPN_PASSWORD"] = password;
    options.env["BPN_NEW_PASSWORD"] = "new";
    if (read_only == TReadOnlyWay::kMountNamespace || read_only == TReadOnlyWay::kUserNamespace)
      return RunProcess("/usr/bin/unshare", ReadOnlyCommand(read_only, folder, BPN_EXE, args),
                        options);
    return RunProcess(BPN_EXE, args, options);
  }
  std::string Path(const char* name) { return dir_.Path(name); }
  void Write(const char* name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }

  TempDir dir_;
};

// Every command on every kind of bad notebook: exit status 1 and one line
// "bpn: ..." that says what is wrong in words a user acts on. Commands that
// only read are not refused a notebook another program holds or a read-only
// one, so those cases are tried on the commands that write.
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
  ::mkdir(Path("ro").c_str(), 0755);
  ASSERT_EQ(Bpn({"notebook", "new", Path("ro/ro.bpn")}).code, 0);
  const TReadOnlyWay read_only = FindReadOnlyWay(Path("ro"));
  if (read_only == TReadOnlyWay::kFileMode) ::chmod(Path("ro/ro.bpn").c_str(), 0444);

  struct Case {
    const char* name;
    const char* password;
    std::string says;          // in the line, after "bpn: "
    bool writing = false;      // only commands that write fail on it
    bool damaged = false;      // the line sends the user to repair (but for repair itself)
    bool readOnlyRun = false;  // run with its folder read-only
  };
  auto quoted = [&](const char* name) { return "\"" + Path(name) + "\""; };
  const Case cases[] = {
      {"missing.bpn", nullptr, "notebook " + quoted("missing.bpn") + " does not exist"},
      {"folder.bpn", nullptr, quoted("folder.bpn") + " is a folder, not a notebook"},
      {"empty.bpn", nullptr, quoted("empty.bpn") + " is empty, not a Branchpad notebook"},
      {"random.bpn", nullptr, quoted("random.bpn") + " is not a Branchpad notebook, or it", false,
       true},
      {"protected.bpn", "wrong", "wrong password for notebook " + quoted("protected.bpn")},
      {"locked.bpn", nullptr, "notebook " + quoted("locked.bpn") + " is in use", true},
      {"ro/ro.bpn", nullptr, "notebook " + quoted("ro/ro.bpn") + " is read-only", true, false,
       true},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"notebook", "show"}, {"check"},        {"compact"},     {"repair"},
      {"passwd"},           {"fs", "ls"},     {"fs", "info"},  {"fs", "put", "", "/x"},
      {"fs", "compact"},    {"fs", "repair"}, {"fs", "passwd"}};
  const std::regex classMethod(R"(\bT[A-Z][A-Za-z]+\.[A-Za-z]+ - )");
  const std::regex internals(
      R"(PFSHandle|= nil|error -\d|DEVE|corrupted header|\.(dat|bdf|bif|idx)\b)");
  THeldByOtherProcess held(Path("locked.bpn"));
  ASSERT_TRUE(held.held());
  for (const Case& c : cases) {
    if (c.readOnlyRun && read_only == TReadOnlyWay::kNone) {
      std::cerr << "[  SKIPPED ] the read-only case: root here may neither use a mount "
                   "namespace nor be kept from writing a file\n";
      continue;
    }
    for (std::vector<std::string> args : commands) {
      const std::string command = args[0] + (args.size() > 1 ? " " + args[1] : "");
      const bool writes = command != "notebook show" && command != "check" && command != "fs ls" &&
                          command != "fs info";
      if (c.writing && !writes) continue;
      const bool repairs = command == "repair" || command == "fs repair";
      SCOPED_TRACE(command + " " + c.name);
      if (args.size() > 2) {
        args[2] = Path(c.name);
        args.push_back("/etc/hostname");
      } else {
        args.push_back(Path(c.name));
      }
      const auto result =
          Bpn(args, c.password, c.readOnlyRun ? read_only : TReadOnlyWay::kNone, Path("ro"));
      EXPECT_EQ(result.code, 1);
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      EXPECT_EQ(result.err.rfind("bpn: ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
      EXPECT_FALSE(std::regex_search(result.err, classMethod)) << result.err;
      EXPECT_FALSE(std::regex_search(result.err, internals)) << result.err;
      // Advice to repair, never from the repair that just failed.
      EXPECT_EQ(result.err.find(" repair' saves") != std::string::npos, c.damaged && !repairs)
          << result.err;
    }
  }
}

TEST(PlainReasonTest, ClassAndMethodNamesAreTakenOff) {
  EXPECT_EQ(WithoutClassNames("TVizaDatabase.CompactDatabase - Invalid password."),
            "Invalid password.");
  EXPECT_EQ(WithoutClassNames("Error in TVizaDataManager.Open - cannot read\nmore"), "cannot read");
  EXPECT_EQ(NotebookOfCommand("fs", {"ls", "-x", "a.bpn", "/"}), "a.bpn");
  EXPECT_EQ(NotebookOfCommand("compact", {"b.bpn"}), "b.bpn");
}

// The container's and the engine's lines as a notebook's user reads them.
TEST(PlainReasonTest, DetailsAndLogLinesLoseInternalNames) {
  const struct {
    std::string in, detail, log;
  } cases[] = {
      {"TFreeSpaceManager.LoadPFS - can not load page, pageNo = 1", "page 1 cannot be read",
       "page 1 cannot be read"},
      {"TDIRManager.WriteItem - can not save page, pageNo = 7", "page 7 cannot be written",
       "page 7 cannot be written"},
      {"TESingleFileSystem.LoadHeader - Invalid DEVE file, header is corrupted.", "",
       "Invalid notebook file, header is corrupted."},
      {"File x.bpn has corrupted header.", "", "File x.bpn has corrupted header."},
      {"File \"/TEXT.bdf\" deleted. ", "File \"/TEXT.bdf\" deleted. ",
       "The long values of table \"TEXT\" deleted. "},
      {"Directory page 3 damaged; mended.", "Directory page 3 damaged; mended.",
       "Directory page 3 damaged; mended."},
      {"File \"\\TREE.idx\" kept, but its entry lies on a damaged directory page.",
       "File \"\\TREE.idx\" kept, but its entry lies on a damaged directory page.",
       "The indexes of table \"TREE\" kept, but its entry lies on a damaged directory page."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlainDetail(c.in), c.detail) << c.in;
    EXPECT_EQ(PlainLogLine(c.in), c.log) << c.in;
  }
}

}  // namespace
}  // namespace bp::cli
