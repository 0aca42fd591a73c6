/*
 * Drives the storage object of a table through creating, opening, changing, flushing and closing,
 * and checks the outcome both through its own calls and in the bytes of its files. The usual path
 * is Create, Open with a TDatasetLink, record changes, CloseAll, then a look at the file bytes or
 * a second Open that has to read everything back. Tests that alter file bytes do so after
 * CloseAll, because the header in memory is authoritative while a table is open. Pointers to a
 * storage object do not outlive CloseAll, so each reopen takes a new one from Open. The fixture's
 * store can also refuse writes and list the files synced, which the flush tests rely on; one test
 * uses a real directory instead, to have two writers compete for the same files.
 */
#include "engine/data_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>

#include "engine/index_format.h"
#include "engine/index_key.h"
#include "engine/record_format.h"
#include "engine/table_files.h"
#include "engine/table_test_support.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/system_info.h"
#include "testing/temp_dir.h"

namespace bp {
namespace {

// Has no BLOB field, so a table made from it consists of a .dat and an .idx file. It has no
// ftAutoInc field either, yet its records still get keys counted from 1.
const std::vector<TFieldDef> kFields = {Field("TITLE", ftString, 20), Field("N", ftInteger)};
// The same two fields plus a BLOB at position 2, the field number the tests pass to the BLOB
// calls.
std::vector<TFieldDef> kBlobFieldsForSync() {
  return {Field("TITLE", ftString, 20), Field("N", ftInteger), Field("DATA", ftBlob)};
}

TEST_F(DataManagerTest, ExampleTableCreatesItsFiles) {
  Create("TREE", {Field("ID", ftAutoInc), Field("IMG", ftInteger), Field("TITLE", ftString, 50),
                  Field("TREE", ftBlob)});
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    EXPECT_TRUE(store.FileExists(std::string("TREE") + ext)) << ext;
  // With no records stored, the file ends where the first record would start, so this size and the
  // DataStart checked further down are the same 152.
  EXPECT_EQ(store.Bytes("TREE.dat").size(), 152u);

  Create("PLAIN", kFields);
  EXPECT_TRUE(store.FileExists("PLAIN.dat"));
  EXPECT_TRUE(store.FileExists("PLAIN.idx"));
  EXPECT_FALSE(store.FileExists("PLAIN.bif"));
  EXPECT_FALSE(store.FileExists("PLAIN.bdf"));

  TDatasetLink link;
  TVizaDataManager* m = Open("tree", link);  // names ignore case
  EXPECT_EQ(m->Layout().RecordSize, 87);
  EXPECT_EQ(m->Layout().DataStart, 152);
  // The key field takes its name from the ftAutoInc field of the definition.
  EXPECT_EQ(m->Definition().Header.KeyFieldName, "ID");
}

TEST_F(DataManagerTest, MissingTableGivesNoTable) {
  TDatasetLink link;
  Open("NONE", link, kConnectNoTable);
}

TEST_F(DataManagerTest, DeletingRecordZeroOfThreeMovesTheLastIntoItsSlot) {
  // Inserts hand out keys 1, 2 and 3 for a, b and c. Deleting position 0 does not shift the others
  // down: c with key 3 moves from position 2 to 0, and b stays at 1. A record's position is
  // therefore no lasting identity; its key is.
  Create("T", kFields);
  TDatasetLink link;
  TVizaDataManager* m = Open("T", link);
  for (const char* t : {"a", "b", "c"}) {
    auto rec = Record(m, t);
    m->aaInsertRecord(rec.data(), -1);
  }
  m->aaDeleteRecord(-1, 0);
  ASSERT_EQ(m->RecordCount(), 2);
  EXPECT_EQ(Title(m, 0), "c");
  EXPECT_EQ(Key(m, 0), 3);
  EXPECT_EQ(Title(m, 1), "b");
  m->FlushBuffers();
  // FileSize(2) is the length for exactly two records, so the flush also has to cut off the slot
  // the third one left behind.
  EXPECT_EQ(store.Bytes("T.dat").size(), static_cast<std::size_t>(m->Layout().FileSize(2)));
  CloseAll();
  m = Open("T", link);
  EXPECT_EQ(Title(m, 0), "c");
  EXPECT_EQ(Title(m, 1), "b");
}

TEST_F(DataManagerTest, InsertAssignsTheNextKeyWhateverTheBufferHeld) {
  Create("T", kFields);
  TDatasetLink link;
  TVizaDataManager* m = Open("T", link);
  auto rec = Record(m, "x");
  SetRecordKey(rec, m->Layout(), 999);
  m->aaInsertRecord(rec.data(), -1);
  EXPECT_EQ(Key(m, 0), 1);
  // The insert writes the assigned key back into the caller's buffer, which is why it takes a
  // non-const pointer. The model test depends on this to learn the key of a new record.
  EXPECT_EQ(GetRecordKey(rec, m->Layout()), 1);
  // An update cannot change a record's key either.
  SetRecordKey(rec, m->Layout(), 50);
  m->aaUpdateRecord(rec.data(), -1, 0);
  EXPECT_EQ(Key(m, 0), 1);
  // Keys of deleted records are not handed out again, across a reopen too.
  m->aaDeleteRecord(-1, 0);
  CloseAll();
  m = Open("T", link);
  auto again = Record(m, "y");
  m->aaInsertRecord(again.data(), -1);
  // The last key handed out is kept with the table, so the next one is 2 although no record is
  // left.
  EXPECT_EQ(Key(m, 0), 2);
}

// Settings the model test runs under.
struct ModelCase {
  const char* name;
  bool minimal_cache;
  // Goes into the link, not into CreateTable. A small value spreads few records over many cache
  // pages.
  std::int32_t records_per_page;
  bool encrypted;
  TCompressionLevel compression;
};

const std::vector<TFieldDef> kBlobFields = {Field("TITLE", ftString, 20), Field("N", ftInteger),
                                            Field("DATA", ftBlob)};
// Counts from 0 in kBlobFields: TITLE is 0, N is 1, DATA is 2.
constexpr int kDataField = 2;

std::vector<std::uint8_t> BlobValue(std::mt19937& rng) {
  // Lengths run from 0 to 2999, so empty values occur too.
  std::vector<std::uint8_t> value(rng() % 3000);
  // The pattern repeats every 91 bytes (7 times 13), which gives compression something to work on,
  // while the random base makes values differ. For i = 20 the byte is base + 6 * 7 = base + 42,
  // wrapping at 256.
  const std::uint8_t base = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 0; i < value.size(); ++i)
    value[i] = static_cast<std::uint8_t>(base + (i % 7) * (i % 13));
  return value;
}

// gtest finds this overload by its parameter type and prints the case name in failure messages
// instead of a raw byte dump.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// The fixture already brings in testing::Test, so only the parameter interface is added; deriving
// from TestWithParam would bring in a second copy of that base.
class DataManagerModelTest : public DataManagerTest,
                             public ::testing::WithParamInterface<ModelCase> {};

// Random inserts, updates and deletes against a map of key -> title, with
// flushes, closes and reopens in between: the table always reads back what
// was last written and never hands out a key twice.
TEST_P(DataManagerModelTest, RandomChangesReadBackAsLastWritten) {
  const ModelCase c = GetParam();
  TVizaDataManager* created = aaGetDataManager("M", &db);
  created->CompressionLevel = c.compression;
  created->EncryptedSetting = c.encrypted;
  created->Password = "secret";
  TIndexDef by_title;
  by_title.Name = "BYTITLE";
  by_title.Fields = "TITLE";
  created->CreateTable(kBlobFields, {by_title});
  // Opening takes its settings from the link, so encryption and password are given here again,
  // matching those the table was created with.
  TDatasetLink link;
  link.MinimalRecordCache = c.minimal_cache;
  link.RecordsPerPage = c.records_per_page;
  link.Encrypted = c.encrypted;
  link.Password = "secret";
  using Row = std::pair<std::string, std::vector<std::uint8_t>>;
  // The seeds share one table. Each later seed starts from whatever records, free BLOB blocks and
  // key counter the previous one left, which covers more states than three fresh tables would.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    std::map<std::int32_t, Row> model;
    CloseAll();
    TVizaDataManager* m = Open("M", link);
    // Captures m by reference, so it keeps working after a reopen below has pointed m at a new
    // storage object.
    auto read_row = [&](std::int32_t r) {
      Row row{Title(m, r), {}};
      m->BLOBs().aaReadBLOBValue(row.second, kDataField, r);
      return row;
    };
    // Start each seed from the records the previous one left.
    for (std::int32_t r = 0; r < m->RecordCount(); ++r) model[Key(m, r)] = read_row(r);
    // Starts from the stored counter and not from the highest key present, since records with
    // higher keys may have been deleted under an earlier seed.
    std::int32_t last_key = m->Definition().Header.LastAutoIncValue;
    for (int step = 0; step < 400; ++step) {
      // Out of ten values, five insert, three update and two delete, so the table tends to grow.
      // An empty table gets an insert whatever was drawn, which also keeps the rng() % count below
      // from dividing by zero.
      const int op = rng() % 10;
      const std::int32_t count = m->RecordCount();
      const std::string title = "t" + std::to_string(rng() % 100000);
      if (op < 5 || count == 0) {
        auto rec = Record(m, title);
        const auto value = BlobValue(rng);
        // The BLOB entries have to exist before the record is inserted. The value itself comes
        // afterwards, addressed by the record's position, and a new record is the last one:
        // RecordCount() - 1.
        m->BLOBs().aaAddBLOBRecord();
        m->aaInsertRecord(rec.data(), -1);
        m->BLOBs().aaWriteBLOBValue(value, kDataField, m->RecordCount() - 1);
        const std::int32_t key = GetRecordKey(rec, m->Layout());
        ASSERT_GT(key, last_key);
        last_key = key;
        model[key] = {title, value};
      } else if (op < 8) {
        const std::int32_t r = rng() % count;
        auto rec = Record(m, title);
        // The model is indexed by key because deletes move records between positions. The key is
        // read from the table, as the new buffer does not carry the stored one.
        const std::int32_t key = Key(m, r);
        m->aaUpdateRecord(rec.data(), -1, r);
        model[key].first = title;
        // About half of the updates leave the BLOB alone, so the comparison also shows that
        // changing a record keeps its old value.
        if (rng() % 2) {
          model[key].second = BlobValue(rng);
          m->BLOBs().aaWriteBLOBValue(model[key].second, kDataField, r);
        }
      } else {
        const std::int32_t r = rng() % count;
        // The key must be read before the delete; afterwards position r may hold the record moved
        // in from the end, and the wrong model row would go.
        model.erase(Key(m, r));
        // BLOB entries are released while the record is still there, the reverse of the order used
        // for an insert.
        m->BLOBs().DeleteBLOBRecord(r);
        m->aaDeleteRecord(-1, r);
      }
      if (step % 97 == 0) m->FlushBuffers();
      // Happens at steps 0, 151 and 302. The reopened table has to rebuild its state from what the
      // close wrote.
      if (step % 151 == 0) {
        CloseAll();
        m = Open("M", link);
      }
      // Compares at steps 0, 50 and so on up to 350, and after the last step, 399. At step 50 the
      // latest explicit flush and reopen were at step 0, so later changes may still be waiting in
      // the log and must be readable from there.
      if (step % 50 == 0 || step == 399) {
        ASSERT_EQ(m->RecordCount(), static_cast<std::int32_t>(model.size())) << "step " << step;
        std::map<std::int32_t, Row> seen;
        for (std::int32_t r = 0; r < m->RecordCount(); ++r) seen[Key(m, r)] = read_row(r);
        ASSERT_TRUE(seen == model) << "seed " << seed << " step " << step;
        // Every index holds each record once, in its key order.
        TIndexManager& indexes = m->Indexes();
        for (int i = 0; i < indexes.Count(); ++i) {
          std::vector<std::int32_t> entries = indexes.Array(i);
          std::vector<std::vector<std::uint8_t>> in_order;
          for (std::int32_t r : entries) {
            const std::uint8_t* p = m->RecordPtr(r);
            // The bytes are copied because a pointer from RecordPtr is valid only until the next
            // cache operation, and the next turn of the loop is one.
            in_order.emplace_back(p, p + m->Layout().RecordSize);
          }
          // Neighbours may compare equal: titles are drawn from 100000 values and can repeat, so a
          // strict order would be wrong for the title index.
          for (std::size_t k = 1; k < in_order.size(); ++k)
            ASSERT_LE(CompareIndexKeys({m->Definition(), m->Layout()}, indexes.Definition(i),
                                       in_order[k - 1], in_order[k]),
                      0)
                << "index " << i << " step " << step;
          // Once sorted, the entries must equal their own positions. A record listed twice breaks
          // this: 0, 1, 1, 2 has a 1 at position 2.
          std::sort(entries.begin(), entries.end());
          for (std::size_t k = 0; k < entries.size(); ++k)
            ASSERT_EQ(entries[k], static_cast<std::int32_t>(k)) << "index " << i;
        }
        ASSERT_TRUE(m->Cache()->CheckInvariants());
      }
    }
  }
}

