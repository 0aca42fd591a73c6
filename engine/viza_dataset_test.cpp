/*
 * Exercises the table engine through its public table and database objects, working on real
 * notebook files in a temporary directory. The fixture builds a new notebook with a TREE and a
 * TEXT table for each test and binds two table objects to it by database name, so several objects
 * can share one open table. Most tests follow the same path: add rows, narrow or order the view,
 * then read back IDs, BLOB contents or the exact error text. Row IDs are predictable because each
 * test starts from empty tables, and many expectations rest on that numbering. The last test
 * builds its own encrypted database instead.
 */
#include "engine/viza_dataset.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/data_manager.h"
#include "engine/database.h"
#include "platform/file.h"
#include "testing/held_by_other_process.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Reads the whole value of the current record, so the caller must first move to the row it wants.
// The buffer is sized from the stream before the single Read.
std::string ReadBlob(TVizaDataset& t, const std::string& field) {
  auto s = t.CreateBlobStream(t.FieldByName(field), kBlobModeRead);
  std::string out(static_cast<std::size_t>(s->Size()), '\0');
  s->Read(out.data(), out.size());
  return out;
}

// Writes at the start of a new stream, which is destroyed on return, so the bytes have been handed
// over before the caller goes on to Post or Cancel. The callers put the table into insert or edit
// state first.
void WriteBlob(TVizaDataset& t, const std::string& field, const std::string& bytes,
               TBlobStreamMode mode = kBlobModeWrite) {
  auto s = t.CreateBlobStream(t.FieldByName(field), mode);
  s->Write(bytes.data(), bytes.size());
}

// Turns a thrown Exception into its message so a test can compare the exact text. A call that does
// not throw yields "(no error)", which makes the comparison fail with a readable difference. Other
// exception types pass through to the test framework.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no error)";
}

// A notebook with the notes application's two tables, made the way the
// application makes them, and TEXT / TREE table objects bound to "TDB".
class VizaTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Path("notes.bpn");
    db.SetDatabaseName("TDB");
    db.SetDatabaseFileName(path);
    if (!db.DatabaseExists()) db.CreateDatabase();
    TVizaTable t;
    // Set before CreateTable so that the new table is created with it; the first test reads the
    // same setting back through a different table object.
    t.SetBLOBCompression(clFastest);
    t.SetDatabaseName("TDB");
    t.SetTableName("TREE");
    t.FieldDefs() = {{"ID", ftAutoInc, 0, false},
                     {"IMG", ftInteger, 0, false},
                     {"TITLE", ftString, 50, false},
                     {"TREE", ftBlob, 0, false}};
    t.IndexDefs() = {{"PrimaryKey", "ID", "", "", ixPrimary}};
    if (!t.Exists()) t.CreateTable();
    t.SetTableName("TEXT");
    t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"TEXT", ftBlob, 0, false}};
    if (!t.Exists()) t.CreateTable();
    t.Close();
    for (TVizaTable* table : {&text, &tree}) {
      table->SetMinimalRecordCache(true);
      table->SetDatabaseName("TDB");
    }
    text.SetTableName("TEXT");
    tree.SetTableName("TREE");
  }

  // Adds a TEXT row (calling order 5) and returns its ID.
  std::int64_t AddText(const std::string& body) {
    if (!text.Active()) text.Open();
    text.Insert();
    // The ID can be read as soon as Insert has run, before Post. The insert test below checks that
    // Post stores this same number.
    const std::int64_t id = text.FieldByName("ID").AsInteger();
    WriteBlob(text, "TEXT", body);
    text.Post();
    return id;
  }

  // Selects one row (calling order 4).
  void Select(TVizaTable& t, std::int64_t id) {
    // Changing the filter text alone does not change an active view, so filtering is switched off
    // and on again around it. For id 2 the text becomes "ID = 2". The filter stays on afterwards,
    // and tests that want all rows again must call SetFiltered(false).
    t.SetFiltered(false);
    t.SetFilter("ID = " + std::to_string(id));
    t.SetFiltered(true);
    if (!t.Active()) t.Open();
  }

  // Walks the view in its current order, with filter, range and master link applied, so the result
  // checks order and content at once. It moves the cursor, so the current record is a different
  // one afterwards.
  std::vector<std::int64_t> Ids(TVizaTable& t) {
    std::vector<std::int64_t> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID").AsInteger());
    return ids;
  }

  // Members are destroyed in reverse order, so the table objects go first, then the database, and
  // the directory holding the file last. Keep it declared before the others.
  TempDir dir;
  std::string path;
  TVizaDatabase db;
  TVizaTable text, tree;
};

