// `bpn fs` run as a separate process, the way scripts use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "platform/file.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Starts the real program as a child process and checks exit codes, exact output and the notebook
// left on disk. Tests mostly go through FsCli::Run, which puts `fs` before the arguments and
// returns a Result; Ok wraps it for steps that must succeed. Tests that need another command or
// another standard output call RunProcess directly. Test data comes from Bytes, which repeats
// itself for the same arguments, so expected content can be rebuilt instead of kept.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// Copies by iterator, so zero bytes survive and binary files compare in full.
std::string Slurp(const std::string& path) {
  std::vector<std::uint8_t> b;
  ReadWholeFile(path, b);
  return std::string(b.begin(), b.end());
}

// googletest builds a new fixture object for each test, so no test sees another's notebook. None
// exists at the start: a test has to run `new` first.
class FsCli : public ::testing::Test {
 protected:
  // Only names the path; nothing is created.
  std::string Book() const { return dir_.Path("book.bpn"); }

  // Runs bpn with args; env maps variables to set (all others of the
  // BPN_ kind are removed); stdin_path is the standard input (/dev/null when
  // empty). The child has no controlling terminal, so it never prompts.
  Result Run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {},
             const std::string& stdin_path = "") {
    testing_process::RunOptions o;
    o.env = env;
    // Otherwise a BPN_PASSWORD set in the developer's shell would reach the child and change the
    // results.
    o.clear_prefixes = {"BPN_"};
    if (!stdin_path.empty()) o.stdin_path = stdin_path;
    std::vector<std::string> words{"fs"};
    words.insert(words.end(), args.begin(), args.end());
    const testing_process::RunResult r = testing_process::RunProcess(BPN_EXE, words, o);
    return {r.code, r.out, r.err};
  }

  // ASSERT_EQ returns from this helper only, so the calling test goes on after a failed step and
  // later checks may fail as a consequence.
  void Ok(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
          const std::string& stdin_path = "") {
    Result r = Run(args, env, stdin_path);
    ASSERT_EQ(r.code, 0) << args[0] << ": " << r.err;
  }

  // Overwrites an earlier file of the same name; the tests reuse "in" again and again, so its
  // content is that of the latest call. EXPECT is used because ASSERT doesn't compile in a
  // function that returns a value.
  std::string Local(const std::string& name, const std::vector<std::uint8_t>& data) {
    std::string p = dir_.Path(name);
    EXPECT_TRUE(WriteWholeFile(p, data));
    return p;
  }

  // The ls lines of a folder, without the time column.
  std::vector<std::string> Lines(const std::string& text) {
    // Splits at LF and keeps each line whole, time included. A final LF adds no empty line:
    // "a\nb\n" gives two.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  TempDir dir_;
};