// gtest builds test names from what the last argument returns and accepts letters, digits and
// underscores there, so case names must stay free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(CacheSetups, DataManagerModelTest,
                         ::testing::Values(ModelCase{"LookAside", true, 1000, false, clNone},
                                           ModelCase{"FullCacheSmallPages", false, 3, false,
                                                     clFastest},
                                           ModelCase{"Encrypted", true, 1000, true, clFastest}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataManagerTest, FullCacheThatOutgrowsItsSlotsDowngrades) {
  Create("T", kFields);
  TDatasetLink link;
  link.RecordsPerPage = 2;  // 50 slots of 2 records: 100 records fit
  TVizaDataManager* m = Open("T", link);
  ASSERT_TRUE(m->Cache()->FullCache());
  // Goes past the 100 records the slots can hold, so the cache cannot keep the whole table.
  for (int i = 0; i < 150; ++i) {
    auto rec = Record(m, std::to_string(i));
    m->aaInsertRecord(rec.data(), -1);
  }
  for (int i = 0; i < 150; ++i) ASSERT_EQ(Title(m, i), std::to_string(i));
  auto rec = Record(m, "last");
  m->aaInsertRecord(rec.data(), -1);
  EXPECT_FALSE(m->Cache()->FullCache());
  // The slot count changes with the cache mode. The two reads that follow take a record from each
  // end of the table, to show that the switch lost neither new nor old ones.
  EXPECT_EQ(m->Cache()->SlotCount(), TaaRecordsArray::kLookAsideSlots);
  EXPECT_EQ(Title(m, 150), "last");
  EXPECT_EQ(Title(m, 3), "3");
}

