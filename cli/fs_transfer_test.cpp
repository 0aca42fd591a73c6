// `bpn fs put` and `get` with several files and whole folders, paths with
// "." and "..", and waiting for a notebook another program holds.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/fs_cli_fixture_test.h"

namespace bp {
namespace {

using testing_cli::BpnFs;
using testing_cli::Result;
using testing_cli::Slurp;

// Each test starts on a notebook that SetUp has just made, so the listings and trees it compares
// hold only what the test itself put there.
class FsTransfer : public BpnFs {
 protected:
  void SetUp() override { Ok({"new", Book()}); }

  // Every file below root as "relative path=content" lines, sorted.
  static std::string Tree(const std::string& root) {
    std::vector<std::string> lines;
    // The iterator gives entries in no fixed order, so the lines are sorted below before two trees
    // can be compared as text. A folder is written with a trailing "/", which lets an empty one
    // such as src/empty show up as a line of its own.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string rel = std::filesystem::relative(e.path(), root).string();
      lines.push_back(e.is_directory() ? rel + "/" : rel + "=" + Slurp(e.path().string()));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

TEST_F(FsTransfer, FoldersGoInAndComeBackWhole) {
  std::filesystem::create_directories(Path("src/empty"));
  std::filesystem::create_directories(Path("src/a/b"));
  Local("src/top.txt", "top\n");
  Local("src/a/one", "1");
  Local("src/a/b/two", std::string(70000, 'z'));
  // Neither /dest nor back exists yet, so the contents of the source folder become the contents of
  // the new one. That is why the two trees match without an extra "src/" level.
  Ok({"put", "-r", Book(), "/dest", Path("src")});
  Ok({"get", "-r", Book(), "/dest", Path("back")});
  EXPECT_EQ(Tree(Path("back")), Tree(Path("src")));
  // Into an existing folder, a folder goes under its own name.
  Ok({"mkdir", Book(), "/into"});
  Ok({"put", "-r", Book(), "/into", Path("src/a")});
  EXPECT_EQ(Run({"get", Book(), "/into/a/b/two"}).out, std::string(70000, 'z'));
  // And the whole notebook comes out from its root.
  Ok({"get", "-r", Book(), "/", Path("all")});
  EXPECT_EQ(Tree(Path("all/dest")), Tree(Path("src")));
}

TEST_F(FsTransfer, SeveralFilesGoIntoAFolder) {
  const std::string one = Local("one.txt", "1\n"), two = Local("two.txt", "22\n");
  // Two sources make /docs a folder although it does not exist yet. With one source and no
  // trailing separator, as for /named.txt below, the last path names the file itself.
  Ok({"put", Book(), "/docs", one, two});
  Ok({"put", Book(), "/single/", one});  // a trailing separator means "into"
  Ok({"put", Book(), "/named.txt", two});
  Result ls = Run({"ls", Book(), "/docs"});
  EXPECT_EQ(ls.code, 0);
  EXPECT_NE(ls.out.find("/docs/one.txt\n"), std::string::npos);
  EXPECT_NE(ls.out.find("/docs/two.txt\n"), std::string::npos);
  EXPECT_EQ(Run({"get", Book(), "/single/one.txt"}).out, "1\n");
  EXPECT_EQ(Run({"get", Book(), "/named.txt"}).out, "22\n");
  ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
  Ok({"get", Book(), "/docs/one.txt", "/named.txt", Path("out")});
  // Each entry ends in two line breaks: one is the file's own last byte, the other is added by
  // Tree.
  EXPECT_EQ(Tree(Path("out")), "named.txt=22\n\none.txt=1\n\n");
  // Several paths need a directory to go to.
  Result r = Run({"get", Book(), "/docs/one.txt", "/named.txt", Path("nowhere")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "bpn: \"" + Path("nowhere") + "\" is not a directory\n");
}

// Paths are resolved before anything is stored: ".." at the root stays at the root, so
// "../../etc/x" becomes /etc/x, and "/c/./d/." becomes the file /c/d. "/a/.." is the root itself,
// so that mkdir succeeds and leaves no /a behind.
TEST_F(FsTransfer, DotsAndDoubleSeparatorsAreNeverNames) {
  const std::string text = Local("t.txt", "t\n");
  Ok({"put", Book(), "../../etc/x", text});
  Ok({"put", Book(), "//f//g.txt", text});
  Ok({"put", Book(), "/c/./d/.", text});
  Ok({"put", Book(), "w\\x.txt", text});  // a backslash separates as "/" does
  Ok({"mkdir", Book(), "/a/.."});
  EXPECT_EQ(Run({"ls", Book(), "/"}).out, Run({"ls", Book(), "/w/.."}).out);
  std::string names;
  for (const char* folder : {"/", "/etc", "/f", "/c", "/w"}) {
    Result ls = Run({"ls", Book(), folder});
    ASSERT_EQ(ls.code, 0) << folder << ls.err;
    std::istringstream lines(ls.out);
    // The path is the text after the last space of a line. Without a space, rfind gives npos, and
    // adding 1 wraps to 0, which takes the whole line.
    for (std::string line; std::getline(lines, line);)
      names += line.substr(line.rfind(' ') + 1) + " ";
  }
  // The names come in the order of the folders asked for: first the four folders in the root, then
  // what each of them holds. An /a or a name made of dots would show up here.
  EXPECT_EQ(names, "/c /etc /f /w /etc/x /f/g.txt /c/d /w/x.txt ");
  EXPECT_EQ(Run({"get", Book(), "/etc/../c/d"}).out, "t\n");
}

TEST_F(FsTransfer, WaitRetriesWhileAnotherProgramHoldsTheNotebook) {
  const std::string text = Local("t.txt", "t\n");
  auto holder = OpenDiskFile(Book(), fmOpenReadWrite | fmShareDenyWrite);
  ASSERT_NE(holder, nullptr);
  Result refused = Run({"put", Book(), "/now", text});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "bpn: notebook \"" + Book() +
                             "\" is in use: another program has it open for writing (--wait "
                             "SECONDS waits for it)\n");
  // The holder is still open for the whole half second, because the thread that releases it starts
  // only afterwards; this wait has to run out.
  Result gave_up = Run({"mkdir", "--wait", "0.5", Book(), "/later"});
  EXPECT_EQ(gave_up.code, 1);
  std::thread release([&] {
    // The put below starts while the notebook is still held and must retry until the release after
    // 700 ms, well within its 10 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    holder.reset();
  });
  Result waited = Run({"put", "--wait", "10", Book(), "/later", text});
  // The thread uses holder by reference, so it has to end before holder goes out of scope;
  // destroying a thread that was not joined would also end the program.
  release.join();
  EXPECT_EQ(waited.code, 0) << waited.err;
  EXPECT_EQ(Run({"get", Book(), "/later"}).out, "t\n");
}

}  // namespace
}  // namespace bp
