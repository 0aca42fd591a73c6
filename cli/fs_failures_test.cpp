// How `bpn fs` fails: on files that are no notebook or a damaged one, and on
// requests it must refuse. Each case has its exact message and exit status,
// and a failing command leaves the notebook as it was.
#include <sys/stat.h>

#include <functional>

#include "cli/fs_cli_fixture_test.h"

namespace bp {
namespace {

using testing_cli::BpnFs;
using testing_cli::Result;
using testing_cli::Slurp;

// ExplainFailure adds this tail only for damage or for bytes it does not take for a notebook, so
// the missing, folder and empty cases expect none.
const std::string kRepairHint = "'bpn fs repair' saves what can be saved";

// GoogleTest runs SetUp again for each test, so each starts from a notebook with the file /f and
// the empty folder /d. The cases below use them as a file in the way and as an existing folder.
class FsFailures : public BpnFs {
 protected:
  void SetUp() override {
    Ok({"new", Book()});
    Ok({"put", Book(), "/f", Local("a.txt", "some text\n")});
    Ok({"mkdir", Book(), "/d"});
  }
  // A copy of the notebook with its bytes changed by edit.
  std::string Variant(const std::string& name,
                      const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(Book(), bytes));
    edit(bytes);
    EXPECT_TRUE(WriteWholeFile(Path(name), bytes));
    return Path(name);
  }
};

TEST_F(FsFailures, FilesThatAreNoSoundNotebookAreNamedWithTheReason) {
  const std::string random = Variant("random.bpn", [](auto& b) {
    // Gives the same bytes in each run and keeps the notebook's size. The cast keeps the low 8
    // bits after the shift: i = 0 gives 0, and i = 1 gives 7919 >> 3 = 989, stored as 221.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  });
  const std::string empty = Variant("empty.bpn", [](auto& b) { b.clear(); });
  // The header still loads from the first 1000 bytes, so the expected failure comes from a later
  // step. This is the one case with a second line, the container's own detail.
  const std::string cut = Variant("cut.bpn", [](auto& b) { b.resize(1000); });
  // XOR with a non-zero mask changes the byte whatever it held, which writing a fixed value would
  // not ensure.
  const std::string header = Variant("header.bpn", [](auto& b) { b[300] ^= 0x5A; });
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  const struct {
    std::string notebook;
    std::string err;
  } cases[] = {
      {Path("missing.bpn"), "bpn: notebook \"" + Path("missing.bpn") + "\" does not exist\n"},
      {Path("folder"), "bpn: \"" + Path("folder") + "\" is a folder, not a notebook\n"},
      {empty, "bpn: \"" + empty + "\" is empty, not a Branchpad notebook\n"},
      {random, "bpn: \"" + random + "\" is not a Branchpad notebook, or its header is damaged; " +
                   kRepairHint + "\n"},
      {cut, "bpn: notebook \"" + cut + "\" is damaged: its free-space map cannot be read; " +
                kRepairHint + "\npage 1 cannot be read\n"},
      {header, "bpn: notebook \"" + header + "\" is damaged: its header cannot be read; " +
                   kRepairHint + "\n"},
  };
  for (const auto& c : cases) {
    // ls opens the notebook for reading and put for writing, and both must give the same reason.
    // put has no source here and would read standard input, but opening the notebook comes first
    // and fails.
    for (const char* command : {"ls", "put"}) {
      const std::vector<std::string> args = std::string(command) == "ls"
                                                ? std::vector<std::string>{"ls", c.notebook}
                                                : std::vector<std::string>{"put", c.notebook, "/x"};
      const Result r = Run(args);
      EXPECT_EQ(r.code, 1) << command << " " << c.notebook;
      EXPECT_EQ(r.err, c.err) << command;
    }
  }
}

TEST_F(FsFailures, RefusedRequestsSayWhyAndLeaveTheNotebookByteIdentical) {
  const std::string text = Local("b.txt", "other text\n");
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  const std::string stdin_folder = Path("tree");
  // Status 1 is a failed request, 2 a misuse of the command line. /proc/self/mem opens, but
  // reading at offset 0, where nothing is mapped, fails with EIO; /dev/full fails each write for
  // lack of space. The notebook has no /n, so a put that made the folder before reading its source
  // would show up as a change.
  const struct {
    std::vector<std::string> args;
    std::string in;   // standard input
    std::string out;  // standard output
    int code;
    std::string err;
  } cases[] = {
      {{"put", Book(), "/a/b\nc", text},
       "",
       "",
       1,
       "bpn: \"/a/b\nc\" is not a valid name: it holds a line break\n"},
      {{"put", Book(), "/f/x", text},
       "",
       "",
       1,
       "bpn: \"/f\" is a file in the notebook, not a folder\n"},
      {{"put", Book(), "/f/x/y", text},
       "",
       "",
       1,
       "bpn: \"/f\" is a file in the notebook, not a folder\n"},
      {{"put", Book(), "/d"},
       "",
       "",
       1,
       "bpn: \"/d\" is a folder; standard input needs a file name\n"},
      {{"put", Book(), "/h/"},
       "",
       "",
       1,
       "bpn: \"/h/\" is a folder; standard input needs a file name\n"},
      {{"put", Book(), "/n/x", "/proc/self/mem"},
       "",
       "",
       1,
       "bpn: cannot read \"/proc/self/mem\": Input/output error\n"},
      {{"put", Book(), "/n/x"},
       stdin_folder,
       "",
       1,
       "bpn: cannot read standard input: Is a directory\n"},
      {{"put", Book(), "/n/x", Path("none.txt")},
       "",
       "",
       1,
       "bpn: cannot read \"" + Path("none.txt") + "\": no such file\n"},
      {{"put", Book(), "/n", Path("tree")},
       "",
       "",
       1,
       "bpn: \"" + Path("tree") + "\" is a directory (use -r)\n"},
      {{"mkdir", Book(), "/f"},
       "",
       "",
       1,
       "bpn: cannot create folder \"/f\": a file is in the way\n"},
      {{"mkdir", Book(), "/f/sub"},
       "",
       "",
       1,
       "bpn: cannot create folder \"/f/sub\": a file is in the way\n"},
      {{"get", Book(), "/f"},
       "",
       "/dev/full",
       1,
       "bpn: cannot write standard output: No space left on device\n"},
      {{"get", Book(), "/nothing"}, "", "", 1, "bpn: \"/nothing\" not found in the notebook\n"},
      {{"get", Book(), "/d"}, "", "", 1, "bpn: \"/d\" is a folder (use -r)\n"},
      {{"get", Book(), "/f", Path("no/such/dir")},
       "",
       "",
       1,
       "bpn: cannot write \"" + Path("no/such/dir") + "\": No such file or directory\n"},
      {{"put", "-x", Book(), "/f"},
       "",
       "",
       2,
       "bpn: fs put: unknown option \"-x\" (put -- before a name that starts with -)\n"},
      {{"ls", "--wait", "1", Book()},
       "",
       "",
       2,
       "bpn: fs ls: unknown option \"--wait\" (put -- before a name that starts with -)\n"},
      {{"rm", "--wait", "soon", Book(), "/f"},
       "",
       "",
       2,
       "bpn: fs rm: --wait needs a number of seconds\n"},
  };
  std::vector<std::uint8_t> before;
  ASSERT_TRUE(ReadWholeFile(Book(), before));
  for (const auto& c : cases) {
    const Result r = Run(c.args, {}, c.in, c.out);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.err, c.err);
    std::vector<std::uint8_t> after;
    ASSERT_TRUE(ReadWholeFile(Book(), after));
    // EXPECT_EQ would also print bytes of both notebooks on failure. The snapshot is taken once,
    // so after a change the later cases fail too, and the first one reported is the cause.
    EXPECT_TRUE(after == before) << "changed by: " << c.err;
  }
  // A failed get leaves no part file behind either.
  EXPECT_FALSE(FileExists(Path("no")));
}

// A source that fails after other files were copied: what was copied so far
// goes again, with the folders made for it.
TEST_F(FsFailures, AFailureHalfWayThroughTakesBackWhatWasCopied) {
  const std::string listing = Run({"ls", Book()}).out;
  // Two sources make /new/sub a folder. Copying b.txt creates /new and /new/sub, then the second
  // source fails on its first read, so the cleanup has a temporary file and two folders to remove.
  const Result r = Run({"put", Book(), "/new/sub", Local("b.txt", "b\n"), "/proc/self/mem"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "bpn: cannot read \"/proc/self/mem\": Input/output error\n");
  EXPECT_EQ(Run({"ls", Book()}).out, listing);
  EXPECT_EQ(Run({"ls", Book(), "/new"}).code, 1);
  // The same file put over an existing one keeps the old content on failure.
  EXPECT_EQ(Run({"put", Book(), "/", Local("f", "new text\n"), "/proc/self/mem"}).code, 1);
  // Copies take their final names only after every source has been read, so /f has not been
  // replaced when the second source fails.
  EXPECT_EQ(Run({"get", Book(), "/f"}).out, "some text\n");
}

TEST_F(FsFailures, PasswordsAreAskedForByName) {
  Ok({"new", Path("p.bpn")}, {{"BPN_PASSWORD", "right"}});
  Result none = Run({"ls", Path("p.bpn")});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "bpn: notebook \"" + Path("p.bpn") +
                          "\" is protected by a password: set BPN_PASSWORD to it, or run bpn on "
                          "a terminal to be asked\n");
  // A wrong password is not one of the busy codes OpenFsNotebook retries, so it is reported at
  // once.
  Result wrong = Run({"ls", Path("p.bpn")}, {{"BPN_PASSWORD", "wrong"}});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_EQ(wrong.err, "bpn: wrong password for notebook \"" + Path("p.bpn") + "\"\n");
}

}  // namespace
}  // namespace bp