TEST_F(DataManagerTest, EncryptedTableChecksItsPassword) {
  Create("S", kFields, true, "right");
  TDatasetLink writer;
  writer.Encrypted = true;
  writer.Password = "right";
  TVizaDataManager* m = Open("S", writer);
  auto rec = Record(m, "private");
  m->aaInsertRecord(rec.data(), -1);
  CloseAll();
  // The data area is not stored in clear.
  const auto bytes = store.Bytes("S.dat");
  // Looks for the first seven bytes of the clear buffer, as many as "private" has letters. Getting
  // end() back means they were not found.
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), rec.begin(), rec.begin() + 7), bytes.end());

  TDatasetLink wrong = writer;
  wrong.Password = "wrong";
  // Without a prompt in the link, a wrong password is final and gives its own result, distinct
  // from the one for a cancelled prompt. An empty password on an encrypted table counts as wrong.
  Open("S", wrong, kConnectWrongPassword);
  TDatasetLink empty = writer;
  empty.Password = "";
  Open("S", empty, kConnectWrongPassword);

  struct Prompt : TTablePasswordPrompt {
    std::vector<std::string> answers;
    bool AskTablePassword(const std::string& table, std::string& password) override {
      EXPECT_EQ(table, "S");
      // Running out of answers stands for the user cancelling; the connect then gives
      // kConnectCancelled.
      if (answers.empty()) return false;
      password = answers.front();
      answers.erase(answers.begin());
      return true;
    }
  } prompt;
  TDatasetLink asked = wrong;
  asked.PasswordPrompt = &prompt;
  Open("S", asked, kConnectCancelled);
  // The first answer is wrong too, so the prompt has to be asked a second time within the same
  // connect.
  prompt.answers = {"still wrong", "right"};
  m = Open("S", asked);
  EXPECT_EQ(Title(m, 0), "private");
  // The accepted password is reported, not written into the caller's link.
  EXPECT_TRUE(m->PasswordFromPrompt());
  EXPECT_EQ(m->Password, "right");
  EXPECT_EQ(asked.Password, "wrong");
}