// The standard fixes mt19937's sequence, so the same length and seed give the same bytes on every
// run and platform. A length of 0 gives an empty vector.
std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST_F(FsCli, PutAndGetRoundTripByteForByteWithAndWithoutPassword) {
  // Covers an empty file, a single byte, two neighbouring sizes just under the 4096-byte page and
  // one of many pages: 5u << 20 is 5242880, the size the listing below must show.
  const std::vector<std::size_t> sizes = {0, 1, 4064, 4065, 5u << 20};
  for (const std::string password : {"", "s3cret"}) {
    SCOPED_TRACE("password \"" + password + "\"");
    // `new` refuses an existing file, so the notebook of the previous round has to go.
    DeleteDiskFile(Book());
    // Without a password the variable is left unset, not set to an empty value.
    const std::map<std::string, std::string> env =
        password.empty() ? std::map<std::string, std::string>{}
                         : std::map<std::string, std::string>{{"BPN_PASSWORD", password}};
    Ok({"new", Book()}, env);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const auto data = Bytes(sizes[i], static_cast<unsigned>(i + 1));
      // Mixes both separators on purpose: the last file is stored as \notes\4/f5242880 and must be
      // listed as /notes/4/f5242880.
      const std::string path = "\\notes\\" + std::to_string(i) + "/f" + std::to_string(sizes[i]);
      const std::string local = Local("in", data);
      // Alternate between a local file and standard input.
      if (i % 2 == 0)
        Ok({"put", Book(), path, local}, env);
      else
        Ok({"put", Book(), path}, env, local);
      // Without LOCAL the bytes arrive on standard output; the second get writes them to a file.
      // Both ways must give the original.
      Result got = Run({"get", Book(), path}, env);
      ASSERT_EQ(got.code, 0) << got.err;
      EXPECT_TRUE(got.out == std::string(data.begin(), data.end())) << "size " << sizes[i];
      Ok({"get", Book(), path, dir_.Path("back")}, env);
      EXPECT_EQ(Slurp(dir_.Path("back")), std::string(data.begin(), data.end()));
    }
    Result ls = Run({"ls", Book(), "\\notes\\4"}, env);
    ASSERT_EQ(ls.code, 0) << ls.err;
    // regex_match has to cover the whole output, so an extra line would fail too. Only the shape
    // of the time is checked, as its value depends on the run.
    EXPECT_TRUE(std::regex_match(
        ls.out, std::regex(R"(f 5242880 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ /notes/4/f5242880\n)")))
        << ls.out;
    auto info = nlohmann::json::parse(Run({"info", Book()}, env).out);
    EXPECT_EQ(info["encrypted"], !password.empty());
    EXPECT_EQ(info["page_size"], 4096);
    EXPECT_EQ(info["extent_pages"], 16);
    EXPECT_EQ(info["dir_entries_live"], 11);  // notes, 5 folders, 5 files
    // The pages start at offset 280 and fill the rest of the file: 17 pages would make 280 + 69632
    // = 69912 bytes.
    EXPECT_EQ(info["file_size"], 280 + 4096 * info["total_pages"].get<std::int64_t>());
  }
}

TEST_F(FsCli, CompactShrinksAndKeepsTheListing) {
  Ok({"new", Book()});
  Ok({"mkdir", Book(), "/keep/empty"});
  // Each file gets its own length and content, 100000 bytes for f0 up to 100005 for f5, so a
  // mix-up would show.
  for (int i = 0; i < 6; ++i)
    Ok({"put", Book(), "/keep/f" + std::to_string(i), Local("in", Bytes(100000 + i, i))});
  // The two deletions leave the unused space that compact is expected to give back.
  Ok({"rm", Book(), "/keep/f1"});
  Ok({"rm", Book(), "/keep/f4"});
  Ok({"mv", Book(), "/keep/f5", "/moved/f5"});
  // The lines contain the last write times, so comparing them later also proves that a rebuild
  // keeps the times.
  const std::string before = Run({"ls", Book(), "/keep"}).out + Run({"ls", Book(), "/moved"}).out;
  const std::int64_t size_before = DiskFileSize(Book());
  Ok({"compact", Book()});
  EXPECT_LT(DiskFileSize(Book()), size_before);
  EXPECT_EQ(Run({"ls", Book(), "/keep"}).out + Run({"ls", Book(), "/moved"}).out, before);
  EXPECT_EQ(Lines(before).size(), 5u);  // empty, f0, f2, f3 and f5
  EXPECT_EQ(Run({"get", Book(), "/moved/f5"}).out.size(), 100005u);
  // Ok demands exit 0, so the repair must not have dropped anything. The check after it covers
  // both rebuilds: neither may leave its working copy behind.
  Ok({"repair", Book()});
  EXPECT_FALSE(FileExists(Book() + "_new"));
}

