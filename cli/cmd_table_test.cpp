// `bpn table` run as a separate process, the way scripts use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "cli/table_json.h"
#include "platform/file.h"
#include "testing/held_by_other_process.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

using Env = std::map<std::string, std::string>;

// What one finished child process left behind. The code starts at -1, so a Result that was never
// filled cannot pass for success, which is 0.
struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// The table most tests here use. ID is numbered by the table itself and is its primary key, so
// inserted lines leave it out. The size of 50 on TITLE is a limit the tests lean on: a title of
// exactly 50 characters is stored, a longer one is refused.
constexpr const char* kNotesSchema = R"({
  "fields": [{"name": "ID", "type": "AutoInc"}, {"name": "IMG", "type": "Integer"},
             {"name": "TITLE", "type": "String", "size": 50}, {"name": "TEXT", "type": "Blob"}],
  "indexes": [{"name": "PrimaryKey", "fields": "ID", "options": ["primary"]}],
  "compression": "fastest"})";

// getline drops the line ends, and a newline at the very end adds no empty last element: "1\n2\n"
// gives "1" and "2". A blank line in the middle is kept as an empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The seed fixes the bytes, since the output sequence of mt19937 is laid down by the C++ standard;
// a failing run can therefore be repeated. Each char keeps the low eight bits of one generator
// value, so NUL and bytes that are not text can occur.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Base64(const std::string& bytes) {
  return cli::Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// Each test gets its own fixture object and so its own directory and notebook. Run starts the
// program; Ok adds the check for exit code 0; Dump parses what Ok returns, and DumpIds reduces
// that to the keys. Use Run directly where a failure is expected.
class TableCli : public ::testing::Test {
 protected:
  // Only names the path. The notebook comes into being with the first successful create.
  std::string Book() const { return dir_.Path("book.bpn"); }