TEST_F(DataManagerTest, DamagedEncryptedRecordFailsItsChecksum) {
  Create("S", kFields, true, "pw");
  TDatasetLink link;
  link.Encrypted = true;
  link.Password = "pw";
  TVizaDataManager* m = Open("S", link);
  for (const char* t : {"one", "two"}) {
    auto rec = Record(m, t);
    m->aaInsertRecord(rec.data(), -1);
  }
  CloseAll();
  auto bytes = store.Bytes("S.dat");
  TTableDefinition def;
  TTableLayout layout;
  OpenTable(*store.FindOpenFile("S.dat"), "S.dat", def, layout);
  // FileSize(1) is the file length with one record and so the offset where the second one starts.
  // Flipping a single bit in its third byte leaves the header and the first record intact.
  bytes[layout.FileSize(1) + 2] ^= 0x40;
  store.SetBytes("S.dat", bytes);
  // Stands outside the try block because opening must still work: the damage may only show when
  // the record is read and its checksum compared.
  m = Open("S", link);
  try {
    Title(m, 1);
    // Reached only if the read did not throw. FAIL returns from the test, so the handler below is
    // not involved.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error in TVizaDataManager.ChangeBufferEncryption - crc error, decoding");
  }
}

TEST_F(DataManagerTest, DamagedDataFilesAreRefusedWithAMessage) {
  Create("T", kFields);
  TDatasetLink link;
  TVizaDataManager* m = Open("T", link);
  for (int i = 0; i < 3; ++i) {
    auto rec = Record(m, "r");
    m->aaInsertRecord(rec.data(), -1);
  }
  CloseAll();
  const auto good = store.Bytes("T.dat");
  // Each case damages a copy of the good file in one way and gives the start of the message it
  // must lead to.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::string message_start;
  };
  // Only a prefix, so the message may go on with details that differ from case to case.
  const std::string damaged = "Error in TVizaDataManager.OpenTable - damaged table file \"T.dat\"";
  const std::vector<Case> cases = {
      {"newer version", [](auto& b) { PutF64LE(b.data() + kOffVersion, 2.3); },
       "Error in TVizaDataManager.OpenTable - Invalid db engine version in file T.dat (version = "
       "2.30, internalCurrentVersion = 2.20) !"},
      {"short header", [](auto& b) { b.resize(30); }, damaged},
      {"huge field count", [](auto& b) { PutI32LE(b.data() + kOffFieldCount, 1 << 30); }, damaged},
      {"negative record count", [](auto& b) { PutI32LE(b.data() + kOffRecordCount, -1); }, damaged},
      {"bad field type", [](auto& b) { b[kTableHeaderSize + kOffFieldType] = 99; }, damaged},
      {"truncated records", [](auto& b) { b.erase(b.end() - 10, b.end()); }, damaged},
      {"name too long", [](auto& b) { b[kOffKeyFieldName] = 200; }, damaged},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    c.damage(bytes);
    store.SetBytes("T.dat", bytes);
    // A new link for each case, disconnected at the end of the loop body before it goes out of
    // scope.
    TDatasetLink probe;
    TVizaDataManager* p = Open("T", probe, kConnectCannotOpen);
    // The message belongs to the storage object, so it has to be read before the disconnect, which
    // may destroy that object.
    EXPECT_EQ(p->LastOpenError().substr(0, c.message_start.size()), c.message_start) << c.what;
    aaDisconnectDataset(p, &probe);
  }
  // A longer file is cut back to its records on open.
  auto longer = good;
  // Unlike missing bytes, 13 surplus ones are no damage: the header says where the records end.
  longer.resize(good.size() + 13, 0xAB);
  store.SetBytes("T.dat", longer);
  Open("T", link);
  EXPECT_EQ(store.Bytes("T.dat").size(), good.size());
}