TEST_F(FsCli, PasswordChangeAndRemoval) {
  Ok({"new", Book()}, {{"BPN_PASSWORD", "one"}});
  Ok({"put", Book(), "/a/b", Local("in", Bytes(9000, 3))}, {{"BPN_PASSWORD", "one"}});
  // BPN_PASSWORD opens the notebook and BPN_NEW_PASSWORD replaces its password; the next two reads
  // show that only the new one works.
  Ok({"passwd", Book()}, {{"BPN_PASSWORD", "one"}, {"BPN_NEW_PASSWORD", "two"}});
  Result old = Run({"get", Book(), "/a/b"}, {{"BPN_PASSWORD", "one"}});
  EXPECT_EQ(old.code, 1);
  EXPECT_EQ(old.err, "bpn: wrong password for notebook \"" + Book() + "\"\n");
  EXPECT_EQ(Run({"get", Book(), "/a/b"}, {{"BPN_PASSWORD", "two"}}).out.size(), 9000u);
  // With the variable unset and no terminal to ask on, the command must refuse and not take the
  // missing value for an empty one.
  Result unset = Run({"passwd", Book()}, {{"BPN_PASSWORD", "two"}});
  EXPECT_EQ(unset.code, 1);
  EXPECT_EQ(unset.err,
            "bpn: no new password: set BPN_NEW_PASSWORD (empty to remove the password)\n");
  // An empty new password removes the protection.
  Ok({"passwd", Book()}, {{"BPN_PASSWORD", "two"}, {"BPN_NEW_PASSWORD", ""}});
  // Run without BPN_PASSWORD, which also shows that the notebook now opens without one.
  EXPECT_EQ(nlohmann::json::parse(Run({"info", Book()}).out)["encrypted"], false);
  Result clear = Run({"get", Book(), "/a/b"});
  EXPECT_EQ(clear.code, 0);
  auto expected = Bytes(9000, 3);
  EXPECT_EQ(clear.out, std::string(expected.begin(), expected.end()));
}

TEST_F(FsCli, ErrorsNameTheNotebookBeforeTheContainerMessages) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  Ok({"new", Book()});
  // No part of this is a container, unlike bad.bpn below, which is a real notebook with one byte
  // changed. The two get different messages.
  ASSERT_TRUE(WriteWholeFile(dir_.Path("junk.bpn"), std::vector<std::uint8_t>(600, 'x')));
  std::vector<std::uint8_t> header_only;
  // Holds the complete new notebook, not just its header.
  ASSERT_TRUE(ReadWholeFile(Book(), header_only));
  header_only[280] = 'B';  // the signature
  ASSERT_TRUE(WriteWholeFile(dir_.Path("bad.bpn"), header_only));
  // Failures about the notebook exit with 1, misuse with 2. The unknown subcommand has no "fs
  // frobnicate:" prefix, because RunFs rejects it before the step that adds one.
  const std::vector<Case> cases = {
      {{"ls", dir_.Path("missing.bpn")},
       1,
       "bpn: notebook \"" + dir_.Path("missing.bpn") + "\" does not exist\n"},
      {{"ls", dir_.Path("junk.bpn")},
       1,
       "bpn: \"" + dir_.Path("junk.bpn") +
           "\" is not a Branchpad notebook, or its header is damaged; 'bpn fs repair' saves what "
           "can be saved\n"},
      {{"ls", dir_.Path("bad.bpn")},
       1,
       "bpn: notebook \"" + dir_.Path("bad.bpn") +
           "\" is damaged: its header cannot be read; 'bpn fs repair' saves what can be "
           "saved\n"},
      {{"get", Book(), "/nothing"}, 1, "bpn: \"/nothing\" not found in the notebook\n"},
      {{"ls", Book(), "/nothing"}, 1, "bpn: folder \"/nothing\" not found\n"},
      {{"new", Book()}, 1, "bpn: \"" + Book() + "\" already exists\n"},
      {{"get", Book()}, 2, "bpn: fs get: wrong number of arguments\n"},
      {{"frobnicate", Book()}, 2, "bpn: unknown fs subcommand \"frobnicate\"\n"},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
  // put creates the missing folder /d, which then holds a file and so cannot be removed.
  Ok({"put", Book(), "/d/f", Local("in", Bytes(10, 1))});
  Result rm = Run({"rm", Book(), "/d"});
  EXPECT_EQ(rm.code, 1);
  EXPECT_EQ(rm.err, "bpn: folder \"/d\" is not empty\n");
}