TEST_F(VizaTableTest, NewNotebookHoldsTreeAndTextAsCreated) {
  std::vector<std::string> names;
  tree.GetTableNames(names);
  // TREE was created first but TEXT is expected first, so the list does not follow creation order.
  EXPECT_EQ(names, (std::vector<std::string>{"TEXT", "TREE"}));
  tree.Open();
  const auto& defs = tree.FieldDefs();
  ASSERT_EQ(defs.size(), 4u);
  // ID was declared first but is expected last: ID, IMG, TITLE, TREE comes back as IMG, TITLE,
  // TREE, ID. InsertRecord calls further down depend on this, as their first value goes to the
  // first field that is not the ID.
  EXPECT_EQ(defs[0].Name, "IMG");
  EXPECT_EQ(defs[1].Name, "TITLE");
  EXPECT_EQ(defs[1].Size, 50);
  EXPECT_EQ(defs[2].DataType, ftBlob);
  EXPECT_EQ(defs[3].Name, "ID");
  EXPECT_EQ(defs[3].DataType, ftAutoInc);
  EXPECT_EQ(tree.BLOBCompression(), clFastest);
  EXPECT_EQ(tree.RecordCount(), 0);
  // The trailing space is part of the version string.
  EXPECT_EQ(tree.CurrentVersion(), "4.15 ");

  TVizaTable other;
  other.SetDatabaseName("TDB");
  // A ".dat" ending is dropped from the name, so this refers to the existing TEXT table.
  other.SetTableName("TEXT.dat");
  EXPECT_EQ(other.TableName(), "TEXT");
  EXPECT_TRUE(other.Exists());
  other.SetTableName("NOPE");
  EXPECT_FALSE(other.Exists());
  EXPECT_EQ(ErrorOf([&] { other.Open(); }),
            "TVizaDataset.OpenTable - table \"NOPE\" does not exist.");
  EXPECT_FALSE(other.Active());
}

TEST_F(VizaTableTest, RowsAreShownAddedAndDeletedThroughIdFilters) {
  const std::int64_t a = AddText("first");
  const std::int64_t b = AddText("second");
  const std::int64_t c = AddText("third");
  EXPECT_EQ(std::vector<std::int64_t>({a, b, c}), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(ReadBlob(text, "TEXT"), "third");  // the new record is current

  Select(text, b);
  ASSERT_EQ(text.RecordCount(), 1);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "second");
  text.Edit();
  WriteBlob(text, "TEXT", "second, edited");
  text.Post();
  // Moving to another row and back makes the edited text come from what was stored, not from the
  // edit that has just ended.
  Select(text, a);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "first");
  Select(text, b);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "second, edited");

  Select(text, c);
  text.Delete();
  // RecordCount counts the rows of the filtered view. The view held one row, so it is now empty
  // although two rows remain in the table.
  EXPECT_EQ(text.RecordCount(), 0);
  EXPECT_TRUE(text.IsEmpty());
  text.SetFiltered(false);
  EXPECT_EQ(Ids(text), (std::vector<std::int64_t>{1, 2}));

  // A record posted while filtered to another ID is stored but not shown.
  Select(text, a);
  AddText("fourth");
  EXPECT_EQ(text.RecordCount(), 1);
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), a);
  text.SetFiltered(false);
  // IDs 1, 2 and 4 are left: three rows were added, 3 was deleted and "fourth" was added.
  EXPECT_EQ(text.RecordCount(), 3);
}

TEST_F(VizaTableTest, InsertReadsTheIdPostStoresEvenAfterHigherIdsWentAway) {
  for (const char* body : {"1", "2", "3"}) AddText(body);
  // Deletes the highest IDs, leaving row 1 alone. A counter taken from the highest remaining ID
  // would then offer 2 again.
  for (int id : {3, 2}) {
    Select(text, id);
    text.Delete();
  }
  text.SetFiltered(false);
  text.Insert();
  // IDs 1 to 3 were handed out earlier, so the next is 4 even though 2 and 3 are free.
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), 4);
  text.Post();
  EXPECT_EQ(Ids(text), (std::vector<std::int64_t>{1, 4}));
  // The last ID survives closing the notebook.
  text.Close();
  db.SetConnected(false);
  // Opening the table connects the database again, so the counter has to come from the notebook
  // file.
  text.Open();
  text.Insert();
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), 5);
  text.Cancel();
}

TEST_F(VizaTableTest, EditOnEmptyFilteredViewInserts) {
  // No row has ID 7, so the view is empty and Edit has no record to work on. It starts an insert
  // instead of failing.
  Select(tree, 7);
  EXPECT_EQ(tree.RecordCount(), 0);
  tree.Edit();
  EXPECT_EQ(tree.State(), dsInsert);
  tree.FieldByName("TITLE").SetAsString("");  // empty text stores NULL
  tree.FieldByName("IMG").SetAsInteger(3);
  tree.Post();
  // The new row gets an ID other than 7, so the filter still hides it after Post.
  EXPECT_EQ(tree.RecordCount(), 0);
  tree.SetFiltered(false);
  ASSERT_EQ(tree.RecordCount(), 1);
  EXPECT_EQ(tree.FieldByName("IMG").AsInteger(), 3);
  EXPECT_TRUE(tree.FieldByName("TITLE").IsNull());
  EXPECT_EQ(tree.FieldByName("TITLE").AsString(), "");
  EXPECT_TRUE(tree.FieldByName("TREE").IsNull());
}

