/*
 * Checks compaction, repair and password change on notebook files in a temporary folder, and the
 * repair of single tables. The fixture writes a small notebook and keeps in written what its rows
 * hold; a test runs an operation, then compares either the raw bytes of the file, when nothing may
 * change, or the rows read back through Rows. Damage is planted by writing into the container
 * while the database is disconnected. Refusals are compared by their exact message text, so a
 * change of wording in the engine fails here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "container/single_file_system.h"
#include "engine/data_manager.h"
#include "engine/database.h"
#include "engine/viza_dataset.h"
#include "platform/errors.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// A file that cannot be opened reads as an empty string, so comparing two results shows a change
// only while the file exists.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Turns a missing exception into a text of its own, so a refusal that did not happen shows up in
// the comparison.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

std::string ReadBlob(TVizaDataset& t, const std::string& field) {
  auto s = t.CreateBlobStream(t.FieldByName(field), kBlobModeRead);
  std::string out(static_cast<std::size_t>(s->Size()), '\0');
  s->Read(out.data(), out.size());
  return out;
}

void WriteBlob(TVizaDataset& t, const std::string& field, const std::string& bytes) {
  auto s = t.CreateBlobStream(t.FieldByName(field), kBlobModeWrite);
  s->Write(bytes.data(), bytes.size());
}

// Overwrites bytes of a file inside a closed notebook, as damage would.
void WriteInside(const std::string& notebook, const std::string& file, std::int64_t offset,
                 const void* bytes, std::int32_t count) {
  // No password is set in the options; the callers use notebooks made without one. The container
  // is opened directly, past the engine, so the database must be disconnected first.
  TContainerOptions options;
  auto container = TESingleFileSystem::Open(notebook, options);
  const std::int32_t h = container->FileOpen(file, 2);
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_GE(h, 0);
  container->FileSeek(h, offset, 0);
  ASSERT_EQ(container->FileWrite(h, bytes, count), count);
  container->FileClose(h);
}

// What a row holds: the title and the note.
struct Row {
  std::string Title, Body;
  // Lets a whole map of rows be compared with written in one EXPECT_EQ.
  bool operator==(const Row&) const = default;
};

// A notebook with a NOTES table (ID, TITLE, BODY as BLOB) on a disconnected
// database object, and the rows written, by ID, to compare against.
class MaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override { path = dir.Path("notes.bpn"); }

  // Leaves the database disconnected and written holding one row fewer than asked for: with 12
  // rows, row 0 is deleted again and 11 remain. May be called again on the same path, as the table
  // of cases below does after clearing written.
  void MakeNotebook(const std::string& password = {}, int rows = 12) {
    db.SetDatabaseFileName(path);
    db.SetPassword(password);
    db.CreateDatabase();
    TVizaTable t;
    t.SetDatabaseFileName(path);
    t.SetTableName("NOTES");
    // Uncompressed, the BLOB text lies in the file as written; the search for plain text depends
    // on it.
    t.SetBLOBCompression(clNone);
    t.FieldDefs() = {
        {"ID", ftAutoInc, 0, false}, {"TITLE", ftString, 40, false}, {"BODY", ftBlob, 0, false}};
    t.CreateTable();
    t.Open();
    // Body lengths cycle through three sizes: row 0 gets 15 bytes, row 1 gets 715 and row 2 gets
    // 1415, so short and longer BLOB values both occur.
    for (int i = 0; i < rows; ++i) {
      t.Insert();
      const Row row{"TitleMarker" + std::to_string(i),
                    "NoteBodyMarker" + std::to_string(i) + std::string(700 * (i % 3), 'q')};
      t.FieldByName("TITLE").SetAsString(row.Title);
      WriteBlob(t, "BODY", row.Body);
      // The key is the ID the engine gave the new row, read before Post.
      written[t.FieldByName("ID").AsInteger()] = row;
      t.Post();
    }
    // Dead space for a compaction to drop.
    t.First();
    t.Delete();
    // The map is ordered by ID, so its first entry is the row just deleted.
    written.erase(written.begin());
    t.Close();
    db.SetConnected(false);
  }

  // The rows as stored, read through the fixture's database object.
  std::map<std::int64_t, Row> Rows(const std::string& password) {
    // The table object below is given no password; the notebook's comes from this connected
    // database.
    db.SetPassword(password);
    db.SetConnected(true);
    TVizaTable t;
    t.SetDatabaseFileName(path);
    t.SetTableName("NOTES");
    t.Open();
    std::map<std::int64_t, Row> rows;
    for (t.First(); !t.Eof(); t.Next())
      rows[t.FieldByName("ID").AsInteger()] = {t.FieldByName("TITLE").AsString(),
                                               ReadBlob(t, "BODY")};
    t.Close();
    db.SetConnected(false);
    return rows;
  }

  // Declared first and so destroyed last: the folder object outlives the database object that
  // works in it.
  TempDir dir;
  std::string path;
  TVizaDatabase db;
  std::map<std::int64_t, Row> written;
};

TEST_F(MaintenanceTest, CompactRefusalsLeaveTheFileAsItWas) {
  std::string log;
  // No file name has been set yet, and this check comes before the one for a connection.
  EXPECT_EQ(ErrorOf([&] { db.CompactDatabase(log); }),
            "TVizaDatabase.CompactDatabase - DatabaseFileName property is blank.");
  MakeNotebook("secret");
  std::string before = FileBytes(path);
  db.SetConnected(true);
  EXPECT_EQ(ErrorOf([&] { db.CompactDatabase(log); }),
            "TVizaDatabase.CompactDatabase -  Database is connected.");
  EXPECT_EQ(ErrorOf([&] { db.RepairDatabase(log, false); }),
            "TVizaDatabase.RepairDatabase -  Database is connected.");
  db.SetConnected(false);
  db.SetPassword("wrong");
  EXPECT_EQ(ErrorOf([&] { db.CompactDatabase(log); }),
            "TVizaDatabase.CompactDatabase - Invalid password.");
  // Repair tries to salvage a notebook that does not open; with a wrong password that fails as
  // well, and the first refusal is thrown again. Hence the same text as for compaction.
  EXPECT_EQ(ErrorOf([&] { db.RepairDatabase(log, false); }),
            "TVizaDatabase.RepairDatabase - Invalid password.");
  EXPECT_FALSE(db.Connected());
  EXPECT_TRUE(FileBytes(path) == before);

  // A table object open on the file without this database object.
  db.SetPassword("secret");
  // With the password removed and the file name blanked below, open_table can open the notebook
  // without help from db.
  ASSERT_TRUE(db.ChangeEncryption(""));
  db.SetDatabaseFileName("");
  TVizaTable open_table;
  open_table.SetDatabaseFileName(path);
  open_table.SetTableName("NOTES");
  open_table.Open();
  db.SetDatabaseFileName(path);
  // Removing the password rewrote the file, so the bytes to compare with are taken anew.
  before = FileBytes(path);
  EXPECT_EQ(ErrorOf([&] { db.CompactDatabase(log); }),
            "TVizaDatabase.CompactDatabase - Some datasets are connected.");
  EXPECT_EQ(ErrorOf([&] { db.RepairDatabase(log, false); }),
            "TVizaDatabase.RepairDatabase - Some datasets are connected.");
  // The password is empty by now, so "other" differs from it and the call gets as far as the check
  // for open tables.
  EXPECT_EQ(ErrorOf([&] { db.ChangeEncryption("other"); }),
            "TVizaDatabase.ChangeEncryption - Some datasets are connected.");
  EXPECT_TRUE(FileBytes(path) == before);
  open_table.Close();
}

TEST_F(MaintenanceTest, CancelledCompactRestoresTheFileByteForByte) {
  MakeNotebook();
  const std::string before = FileBytes(path);
  std::vector<std::uint8_t> codes;
  db.OnProgress = [&](TVizaDatabase&, double percent, std::uint8_t process, bool& cancel) {
    codes.push_back(process);
    // CompactDatabase itself reports 0 before and 100 after the rebuild; only a value in between
    // cancels, and that comes from the container at work.
    if (percent > 0 && percent < 100) cancel = true;
  };
  std::string log;
  EXPECT_FALSE(db.CompactDatabase(log));
  const std::string tail = "\r\nCompactDatabase cancelled. Original database file restored.";
  ASSERT_GE(log.size(), tail.size());
  // The container may have logged lines of its own first, so only the end is compared.
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_TRUE(FileBytes(path) == before);
  EXPECT_FALSE(codes.empty());
  for (std::uint8_t code : codes) EXPECT_EQ(code, kProgressCompact);
  EXPECT_EQ(Rows(""), written);
}

TEST_F(MaintenanceTest, RepairDatabaseCancelledInTheContainerStepKeepsTheFile) {
  MakeNotebook();
  const std::string before = FileBytes(path);
  db.OnProgress = [&](TVizaDatabase&, double percent, std::uint8_t, bool& cancel) {
    EXPECT_LE(percent, 100);
    // The container's percent is halved on the way, so 40 arrives as 20. A value below 50
    // therefore belongs to the container step, and after the cancel the pass over the tables does
    // not start.
    if (percent > 0 && percent < 50) cancel = true;
  };
  std::string log;
  EXPECT_FALSE(db.RepairDatabase(log, false));
  EXPECT_NE(log.find("RepairDatabase cancelled. Original database file restored."),
            std::string::npos);
  EXPECT_TRUE(FileBytes(path) == before);
}

// Every operation keeps every record and BLOB, read back row by row.
TEST_F(MaintenanceTest, EachOperationKeepsEveryRecordAndBlob) {
  // One operation, with the password the notebook starts with and the one it must end with.
  struct Case {
    const char* name;
    std::string start_password;
    std::function<bool(TVizaDatabase&, std::string&)> run;
    std::string end_password;
  };
  const std::vector<Case> cases = {
      {"compact", "", [](TVizaDatabase& d, std::string& log) { return d.CompactDatabase(log); },
       ""},
      {"compact protected", "pw",
       [](TVizaDatabase& d, std::string& log) { return d.CompactDatabase(log); }, "pw"},
      {"repair", "",
       [](TVizaDatabase& d, std::string& log) { return d.RepairDatabase(log, false); }, ""},
      {"repair deleting broken", "pw",
       [](TVizaDatabase& d, std::string& log) { return d.RepairDatabase(log, true); }, "pw"},
      {"set password", "", [](TVizaDatabase& d, std::string&) { return d.ChangeEncryption("new"); },
       "new"},
      {"change password", "old",
       [](TVizaDatabase& d, std::string&) { return d.ChangeEncryption("new"); }, "new"},
      {"remove password", "old",
       [](TVizaDatabase& d, std::string&) { return d.ChangeEncryption(""); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    written.clear();
    // The previous case may have left another password in db; it is replaced before the notebook
    // is created afresh.
    MakeNotebook(c.start_password);
    std::string log;
    EXPECT_TRUE(c.run(db, log)) << log;
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Password(), c.end_password);
    EXPECT_EQ(db.Encrypted(), !c.end_password.empty());
    EXPECT_EQ(Rows(c.end_password), written);
  }
}

TEST_F(MaintenanceTest, ChangeEncryptionRules) {
  MakeNotebook("pw");
  const std::string before = FileBytes(path);
  // The time of last writing also catches a rewrite that gives the same bytes.
  const auto written_at = std::filesystem::last_write_time(path);
  // The current password: nothing is rebuilt.
  EXPECT_TRUE(db.ChangeEncryption("pw"));
  EXPECT_TRUE(FileBytes(path) == before);
  EXPECT_EQ(std::filesystem::last_write_time(path), written_at);
  // A notebook that does not open with the current password stays as it is.
  db.SetPassword("wrong");
  EXPECT_EQ(ErrorOf([&] { db.ChangeEncryption("next"); }),
            "TVizaDatabase.ChangeEncryption - Invalid password.");
  EXPECT_TRUE(FileBytes(path) == before);
  // The new password is taken over only after success, so even the wrong one stays.
  EXPECT_EQ(db.Password(), "wrong");
  // A connected database is connected again afterwards.
  db.SetPassword("pw");
  db.SetConnected(true);
  // The operation disconnects, changes the password and connects again, by then with the new one.
  EXPECT_TRUE(db.ChangeEncryption(""));
  EXPECT_TRUE(db.Connected());
  EXPECT_FALSE(db.Encrypted());
  db.SetConnected(false);
  EXPECT_EQ(Rows(""), written);
}

TEST_F(MaintenanceTest, NoPlaintextLeftAfterSettingAPassword) {
  MakeNotebook();
  // Without these two checks the searches after the change could pass on markers that were never
  // readable.
  ASSERT_NE(FileBytes(path).find("TitleMarker3"), std::string::npos);
  ASSERT_NE(FileBytes(path).find("NoteBodyMarker3"), std::string::npos);
  ASSERT_TRUE(db.ChangeEncryption("secret"));
  aaShutdownEngine();
  // Goes through each file in the folder, so a copy left beside the notebook counts too. The
  // markers searched for carry no number, which also covers the deleted row 0.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = FileBytes(entry.path().string());
    EXPECT_EQ(bytes.find("TitleMarker"), std::string::npos);
    EXPECT_EQ(bytes.find("NoteBodyMarker"), std::string::npos);
  }
  EXPECT_EQ(Rows("secret"), written);
}

// A table on a connected database, for the table repair cases.
class TableRepairTest : public MaintenanceTest {
 protected:
  // Three rows minus the deleted first leave IDs 2 and 3; the database stays connected.
  void SetUp() override {
    MaintenanceTest::SetUp();
    MakeNotebook({}, 3);
    db.SetConnected(true);
    table.SetDatabaseFileName(path);
    table.SetTableName("NOTES");
  }

  // Gives the stored records these IDs, in physical order, behind the
  // engine's back.
  void SetIds(const std::vector<std::int32_t>& ids) {
    // The layout comes from the open table; then table and database are closed, as WriteInside
    // opens the container itself.
    table.Open();
    const TTableLayout layout = table.DataManager()->Layout();
    table.Close();
    db.SetConnected(false);
    for (std::size_t r = 0; r < ids.size(); ++r) {
      std::uint8_t key[4];
      // Lowest byte first: 3 becomes 3, 0, 0, 0 and 258 would become 2, 1, 0, 0.
      for (int i = 0; i < 4; ++i) key[i] = static_cast<std::uint8_t>(ids[r] >> (8 * i));
      // The key of the second record (r = 1) lies at DataStart + RecordSize + the key offset. The
      // list must not be longer than the number of stored records.
      WriteInside(path, "NOTES.dat",
                  layout.DataStart + static_cast<std::int32_t>(r) * layout.RecordSize +
                      RecordKeyOffset(layout),
                  key, 4);
    }
    db.SetConnected(true);
  }

  std::vector<std::int64_t> Ids() {
    table.Open();
    std::vector<std::int64_t> ids;
    for (table.First(); !table.Eof(); table.Next())
      ids.push_back(table.FieldByName("ID").AsInteger());
    table.Close();
    return ids;
  }

  TVizaTable table;
};

TEST_F(TableRepairTest, DuplicateAndMissingIdsGetFreshOnesAboveTheHighest) {
  // Rows 1..3 were written, the first deleted: two rows are left; add one.
  table.Open();
  // Values are given for TITLE and BODY only; the ID is left to the engine.
  table.InsertRecord({std::string("third"), std::monostate{}});
  table.Close();
  // The second 3 is a duplicate and 0 counts as missing. The first record keeps 3, and the others
  // get 4 and 5.
  SetIds({3, 3, 0});
  std::vector<double> progress;
  table.OnProgress = [&](TDataSet&, double percent, std::uint8_t process) {
    EXPECT_EQ(process, kProgressRepairTable);
    progress.push_back(percent);
  };
  std::string log;
  EXPECT_TRUE(table.RepairTable(log)) << log;
  EXPECT_EQ(log, "");
  EXPECT_EQ(Ids(), (std::vector<std::int64_t>{3, 4, 5}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  table.Open();
  table.InsertRecord({std::string("next"), std::monostate{}});
  // The counter has moved along with the fresh IDs: after 5 comes 6.
  EXPECT_EQ(table.FieldByName("ID").AsInteger(), 6);
  table.Close();
  std::vector<std::string> names;
  table.GetTableNames(names);
  // A repair without errors leaves no backup table behind.
  EXPECT_EQ(names, std::vector<std::string>{"NOTES"});
}

TEST_F(TableRepairTest, LastIdFollowsTheHighestRemainingIdAndRowsStayIntact) {
  table.Open();
  table.Last();
  table.Delete();  // the highest ID goes
  table.Close();
  written.erase(std::prev(written.end()));
  std::string log;
  EXPECT_TRUE(table.RepairTable(log)) << log;
  table.Open();
  // IDs 2 and 3 were there and 3 is gone, so the counter must read 2, not the highest ID ever
  // given.
  EXPECT_EQ(table.DataManager()->Definition().Header.LastAutoIncValue, written.rbegin()->first);
  table.Close();
  db.SetConnected(false);
  EXPECT_EQ(Rows(""), written);
}

TEST_F(TableRepairTest, RefusalsOfRepairTable) {
  std::string log;
  table.Open();
  EXPECT_EQ(ErrorOf([&] { table.RepairTable(log); }),
            "Error in TVizaDataset.InternalRepairTable - table is opened.");
  TVizaTable other;
  other.SetDatabaseFileName(path);
  other.SetTableName("NOTES");
  table.Close();
  // With table closed, the next refusal comes from this second object holding the same table open.
  other.Open();
  EXPECT_EQ(ErrorOf([&] { table.RepairTable(log); }),
            "TVizaDataSet.InternalRepairTable - Table is busy, table NOTES");
  other.Close();
  table.SetTableName("MISSING");
  EXPECT_EQ(ErrorOf([&] { table.RepairTable(log); }),
            "Error in TVizaDataset.InternalRepairTable - table \"MISSING\" does not exist.");
}

// A protected table whose first record's data no longer matches its
// checksum, with its backup name already taken.
TEST_F(TableRepairTest, UnreadableRecordsKeepTheBackupUnderTheNextFreeName) {
  TVizaTable p;
  p.SetDatabaseFileName(path);
  p.SetTableName("P");
  p.SetEncrypted(true);
  p.SetPassword("tp");
  p.SetRecordsPerPage(1);
  p.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"NAME", ftString, 10, false}};
  p.CreateTable();
  // The same object, with its settings and fields, makes a second table under the name the backup
  // would otherwise get.
  p.SetTableName("P_backup");
  p.CreateTable();
  p.SetTableName("P");
  p.Open();
  for (const char* name : {"a", "b", "c"}) p.InsertRecord({std::string(name)});
  // The second record: the first is what the password is checked against.
  const TTableLayout layout = p.DataManager()->Layout();
  p.Close();
  db.SetConnected(false);
  const std::uint8_t junk[4] = {1, 2, 3, 4};
  // One RecordSize past DataStart is the start of the second record, which the log counts from one
  // and calls #2.
  WriteInside(path, "P.dat", layout.DataStart + layout.RecordSize, junk, 4);
  db.SetConnected(true);
  std::string log;
  EXPECT_FALSE(p.RepairTable(log));
  EXPECT_NE(log.find("Error in TVizaTable.RepairTable - error while saving data. Invalid record #2"
                     "\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Errors occured while repairing table. Original table is copied as "
                     "\"P_backup0\""),
            std::string::npos)
      << log;
  std::vector<std::string> names;
  p.GetTableNames(names);
  // P is the repaired table, P_backup the one made above, and P_backup0 the copy of the original.
  EXPECT_EQ(names, (std::vector<std::string>{"NOTES", "P", "P_backup", "P_backup0"}));
  p.Open();
  std::vector<std::string> kept;
  for (p.First(); !p.Eof(); p.Next()) kept.push_back(p.FieldByName("NAME").AsString());
  // Only the unreadable record is missing; the one behind it is still carried over.
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "c"}));
  p.Close();
}

// RepairDatabase asks for a protected table's password; cancelling ends it.
class PromptAnswers : public TTablePasswordPrompt {
 public:
  explicit PromptAnswers(std::vector<std::string> answers) : answers_(std::move(answers)) {}
  bool AskTablePassword(const std::string& table_name, std::string& password) override {
    asked.push_back(table_name);
    // The name is stored first, so call n takes answer n - 1 and a call past the last answer
    // cancels. With "wrong" and "tp" a third call would return false; an empty list cancels at
    // once.
    if (asked.size() > answers_.size()) return false;
    password = answers_[asked.size() - 1];
    return true;
  }
  std::vector<std::string> asked;

 private:
  std::vector<std::string> answers_;
};

TEST_F(MaintenanceTest, RepairDatabaseAsksForProtectedTablesAndCancelStops) {
  MakeNotebook();
  {
    TVizaTable p;
    p.SetDatabaseFileName(path);
    p.SetTableName("P");
    p.SetEncrypted(true);
    p.SetPassword("tp");
    p.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"NAME", ftString, 10, false}};
    p.CreateTable();
    p.Open();
    p.InsertRecord({std::string("kept")});
    p.Close();
  }
  db.SetConnected(false);
  std::string log;
  PromptAnswers right({"wrong", "tp"});
  // db holds only a pointer, so the prompt object must live through the repair.
  db.TablePasswordPrompt = &right;
  EXPECT_TRUE(db.RepairDatabase(log, false)) << log;
  // P is asked for twice since the first answer is wrong; NOTES has no password and is not asked
  // for.
  EXPECT_EQ(right.asked, (std::vector<std::string>{"P", "P"}));
  EXPECT_EQ(Rows(""), written);

  PromptAnswers cancel({});
  db.TablePasswordPrompt = &cancel;
  // Refusing at P sets the database's Cancel and ends the pass over the tables, which turns the
  // result to false.
  EXPECT_FALSE(db.RepairDatabase(log, false));
  EXPECT_NE(log.find("RepairDatabase cancelled."), std::string::npos);
}

// Index rebuilding reports reach the table object's view of it.
TEST_F(MaintenanceTest, IndexRebuildIsShownWithTheTableName) {
  MakeNotebook();
  // An index file that cannot be used makes the next open rebuild.
  const std::uint8_t junk[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  WriteInside(path, "NOTES.idx", 0, junk, 8);
  // The calls go into one list, so their order can be checked. Declared before the table object
  // that is given its address, and so destroyed after it.
  struct View : TIndexBuildView {
    void Show(const std::string& table) override { events.push_back("show " + table); }
    void SetPercent(int percent) override { events.push_back(std::to_string(percent)); }
    void Close() override { events.push_back("close"); }
    std::vector<std::string> events;
  } view;
  TVizaTable t;
  t.SetDatabaseFileName(path);
  t.SetTableName("NOTES");
  t.IndexBuildView = &view;
  t.Open();
  ASSERT_GE(view.events.size(), 3u);
  EXPECT_EQ(view.events.front(), "show NOTES");
  // The last percentage comes right before the close and must be 100.
  EXPECT_EQ(view.events[view.events.size() - 2], "100");
  EXPECT_EQ(view.events.back(), "close");
  // The rebuild must not leave the table object's controls disabled.
  EXPECT_FALSE(t.ControlsDisabled());
}

}  // namespace
}  // namespace bp