  // Runs `bpn table ARGS`; the child has no terminal, so it never prompts.
  Result Run(const std::vector<std::string>& args, const Env& env = {},
             const std::string& stdin_text = "") {
    testing_process::RunOptions o;
    o.env = env;
    // A password variable exported in the shell that starts the tests would otherwise reach the
    // child and upset the cases that expect a refusal without one.
    o.clear_prefixes = {"BPN_"};
    // Empty text sets no input file at all, so a test cannot tell "no input" from "empty input"
    // here. Runs with input share the one file name "stdin", which is fine because they follow
    // each other.
    if (!stdin_text.empty()) o.stdin_path = File("stdin", stdin_text);
    std::vector<std::string> words{"table"};
    words.insert(words.end(), args.begin(), args.end());
    const auto r = testing_process::RunProcess(BPN_EXE, words, o);
    return {r.code, r.out, r.err};
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning void. A
  // failure is recorded and the test goes on with whatever was printed. `args` must not be empty,
  // as the message reads its first word.
  std::string Ok(const std::vector<std::string>& args, const Env& env = {},
                 const std::string& stdin_text = "") {
    const Result r = Run(args, env, stdin_text);
    EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
    return r.out;
  }

  // Returns the path so that a call can stand directly in an argument list. Using a name again
  // replaces its earlier text.
  std::string File(const std::string& name, const std::string& text) {
    const std::string p = dir_.Path(name);
    EXPECT_TRUE(WriteWholeFile(p, std::vector<std::uint8_t>(text.begin(), text.end())));
    return p;
  }

  // `env` is passed on so that a notebook can be created with a password.
  void CreateNotes(const Env& env = {}) {
    Ok({"create", Book(), "TEXT", File("schema.json", kNotesSchema)}, env);
  }

  // Expects one JSON value per output line. A line that is not JSON makes parse throw, which gtest
  // reports as a failure of the test. `extra` goes after the notebook and table, where options
  // such as --filter belong.
  std::vector<nlohmann::json> Dump(const std::vector<std::string>& extra = {},
                                   const Env& env = {}) {
    std::vector<std::string> args = {"dump", Book(), "TEXT"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<nlohmann::json> rows;
    for (const auto& line : Lines(Ok(args, env))) rows.push_back(nlohmann::json::parse(line));
    return rows;
  }

  // Keeps the order of the dump, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::int64_t> DumpIds(const std::vector<std::string>& extra = {}) {
    std::vector<std::int64_t> ids;
    for (const auto& row : Dump(extra)) ids.push_back(row["ID"].get<std::int64_t>());
    return ids;
  }

  TempDir dir_;
};

TEST_F(TableCli, CreateInsertDumpRoundTripRecordsAndBlobsExactly) {
  CreateNotes();  // the notebook did not exist: create makes it
  EXPECT_EQ(Ok({"ls", Book()}), "TEXT\n");

  // 5u << 20 is 5,242,880 bytes. Together with the single byte below and the empty text in the
  // third row, this covers a large, a smallest and an empty BLOB.
  const std::string five_mb = RandomBytes(5u << 20, 1);
  const std::string one = RandomBytes(1, 2);
  const std::vector<nlohmann::json> rows = {
      {{"IMG", 1}, {"TITLE", "caf\xC3\xA9 \"quoted\""}, {"TEXT", Base64(one)}},
      {{"IMG", -7}, {"TITLE", nullptr}, {"TEXT", Base64(five_mb)}},
      {{"IMG", nullptr}, {"TITLE", std::string(50, 'x')}, {"TEXT", ""}},
  };
  std::string input;
  // dump() without an indent stays on one line and escapes line breaks inside strings, so one
  // record is exactly one input line.
  for (const auto& r : rows) input += r.dump() + "\n";
  EXPECT_EQ(Ok({"insert", Book(), "TEXT"}, {}, input), "1\n2\n3\n");

  const auto dumped = Dump();
  ASSERT_EQ(dumped.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dumped[i]["ID"], i + 1);
    EXPECT_EQ(dumped[i]["IMG"], rows[i]["IMG"]);
    EXPECT_EQ(dumped[i]["TITLE"], rows[i]["TITLE"]);
  }
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both values, and the large
  // BLOB below is almost seven million Base64 characters.
  EXPECT_TRUE(dumped[0]["TEXT"] == Base64(one));
  EXPECT_TRUE(dumped[1]["TEXT"] == Base64(five_mb));
  // The engine keeps no empty BLOB: zero bytes are stored as NULL.
  EXPECT_TRUE(dumped[2]["TEXT"].is_null());

  // With this option a BLOB appears as an object holding its size and SHA-256 instead of its
  // content.
  const auto digests = Dump({"--blob-digest"});
  EXPECT_EQ(digests[1]["TEXT"]["size"], 5u << 20);
  EXPECT_EQ(digests[1]["TEXT"]["sha256"], cli::Sha256Hex(five_mb));
  EXPECT_EQ(digests[0]["TEXT"]["size"], 1);

  // A dump, less its keys, inserts the same records again.
  std::string again;
  // Takes each row by value, so that `dumped` keeps its IDs for later. The ID has to go because
  // insert refuses a line that gives the key field.
  for (auto row : dumped) {
    row.erase("ID");
    again += row.dump() + "\n";
  }
  EXPECT_EQ(Ok({"insert", Book(), "TEXT"}, {}, again), "4\n5\n6\n");
  const auto twice = Dump();
  for (std::size_t i = 0; i < 3; ++i) {
    // The copy of record i sits three places further on: index 0 has ID 1 and its copy, at index
    // 3, has ID 4. The IDs are removed since they must differ.
    auto a = dumped[i], b = twice[i + 3];
    a.erase("ID");
    b.erase("ID");
    EXPECT_TRUE(a == b) << i;
  }