// Writes 10 bytes over a 100-byte value in both writing modes. Read-write keeps the tail, giving
// 10 'n' and 90 'o'; plain write starts from an empty value, giving just the 10 'n'.
TEST_F(VizaTableTest, BlobStreamModesOverALongerValue) {
  const std::string old_value(100, 'o');
  struct Case {
    TBlobStreamMode mode;
    std::string expected;
  };
  for (const Case& c : {Case{kBlobModeReadWrite, std::string(10, 'n') + std::string(90, 'o')},
                        Case{kBlobModeWrite, std::string(10, 'n')}}) {
    SCOPED_TRACE(c.mode);
    const std::int64_t id = AddText(old_value);
    Select(text, id);
    text.Edit();
    WriteBlob(text, "TEXT", std::string(10, 'n'), c.mode);
    EXPECT_TRUE(text.Modified());
    text.Post();
    Select(text, id);
    EXPECT_EQ(ReadBlob(text, "TEXT"), c.expected);
    text.SetFiltered(false);
  }
  // Cancelling (or leaving the record) drops what a stream wrote.
  text.Last();
  text.Edit();
  WriteBlob(text, "TEXT", "gone");
  text.Cancel();
  EXPECT_EQ(ReadBlob(text, "TEXT"), std::string(10, 'n'));
  // Writing nothing through kBlobModeWrite makes the field NULL.
  text.Edit();
  WriteBlob(text, "TEXT", "");
  text.Post();
  EXPECT_TRUE(text.FieldByName("TEXT").IsNull());
  auto reader = text.CreateBlobStream(text.FieldByName("TEXT"), kBlobModeRead);
  EXPECT_EQ(ErrorOf([&] { reader->Write("x", 1); }),
            "Error in TVizaBlobStream.Write - blob stream is read only!");
}

TEST_F(VizaTableTest, FailedPostKeepsTheBlobCacheForARetry) {
  const std::int64_t kept = AddText("kept");
  text.Open();
  const std::int32_t records_before = text.RecordCount();
  text.Insert();
  // The BLOB is written before the failure is set up, so the retry further down can succeed with
  // this text only if the failed Post kept it.
  WriteBlob(text, "TEXT", "new body");
  // A full table refuses the record only after the BLOB slot was filled.
  auto& header = const_cast<TTableHeader&>(text.DataManager()->Definition().Header);
  const std::int32_t last_id = header.LastAutoIncValue;
  header.LastAutoIncValue = INT32_MAX;
  EXPECT_EQ(ErrorOf([&] { text.Post(); }),
            "TVizaDataManager.aaInsertRecord - table \"TEXT\" is full.");
  EXPECT_EQ(text.State(), dsInsert);
  // The counter must be put back before the retry. The record is still in insert state with its
  // BLOB, so Post is simply called again without writing anything twice.
  header.LastAutoIncValue = last_id;
  text.Post();
  const std::int64_t id = text.FieldByName("ID").AsInteger();
  EXPECT_EQ(text.RecordCount(), records_before + 1);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "new body");
  // The slot of the failed attempt is gone: the neighbours keep their values.
  Select(text, kept);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "kept");
  Select(text, id);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "new body");
}

// Both objects look at one table, so a change made through one has to show up in the other's
// count, order and BLOB access, whichever of them made it.
TEST_F(VizaTableTest, TwoTableObjectsOnOneTableSeeEachOthersChanges) {
  for (const char* body : {"one", "two", "three"}) AddText(body);
  TVizaTable second;
  second.SetDatabaseName("TDB");
  second.SetTableName("TEXT");
  second.Open();
  EXPECT_EQ(second.RecordCount(), 3);
  AddText("four");
  EXPECT_EQ(second.RecordCount(), 4);  // no refresh needed

  // Deleting record 1 moves the last physical record (ID 4) into its slot;
  // both views still reach it under its own ID, with its own BLOB.
  text.SetFiltered(false);
  text.First();
  text.Delete();
  // After a delete in the middle of the view the following record becomes current, so removing ID
  // 1 leaves the cursor on ID 2.
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(Ids(text), (std::vector<std::int64_t>{2, 3, 4}));
  Select(text, 4);
  ASSERT_EQ(text.RecordCount(), 1);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "four");
  EXPECT_EQ(Ids(second), (std::vector<std::int64_t>{2, 3, 4}));
  second.Last();
  EXPECT_EQ(ReadBlob(second, "TEXT"), "four");

  // Deleting the last of several makes the previous one current.
  second.Delete();
  EXPECT_EQ(second.FieldByName("ID").AsInteger(), 3);
  // This object is still filtered to ID 4, the row just deleted through the other one, so its view
  // is now empty.
  EXPECT_EQ(text.RecordCount(), 0);

  // A table with a table object on it cannot be recreated.
  TVizaTable creator;
  creator.SetDatabaseName("TDB");
  creator.SetTableName("TEXT");
  creator.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"TEXT", ftBlob, 0, false}};
  EXPECT_EQ(ErrorOf([&] { creator.CreateTable(); }),
            "TVizaDataSet.InternalCreateTable - Table is busy, table TEXT");
  // Both open objects have to be closed first, because either of them would keep the table busy.
  second.Close();
  text.Close();
  creator.CreateTable();  // replaces it with an empty one
  // The old filter on ID 4 is still set and would give 0 for any table without that row, so it is
  // switched off to make the count meaningful.
  text.SetFiltered(false);
  text.Open();
  EXPECT_EQ(text.RecordCount(), 0);
}