TEST_F(DataManagerTest, DamagedBLOBMapIsRefusedAndDamagedIndexFileRebuiltAtOpen) {
  Create("B", kBlobFieldsForSync());
  TDatasetLink link;
  TVizaDataManager* m = Open("B", link);
  for (int i = 0; i < 12; ++i) {
    auto rec = Record(m, "r" + std::to_string(11 - i));
    m->BLOBs().aaAddBLOBRecord();
    m->aaInsertRecord(rec.data(), -1);
    // Record i holds 100 bytes of value i, so the check at the end can tell which record's value
    // it got: record 11 must give elevens.
    m->BLOBs().aaWriteBLOBValue(std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(i)), 2, i);
  }
  CloseAll();
  const auto bif = store.Bytes("B.bif");
  const auto idx = store.Bytes("B.idx");

  auto bad_map = bif;
  bad_map.resize(bad_map.size() / 2);
  store.SetBytes("B.bif", bad_map);
  TDatasetLink probe;
  m = Open("B", probe, kConnectCannotOpen);
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(m->LastOpenError().rfind(
                "Error in TVizaDataManager.LoadBLOBMap - BLOB map \"B.bif\" is damaged", 0),
            0u)
      << m->LastOpenError();
  aaDisconnectDataset(m, &probe);

  // An index file cut inside a definition: the indexes are made anew.
  store.SetBytes("B.bif", bif);
  store.SetBytes("B.idx", std::vector<std::uint8_t>(idx.begin(), idx.begin() + 30));
  m = Open("B", link);
  ASSERT_EQ(m->RecordCount(), 12);
  TIndexManager& indexes = m->Indexes();
  EXPECT_EQ(indexes.Definition(0).IndexName, "@id");
  const std::vector<std::int32_t>& by_key = indexes.Array(0);
  ASSERT_EQ(by_key.size(), 12u);
  // Keys are unique, so the rebuilt key index must rise strictly.
  for (std::size_t k = 1; k < by_key.size(); ++k)
    EXPECT_LT(Key(m, by_key[k - 1]), Key(m, by_key[k]));
  std::vector<std::uint8_t> value;
  m->BLOBs().aaReadBLOBValue(value, 2, 11);
  EXPECT_EQ(value, std::vector<std::uint8_t>(100, 11));
}