TEST_F(FsCli, RepairReportsWithSlashesCountsAndExitsThreeWhenItDropped) {
  struct Case {
    const char* what;
    // Gets the whole notebook as a string and returns the offset of the byte to change. A null
    // function means no damage.
    std::function<std::size_t(const std::string&)> damaged_byte;  // in the image
    int code;
    std::string out;
  };
  // A long run of one letter can be found again in the raw image, which the pseudo-random content
  // of the other files doesn't resemble. At 5000 bytes it is longer than one 4096-byte page.
  const std::string text(5000, 'Q');
  // Damage to the header or the free-space map costs no file, since both can be rebuilt, and the
  // exit code stays 0. A damaged content page costs /d/x and gives 3. The offsets count from 280,
  // where the first page starts: 288 lies in that page, 4416 in the second.
  const std::vector<Case> cases = {
      {"nothing damaged", nullptr, 0, "repaired: 3 files kept, 0 dropped\n"},
      {"the header's checksum", [](const std::string&) { return std::size_t{280 + 8}; }, 0,
       "Container header damaged; mended from the file.\nrepaired: 3 files kept, 0 dropped\n"},
      {"the free-space map", [](const std::string&) { return std::size_t{280 + 4096 + 40}; }, 0,
       "Free-space maps damaged; rebuilt from the directory and the page maps.\n"
       "repaired: 3 files kept, 0 dropped\n"},
      {"a page of /d/x",
       [&](const std::string& image) { return image.find(text.substr(0, 1000)) + 10; }, 3,
       "File \"/d/x\" deleted. \nrepaired: 2 files kept, 1 dropped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteDiskFile(Book());
    Ok({"new", Book()});
    Ok({"put", Book(), "/d/x", Local("in", std::vector<std::uint8_t>(text.begin(), text.end()))});
    Ok({"put", Book(), "/d/y", Local("in", Bytes(100, 2))});
    Ok({"put", Book(), "/z", Local("in", Bytes(9000, 3))});
    if (c.damaged_byte) {
      std::string image = Slurp(Book());
      // XOR with a nonzero value changes the byte whatever it was: 'Q' (0x51) becomes 'p' (0x70).
      image[c.damaged_byte(image)] ^= 0x21;
      ASSERT_TRUE(WriteWholeFile(Book(), std::vector<std::uint8_t>(image.begin(), image.end())));
      // The damage shows before the repair.
      EXPECT_TRUE(Run({"ls", Book()}).code == 1 || Run({"get", Book(), "/d/x"}).code == 1);
    }
    Result r = Run({"repair", Book()});
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    // An undamaged neighbour must come through each repair, while /d/x is readable afterwards only
    // if nothing was dropped.
    EXPECT_EQ(Run({"get", Book(), "/z"}).out.size(), 9000u);
    EXPECT_EQ(Run({"get", Book(), "/d/x"}).code, c.code == 0 ? 0 : 1);
  }
}

TEST_F(FsCli, ARebuildLeavesTheUsersOwnNotebookNewAlone) {
  Ok({"new", Book()});
  Ok({"put", Book(), "/f", Local("in", Bytes(5000, 9))});
  // Plain noise, so it can't pass for the remains of an interrupted rebuild.
  const auto mine = Bytes(1234, 4);
  ASSERT_TRUE(WriteWholeFile(Book() + "_new", mine));
  const std::string before = Slurp(Book());
  for (const std::string command : {"compact", "repair"}) {
    Result r = Run({command, Book()});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.err, "bpn: File \"" + Book() +
                         "_new\" is in the way of the rebuild and was left "
                         "untouched: it is not a container left by an interrupted rebuild. Move it "
                         "away and try again.\n");
    // Both files must be unchanged byte for byte after the refusal, which also gives the second
    // command the same starting point.
    EXPECT_EQ(Slurp(Book() + "_new"), std::string(mine.begin(), mine.end()));
    EXPECT_EQ(Slurp(Book()), before);
  }
}