TEST_F(VizaTableTest, CloseInEditStateDiscardsTheChanges) {
  tree.Open();
  tree.Insert();
  tree.FieldByName("TITLE").SetAsString("kept");
  tree.Post();
  tree.Edit();
  tree.FieldByName("TITLE").SetAsString("dropped");
  // Closing without Post drops the pending title, so reopening shows the value stored before the
  // edit.
  tree.Close();
  tree.Open();
  EXPECT_EQ(tree.FieldByName("TITLE").AsString(), "kept");
}

TEST_F(VizaTableTest, FilterAndOrderSettings) {
  for (const char* body : {"x", "y", "z"}) AddText(body);
  text.SetFilter("ID = 1");
  text.SetFiltered(true);
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), 1);
  text.SetFilter("ID = 2");  // stored only
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), 1);
  text.SetFiltered(true);  // re-reads the filter
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(text.RecordCount(), 1);
  text.SetFilter("ID >= 2");
  text.SetFiltered(true);
  EXPECT_EQ(Ids(text), (std::vector<std::int64_t>{2, 3}));

  // OnFilterRecord hides records from the walk but not from the count.
  text.OnFilterRecord = [](TDataSet& d, bool& accept) {
    accept = d.FieldByName("ID").AsInteger() != 2;
  };
  text.SetFiltered(true);
  // The filter leaves IDs 2 and 3, and the handler rejects 2. The walk therefore gives just 3
  // while RecordCount still says 2.
  EXPECT_EQ(Ids(text), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(text.RecordCount(), 2);
  text.OnFilterRecord = nullptr;
  text.SetFiltered(false);

  // Asking for an order that no index offers does not throw. The setting becomes empty and the
  // rows come in ID order, whereas an unknown index name is an error.
  text.SetIndexFieldNames("TEXT;ID");  // no index starts with these
  EXPECT_EQ(text.IndexFieldNames(), "");
  EXPECT_EQ(Ids(text), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(ErrorOf([&] { text.SetIndexName("Nope"); }),
            "Error in TVizaDataSet.OpenIndex - index \"Nope\" not found!");
  // Record numbers count from 1, so position 2 is the row with ID 2.
  text.SetRecNo(2);
  EXPECT_EQ(text.RecNo(), 2);
  EXPECT_EQ(text.FieldByName("ID").AsInteger(), 2);
}

// Rows get IDs 1, 2 and 3 with IMG 30, 10 and 20, so the ID order and the IMG order differ and a
// mix-up of the two would show.
TEST_F(VizaTableTest, IndexOrderFollowsEditsAndSearchesUseTheView) {
  tree.Open();
  for (int img : {30, 10, 20}) {
    tree.Insert();
    tree.FieldByName("IMG").SetAsInteger(img);
    tree.FieldByName("TITLE").SetAsString("t" + std::to_string(img));
    tree.Post();
  }
  // The test relies on TREE having an index on IMG, although SetUp declares just the one on ID.
  // The lower-case name shows that case does not matter here.
  tree.SetIndexFieldNames("img");
  ASSERT_NE(tree.IndexFieldNames(), "");
  EXPECT_EQ(Ids(tree), (std::vector<std::int64_t>{2, 3, 1}));
  // Editing the ordering field moves the record and keeps it current.
  tree.First();
  tree.Edit();
  tree.FieldByName("IMG").SetAsInteger(40);
  tree.Post();
  EXPECT_EQ(tree.FieldByName("ID").AsInteger(), 2);
  // IMG 10 became 40, so the order is now 20, 30, 40, or IDs 3, 1, 2. The edited row moved from
  // first to third place and is still current.
  EXPECT_EQ(tree.RecNo(), 3);
  EXPECT_EQ(Ids(tree), (std::vector<std::int64_t>{3, 1, 2}));

  EXPECT_TRUE(tree.Locate("TITLE", {std::string("T30")}, loCaseInsensitive));
  EXPECT_EQ(tree.FieldByName("ID").AsInteger(), 1);
  // Filtering is not switched on here: the Find calls use the filter text by themselves, while the
  // view keeps all three rows. Rows with IMG 30 and 40 match.
  tree.SetFilter("IMG >= 30");
  ASSERT_TRUE(tree.FindFirst());
  EXPECT_EQ(tree.FieldByName("IMG").AsInteger(), 30);
  ASSERT_TRUE(tree.FindNext());
  EXPECT_EQ(tree.FieldByName("IMG").AsInteger(), 40);
  // A failed FindNext leaves the cursor where FindPrior can still step back from 40 to 30.
  EXPECT_FALSE(tree.FindNext());
  ASSERT_TRUE(tree.FindPrior());
  EXPECT_EQ(tree.FieldByName("IMG").AsInteger(), 30);

  // The range applies to the IMG order and includes both ends by default. 15 to 35 covers 20 and
  // 30, which are IDs 3 and 1.
  tree.SetRange({std::int64_t{15}}, {std::int64_t{35}});
  EXPECT_EQ(Ids(tree), (std::vector<std::int64_t>{3, 1}));
  // The two flags exclude the start and keep the end, so 20 drops out and 30 and 40 remain, which
  // are IDs 1 and 2.
  tree.SetRange({std::int64_t{20}}, {std::int64_t{40}}, true, false);
  EXPECT_EQ(Ids(tree), (std::vector<std::int64_t>{1, 2}));
  tree.CancelRange();
  EXPECT_EQ(tree.RecordCount(), 3);
}

TEST_F(VizaTableTest, BookmarksAreIdsFoundInTheView) {
  for (const char* body : {"a", "b", "c"}) AddText(body);
  text.First();
  const auto first = text.GetBookmark();
  text.Last();
  const auto last = text.GetBookmark();
  EXPECT_EQ(first, 1);
  EXPECT_LT(text.CompareBookmarks(first, last), 0);
  // An empty bookmark sorts before a real one.
  EXPECT_GT(text.CompareBookmarks(last, std::nullopt), 0);
  text.GotoBookmark(first);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "a");
  text.Delete();
  // A bookmark goes invalid with its own record; the bookmark on the last row still works after
  // the delete.
  EXPECT_FALSE(text.BookmarkValid(first));
  EXPECT_TRUE(text.BookmarkValid(last));
  text.GotoBookmark(last);
  EXPECT_EQ(ReadBlob(text, "TEXT"), "c");
}