TEST_F(DataManagerTest, OldTablesAreConvertedOnOpen) {
  // An encrypted table written by a version with the 8-byte null bitmap: its
  // checksums sit further back in the trailer.
  Create("OLD", kFields, true, "pw");
  TDatasetLink link;
  link.Encrypted = true;
  link.Password = "pw";
  TVizaDataManager* m = Open("OLD", link);
  for (const char* t : {"first", "second"}) {
    auto rec = Record(m, t);
    m->aaInsertRecord(rec.data(), -1);
  }
  // Kept from the open table because the edits below need its offsets after it has been closed.
  const TTableLayout now = m->Layout();
  CloseAll();
  auto bytes = store.Bytes("OLD.dat");
  PutF64LE(bytes.data() + kOffVersion, 1.2);
  for (std::int32_t r = 0; r < 2; ++r) {
    // The length of a file with r records is the offset of record r.
    std::uint8_t* rec = bytes.data() + now.FileSize(r);
    std::uint8_t checksum[kRecordChecksumSize];
    // The checksum lies inside the area the next statement clears, so it is saved first. It then
    // goes back in behind the key and an 8-byte bitmap, where the old layout has it.
    std::memcpy(checksum, rec + RecordChecksumOffset(now), kRecordChecksumSize);
    std::memset(rec + NullBitmapOffset(now), 0, now.TrailerSize - kRecordKeySize);
    std::memcpy(rec + now.DataSize + kRecordKeySize + 8, checksum, kRecordChecksumSize);
  }
  store.SetBytes("OLD.dat", bytes);

  m = Open("OLD", link);
  EXPECT_EQ(m->Definition().Header.Version, kCurrentTableVersion);
  EXPECT_EQ(Title(m, 0), "first");
  EXPECT_EQ(Title(m, 1), "second");
  CloseAll();
  EXPECT_EQ(GetF64LE(store.Bytes("OLD.dat").data() + kOffVersion), kCurrentTableVersion);

  // Read-only, the conversion cannot run.
  store.SetBytes("OLD.dat", bytes);
  // The old bytes were just put back, so a conversion is due again, and this time it has nowhere
  // to write.
  TDatasetLink reader = link;
  reader.ReadOnly = true;
  try {
    // No kConnect result is 99. The connect has to throw before any result can be compared.
    Open("OLD", reader, 99);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error in TVizaDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  }
  // Open threw and returned no pointer, so the storage object is fetched by name to release it.
  aaDisconnectDataset(aaGetDataManager("OLD", &db), &reader);

  // BLOBs of versions before 1.249 cannot be read back: refused, not guessed.
  Create("B", {Field("N", ftInteger), Field("DATA", ftBlob)});
  auto blob_table = store.Bytes("B.dat");
  // 1.2 lies below kOldestConvertibleBLOBVersion, 1.249. The encrypted table above had the same
  // version but no BLOBs and was converted.
  PutF64LE(blob_table.data() + kOffVersion, 1.2);
  store.SetBytes("B.dat", blob_table);
  TDatasetLink plain;
  try {
    Open("B", plain, 99);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error in TVizaDataManager.ConvertToCurrentTable - table \"B\" was written by "
              "version 1.20, whose BLOBs this version cannot convert. Please contact the vendor "
              "of this program.");
  }
  aaDisconnectDataset(aaGetDataManager("B", &db), &plain);
}

// The index file as a table older than 2.2 wrote it: no Options byte in its
// definitions.
std::vector<std::uint8_t> IndexFileOfVersion(const std::vector<std::uint8_t>& current,
                                             std::int32_t field_count, double version) {
  const TIndexFileContents contents =
      DecodeIndexDefinitions(current, kCurrentTableVersion, field_count);
  // An ASSERT macro cannot be used in a function that returns a value, so this records a failure
  // and goes on.
  EXPECT_TRUE(contents.AllDefinitionsRead);
  TIndexFileHeader header = contents.Header;
  header.IndexFileVersion = version;
  std::vector<std::uint8_t> out(kIndexFileHeaderSize);
  EncodeIndexFileHeader(header, out.data());
  // Passing false leaves the Options byte out, so each definition gets shorter and the arrays
  // start earlier than in the current file.
  for (const TIndexHeader& def : contents.Definitions) EncodeIndexDefinition(def, false, out);
  // The arrays are copied unchanged from where the decoder found the definitions to end.
  out.insert(out.end(), current.begin() + static_cast<std::ptrdiff_t>(contents.ArraysOffset),
             current.end());
  return out;
}

