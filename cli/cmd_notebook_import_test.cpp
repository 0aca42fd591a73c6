/*
 * Runs the real bpn program as a child process and checks what `notebook import` prints, its exit
 * status and its effect on the notebook file. Each test gets a new notebook in its own temporary
 * folder, made with `notebook new`, and builds its source documents beside it. One test follows
 * successful imports, as new trees and into an existing tree. The others give sources that cannot
 * be read, and compare the notebook's bytes before and after to show that a failed import changes
 * nothing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/cherry_fixture.h"
#include "testing/process_runner.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

namespace fs = std::filesystem;

class NotebookImportCliTest : public ::testing::Test {
 protected:
  NotebookImportCliTest() : notebook_(dir_.Path("notes.bpn")) {
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(Bpn({"notebook", "new", notebook_}).code, 0);
  }
  testing_process::RunResult Bpn(const std::vector<std::string>& args) {
    testing_process::RunOptions options;
    // Keeps variables such as BPN_PASSWORD in the developer's environment from changing the
    // results.
    options.clear_prefixes = {"BPN_"};
    return testing_process::RunProcess(BPN_EXE, args, options);
  }
  std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Creates missing parent folders first. The stream is a temporary, so the file is flushed and
  // closed when the statement ends, before bpn reads it.
  void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Must stay above notebook_: members are initialised in order of declaration, and notebook_
  // takes its path from dir_.
  TempDir dir_;
  std::string notebook_;
};

TEST_F(NotebookImportCliTest, ImportPrintsTheReportAndTheNewTreeTitle) {
  testing_cherry::Node node;
  node.id = 1;
  node.name = "Only";
  node.segments = {{{}, "hello"}};
  node.tags = "x";
  const std::string source = dir_.Path("doc.ctd");
  testing_cherry::WriteCtd(source, {node});
  auto first = Bpn({"notebook", "import", notebook_, source});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("Imported 1 tree, 1 item"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("  tags: 1 (Only)"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("New tree: doc\n"), std::string::npos) << first.out;
  // Importing the same source again must not merge with or replace the tree "doc"; the new tree
  // gets a numbered title.
  auto second = Bpn({"notebook", "import", notebook_, source});
  EXPECT_NE(second.out.find("New tree: doc (2)\n"), std::string::npos) << second.out;
  auto into = Bpn({"notebook", "import", notebook_, source, "--into", "Default"});
  EXPECT_NE(into.out.find("New item in \"Default\": doc\n"), std::string::npos) << into.out;
  const auto shown = Bpn({"notebook", "show", notebook_});
  EXPECT_EQ(shown.out.find("doc  [icon 39]\n  Only"), shown.out.find("doc  [icon 39]"));
  // Under "Default" the document becomes an item of its own, two spaces in, with its node "Only"
  // one level deeper.
  EXPECT_NE(shown.out.find("  doc  [icon 18, #FFFFFF]\n    Only"), std::string::npos) << shown.out;
  auto missing = Bpn({"notebook", "import", notebook_, source, "--into", "Nope"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("has no tree titled \"Nope\""), std::string::npos) << missing.err;
}

TEST_F(NotebookImportCliTest, BadSourcesFailWithAMessageAndLeaveTheNotebookAlone) {
  struct Case {
    const char* name;
    // A function rather than a path, so each source is made only when its case runs, inside the
    // SCOPED_TRACE that names it.
    std::function<std::string()> make;  // returns the source path
    const char* message;
  };
  const std::vector<Case> cases = {
      {"ctb that is not SQLite",
       [&] {
         Write(dir_.Path("bad.ctb"), std::string(4096, 'x'));
         return dir_.Path("bad.ctb");
       },
       "is not a CherryTree document: it is not an SQLite database"},
      {"SQLite without the CherryTree tables",
       [&] {
         sqlite3* db = nullptr;
         sqlite3_open(dir_.Path("other.ctb").c_str(), &db);
         // A valid SQLite file, so the import gets past the format check and fails on the missing
         // tables instead.
         sqlite3_exec(db, "CREATE TABLE t (a INTEGER)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
         return dir_.Path("other.ctb");
       },
       "it has no node and children tables"},
      {"truncated ctd",
       [&] {
         testing_cherry::Node node;
         node.id = 1;
         node.name = "N";
         node.segments = {{{}, "some text that is long enough"}};
         const std::string xml = testing_cherry::CtdXml({node, node});
         // Half of the document ends with its elements still open, so the XML parser must reject
         // it.
         Write(dir_.Path("cut.ctd"), xml.substr(0, xml.size() / 2));
         return dir_.Path("cut.ctd");
       },
       "is not well-formed XML"},
      {"binary file named .md",
       [&] {
         Write(dir_.Path("bin/ok.md"), "fine\n");
         // The length is given because the data holds zero bytes, at the first of which a plain C
         // string would end. The good file beside it shows that one bad file fails the whole
         // folder.
         Write(dir_.Path("bin/image.md"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
         return dir_.Path("bin");
       },
       "is named as a text file but holds binary data"},
      {"symbolic link loop",
       [&] {
         Write(dir_.Path("loop/a/note.md"), "x\n");
         // loop/a/back points to loop, so following links would descend without end.
         fs::create_directory_symlink(dir_.Path("loop"), dir_.Path("loop/a/back"));
         return dir_.Path("loop");
       },
       "a symbolic link leads back into a folder that contains it"},
      {"protected document",
       [&] {
         Write(dir_.Path("locked.ctz"), "7z");
         return dir_.Path("locked.ctz");
       },
       "save an unprotected copy"},
      {"missing source", [&] { return dir_.Path("nothing-here"); }, "no such file or folder"},
      {"other kind of file",
       [&] {
         Write(dir_.Path("a.pdf"), "%PDF");
         return dir_.Path("a.pdf");
       },
       "only .ctb, .ctd, .md, .markdown and .txt files and folders"},
  };
  const std::string before = Bytes(notebook_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = Bpn({"notebook", "import", notebook_, c.make()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The first line feed must also be the last character, so the error is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
    EXPECT_TRUE(Bytes(notebook_) == before);
  }
}

TEST_F(NotebookImportCliTest, UnreadableFileInAFolderFailsTheImport) {
  // Permission bits do not stop root from reading, so the expected error would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  Write(dir_.Path("locked/secret.md"), "x\n");
  fs::permissions(dir_.Path("locked/secret.md"), fs::perms::none);
  const std::string before = Bytes(notebook_);
  const auto run = Bpn({"notebook", "import", notebook_, dir_.Path("locked")});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(
      run.err.find("cannot read \"" + dir_.Path("locked/secret.md") + "\": Permission denied"),
      std::string::npos)
      << run.err;
  EXPECT_TRUE(Bytes(notebook_) == before);
}

}  // namespace
}  // namespace bp