TEST_F(VizaTableTest, DetailFollowsItsMaster) {
  tree.Open();
  for (int img : {1, 2}) {
    tree.Insert();
    tree.FieldByName("IMG").SetAsInteger(img);
    tree.Post();
  }
  // Master and detail are two objects on the same TREE table, so the detail rows include the
  // master rows themselves. The master adds IDs 1 and 2, the detail adds 3, 4 and 5.
  TVizaTable detail;
  detail.SetDatabaseName("TDB");
  detail.SetTableName("TREE");
  // The detail needs IMG as its index order, since the master's IMG value is matched against it.
  detail.SetIndexFieldNames("IMG");
  detail.Open();
  for (int img : {1, 1, 2}) {
    detail.Insert();
    detail.FieldByName("IMG").SetAsInteger(img);
    detail.Post();
  }
  detail.SetMasterFields("IMG");
  detail.SetMasterSource(&tree);
  tree.First();
  // IMG 1 belongs to IDs 1, 3 and 4, and IMG 2 to IDs 2 and 5. Moving the master is enough to
  // change the detail view.
  EXPECT_EQ(Ids(detail), (std::vector<std::int64_t>{1, 3, 4}));
  tree.Next();
  EXPECT_EQ(Ids(detail), (std::vector<std::int64_t>{2, 5}));
  // A new detail record takes the master's value.
  detail.Insert();
  detail.Post();
  EXPECT_EQ(detail.FieldByName("IMG").AsInteger(), 2);
  EXPECT_EQ(detail.RecordCount(), 3);
  // The detail already depends on this table object, so making it the master in turn would close a
  // circle and is refused.
  EXPECT_EQ(ErrorOf([&] { tree.SetMasterSource(&detail); }),
            "TVizaDataSet.SetDataSource - Invalid DataSource");
  detail.SetMasterSource(nullptr);
  // Without a master the view covers the whole table again: two master rows, three detail rows and
  // the one added last.
  EXPECT_EQ(detail.RecordCount(), 6);
}

TEST_F(VizaTableTest, DisconnectingTheDatabaseClosesItsTables) {
  text.Open();
  tree.Open();
  db.SetConnected(false);
  EXPECT_FALSE(text.Active());
  EXPECT_FALSE(tree.Active());
  EXPECT_EQ(aaLocationCount(), 0u);
  text.Open();  // connects again
  EXPECT_TRUE(db.Connected());
}