TEST_F(DataManagerTest, OldFastestTableHasEveryBLOBRewrittenOrIsRefusedUntouched) {
  TVizaDataManager* m = aaGetDataManager("B", &db);
  m->CompressionLevel = clFastest;
  m->CreateTable(kBlobFieldsForSync(), {});
  TDatasetLink link;
  m = Open("B", link);
  const int kData = 2;
  // Varied bytes, next to a long run of one letter and an empty value. The product is shifted
  // before the cast: i = 1 gives 7919 >> 3 = 989, stored as 221.
  std::vector<std::uint8_t> mixed(700);
  for (std::size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  const std::vector<std::vector<std::uint8_t>> values = {
      std::vector<std::uint8_t>(5000, 'a'), {}, mixed};
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto rec = Record(m, "r" + std::to_string(i));
    m->BLOBs().aaAddBLOBRecord();
    m->aaInsertRecord(rec.data(), -1);
    m->BLOBs().aaWriteBLOBValue(values[i], kData, static_cast<std::int32_t>(i));
  }
  // Taken before closing. Blocks below this number belong to the old values, so it tells old
  // places from new ones after the conversion.
  const std::int32_t old_end = m->BLOBs().NextBlock();
  const std::int32_t field_count = m->Definition().Header.FieldCount;
  CloseAll();

  // The table as version 2.1 left it.
  auto dat = store.Bytes("B.dat");
  PutF64LE(dat.data() + kOffVersion, 2.1);
  store.SetBytes("B.dat", dat);
  store.SetBytes("B.idx", IndexFileOfVersion(store.Bytes("B.idx"), field_count, 2.1));
  std::map<std::string, std::vector<std::uint8_t>> old_files;
  for (const char* name : {"B.dat", "B.idx", "B.bif", "B.bdf"}) old_files[name] = store.Bytes(name);

  // A value this version cannot read refuses the whole table, and nothing is
  // written to any of its files.
  auto bdf = old_files["B.bdf"];
  // XOR with 0xFF undoes itself, so repeating it further down restores the original byte.
  bdf[2] ^= 0xFF;  // inside the first value's zlib stream
  store.SetBytes("B.bdf", bdf);
  TDatasetLink probe;
  try {
    Open("B", probe, 99);
    ADD_FAILURE() << "converted a value it could not read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Error in TVizaDataManager.ConvertToCurrentTable - unsupported table format "
              "(version = 2.10). Please contact the vendor.");
  }
  aaDisconnectDataset(aaGetDataManager("B", &db), &probe);
  // The damaged file is what the refused conversion found, so it becomes the expected content for
  // the comparison.
  old_files["B.bdf"] = bdf;
  for (const auto& [name, bytes] : old_files) EXPECT_EQ(store.Bytes(name), bytes) << name;

  // Readable values are each written again, to blocks after the old ones,
  // which are freed only once all have moved.
  bdf[2] ^= 0xFF;
  store.SetBytes("B.bdf", bdf);
  m = Open("B", link);
  EXPECT_EQ(m->Definition().Header.Version, kCurrentTableVersion);
  for (std::int32_t r = 0; r < 3; ++r) {
    std::vector<std::uint8_t> back;
    m->BLOBs().aaReadBLOBValue(back, kData, r);
    EXPECT_EQ(back, values[static_cast<std::size_t>(r)]) << r;
    for (const TBLOBPart& part : m->BLOBs().Header(kData, r).Extents)
      EXPECT_GE(part.Start, old_end) << r;
    EXPECT_EQ(Title(m, r), "r" + std::to_string(r));
  }
  // The free blocks must add up to old_end, meaning all blocks from 0 up to the first new one were
  // released and none was counted twice.
  std::int32_t freed = 0;
  for (const TBLOBPart& part : m->BLOBs().FreeList()) freed += part.Count;
  EXPECT_EQ(freed, old_end);
  CloseAll();
  EXPECT_EQ(GetF64LE(store.Bytes("B.dat").data() + kOffVersion), kCurrentTableVersion);
  const auto converted = store.Bytes("B.bdf");
  m = Open("B", link);
  CloseAll();
  EXPECT_EQ(store.Bytes("B.bdf"), converted);  // converted once only
}

TEST_F(DataManagerTest, FailedFlushKeepsTheLogAndRefusesChangesUntilWritten) {
  Create("T", kFields);
  TDatasetLink link;
  TVizaDataManager* m = Open("T", link);
  auto rec = Record(m, "kept");
  m->aaInsertRecord(rec.data(), -1);
  store.fail_writes = true;
  // The failed write throws to the caller and leaves its entry in the log. Until a flush succeeds
  // the record can be read but no further change is accepted.
  EXPECT_THROW(m->FlushBuffers(), Exception);
  EXPECT_TRUE(m->Failed());
  EXPECT_EQ(m->Log()->EntryCount(), 1u);
  EXPECT_THROW(m->aaInsertRecord(rec.data(), -1), Exception);
  EXPECT_EQ(Title(m, 0), "kept");
  store.fail_writes = false;
  m->FlushBuffers();
  EXPECT_FALSE(m->Failed());
  CloseAll();
  // Reads from the files this time, which proves that the repeated flush wrote the entry kept from
  // the failed one.
  m = Open("T", link);
  ASSERT_EQ(m->RecordCount(), 1);
  EXPECT_EQ(Title(m, 0), "kept");
}

TEST_F(DataManagerTest, FlushSyncsEveryFileItWrote) {
  Create("T", kBlobFieldsForSync());
  TDatasetLink link;
  TVizaDataManager* m = Open("T", link);
  auto rec = Record(m, "x");
  m->BLOBs().aaAddBLOBRecord();
  m->aaInsertRecord(rec.data(), -1);
  const std::vector<std::uint8_t> value(5000, 9);
  m->BLOBs().aaWriteBLOBValue(value, 2, 0);
  // Drops the syncs made while creating and opening, so the list holds those of the flush alone.
  store.synced.clear();
  m->FlushBuffers();
  // Sorted because the order of syncing does not matter here. T.idx is absent: this flush did not
  // write it.
  std::sort(store.synced.begin(), store.synced.end());
  EXPECT_EQ(store.synced, (std::vector<std::string>{"T.bdf", "T.bif", "T.dat"}));
  // Nothing changed: nothing to write or sync.
  store.synced.clear();
  m->FlushBuffers();
  EXPECT_TRUE(store.synced.empty());
}

