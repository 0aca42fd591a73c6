/*
 * Runs `bpn treestream encode` and `decode` as child processes and checks the files they write,
 * their exit codes and their error text. A test writes its input into a temporary directory,
 * encodes JSON to a binary stream, decodes that stream and compares the result with the start. One
 * test also pins bytes of the stream itself, since a round trip alone would miss an error that
 * both directions share. Input goes in by file name as well as through standard input.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using nlohmann::json;

// `dir` holds the input and output of one test. `err` is overwritten by each call of Bpn, so look
// at it before the next run.
class TreeStreamCliTest : public ::testing::Test {
 protected:
  // Runs `bpn` with `args`, standard input from `in` and standard output to
  // `out` (captured when empty); returns the exit code, stderr in err.
  int Bpn(const std::vector<std::string>& args, const std::string& in = "/dev/null",
          const std::string& out = "") {
    testing_process::RunOptions options;
    options.stdin_path = in;
    options.stdout_path = out;
    const testing_process::RunResult r = testing_process::RunProcess(BPN_EXE, args, options);
    err = r.err;
    return r.code;
  }
  std::string Read(const std::string& name) {
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(dir.Path(name), bytes)) << name;
    return std::string(bytes.begin(), bytes.end());
  }
  // ASSERT is possible here because the function returns void, but it leaves only Write; the
  // calling test carries on.
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(
        WriteWholeFile(dir.Path(name), std::vector<std::uint8_t>(text.begin(), text.end())));
  }

  TempDir dir;
  std::string err;
};

TEST_F(TreeStreamCliTest, OneNodeJsonEncodesToTheReferenceStreamAndBack) {
  // Written exactly as decode prints it, with the same key order, no spaces and a final newline,
  // because the end of this test compares plain text, not parsed JSON.
  const std::string one =
      R"({"version":2,"nodes":[{"text_id":5,"image":18,"color":16777215,"title":"A",)"
      R"("states":129,"height":17,"align":50,"check_state":0,"check_type":0,"children":[]}]})"
      "\n";
  Write("one.json", one);
  ASSERT_EQ(Bpn({"treestream", "encode", dir.Path("one.json")}, "/dev/null", dir.Path("one.bin")),
            0);
  const std::string bytes = Read("one.bin");
  ASSERT_EQ(bytes.size(), 84u);
  // The length is given because the literal contains NUL bytes, at which a plain conversion to
  // std::string would stop.
  EXPECT_EQ(bytes.substr(0, 16), std::string("E V\0T\0\2\0 \0F \1\0\0\0", 16));
  // These ten bytes start at 74 and end at 84, so they are the last of the stream.
  EXPECT_EQ(bytes.substr(74), std::string("\3\0\0\0\2\0\0\0A\0", 10));  // caption

  ASSERT_EQ(Bpn({"treestream", "decode"}, dir.Path("one.bin"), dir.Path("out.json")), 0);
  EXPECT_EQ(Read("out.json"), one);
}

TEST_F(TreeStreamCliTest, NestedTreeWithUnicodeTitlesRoundTrips) {
  // Three levels and a second top-level node make the decoder climb back from the leaf through two
  // parents before it moves on. The states 0xE1 and 0xC9 differ from the 0xC1 a new node with
  // children would have, so they come back only if stored as given. No field is left out, since
  // decode prints them all and a missing one would make the trees differ.
  const json tree = {{"version", 2},
                     {"nodes",
                      {{{"text_id", 1},
                        {"image", 18},
                        {"color", -1},
                        {"title", "Zürich – 東京"},
                        {"states", 0xE1},
                        {"height", 30},
                        {"align", 0},
                        {"check_state", 2},
                        {"check_type", 3},
                        {"children",
                         {{{"text_id", 2},
                           {"image", 20},
                           {"color", 255},
                           {"title", ""},
                           {"states", 0xC9},
                           {"height", 17},
                           {"align", 50},
                           {"check_state", 0},
                           {"check_type", 0},
                           {"children",
                            {{{"text_id", 3},
                              {"image", 20},
                              {"color", 0},
                              {"title", "leaf"},
                              {"states", 0x81},
                              {"height", 17},
                              {"align", 50},
                              {"check_state", 0},
                              {"check_type", 0},
                              {"children", json::array()}}}}}}}},
                       {{"text_id", 4},
                        {"image", 18},
                        {"color", 0xFFFFFF},
                        {"title", "second"},
                        {"states", 0x81},
                        {"height", 17},
                        {"align", 50},
                        {"check_state", 0},
                        {"check_type", 0},
                        {"children", json::array()}}}}};
  Write("tree.json", tree.dump());
  ASSERT_EQ(Bpn({"treestream", "encode", "-"}, dir.Path("tree.json"), dir.Path("tree.bin")), 0);
  ASSERT_EQ(Bpn({"treestream", "decode", dir.Path("tree.bin")}, "/dev/null", dir.Path("out.json")),
            0);
  // Parsed before comparing, because dump() sorts the keys of an object and decode prints them in
  // its own order.
  EXPECT_EQ(json::parse(Read("out.json")), tree);
}

TEST_F(TreeStreamCliTest, BadInputFailsWithAMessage) {
  struct Case {
    const char* name;
    const char* command;
    std::string input;
    int code;
  };
  // The cut stream is the 16-byte start that the first test checks, with nothing after it. The
  // height of 70000 is above 65535, the largest value its 16-bit field can hold.
  const Case cases[] = {
      {"cut stream", "decode", std::string("E V\0T\0\2\0 \0F \1\0\0\0", 16), 1},
      {"not JSON", "encode", "{nodes", 1},
      {"title not a string", "encode", R"({"nodes":[{"title":5}]})", 1},
      {"height out of range", "encode", R"({"nodes":[{"height":70000}]})", 1},
      {"no nodes", "encode", R"({"version":2})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("in", c.input);
    EXPECT_EQ(Bpn({"treestream", c.command, dir.Path("in")}, "/dev/null", "/dev/null"), c.code);
    EXPECT_NE(err.find("bpn: "), std::string::npos);
  }
  EXPECT_EQ(Bpn({"treestream", "frobnicate"}), 2);
  // Neither file exists. The result is still 2 and not 1, because the number of arguments is
  // checked before anything is read.
  EXPECT_EQ(Bpn({"treestream", "decode", "a", "b"}), 2);
}

}  // namespace
}  // namespace bp
