/*
 * Drives table creation, opening, renaming, deletion, listing and index lookup through the
 * engine's own functions, on a file system created for each test. The fixture keeps one store and
 * one database manager; its Open helper connects a storage object as a table object would, which
 * makes the table busy until the link is dropped. Tests therefore close their links before a
 * create, rename or delete that must succeed, and keep them open where a refusal is expected.
 * Teardown drops what is left and checks that no storage object stays registered.
 */
#include "engine/table_admin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/field_values.h"
#include "platform/errors.h"

namespace bp {
namespace {

TFieldDef Field(std::string name, TFieldType type, std::int32_t size = 0, bool required = false) {
  return TFieldDef{std::move(name), type, size, required};
}

TIndexDef Index(std::string name, std::string fields, std::uint32_t options = 0) {
  TIndexDef d;
  d.Name = std::move(name);
  d.Fields = std::move(fields);
  d.Options = options;
  return d;
}

// The notes application's TREE table.
TTableCreateSettings TreeTable() {
  TTableCreateSettings s;
  // ID is auto-increment, so it becomes the hidden key and gets no field header: IMG, TITLE and
  // TREE are stored as fields 0, 1 and 2.
  s.FieldDefs = {Field("ID", ftAutoInc), Field("IMG", ftInteger), Field("TITLE", ftString, 50),
                 Field("TREE", ftBlob)};
  s.IndexDefs = {Index("PrimaryKey", "ID", ixPrimary)};
  s.BLOBCompression = clFastest;
  s.AutoIndexes = false;
  return s;
}

// Turns a refusal into its message so that tests can compare the exact text. Only the engine's
// Exception is caught; another type escapes and fails the test. A text other than "(no error)"
// thus also proves that something was thrown.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// Owns the store, the database manager and the open links of one test. Each entry of open_ pairs a
// storage object with the link connected to it, because disconnecting needs both.
class TableAdminTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& [m, link] : open_) aaDisconnectDataset(m, link.get());
    // The count is not tied to this fixture, so a storage object leaked by one test would
    // otherwise show up in the next one.
    EXPECT_EQ(aaDataManagerCount(), 0u) << "a storage object was left registered";
  }

  // Opens the table through a storage object as a table object would.
  TVizaDataManager* Open(const std::string& table) {
    TVizaDataManager* m = aaGetDataManager(table, &db);
    auto link = std::make_unique<TDatasetLink>();
    EXPECT_EQ(m->ConnectDataset(link.get()), kConnectOk) << m->LastOpenError();
    // The link stays at one heap address while the vector grows, so the pointer given to
    // ConnectDataset remains valid until the disconnect.
    open_.push_back({m, std::move(link)});
    return m;
  }
  void CloseAll() {
    for (auto& [m, link] : open_) aaDisconnectDataset(m, link.get());
    // Emptying the list keeps TearDown from disconnecting the same links again. Pointers returned
    // by Open must not be used after this.
    open_.clear();
  }
  // Builds a record buffer by hand and returns the new record's ID. Every field starts as null, so
  // those not named in values stay null.
  std::int32_t Insert(TVizaDataManager* m,
                      const std::vector<std::pair<std::string, TFieldValue>>& values) {
    std::vector<std::uint8_t> rec(m->Layout().RecordSize + kRecordBufferExtra, 0);
    for (int i = 0; i < static_cast<int>(m->Definition().Fields.size()); ++i)
      SetFieldNull(rec, m->Layout(), i, true);
    for (const auto& [name, v] : values)
      WriteFieldValue(m->Definition(), m->Layout(), rec, m->InternalGetFieldNo(name), v);
    // Tables with BLOB fields keep BLOB headers for every record, so the new record's headers are
    // added before the record itself.
    if (m->Layout().HasBlobs()) m->BLOBs().aaAddBLOBRecord();
    m->aaInsertRecord(rec.data(), -1);
    return GetRecordKey(rec, m->Layout());
  }

  // Members are destroyed in reverse order: the links first, then the manager, and last the store
  // that the manager was built on.
  TMemoryPlainFileSystem store{"test"};
  TVizaDatabaseManager db{store};
  std::vector<std::pair<TVizaDataManager*, std::unique_ptr<TDatasetLink>>> open_;
};

