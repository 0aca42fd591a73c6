// `bpn compact`, `bpn repair`, `bpn passwd` and `bpn check`, run as a
// separate process on notebooks made here through the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/fs_cli_fixture_test.h"
#include "container/single_file_system.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/viza_dataset.h"
#include "platform/file.h"

namespace bp::testing_cli {
namespace {

using Rows = std::map<std::int64_t, std::string>;

class BpnMaintenance : public BpnFs {
 protected:
  // A notebook with a NOTES table (TITLE, BODY) of ten rows, BLOBs stored
  // uncompressed so their text can be found in the file.
  void MakeNotebook(const std::string& password = {}) {
    {
      TVizaDatabase db;
      db.SetDatabaseFileName(Book());
      db.SetPassword(password);
      db.CreateDatabase();
      TVizaTable t;
      t.SetDatabaseFileName(Book());
      t.SetTableName("NOTES");
      t.FieldDefs() = {
          {"ID", ftAutoInc, 0, false}, {"TITLE", ftString, 40, false}, {"BODY", ftBlob, 0, false}};
      t.IndexDefs() = {{"ByTitle", "TITLE", "", "", 0}};
      t.CreateTable();
      t.Open();
      for (int i = 0; i < 10; ++i) {
        t.Insert();
        t.FieldByName("TITLE").SetAsString("TitleMarker" + std::to_string(i));
        const std::string body = "NoteBodyMarker" + std::to_string(i) + std::string(900, 'b');
        auto s = t.CreateBlobStream(t.FieldByName("BODY"), kBlobModeWrite);
        s->Write(body.data(), body.size());
        s.reset();
        written[t.FieldByName("ID").AsInteger()] = body;
        t.Post();
      }
      t.First();
      t.Delete();
      written.erase(written.begin());
      t.Close();
    }
    aaShutdownEngine();
  }

  Rows Read(const std::string& password = {}) {
    Rows rows;
    {
      TVizaDatabase db;
      db.SetDatabaseFileName(Book());
      db.SetPassword(password);
      db.SetConnected(true);
      TVizaTable t;
      t.SetDatabaseFileName(Book());
      t.SetTableName("NOTES");
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) {
        auto s = t.CreateBlobStream(t.FieldByName("BODY"), kBlobModeRead);
        std::string body(static_cast<std::size_t>(s->Size()), '\0');
        s->Read(body.data(), body.size());
        rows[t.FieldByName("ID").AsInteger()] = body;
      }
    }
    aaShutdownEngine();
    return rows;
  }

  Result Bpn(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {}) {
    testing_process::RunOptions options;
    options.env = env;
    options.clear_prefixes = {"BPN_"};
    return testing_process::RunProcess(BPN_EXE, args, options);
  }