TEST_F(VizaTableTest, UniqueIndexRefusesDuplicatesAndKeepsTheInsert) {
  TVizaTable t;
  t.SetDatabaseName("TDB");
  t.SetTableName("U");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"NAME", ftString, 10, false}};
  // The quote inside the index name is deliberate. The expected message doubles it, so By"Name
  // appears as "By""Name".
  t.IndexDefs() = {{"PrimaryKey", "ID", "", "", ixPrimary}, {"By\"Name", "NAME", "", "", ixUnique}};
  t.CreateTable();
  t.Open();
  t.InsertRecord({std::string("a")});
  t.Insert();
  t.FieldByName("NAME").SetAsString("a");
  // Post and InsertRecord report the same violation and differ in the procedure name put in front,
  // so the common part is kept here.
  const std::string violation =
      " - key violation.\r\nTable name = \"U\".\r\nUnique index name = \"By\"\"Name\".";
  // Written as a try block instead of ErrorOf because the exception type matters here as well as
  // the text.
  try {
    t.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.what(), "TVizaDataSet.InternalPost" + violation);
  }
  // The failed Post leaves the record in insert state, so the name can be corrected and posted
  // again.
  EXPECT_EQ(t.State(), dsInsert);
  t.FieldByName("NAME").SetAsString("b");
  t.Post();
  // Editing a record to its own key is no violation.
  t.Edit();
  t.FieldByName("NAME").SetAsString("b");
  t.Post();
  EXPECT_EQ(ErrorOf([&] { t.InsertRecord({std::string("b")}); }),
            "TVizaDataSet.InternalAddRecord" + violation);
  // A failed InsertRecord, unlike a failed Post, goes back to browse state and leaves nothing to
  // correct. The table holds just "a" and "b".
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.RecordCount(), 2);
}

TEST_F(VizaTableTest, TablePasswordIsCheckedAtOpen) {
  TVizaTable t;
  t.SetDatabaseName("TDB");
  t.SetTableName("P");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"NAME", ftString, 10, false}};
  t.SetEncrypted(true);
  t.SetPassword("table pw");
  t.CreateTable();
  t.Open();  // an empty table cannot tell a wrong password yet
  t.InsertRecord({std::string("x")});
  t.Close();
  t.SetPassword("other");
  // With a row stored, the wrong password is found out while the table is being opened.
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "TVizaDataset.OpenTable - invalid password.");
  EXPECT_FALSE(t.Active());
  t.SetPassword("table pw");
  t.Open();
  EXPECT_TRUE(t.Encrypted());
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "x");
  TVizaTable second;
  second.SetDatabaseName("TDB");
  second.SetTableName("P");
  second.SetPassword("other");
  // The table is already open through the first object, so the password is checked on joining it,
  // and the message differs from the one for a first open.
  EXPECT_EQ(ErrorOf([&] { second.Open(); }),
            "TVizaDataManager.ConnectDataset - Inavlid password for table \"P\"");
  EXPECT_FALSE(second.Active());
}

TEST_F(VizaTableTest, PasswordAcceptedFromThePromptBecomesTheTableObjects) {
  TVizaTable t;
  t.SetDatabaseName("TDB");
  t.SetTableName("P");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"NAME", ftString, 10, false}};
  t.SetEncrypted(true);
  t.SetPassword("table pw");
  t.CreateTable();
  t.Open();
  t.InsertRecord({std::string("x")});
  t.Close();

  struct Prompt : TTablePasswordPrompt {
    std::vector<std::string> answers;
    bool AskTablePassword(const std::string&, std::string& password) override {
      // An empty list stands for a user who gives no password.
      if (answers.empty()) return false;
      password = answers.front();
      answers.erase(answers.begin());
      return true;
    }
  } prompt;
  // The object's own password fails first, then "still wrong", and the second answer opens the
  // table. That uses up the list, so the object opened later could not get a password from this
  // prompt.
  prompt.answers = {"still wrong", "table pw"};
  t.SetPassword("other");
  t.SetPasswordPrompt(&prompt);
  t.Open();
  EXPECT_EQ(t.Password(), "table pw");
  EXPECT_FALSE(t.ReadOnly());
  // A second object on the open table is asked nothing and keeps its own.
  TVizaTable second;
  second.SetDatabaseName("TDB");
  second.SetTableName("P");
  second.SetPassword("table pw");
  second.SetPasswordPrompt(&prompt);
  second.Open();
  EXPECT_EQ(second.Password(), "table pw");
  EXPECT_EQ(second.FieldByName("NAME").AsString(), "x");
}