TEST_F(TableAdminTest, CreateTableReplacesAnExistingTableAndReleasesItsStorageObject) {
  aaCreateTable(db, "TREE", TreeTable());
  EXPECT_EQ(aaDataManagerCount(), 0u);
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    EXPECT_TRUE(store.FileExists(std::string("TREE") + ext)) << ext;
  Insert(Open("TREE"), {{"TITLE", std::string("old")}});
  CloseAll();

  // Replaced by a table without BLOBs: no records, and no BLOB files left.
  TTableCreateSettings plain = TreeTable();
  plain.FieldDefs.pop_back();
  // Lower-case name on purpose: names ignore case, so this replaces TREE and does not add a second
  // table.
  aaCreateTable(db, "tree", plain);
  EXPECT_FALSE(store.FileExists("TREE.bif"));
  EXPECT_FALSE(store.FileExists("TREE.bdf"));
  TVizaDataManager* m = Open("TREE");
  EXPECT_EQ(m->RecordCount(), 0);
  EXPECT_EQ(m->Definition().Header.CompressionLevel, clFastest);
}

TEST_F(TableAdminTest, CreateTableRefusalsLeaveTheOldTableAlone) {
  aaCreateTable(db, "T", TreeTable());
  Insert(Open("T"), {{"TITLE", std::string("keep me")}});
  EXPECT_EQ(ErrorOf([&] { aaCreateTable(db, "T", TreeTable()); }),
            "TVizaDataSet.InternalCreateTable - Table is busy, table T");
  CloseAll();

  TTableCreateSettings zero_block = TreeTable();
  zero_block.BLOBBlockSize = 0;
  EXPECT_EQ(ErrorOf([&] { aaCreateTable(db, "T", zero_block); }),
            "TVizaDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  TTableCreateSettings long_name = TreeTable();
  long_name.FieldDefs.push_back(Field("A_NAME_OF_19_CHARS_", ftInteger));
  EXPECT_EQ(ErrorOf([&] { aaCreateTable(db, "T", long_name); }),
            "Field name must have no more than 18 chars. Please shorten field name "
            "\"A_NAME_OF_19_CHARS_\"");
  TTableCreateSettings bad_index = TreeTable();
  bad_index.IndexDefs.push_back(Index("BYNOTHING", "NOSUCHFIELD"));
  EXPECT_NE(ErrorOf([&] { aaCreateTable(db, "T", bad_index); }), "(no error)");

  // The one record inserted above proves that none of the four refusals had removed or emptied the
  // old files.
  EXPECT_EQ(Open("T")->RecordCount(), 1);
}

TEST_F(TableAdminTest, StoreModesPutTheFilesInTheirStore) {
  TTableCreateSettings s = TreeTable();
  s.InMemory = true;
  aaCreateTable(db, "MEM", s);
  EXPECT_FALSE(store.FileExists("MEM.dat"));
  EXPECT_TRUE(aaTableExists(db, "MEM", kStoreMemory));
  // Without a mode the lookup goes to the database's own store, where a memory table does not
  // appear.
  EXPECT_FALSE(aaTableExists(db, "MEM"));
  s.InMemory = false;
  s.Temporary = true;
  aaCreateTable(db, "TMP", s);
  EXPECT_TRUE(aaTableExists(db, "TMP", TableStoreMode(false, true)));
  EXPECT_FALSE(aaTableExists(db, "TMP"));
  aaDeleteTable(db, "MEM", kStoreMemory);
  EXPECT_FALSE(aaTableExists(db, "MEM", kStoreMemory));
}

TEST_F(TableAdminTest, DeleteAndRenameRefuseBusyTables) {
  aaCreateTable(db, "A", TreeTable());
  aaCreateTable(db, "B", TreeTable());
  Open("A");
  // The message repeats the name as the caller wrote it, here in lower case, while the busy test
  // ignores case.
  EXPECT_EQ(ErrorOf([&] { aaDeleteTable(db, "a"); }),
            "TVizaDataSet.InternalDeleteTable - Table is busy, table a");
  EXPECT_EQ(ErrorOf([&] { aaRenameTable(db, "A", "C"); }),
            "TVizaDataSet.InternalRenameTable - Table is busy, table A");
  // Nor may another table be renamed over the open one.
  EXPECT_EQ(ErrorOf([&] { aaRenameTable(db, "B", "A"); }),
            "TVizaDataSet.InternalRenameTable - Table is busy, table A");
  EXPECT_TRUE(aaTableExists(db, "A"));
  EXPECT_TRUE(aaTableExists(db, "B"));
  CloseAll();

  aaRenameTable(db, "B", "C");
  EXPECT_FALSE(aaTableExists(db, "B"));
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    EXPECT_TRUE(store.FileExists(std::string("C") + ext)) << ext;
  aaDeleteTable(db, "A");
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    EXPECT_FALSE(store.FileExists(std::string("A") + ext)) << ext;
  EXPECT_EQ(aaGetTableNames(db), std::vector<std::string>{"C"});
}

TEST_F(TableAdminTest, TableNamesAndExtensions) {
  for (const char* name : {"TREE", "alpha", "TEXT"}) aaCreateTable(db, name, TreeTable());
  // The order ignores case: a plain byte comparison would put "TEXT" and "TREE" before "alpha".
  EXPECT_EQ(aaGetTableNames(db), (std::vector<std::string>{"alpha", "TEXT", "TREE"}));
  EXPECT_TRUE(aaTableExists(db, StripTableExtension("TEXT.dat")));
  EXPECT_FALSE(aaTableExists(db, "TEXT.dat"));

  const std::pair<const char*, const char*> cases[] = {
      {"TREE.dat", "TREE"}, {"TREE", "TREE"}, {"a.b.c", "a.b"}, {".dat", ""}, {"T.", "T"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(StripTableExtension(in), out) << in;

  std::vector<TFieldDef> defs = {Field("ID", ftAutoInc), Field("TITLE", ftString, 50)};
  // "title" matches the existing TITLE, so its size of 10 is dropped and 50 stays; only EXTRA is
  // appended, growing the list from 2 to 3.
  AddMissingFieldDefs(defs, {Field("title", ftString, 10), Field("EXTRA", ftInteger, 0, true)});
  ASSERT_EQ(defs.size(), 3u);
  EXPECT_EQ(defs[1].Size, 50);
  EXPECT_EQ(defs[2].Name, "EXTRA");
  EXPECT_TRUE(defs[2].Required);
}

TEST_F(TableAdminTest, OpenTableReportsItsDefinitions) {
  TTableCreateSettings s = TreeTable();
  s.FieldDefs.push_back(Field("WIDE", ftWideString, 20, true));
  s.FieldDefs.push_back(Field("RAW", ftBytes, 6));
  TIndexDef by_title = Index("ByTitle", "TITLE;IMG", ixUnique | ixCaseInsensitive);
  by_title.DescFields = "IMG";
  by_title.CaseInsFields = "TITLE";
  s.IndexDefs.push_back(by_title);
  aaCreateTable(db, "TREE", s);
  TVizaDataManager* m = Open("TREE");

  const std::vector<TFieldDef> fields = FieldDefsOf(*m);
  // ID was defined first but is reported last, because the key is kept in the table header and not
  // among the field headers.
  const std::vector<std::tuple<std::string, TFieldType, int, bool>> expected_fields = {
      {"IMG", ftInteger, 0, false}, {"TITLE", ftString, 50, false},
      {"TREE", ftBlob, 0, false},   {"WIDE", ftWideString, 20, true},
      {"RAW", ftBytes, 6, false},   {"ID", ftAutoInc, 0, false}};
  ASSERT_EQ(fields.size(), expected_fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [name, type, size, required] = expected_fields[i];
    EXPECT_EQ(fields[i].Name, name);
    EXPECT_EQ(fields[i].DataType, type) << name;
    EXPECT_EQ(fields[i].Size, size) << name;
    EXPECT_EQ(fields[i].Required, required) << name;
  }

  const std::vector<TIndexDef> indexes = IndexDefsOf(*m);
  ASSERT_EQ(indexes.size(), 3u);
  // Index 0 is on the key and was not asked for; the requested indexes follow in the order given.
  EXPECT_EQ(indexes[0].Name, "@ID");
  EXPECT_EQ(indexes[0].Fields, "ID");
  EXPECT_EQ(indexes[0].Options, ixPrimary);
  EXPECT_EQ(indexes[1].Name, "PrimaryKey");
  EXPECT_EQ(indexes[1].Options, ixPrimary);  // the notes tables' own index is not unique
  EXPECT_EQ(indexes[2].Name, "ByTitle");
  EXPECT_EQ(indexes[2].Fields, "TITLE;IMG");
  EXPECT_EQ(indexes[2].DescFields, "IMG");
  EXPECT_EQ(indexes[2].CaseInsFields, "TITLE");
  EXPECT_TRUE(indexes[2].Options & ixUnique);
  EXPECT_FALSE(indexes[2].Options & ixPrimary);
}

TEST_F(TableAdminTest, UniqueIndexesRefuseAnotherRecordsKey) {
  TTableCreateSettings s = TreeTable();
  s.IndexDefs.push_back(Index("ByCode", "IMG", ixUnique));
  aaCreateTable(db, "T", s);
  TVizaDataManager* m = Open("T");
  const std::int32_t first = Insert(m, {{"IMG", std::int64_t{1}}, {"TITLE", std::string("a")}});
  Insert(m, {{"IMG", std::int64_t{2}}, {"TITLE", std::string("b")}});

  std::vector<std::uint8_t> rec(m->Layout().RecordSize + kRecordBufferExtra, 0);
  WriteFieldValue(m->Definition(), m->Layout(), rec, m->InternalGetFieldNo("IMG"), std::int64_t{1});
  EXPECT_NO_THROW(CheckUniqueIndexes(*m, rec, first, "TVizaDataSet.InternalPost"));  // itself
  try {
    // Under another ID the same value 1 belongs to a different record, the first one inserted.
    CheckUniqueIndexes(*m, rec, first + 10, "TVizaDataSet.InternalPost");
    ADD_FAILURE() << "no key violation";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(),
              "TVizaDataSet.InternalPost - key violation.\r\nTable name = \"T\".\r\n"
              "Unique index name = \"ByCode\".");
  }
  WriteFieldValue(m->Definition(), m->Layout(), rec, m->InternalGetFieldNo("IMG"), std::int64_t{3});
  EXPECT_NO_THROW(CheckUniqueIndexes(*m, rec, first + 10, "TVizaDataSet.InternalAddRecord"));

  // Each quote inside a name is doubled before the name is quoted, so U"" ends in five quotes:
  // four for the two inside and one to close.
  EXPECT_EQ(KeyViolationMessage("TVizaDataSet.InternalAddRecord", "My \"T\"", "U\"\""),
            "TVizaDataSet.InternalAddRecord - key violation.\r\nTable name = \"My \"\"T\"\"\".\r\n"
            "Unique index name = \"U\"\"\"\"\".");
}

TEST_F(TableAdminTest, IndexChoiceByNameAndByFieldNames) {
  TTableCreateSettings s = TreeTable();
  s.IndexDefs.push_back(Index("ByTitleImg", "TITLE;IMG"));
  s.IndexDefs.push_back(Index("ByImg", "IMG"));
  s.IndexDefs.push_back(Index("ByTitle", "TITLE"));
  aaCreateTable(db, "T", s);
  TVizaDataManager* m = Open("T");  // @ID, PrimaryKey, ByTitleImg, ByImg, ByTitle

  // An empty name selects index 0, an unknown one raises, and FindIndexByName reports -1 instead.
  EXPECT_EQ(IndexForName(*m, ""), 0);
  EXPECT_EQ(IndexForName(*m, "byimg"), 3);
  EXPECT_EQ(FindIndexByName(*m, "nothing"), -1);
  EXPECT_EQ(ErrorOf([&] { IndexForName(*m, "nothing"); }),
            "Error in TVizaDataSet.OpenIndex - index \"nothing\" not found!");

  const std::pair<const char*, int> by_fields[] = {
      {"", 0},               // nothing asked: the first index
      {"ID", 0},             // the key index comes first
      {" title ", 2},        // the first index whose leading field it is
      {"Title , img", 2},    // blanks around names, "," and ";" alike
      {"TITLE;IMG;ID", -1},  // no index has that many fields
      {"IMG;TITLE", -1},     // leading fields in the wrong order
      {"TREE", -1},
  };
  for (const auto& [names, index] : by_fields)
    EXPECT_EQ(IndexForFieldNames(*m, names), index) << names;
  EXPECT_EQ(IndexWithFieldList(*m, "title"), 4);  // an exact list skips ByTitleImg
  EXPECT_EQ(IndexWithFieldList(*m, "TITLE;IMG"), 2);
  // An empty list is no match here, whereas IndexForFieldNames answers 0 for it.
  EXPECT_EQ(IndexWithFieldList(*m, ""), -1);

  EXPECT_NO_THROW(CheckIndexNumber(*m, 4));
  EXPECT_EQ(ErrorOf([&] { CheckIndexNumber(*m, 5); }),
            "Error in TVizaDataSet.OpenIndex - index number \"5\" not found!");
}

}  // namespace
}  // namespace bp