TEST(DataManagerDisk, TableHeldByAnotherWriterOpensReadOnly) {
  TempDir dir;
  TDiskPlainFileSystem first_store(dir.path());
  TDiskPlainFileSystem second_store(dir.path());
  // Storage objects are registered per table and database, so two databases over one directory
  // give two objects competing for the same files.
  TVizaDatabaseManager first(first_store);
  TVizaDatabaseManager second(second_store);
  TVizaDataManager* creator = aaGetDataManager("T", &first);
  creator->CreateTable(kFields, {});
  TDatasetLink writer;
  ASSERT_EQ(creator->ConnectDataset(&writer), kConnectOk);
  EXPECT_FALSE(creator->ReadOnly());

  TVizaDataManager* other = aaGetDataManager("T", &second);
  TDatasetLink reader;
  ASSERT_EQ(other->ConnectDataset(&reader), kConnectOk) << other->LastOpenError();
  EXPECT_TRUE(other->ForcedReadOnly());
  EXPECT_TRUE(other->ReadOnly());
  // Every further table object on it is read-only too.
  TDatasetLink another;
  ASSERT_EQ(other->ConnectDataset(&another), kConnectOk);
  EXPECT_TRUE(other->ReadOnly());
  // The content is irrelevant, as the insert is refused, but the buffer still has the full
  // RecordSize.
  std::vector<std::uint8_t> rec(other->Layout().RecordSize, 0);
  EXPECT_THROW(other->aaInsertRecord(rec.data(), -1), Exception);
  // There is no fixture here, so the links are disconnected by hand while the databases and the
  // directory still exist.
  aaDisconnectDataset(other, &another);
  aaDisconnectDataset(other, &reader);
  aaDisconnectDataset(creator, &writer);
}

TEST_F(DataManagerTest, CloseReportsAFailedFlushAndStillCloses) {
  Create("T", kFields);
  std::vector<std::string> reported;
  db.OnCloseError = [&](const std::string& text) { reported.push_back(text); };
  TDatasetLink link;
  TVizaDataManager* m = Open("T", link);
  auto rec = Record(m, "lost");
  m->aaInsertRecord(rec.data(), -1);
  store.fail_writes = true;
  // The flush during this close fails. It must not throw but pass its message to OnCloseError
  // once, and the storage object must still be gone afterwards.
  CloseAll();
  store.fail_writes = false;
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0],
            "TVizaDataManager.CloseTable - Cannot flush changes. Probably the table is opened by "
            "other application.");
  EXPECT_EQ(aaDataManagerCount(), 0u);
}

TEST_F(DataManagerTest, InMemoryTableIsSavedOnlyOnRequest) {
  Create("T", kFields);
  TDatasetLink link;
  link.InMemory = true;
  TVizaDataManager* m = Open("T", link);
  EXPECT_EQ(m->ActiveStoreMode(), kStoreMemory);
  auto rec = Record(m, "mem");
  m->aaInsertRecord(rec.data(), -1);
  // For a table kept in memory a flush reaches only the memory files, so the stored header read
  // next still counts 0 records. SaveInMemoryTable is what brings it to 1.
  m->FlushBuffers();
  TTableDefinition def;
  TTableLayout layout;
  OpenTable(*store.FindOpenFile("T.dat"), "T.dat", def, layout);
  EXPECT_EQ(def.Header.RecordCount, 0);
  m->SaveInMemoryTable();
  OpenTable(*store.FindOpenFile("T.dat"), "T.dat", def, layout);
  EXPECT_EQ(def.Header.RecordCount, 1);
}

TEST_F(DataManagerTest, StoreModesCannotBeMixed) {
  Create("T", kFields);
  // One table object on the stored table is enough to refuse a memory one:
  // its writes would otherwise land in a copy nobody saves.
  TDatasetLink plain;
  TVizaDataManager* m = Open("T", plain);
  TDatasetLink memory;
  memory.InMemory = true;
  try {
    m->ConnectDataset(&memory);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "TVizaDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
              "modes.");
  }
  TDatasetLink temporary;
  temporary.Temporary = true;
  EXPECT_THROW(m->ConnectDataset(&temporary), Exception);
  // The refused links were not added; the table object already connected is unaffected.
  EXPECT_EQ(m->DatasetCount(), 1u);
  EXPECT_THROW(aaGetDataManager("T", nullptr), Exception);
}

TEST_F(DataManagerTest, RenameAndDeleteMoveEveryFile) {
  Create("A", {Field("B", ftBlob), Field("N", ftInteger)});
  TVizaDataManager* m = aaGetDataManager("A", &db);
  // Works on a closed table, and the same storage object then answers for the new name, as the
  // delete below shows.
  m->RenameTable("Z");
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"}) {
    EXPECT_FALSE(store.FileExists(std::string("A") + ext));
    EXPECT_TRUE(store.FileExists(std::string("Z") + ext));
  }
  m->DeleteTable();
  for (const char* ext : {".dat", ".idx", ".bif", ".bdf"})
    EXPECT_FALSE(store.FileExists(std::string("Z") + ext));
}

}  // namespace
}  // namespace bp