TEST_F(VizaTableTest, BlobOnlyTableChecksItsPasswordAgainstTheBlobs) {
  TVizaTable t;
  t.SetDatabaseName("TDB");
  t.SetTableName("B");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"BODY", ftBlob, 0, false}};
  t.SetEncrypted(true);
  t.SetPassword("table pw");
  t.CreateTable();
  t.Open();
  t.InsertRecord({});  // a NULL value tells nothing; the next one decides
  t.Insert();
  WriteBlob(t, "BODY", "secret body");
  t.Post();
  t.Close();
  // The table has no text column, so the stored BLOB is what reveals the wrong password.
  t.SetPassword("other");
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "TVizaDataset.OpenTable - invalid password.");
  t.SetPassword("table pw");
  t.Open();
  // The first row has a NULL body, so the cursor must move to the second.
  t.Last();
  EXPECT_EQ(ReadBlob(t, "BODY"), "secret body");
}

TEST_F(VizaTableTest, MemoryTableIsMadeOnFirstOpenAndStaysOutOfTheNotebook) {
  TVizaTable m;
  m.SetDatabaseName("TDB");
  m.SetTableName("MEM");
  m.SetInMemory(true);
  m.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"NAME", ftString, 10, false}};
  // CreateTable is not called: opening a memory table that does not exist yet creates it from the
  // field definitions.
  m.Open();
  m.InsertRecord({std::string("in memory")});
  EXPECT_EQ(m.RecordCount(), 1);
  EXPECT_EQ(m.FieldByName("NAME").AsString(), "in memory");
  m.Close();
  std::vector<std::string> names;
  text.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"TEXT", "TREE"}));
}

TEST_F(VizaTableTest, ClosedTableObjectMessages) {
  EXPECT_EQ(ErrorOf([&] { text.RecordCount(); }),
            "Error in TVizaDataSet.GetRecordCount - no table was opened.");
  EXPECT_EQ(ErrorOf([&] { text.RecNo(); }),
            "Error in TVizaDataSet.GetRecNo - no table was opened.");
  text.Open();
  EXPECT_EQ(ErrorOf([&] { text.CreateTable(); }),
            "TVizaDataSet.InternalCreateTable - Cannot perform this operation on an open "
            "DataSet.");
  EXPECT_EQ(ErrorOf([&] { text.DeleteTable(); }),
            "Error in TVizaDataset.InternalDeleteTable - table is opened.");
}

TEST_F(VizaTableTest, CallerFieldObjectsAndCalculatedFields) {
  TVizaTable t;
  t.SetDatabaseName("TDB");
  t.SetTableName("C");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"NAME", ftString, 10, false}};
  TField& name = t.CreateField("name", ftString, 10);
  TField& extra = t.CreateField("Extra", ftInteger, 0, true);
  // A calculated field has no stored column, so creating the table adds Extra to the definitions
  // but not LEN. That gives three: ID, NAME and Extra.
  TField& len = t.CreateField("LEN", ftInteger, 0, false, fkCalculated);
  t.CreateTable();
  ASSERT_EQ(t.FieldDefs().size(), 3u);  // NAME was there already, Extra was not
  EXPECT_EQ(t.FieldDefs()[2].Name, "Extra");
  EXPECT_TRUE(t.FieldDefs()[2].Required);

  // The handler leaves long names alone, so a stale value would show.
  t.OnCalcFields = [&](TDataSet&) {
    if (name.AsString().size() < 5)
      len.SetAsInteger(static_cast<std::int64_t>(name.AsString().size()));
  };
  t.Open();
  EXPECT_EQ(t.FieldCount(), 3u);
  EXPECT_EQ(t.FindField("ID"), nullptr);  // only the caller's fields
  EXPECT_EQ(&t.FieldByName("NAME"), &name);
  t.Insert();
  name.SetAsString("abc");
  EXPECT_EQ(len.AsInteger(), 3);  // AutoCalcFields follows the edit
  extra.SetAsInteger(5);
  t.Post();
  // The values fill the caller's fields in order, NAME and then Extra.
  t.InsertRecord({std::string("hello"), std::int64_t{6}});
  t.First();
  EXPECT_EQ(len.AsInteger(), 3);
  EXPECT_EQ(extra.AsInteger(), 5);
  t.Next();
  EXPECT_EQ(name.AsString(), "hello");
  EXPECT_TRUE(len.IsNull());
  // A calculated field takes values inside the handler, not from outside it.
  EXPECT_EQ(ErrorOf([&] { len.SetAsInteger(1); }), "Field 'LEN' cannot be modified");

  t.AutoCalcFields = false;
  t.Edit();
  name.SetAsString("ab");
  // The name is now "ab", but with AutoCalcFields off LEN keeps the NULL it had for "hello". After
  // Post it becomes 2.
  EXPECT_TRUE(len.IsNull());  // only the next fetch recomputes
  t.Post();
  EXPECT_EQ(len.AsInteger(), 2);

  t.Close();
  EXPECT_EQ(t.FindField("extra"), &extra);  // the caller's objects outlive the close
  TField& missing = t.CreateField("NOPE", ftInteger);
  // The field has no matching column in the stored table, so Open fails and must leave the table
  // closed.
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), "Field 'NOPE' not found");
  EXPECT_FALSE(t.Active());
  (void)missing;
}