TEST_F(FsCli, NotebookHeldForWritingIsOnlyReadable) {
  Ok({"new", Book()});
  Ok({"put", Book(), "/f", Local("in", Bytes(5000, 9))});
  // Held by the test process to the end of the test. It denies other writers but not readers, so
  // ls works and put is refused, at once because no --wait is given.
  auto holder = OpenDiskFile(Book(), fmOpenReadWrite | fmShareDenyWrite);
  ASSERT_NE(holder, nullptr);
  Result ls = Run({"ls", Book()});
  EXPECT_EQ(ls.code, 0) << ls.err;
  EXPECT_EQ(Lines(ls.out).size(), 1u);
  Result put = Run({"put", Book(), "/g", Local("in", Bytes(10, 1))});
  EXPECT_EQ(put.code, 1);
  EXPECT_EQ(put.err, "bpn: notebook \"" + Book() +
                         "\" is in use: another program has it open for writing (--wait SECONDS "
                         "waits for it)\n");
}

}  // namespace
}  // namespace bp

namespace bp {
namespace {

// Every command and subcommand answers --help on standard output, exit 0,
// and does nothing else (no file named "--help").
TEST_F(FsCli, HelpIsPrintedForEveryCommandAndSubcommand) {
  // Several of these are not `fs` commands, hence RunProcess instead of Run. The loop reads
  // words[1], so each case needs at least two words.
  const std::vector<std::vector<std::string>> cases = {
      {"fs", "--help"},         {"compress", "--help"},         {"fs", "put", "--help"},
      {"fs", "new", "--help"},  {"treestream", "decode", "-h"}, {"body", "encode", "--help"},
      {"decompress", "--help"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words[0] + " " + words[1]);
    const auto r = testing_process::RunProcess(BPN_EXE, words);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bpn " + words[0]), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // `fs new --help` would create such a file if the word were taken for a notebook name.
  EXPECT_FALSE(FileExists("--help"));
  // A subcommand's help shows its own line, and the description that runs
  // onto the lines below it, still indented under the description column.
  const auto put = testing_process::RunProcess(BPN_EXE, {"fs", "put", "--help"});
  EXPECT_NE(put.out.find("fs put [-r] NOTEBOOK PATH"), std::string::npos);
  // Continued lines start at column 36 in kUsage and the help output indents everything by 4 more,
  // which makes 40.
  EXPECT_NE(put.out.find("\n" + std::string(40, ' ') + "stores a local folder as PATH\n"),
            std::string::npos)
      << put.out;
  // The next entry of the usage text must not be shown along with the one asked for.
  EXPECT_EQ(put.out.find("fs get"), std::string::npos);
  // In the overview too a continued description stays apart from the usages.
  const auto all = testing_process::RunProcess(BPN_EXE, {"--help"});
  // The same shift of 4 turns the two leading spaces of the usage line into six.
  EXPECT_NE(all.out.find("\n      fs put [-r] NOTEBOOK PATH [LOCAL...]\n" + std::string(40, ' ') +
                         "store files"),
            std::string::npos)
      << all.out;
}

TEST_F(FsCli, WordsStartingWithADashAreOptionsUnlessAfterDoubleDash) {
  Ok({"new", Book()});
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"new", "-x"}, "bpn: fs new: unknown option \"-x\""},
      {{"put", Book(), "-p", Local("in", Bytes(3, 1))}, "bpn: fs put: unknown option \"-p\""},
  };
  for (const auto& c : refused) {
    Result r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.args[0];
    // rfind with position 0 matches only at the start, so this compares the beginning and allows
    // more text after it.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  EXPECT_FALSE(FileExists("-x"));
  // After the double dash -p is an ordinary path, stored in the root and listed as /-p.
  Ok({"put", Book(), "--", "-p", Local("in", Bytes(3, 1))});
  Result ls = Run({"ls", Book()});
  ASSERT_EQ(Lines(ls.out).size(), 1u);
  EXPECT_TRUE(ls.out.starts_with("f 3 ") && ls.out.ends_with(" /-p\n")) << ls.out;
}

TEST_F(FsCli, OutputThatCannotBeWrittenIsAFailure) {
  Ok({"new", Book()});
  Ok({"put", Book(), "/f", Local("in", Bytes(5000, 7))});
  testing_process::RunOptions full;
  // On Linux this device can be opened but fails each write as if the disk were full.
  full.stdout_path = "/dev/full";
  // The compress case reads the file "in" that the put step above left in the directory.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"fs", "get", Book(), "/f"},
        std::vector<std::string>{"fs", "ls", Book()},
        std::vector<std::string>{"compress", "--mode", "1", dir_.Path("in")}}) {
    SCOPED_TRACE(words[1]);
    const auto r = testing_process::RunProcess(BPN_EXE, words, full);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "bpn: cannot write standard output: No space left on device\n");
  }
}