  Rows written;
};

TEST_F(BpnMaintenance, CompactRepairAndPasswdKeepEveryRow) {
  MakeNotebook();
  Result r = Bpn({"compact", Book()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress bar without a terminal
  EXPECT_EQ(Read(), written);

  r = Bpn({"repair", Book(), "--delete-broken"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Read(), written);

  r = Bpn({"passwd", Book()}, {{"BPN_NEW_PASSWORD", "secret"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(TESingleFileSystem::IsContainerEncrypted(Book()));
  const std::string bytes = Slurp(Book());
  EXPECT_EQ(bytes.find("TitleMarker"), std::string::npos);
  EXPECT_EQ(bytes.find("NoteBodyMarker"), std::string::npos);
  EXPECT_EQ(Read("secret"), written);

  r = Bpn({"compact", Book()}, {{"BPN_PASSWORD", "wrong"}});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("wrong password for notebook"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("TViza"), std::string::npos) << r.err;

  r = Bpn({"passwd", Book()}, {{"BPN_PASSWORD", "secret"}, {"BPN_NEW_PASSWORD", ""}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(TESingleFileSystem::IsContainerEncrypted(Book()));
  EXPECT_EQ(Read(), written);
}

// Every command that rebuilds the notebook into a new file replaces the file
// the path resolves to: a symbolic link stays a link to the rebuilt notebook,
// and the notebook keeps its mode. A password set on it makes it its owner's
// alone; a protected notebook the user opened to a group stays so.
TEST_F(BpnMaintenance, RebuildsKeepTheModeAndTheSymlink) {
  const std::map<std::string, std::string> none;
  const std::map<std::string, std::string> set{{"BPN_NEW_PASSWORD", "secret"}};
  const std::map<std::string, std::string> keep{{"BPN_PASSWORD", "secret"}};
  const std::map<std::string, std::string> remove{{"BPN_PASSWORD", "secret"},
                                                  {"BPN_NEW_PASSWORD", ""}};
  struct Case {
    std::vector<std::string> command;  // the notebook's path follows
    std::map<std::string, std::string> env;
    std::string before, after;  // passwords
    int mode_before, mode_after;
  };
  const std::vector<Case> cases = {
      {{"compact"}, none, "", "", 0600, 0600},
      {{"repair"}, none, "", "", 0600, 0600},
      {{"passwd"}, set, "", "secret", 0600, 0600},
      {{"passwd"}, set, "", "secret", 0644, 0600},
      {{"passwd"}, remove, "secret", "", 0600, 0600},
      {{"compact"}, keep, "secret", "secret", 0640, 0640},
      {{"fs", "compact"}, none, "", "", 0600, 0600},
      {{"fs", "repair"}, keep, "secret", "secret", 0600, 0600},
      {{"fs", "passwd"}, set, "", "secret", 0644, 0600},
  };
  ASSERT_TRUE(ForceDiskDirectories(Path("real")));
  const std::string real = Path("real/book.bpn");
  const std::string link = Path("link.bpn");
  for (const Case& c : cases) {
    for (bool through_link : {false, true}) {
      std::string what;
      for (const auto& w : c.command) what += w + " ";
      what += (through_link ? "through a link" : "on the file") + std::string(", mode 0") +
              std::to_string(c.mode_before / 64) + std::to_string(c.mode_before / 8 % 8) +
              std::to_string(c.mode_before % 8);
      SCOPED_TRACE(what);
      std::filesystem::remove(link);
      DeleteDiskFile(Book());
      MakeNotebook(c.before);
      ASSERT_TRUE(RenameDiskFile(Book(), real));
      ASSERT_TRUE(SetDiskFileMode(real, c.mode_before));
      if (through_link) std::filesystem::create_symlink(real, link);
      std::vector<std::string> args = c.command;
      args.push_back(through_link ? link : real);
      const Result r = Bpn(args, c.env);
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(DiskFileMode(real), c.mode_after);
      if (through_link) {
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), real);
      }
      EXPECT_EQ(TESingleFileSystem::IsContainerEncrypted(real), !c.after.empty());
      EXPECT_FALSE(FileExists(real + "_new"));
      EXPECT_FALSE(FileExists(link + "_new"));
      ASSERT_TRUE(RenameDiskFile(real, Book()));
      EXPECT_EQ(Read(c.after), written);
    }
  }
}

TEST_F(BpnMaintenance, FailuresAndMisuse) {
  MakeNotebook();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int code;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"compact"}, {}, 2, "wrong number of arguments"},
      {{"repair", Book(), "--force"}, {}, 2, "--force"},
      {{"check", Book(), Book()}, {}, 2, "wrong number of arguments"},
      {{"passwd", Book()}, {}, 1, "no new password: set BPN_NEW_PASSWORD"},
      {{"compact", Path("missing.bpn")}, {}, 1, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = Bpn(c.args, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  for (const char* command : {"compact", "repair", "passwd", "check"}) {
    const Result r = Bpn({command, "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(std::string("bpn ") + command), std::string::npos) << r.out;
  }
  const Result help = Bpn({"fs", "compact", "--help"});
  EXPECT_NE(help.out.find("bpn compact"), std::string::npos) << help.out;
}

TEST_F(BpnMaintenance, RebuildRefusedReportsTheLogAndFails) {
  MakeNotebook();
  const std::string before = Slurp(Book());
  // Held for writing here, the notebook can only be read by bpn.
  TContainerOptions options;
  auto held = TESingleFileSystem::Open(Book(), options);
  const Result r = Bpn({"compact", Book()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bpn: compacting failed"), std::string::npos) << r.err;
  held.reset();
  EXPECT_TRUE(Slurp(Book()) == before);
}

// Flips one byte of the notebook file where text is found.
void FlipAt(const std::string& path, const std::string& text) {
  std::string bytes = Slurp(path);
  const std::size_t at = bytes.find(text);
  ASSERT_NE(at, std::string::npos) << text;
  bytes[at + text.size() - 1] ^= 0x20;
  ASSERT_TRUE(WriteWholeFile(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

// Flips one byte of a file inside the notebook, the container's page
// checksums kept right, so only the engine's own checks can tell.
void FlipInside(const std::string& path, const std::string& file, std::int64_t from_end) {
  TContainerOptions options;
  auto container = TESingleFileSystem::Open(path, options);
  const std::int32_t h = container->FileOpen(file, 2);
  ASSERT_GE(h, 0);
  const std::int64_t at = container->FileGetSize(h) - from_end;
  std::uint8_t byte = 0;
  container->FileSeek(h, at, 0);
  ASSERT_EQ(container->FileRead(h, &byte, 1), 1);
  byte ^= 0x01;
  container->FileSeek(h, at, 0);
  ASSERT_EQ(container->FileWrite(h, &byte, 1), 1);
  container->FileClose(h);
}

// How far from the end of NOTES.dat the last record's ID lies.
std::int64_t LastIdFromEnd(const std::string& book) {
  std::int64_t from_end = 0;
  {
    TVizaDatabase db;
    db.SetDatabaseFileName(book);
    db.SetConnected(true);
    TVizaTable t;
    t.SetDatabaseFileName(book);
    t.SetTableName("NOTES");
    t.Open();
    const TTableLayout& layout = t.DataManager()->Layout();
    from_end = layout.RecordSize - layout.DataSize;
  }
  aaShutdownEngine();
  return from_end;
}

TEST_F(BpnMaintenance, CheckFindsDamageAndNeverChangesTheFile) {
  struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;
    const char* expected;  // part of a line that must appear
  };
  const std::vector<Damage> damages = {
      {"none", [](const std::string&) {}, nullptr},
      {"record byte in the file", [](const std::string& book) { FlipAt(book, "TitleMarker5"); },
       "NOTES: "},
      {"BLOB block byte in the file",
       [](const std::string& book) { FlipAt(book, "NoteBodyMarker6"); }, "field \"BODY\""},
      {"BLOB block byte inside",
       [](const std::string& book) { FlipInside(book, "NOTES.bdf", 700); },
       "aaReadBLOBValue - crc error"},
      {"record ID byte inside",
       [](const std::string& book) { FlipInside(book, "NOTES.dat", LastIdFromEnd(book)); },
       "NOTES: record #9: ID 8 repeats record #8"},
      {"index array byte inside", [](const std::string& book) { FlipInside(book, "NOTES.idx", 4); },
       "NOTES: index \""},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    MakeNotebook();
    d.apply(Book());
    const std::string before = Slurp(Book());
    const Result r = Bpn({"check", Book()});
    EXPECT_TRUE(Slurp(Book()) == before);
    if (d.expected == nullptr) {
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.code, 1) << r.out << r.err;
      EXPECT_NE(r.out.find(d.expected), std::string::npos) << r.out << r.err;
    }
  }
}

// A notebook left with an unfinished change (a copy of one taken while the
// change was being written) is reported, not checked; once an open for
// writing has undone the change, it checks clean.
TEST_F(BpnMaintenance, CheckReportsAnUnfinishedChange) {
  MakeNotebook();
  const std::string crashed = dir_.Path("crashed.bpn");
  {
    TContainerOptions options;
    auto fs = TESingleFileSystem::Open(Book(), options);
    fs->BeginWriteGroup();
    const std::string bulk(300000, 'x');  // grows the file: the journal is hot
    const std::int32_t h = fs->FileOpen("\\bulk", fmCreate);
    ASSERT_GE(h, 0);
    fs->FileWrite(h, bulk.data(), static_cast<std::int32_t>(bulk.size()));
    fs->FileClose(h);
    ASSERT_TRUE(CopyDiskFile(Book(), crashed, false));
    ASSERT_TRUE(CopyDiskFile(Book() + "-journal", crashed + "-journal", false));
    ASSERT_TRUE(fs->EndWriteGroup());
  }
  Result r = Bpn({"check", crashed});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("unfinished change"), std::string::npos) << r.out << r.err;
  TContainerOptions options;
  EXPECT_FALSE(TESingleFileSystem::Open(crashed, options)->FileExists("\\bulk"));
  r = Bpn({"check", crashed});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
}

// Another notebook's unfinished change beside this one: `bpn check` fails
// on it, and the next command that opens the notebook for writing sets the
// journal aside, says so on stderr, and leaves every note as it was.
TEST_F(BpnMaintenance, AForeignJournalIsReportedAndSetAside) {
  const std::string other = dir_.Path("other.bpn");
  MakeNotebook();
  {
    TContainerOptions options;
    auto fs = TESingleFileSystem::Open(Book(), options);
    fs->BeginWriteGroup();
    const std::string bulk(300000, 'x');
    const std::int32_t h = fs->FileOpen("\\bulk", fmCreate);
    ASSERT_GE(h, 0);
    fs->FileWrite(h, bulk.data(), static_cast<std::int32_t>(bulk.size()));
    fs->FileClose(h);
    ASSERT_TRUE(CopyDiskFile(Book() + "-journal", other + "-journal", false));
    ASSERT_TRUE(fs->EndWriteGroup());
  }
  // This notebook: made alike, but a file of its own in its folder.
  DeleteDiskFile(Book());
  MakeNotebook();
  {
    TContainerOptions options;
    auto fs = TESingleFileSystem::Open(Book(), options);
    const std::int32_t h = fs->FileOpen("\\mine", fmCreate);
    ASSERT_GE(h, 0);
    fs->FileClose(h);
  }
  std::vector<std::uint8_t> journal;
  ASSERT_TRUE(ReadWholeFile(other + "-journal", journal));
  ASSERT_TRUE(WriteWholeFile(Book() + "-journal", journal));

  Result r = Bpn({"check", Book()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("belongs to another notebook"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(FileExists(Book() + "-journal")) << "check moved it";

  r = Bpn({"compact", Book()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("was set aside as book.bpn-journal.foreign-"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(Book() + "-journal"));
  bool kept = false;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path("")))
    if (e.path().filename().string().rfind("book.bpn-journal.foreign-", 0) == 0) {
      std::vector<std::uint8_t> aside;
      kept = ReadWholeFile(e.path().string(), aside) && aside == journal;
    }
  EXPECT_TRUE(kept);
  EXPECT_EQ(Read(), written);
  EXPECT_EQ(Bpn({"check", Book()}).code, 0);
}

}  // namespace
}  // namespace bp::testing_cli