TEST_F(VizaTableTest, IndexNumbersAndMovesToMissingRecords) {
  EXPECT_EQ(ErrorOf([&] { tree.OpenIndex(0); }),
            "Error in TVizaDataSet.OpenIndex - table is not opened.");
  tree.Open();
  for (int img : {20, 10}) tree.InsertRecord({std::int64_t{img}});
  EXPECT_EQ(ErrorOf([&] { tree.OpenIndex(7); }),
            "Error in TVizaDataSet.OpenIndex - index number \"7\" not found!");
  // The index is looked up by its field because its number is not fixed by the test. Starting at
  // -1 makes the assertion below catch a missing index.
  int by_img = -1;
  for (std::size_t i = 0; i < tree.IndexDefs().size(); ++i)
    if (tree.IndexDefs()[i].Fields == "IMG") by_img = static_cast<int>(i);
  ASSERT_GE(by_img, 0);
  tree.OpenIndex(by_img);
  EXPECT_EQ(tree.IndexName(), tree.IndexDefs()[by_img].Name);
  EXPECT_EQ(tree.FieldByName("IMG").AsInteger(), 10);

  // A bookmark whose record went away is a checked fetch that finds none.
  const auto gone = tree.GetBookmark();
  tree.Delete();
  EXPECT_EQ(ErrorOf([&] { tree.GotoBookmark(gone); }), "TVizaDataSet.GetRecord - No records");
}

TEST_F(VizaTableTest, NotebookHeldElsewhereConnectsReadOnlyAndRefusesChanges) {
  AddText("existing");
  text.Close();
  db.SetConnected(false);
  {
    THeldByOtherProcess holder(path);
    ASSERT_TRUE(holder.held());
    // Writing is asked for explicitly, so the read-only state checked next comes from the other
    // process holding the file.
    db.SetReadOnly(false);
    db.SetConnected(true);
    EXPECT_TRUE(db.ReadOnly());
    text.Open();
    EXPECT_TRUE(text.ReadOnly());
    EXPECT_FALSE(text.CanModify());
    EXPECT_EQ(ReadBlob(text, "TEXT"), "existing");
    // The three calls share one signature, so pointers to them can run in a single loop with the
    // same expected message.
    for (auto op : {&TDataSet::Insert, &TDataSet::Edit, &TDataSet::Delete})
      EXPECT_EQ(ErrorOf([&] { (text.*op)(); }), "Cannot modify a read-only dataset");
    for (TBlobStreamMode mode : {kBlobModeWrite, kBlobModeReadWrite})
      EXPECT_EQ(ErrorOf([&] { text.CreateBlobStream(text.FieldByName("TEXT"), mode); }),
                "Error in TVizaDataset.CreateBlobStream - Dataset is read only!");
    // Table and database are released before the block ends and the holder goes away, so the next
    // connection is a new attempt to get the file for writing.
    text.Close();
    db.SetConnected(false);
  }
  // Once the other holder is gone, the same objects may write again.
  db.SetReadOnly(false);
  db.SetConnected(true);
  EXPECT_FALSE(db.ReadOnly());
  // "existing" took ID 1 and the refused calls used up no number, so the next ID is 2.
  EXPECT_EQ(AddText("new"), 2);
}

// Uses no fixture because the container password has to be set before the database is created,
// while the fixture makes its notebook without one.
TEST(VizaTableEncrypted, WrongContainerPasswordLeavesTheDatabaseDisconnected) {
  TempDir dir;
  TVizaDatabase db;
  db.SetDatabaseName("TDB");
  db.SetDatabaseFileName(dir.Path("secret.bpn"));
  db.SetPassword("right");
  db.CreateDatabase();
  db.SetPassword("wrong");
  EXPECT_EQ(ErrorOf([&] { db.SetConnected(true); }),
            "TVizaDatabaseManager.SetConnected - Invalid password or corrupted database file.");
  EXPECT_FALSE(db.Connected());
  // The same database object must be usable again after the failed connect, with no other reset
  // than the right password.
  db.SetPassword("right");
  db.SetConnected(true);
  TVizaTable t;
  t.SetDatabaseName("TDB");
  t.SetTableName("T");
  t.FieldDefs() = {{"ID", ftAutoInc, 0, false}, {"B", ftBlob, 0, false}};
  t.CreateTable();
  t.Open();
  t.Insert();
  WriteBlob(t, "B", "hidden");
  t.Post();
  t.Close();
  db.SetConnected(false);
  t.Open();  // connects the database again with its password
  EXPECT_EQ(ReadBlob(t, "B"), "hidden");
}

}  // namespace
}  // namespace bp