// Two programs writing one notebook in turn: the one that finds the notebook
// taken is refused with the in-use message, never told it is damaged. The
// run lasts BPN_RACE_SECONDS (3 by default; give it 60 for a long run).
TEST_F(FsCli, TwoWritersInTurnAreRefusedButNeverToldOfDamage) {
  Ok({"new", Book()});
  const char* seconds_text = std::getenv("BPN_RACE_SECONDS");
  // atoi gives 0 for text that is no number; no run would then start and the check for at least
  // one success would fail.
  const int seconds = seconds_text ? std::atoi(seconds_text) : 3;
  // Two separate names, written before the fork, because both processes read their files at the
  // same time.
  const std::string data_a = Local("a", Bytes(30000, 1)), data_b = Local("b", Bytes(20000, 2));
  const std::string in_use = "bpn: notebook \"" + Book() +
                             "\" is in use: another program has it open for writing (--wait "
                             "SECONDS waits for it)\n";
  // Each writer counts its runs; anything but success or the in-use refusal
  // is written to its report file.
  auto writer = [&](const std::string& path, const std::string& local, const std::string& report) {
    int ok = 0, refused = 0;
    std::string odd;
    // A steady clock isn't moved by changes of the system time. The end is checked between runs,
    // so the last one may finish a little later.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      Result r = Run({"put", Book(), path, local});
      if (r.code == 0) {
        ++ok;
      } else if (r.code == 1 && r.err == in_use) {
        ++refused;
      } else {
        odd += std::to_string(r.code) + " " + r.err;
      }
    }
    // The report goes through a file because after fork the two processes share no memory: the
    // parent couldn't see the child's strings or counts.
    WriteWholeFile(report, std::vector<std::uint8_t>(odd.begin(), odd.end()));
    return std::pair{ok, refused};
  };
  const pid_t other = fork();
  if (other == 0) {
    writer("/b", data_b, dir_.Path("report_b"));
    // _exit skips destructors and the rest of the test program, which belong to the parent alone;
    // the child must neither clean up shared files nor report results.
    _exit(0);
  }
  const auto [ok, refused] = writer("/a", data_a, dir_.Path("report_a"));
  int status = 0;
  // Has to come before report_b is read, which the child writes only at its end.
  waitpid(other, &status, 0);
  EXPECT_EQ(Slurp(dir_.Path("report_a")), "");
  EXPECT_EQ(Slurp(dir_.Path("report_b")), "");
  // One success is enough. The number of refusals depends on timing, so it is printed and not
  // checked.
  EXPECT_GT(ok, 0);
  std::cout << "[ race    ] " << ok << " stored, " << refused << " refused in one writer\n";
  // After all the competing writes the notebook must still open and list.
  Result ls = Run({"ls", Book()});
  EXPECT_EQ(ls.code, 0) << ls.err;
}

}  // namespace
}  // namespace bp