  const auto schema = nlohmann::json::parse(Ok({"schema", Book(), "TEXT"}));
  EXPECT_EQ(schema["key_field"], "ID");
  EXPECT_EQ(schema["compression"], "fastest");
  EXPECT_EQ(schema["record_count"], 6);
  EXPECT_EQ(schema["last_autoinc"], 6);
  // The printed order is not that of kNotesSchema: ID was given first but comes out at index 3,
  // which moves TITLE from index 2 to 1.
  EXPECT_EQ(schema["fields"][1]["name"], "TITLE");
  EXPECT_EQ(schema["fields"][1]["size"], 50);
  EXPECT_EQ(schema["fields"][3]["type"], "AutoInc");
  // The printed schema makes an equal table.
  Ok({"create", Book(), "COPY", File("copy.json", schema.dump())});
  auto copy = nlohmann::json::parse(Ok({"schema", Book(), "COPY"}));
  // COPY is empty, so its record count and last ID cannot match. Setting these two to the values
  // of TEXT lets the comparison cover the rest of the schema.
  copy["record_count"] = 6;
  copy["last_autoinc"] = 6;
  EXPECT_EQ(copy, schema);
}

TEST_F(TableCli, DumpFollowsFilterAndIndex) {
  CreateNotes();
  std::string input;
  // IMG is the length of the title, which gives pear 1/4, apple 2/5, fig 3/3 and banana 4/6 as
  // ID/IMG. The expected lists below follow from these: IMG >= 5 leaves apple and banana, and
  // sorting by title gives 2, 4, 3, 1.
  for (const char* title : {"pear", "apple", "fig", "banana"})
    input += nlohmann::json({{"TITLE", title}, {"IMG", std::string(title).size()}}).dump() + "\n";
  Ok({"insert", Book(), "TEXT"}, {}, input);

  EXPECT_EQ(DumpIds({"--filter", "IMG >= 5"}), (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(DumpIds({"--filter", "ID = 3"}), (std::vector<std::int64_t>{3}));
  // A filter that matches nothing is a success with no output, as DumpIds goes through Ok.
  EXPECT_EQ(DumpIds({"--filter", "ID = 9"}), (std::vector<std::int64_t>{}));
  // The automatic index of TITLE orders by title.
  EXPECT_EQ(DumpIds({"--index", "@TITLE"}), (std::vector<std::int64_t>{2, 4, 3, 1}));
  EXPECT_EQ(DumpIds({"--index", "@TITLE", "--filter", "IMG < 6"}),
            (std::vector<std::int64_t>{2, 3, 1}));

  const Result bad_index = Run({"dump", Book(), "TEXT", "--index", "NOPE"});
  EXPECT_EQ(bad_index.code, 1);
  EXPECT_NE(bad_index.err.find("index \"NOPE\" not found"), std::string::npos) << bad_index.err;
  // The empty output shows that the filter is rejected before any record is printed.
  const Result bad_filter = Run({"dump", Book(), "TEXT", "--filter", "IMG = = 3"});
  EXPECT_EQ(bad_filter.code, 1);
  EXPECT_EQ(bad_filter.out, "");
}

TEST_F(TableCli, BadInsertLineStopsThereAndNothingAfterItIsInserted) {
  CreateNotes();
  const std::string input =
      "{\"IMG\": 1}\n"
      "\n"
      "{\"IMG\": 2, \"TEXT\": \"AA==\"}\n"
      "{\"IMG\": \"three\"}\n"
      "{\"IMG\": 4}\n";
  const Result r = Run({"insert", Book(), "TEXT"}, {}, input);
  EXPECT_EQ(r.code, 1);
  // Insert is not all or nothing for bad input. The records ahead of the bad line stay, and their
  // IDs are printed so that a script knows how far it got.
  EXPECT_EQ(r.out, "1\n2\n");
  EXPECT_EQ(r.err, "bpn: line 4: field \"IMG\" must be a whole number\n");
  EXPECT_EQ(DumpIds(), (std::vector<std::int64_t>{1, 2}));

  // Each line goes to a run of its own, so the line number in the message starts again at 1.
  const struct {
    const char* line;
    const char* says;
  } kRefused[] = {
      {"{\"ID\": 7}", "line 1: the key field \"ID\" is given by the table"},
      {"{\"NOPE\": 1}", "line 1: the table has no field \"NOPE\""},
      {"not json", "line 1: the line is not valid JSON"},
      {"{\"TITLE\": \""
       "0123456789012345678901234567890123456789012345678901"
       "\"}",
       "does not fit its size of 50"},
  };
  for (const auto& c : kRefused) {
    const Result refused = Run({"insert", Book(), "TEXT"}, {}, std::string(c.line) + "\n");
    EXPECT_EQ(refused.code, 1) << c.line;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
  }
  EXPECT_EQ(DumpIds(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(TableCli, InsertPrintsNoIdWhenTheRecordsCouldNotBeWritten) {
  CreateNotes();
  Ok({"insert", Book(), "TEXT"}, {}, "{\"IMG\": 1}\n");
  std::vector<std::uint8_t> before;
  // The size is taken after the first insert, so the limit worked out from it leaves room for the
  // file as it is plus at most four blocks, or 2048 bytes.
  ASSERT_TRUE(ReadWholeFile(Book(), before));
  // The file may not grow past its size (in 512-byte blocks, rounded up):
  // the second record's large BLOB can never be written. The signal such a
  // write raises is ignored, so that the write fails as on a full disk.
  const std::string limit = std::to_string(before.size() / 512 + 4);
  testing_process::RunOptions o;
  o.clear_prefixes = {"BPN_"};
  // The first record is small and valid; the second cannot fit. Random bytes hardly compress, so
  // the table's compression cannot bring the 400,000 bytes under the limit.
  o.stdin_path = File("stdin", "{\"IMG\": 2}\n{\"IMG\": 3, \"TEXT\": \"" +
                                   Base64(RandomBytes(400000, 7)) + "\"}\n");
  // With sh -c the words after the script become $0 and $1, here the program and the notebook, so
  // their paths need no quoting inside the script. Both the file size limit and the ignored signal
  // carry over through exec.
  const auto r = testing_process::RunProcess(
      "/bin/sh",
      {"-c", "trap '' XFSZ; ulimit -f " + limit + "; exec \"$0\" table insert \"$1\" TEXT", BPN_EXE,
       Book()},
      o);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "") << "no ID of a record that is not there";
  EXPECT_NE(r.err.find("could not be written"), std::string::npos) << r.err;
  // Opened for writing again, the notebook holds what it held.
  EXPECT_EQ(Ok({"insert", Book(), "TEXT"}, {}, "{\"IMG\": 4}\n"), "2\n");
  EXPECT_EQ(DumpIds(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(TableCli, DeleteRemovesTheMatchingRecordsAndSaysHowMany) {
  CreateNotes();
  std::string input;
  // i % 3 runs 1, 2, 0, 1, 2, 0, so IMG = 1 matches IDs 1 and 4. Deleting them leaves 2, 3, 5 and
  // 6.
  for (int i = 1; i <= 6; ++i) input += "{\"IMG\": " + std::to_string(i % 3) + "}\n";
  Ok({"insert", Book(), "TEXT"}, {}, input);
  EXPECT_EQ(Ok({"delete", Book(), "TEXT", "--filter", "IMG = 1"}), "2\n");
  EXPECT_EQ(DumpIds(), (std::vector<std::int64_t>{2, 3, 5, 6}));
  // Finding nothing to delete is a success and prints 0.
  EXPECT_EQ(Ok({"delete", Book(), "TEXT", "--filter", "IMG = 1"}), "0\n");
  EXPECT_EQ(Ok({"delete", Book(), "TEXT", "--filter", "ID >= 5"}), "2\n");
  EXPECT_EQ(DumpIds(), (std::vector<std::int64_t>{2, 3}));
  // IDs are not given out again.
  EXPECT_EQ(Ok({"insert", Book(), "TEXT"}, {}, "{}\n"), "7\n");
  EXPECT_EQ(Run({"delete", Book(), "TEXT"}).code, 2);  // the filter is not optional
}

TEST_F(TableCli, FailuresExitNonZeroWithOneClearMessageAndLeaveNothingBehind) {
  const std::string schema = File("schema.json", kNotesSchema);
  const std::string missing = dir_.Path("missing.bpn");
  // Code 1 is for a well-formed command that fails, 2 for misuse. The misuse cases that name the
  // missing notebook still give 2, so the command line is checked first.
  const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } kCases[] = {
      {{"ls", missing}, 1, "does not exist"},
      {{"dump", missing, "TEXT"}, 1, "does not exist"},
      {{"ls"}, 2, "wrong number of arguments"},
      {{"frobnicate", missing}, 2, "unknown subcommand"},
      {{"dump", missing, "TEXT", "--bogus"}, 2, "--bogus"},
      {{"create", missing, "T", File("bad.json", "{\"fields\": [{\"name\": \"A\"}]}")},
       1,
       "\"type\" is missing"},
      {{"create", missing, "T", File("badkey.json", R"({"fields": [{"name": "A",
          "type": "Integer"}], "indexes": [{"name": "P", "fields": "NOPE"}]})")},
       1,
       "field \"NOPE\" not found"},
  };
  for (const auto& c : kCases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("bpn: ", 0), 0u) << r.err;
    // Matters most for the two create cases: a schema with an error must be refused without
    // leaving a new file.
    EXPECT_FALSE(FileExists(missing)) << "a failed create left a notebook behind";
  }

  CreateNotes();
  const Result again = Run({"create", Book(), "TEXT", schema});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("table \"TEXT\" already exists"), std::string::npos) << again.err;
  const Result no_table = Run({"dump", Book(), "NOPE"});
  EXPECT_EQ(no_table.err, "bpn: table \"NOPE\" does not exist.\n");

  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("table insert NOTEBOOK TABLE"), std::string::npos);
}

TEST_F(TableCli, NotebookHeldElsewhereIsReadButNotWritten) {
  CreateNotes();
  Ok({"insert", Book(), "TEXT"}, {}, "{\"IMG\": 5}\n");
  {
    // The inner block sets how long the notebook is held; the insert after it needs the holder to
    // be gone.
    THeldByOtherProcess holder(Book());
    ASSERT_TRUE(holder.held());
    const std::string refused = "bpn: notebook \"" + Book() +
                                "\" is in use: another program has it open for writing\n"
                                "Cannot modify a read-only dataset\n";
    EXPECT_EQ(Run({"insert", Book(), "TEXT"}, {}, "{\"IMG\": 6}\n").err, refused);
    EXPECT_EQ(Run({"delete", Book(), "TEXT", "--filter", "ID = 1"}).err, refused);
    EXPECT_EQ(Run({"create", Book(), "T2", File("s.json", kNotesSchema)}).err, refused);
    // Reading works while the notebook is held, and it shows that neither the refused insert nor
    // the refused delete changed the records.
    EXPECT_EQ(DumpIds(), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(Ok({"ls", Book()}), "TEXT\n");
  }
  EXPECT_EQ(Ok({"insert", Book(), "TEXT"}, {}, "{\"IMG\": 6}\n"), "2\n");
}

TEST_F(TableCli, WritingCommandsWaitForANotebookReleasedAfterAMoment) {
  CreateNotes();
  struct Case {
    std::vector<std::string> args;
    std::string input, out;
  };
  // The cases build on each other and must keep this order: the first inserts record 1 and the
  // second deletes it. Their outputs look alike, but the first is an ID and the second a count.
  for (const Case& c :
       {Case{{"insert", Book(), "TEXT", "--wait", "20"}, "{\"IMG\": 6}\n", "1\n"},
        Case{{"delete", Book(), "TEXT", "--filter", "ID = 1", "--wait", "20"}, "", "1\n"},
        Case{{"create", Book(), "T2", File("s.json", kNotesSchema), "--wait", "20"}, "", ""}}) {
    SCOPED_TRACE(c.args[0]);
    // Held through a pointer so that the thread can end the hold with reset() while this thread is
    // blocked in Run.
    auto holder = std::make_unique<THeldByOtherProcess>(Book());
    ASSERT_TRUE(holder->held());
    // The thread captures `holder` by reference, so it must be joined before the loop body ends.
    // The ASSERT stands before it because returning with an unjoined thread would end the process.
    std::thread release([&holder] {
      // Long enough for the command to meet a held notebook, and far below the 20 seconds it may
      // wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      holder.reset();
    });
    const Result r = Run(c.args, {}, c.input);
    release.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  EXPECT_EQ(Ok({"ls", Book()}), "T2\nTEXT\n");
  EXPECT_EQ(Run({"insert", Book(), "TEXT", "--wait", "soon"}).code, 2);
  EXPECT_NE(Ok({"--help"}).find("--wait SECONDS"), std::string::npos);
}

TEST_F(TableCli, ContainerAndTablePasswordsComeFromTheirVariables) {
  const Env book = {{"BPN_PASSWORD", "book secret"}};
  CreateNotes(book);
  Ok({"insert", Book(), "TEXT"}, book, "{\"IMG\": 1}\n");
  EXPECT_EQ(Dump({}, book).size(), 1u);
  // The child has no terminal to ask on, so a missing password is an error that names the variable
  // to set. A wrong password gets a different message.
  const Result no_password = Run({"ls", Book()});
  EXPECT_EQ(no_password.code, 1);
  EXPECT_NE(no_password.err.find("set BPN_PASSWORD"), std::string::npos) << no_password.err;
  const Result wrong = Run({"ls", Book()}, {{"BPN_PASSWORD", "nope"}});
  EXPECT_EQ(wrong.code, 1);
  EXPECT_NE(wrong.err.find("wrong password for notebook"), std::string::npos) << wrong.err;

  // SAFE lies inside a protected notebook, so reaching its records takes both passwords.
  Env both = book;
  both["BPN_TABLE_PASSWORD"] = "table secret";
  Ok({"create", Book(), "SAFE", File("safe.json", R"({"fields": [{"name": "ID", "type": "AutoInc"},
                                       {"name": "N", "type": "Integer"},
                                       {"name": "B", "type": "Blob"}], "encrypted": true})")},
     both);
  // The ID is 1 although TEXT already has a record 1: each table counts for itself.
  EXPECT_EQ(Ok({"insert", Book(), "SAFE"}, both, "{\"N\": 3, \"B\": \"aGlkZGVu\"}\n"), "1\n");
  EXPECT_EQ(Ok({"dump", Book(), "SAFE"}, both), "{\"ID\":1,\"N\":3,\"B\":\"aGlkZGVu\"}\n");
  EXPECT_EQ(nlohmann::json::parse(Ok({"schema", Book(), "SAFE"}, both))["encrypted"], true);
  // The notebook password alone opens the notebook but not the encrypted table.
  const Result no_table_password = Run({"dump", Book(), "SAFE"}, book);
  EXPECT_EQ(no_table_password.code, 1);
  EXPECT_NE(no_table_password.err.find("set BPN_TABLE_PASSWORD"), std::string::npos)
      << no_table_password.err;
  Env wrong_table = book;
  wrong_table["BPN_TABLE_PASSWORD"] = "guess";
  EXPECT_EQ(Run({"dump", Book(), "SAFE"}, wrong_table).err,
            "bpn: wrong password for a protected table (BPN_TABLE_PASSWORD gives it)\n");
}

}  // namespace
}  // namespace bp
