// Tables inside a real notebook file, whose part files can be made to fail.
#include <gtest/gtest.h>

#include "container/container_fixture_test.h"
#include "container/esfs_plain_file_system.h"
#include "engine/data_manager.h"
#include "engine/record_format.h"
#include "engine/table_test_support.h"

namespace bp {
namespace {

using testing_container::ErrorText;

// A notebook whose part files all go through one fault injector.
class NotebookTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parts_ = std::make_unique<testing_container::FaultyPartsScope>(injector_);
    store_ = std::make_unique<TESFSPlainFileSystem>(
        TESingleFileSystem::Create(dir_.Path("n.bpn"), TContainerOptions{}));
    db_ = std::make_unique<TVizaDatabaseManager>(*store_);
    aaGetDataManager("T", db_.get())
        ->CreateTable({Field("TITLE", ftString, 20), Field("DATA", ftBlob)}, {});
  }
  void TearDown() override {
    injector_.SetPlan({});
    if (table_) aaDisconnectDataset(table_, &link_);
    db_.reset();
    store_.reset();
    parts_.reset();
  }

  TVizaDataManager* Open() {
    table_ = aaGetDataManager("T", db_.get());
    EXPECT_EQ(table_->ConnectDataset(&link_), kConnectOk) << table_->LastOpenError();
    return table_;
  }
  void Insert(const std::string& title) {
    std::vector<std::uint8_t> rec(table_->Layout().RecordSize + kRecordBufferExtra, 0);
    PutStringSlot(FieldSlot(std::span(rec), table_->Layout(), table_->Definition(), 0), title);
    table_->BLOBs().aaAddBLOBRecord();
    table_->aaInsertRecord(rec.data(), -1);
    const std::vector<std::uint8_t> value(3000, static_cast<std::uint8_t>(title.size()));
    table_->BLOBs().aaWriteBLOBValue(value, 1, table_->RecordCount() - 1);
  }
  void PutValue(std::int32_t r, std::size_t size, std::uint8_t fill) {
    table_->BLOBs().aaWriteBLOBValue(std::vector<std::uint8_t>(size, fill), 1, r);
  }
  std::vector<std::uint8_t> Value(TVizaDataManager* m, std::int32_t r) {
    std::vector<std::uint8_t> value;
    m->BLOBs().aaReadBLOBValue(value, 1, r);
    return value;
  }
  // The notebook as a crash now would leave it, journal included, opened
  // under another name.
  std::unique_ptr<TESFSPlainFileSystem> CrashImage() {
    const std::string n = dir_.Path("n.bpn"), crash = dir_.Path("crash.bpn");
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(ReadWholeFile(n, bytes));
    EXPECT_TRUE(WriteWholeFile(crash, bytes));
    std::remove((crash + "-journal").c_str());
    if (ReadWholeFile(n + "-journal", bytes)) {
      EXPECT_TRUE(WriteWholeFile(crash + "-journal", bytes));
    }
    TContainerOptions writable;
    writable.mode = kOpenForWriting;
    return std::make_unique<TESFSPlainFileSystem>(TESingleFileSystem::Open(crash, writable));
  }
  std::string Title(std::int32_t r) {
    return GetStringSlot(
        FieldSlot(ConstRecordBytes(table_->RecordPtr(r), table_->Layout().RecordSize),
                  table_->Layout(), table_->Definition(), 0));
  }

  TempDir dir_;
  FaultInjector injector_;
  std::unique_ptr<testing_container::FaultyPartsScope> parts_;
  std::unique_ptr<TESFSPlainFileSystem> store_;
  std::unique_ptr<TVizaDatabaseManager> db_;
  TDatasetLink link_;
  TVizaDataManager* table_ = nullptr;
};

TEST_F(NotebookTableTest, ExampleTableKeepsItsFourFilesInsideTheNotebook) {
  aaGetDataManager("TREE", db_.get())
      ->CreateTable({Field("ID", ftAutoInc), Field("IMG", ftInteger), Field("TITLE", ftString, 50),
                     Field("TREE", ftBlob)},
                    {});
  aaGetDataManager("PLAIN", db_.get())->CreateTable({Field("N", ftInteger)}, {});
  TESingleFileSystem& notebook = store_->Container();
  for (const char* name :
       {"TREE.dat", "TREE.idx", "TREE.bif", "TREE.bdf", "PLAIN.dat", "PLAIN.idx"})
    EXPECT_TRUE(notebook.FileExists(name)) << name;
  EXPECT_FALSE(notebook.FileExists("PLAIN.bif"));
  EXPECT_FALSE(notebook.FileExists("PLAIN.bdf"));

  TDatasetLink link;
  TVizaDataManager* tree = aaGetDataManager("TREE", db_.get());
  ASSERT_EQ(tree->ConnectDataset(&link), kConnectOk);
  EXPECT_EQ(tree->Layout().DataSize, 55);
  EXPECT_EQ(tree->Layout().RecordSize, 87);
  EXPECT_EQ(tree->Layout().DataStart, 152);
  aaDisconnectDataset(tree, &link);
}

// A flush counts as done only when the system has made it durable: a table
// whose notebook cannot be synced must not carry on as if its changes were
// safe.
TEST_F(NotebookTableTest, FailedSyncLeavesTheTableFailedUntilAFlushSucceeds) {
  TVizaDataManager* m = Open();
  Insert("first");
  FaultPlan no_sync;
  no_sync.fail_flush = true;
  injector_.SetPlan(no_sync);
  // The flush syncs once, at the end of its write group.
  EXPECT_EQ(ErrorText([&] { m->FlushBuffers(); }),
            "TVizaDataManager.WritePending - the changes to table \"T\" could not be made "
            "durable.");
  EXPECT_TRUE(injector_.Fired());
  EXPECT_TRUE(m->Failed());
  EXPECT_EQ(store_->Container().LastError(), kErrNotDurable);
  // Nothing further is written over a flush that did not complete.
  std::vector<std::uint8_t> rec(m->Layout().RecordSize + kRecordBufferExtra, 0);
  EXPECT_EQ(ErrorText([&] { m->aaInsertRecord(rec.data(), -1); }),
            "TVizaDataManager.aaInsertRecord - the last changes to table \"T\" could not be "
            "written; close and open it again.");

  // Once the disk syncs again, the same flush completes and changes go on.
  injector_.SetPlan({});
  m->FlushBuffers();
  EXPECT_FALSE(m->Failed());
  Insert("second");
  aaDisconnectDataset(m, &link_);
  table_ = nullptr;

  m = Open();
  ASSERT_EQ(m->RecordCount(), 2);
  EXPECT_EQ(Title(0), "first");
  EXPECT_EQ(Title(1), "second");
  std::vector<std::uint8_t> value;
  m->BLOBs().aaReadBLOBValue(value, 1, 1);
  EXPECT_EQ(value, std::vector<std::uint8_t>(3000, 6));
}

// A failed flush of one table must not become durable through another
// table's flush: the other commits its own change alone, and a crash then
// finds the failed table as its last good flush left it.
TEST_F(NotebookTableTest, AnotherTablesFlushDoesNotCommitAFailedOne) {
  aaGetDataManager("B", db_.get())->CreateTable({Field("TITLE", ftString, 20)}, {});
  TDatasetLink b_link;
  TVizaDataManager* b = aaGetDataManager("B", db_.get());
  ASSERT_EQ(b->ConnectDataset(&b_link), kConnectOk);
  TVizaDataManager* a = Open();
  auto insert_b = [&](const std::string& title) {
    std::vector<std::uint8_t> rec(b->Layout().RecordSize + kRecordBufferExtra, 0);
    PutStringSlot(FieldSlot(std::span(rec), b->Layout(), b->Definition(), 0), title);
    b->aaInsertRecord(rec.data(), -1);
  };
  Insert("first");
  a->FlushBuffers();
  insert_b("old");
  b->FlushBuffers();

  for (const std::int64_t write_no : {1, 3}) {
    SCOPED_TRACE(write_no);
    const std::int32_t committed = a->RecordCount();
    Insert("lost");
    FaultPlan fail_once;
    fail_once.fail_write_no = write_no;
    fail_once.only_once = true;
    injector_.SetPlan(fail_once);
    EXPECT_THROW(a->FlushBuffers(), Exception);
    ASSERT_TRUE(injector_.Fired());
    ASSERT_TRUE(a->Failed());
    injector_.SetPlan({});
    insert_b("new" + std::to_string(write_no));
    b->FlushBuffers();

    auto crashed = CrashImage();
    TVizaDatabaseManager db(*crashed);
    TDatasetLink a_after, b_after;
    TVizaDataManager* a2 = aaGetDataManager("T", &db);
    ASSERT_EQ(a2->ConnectDataset(&a_after), kConnectOk) << a2->LastOpenError();
    EXPECT_EQ(a2->RecordCount(), committed);
    TVizaDataManager* b2 = aaGetDataManager("B", &db);
    ASSERT_EQ(b2->ConnectDataset(&b_after), kConnectOk) << b2->LastOpenError();
    EXPECT_EQ(b2->RecordCount(), b->RecordCount());
    EXPECT_EQ(GetStringSlot(FieldSlot(
                  ConstRecordBytes(b2->RecordPtr(b2->RecordCount() - 1), b2->Layout().RecordSize),
                  b2->Layout(), b2->Definition(), 0)),
              "new" + std::to_string(write_no));
    aaDisconnectDataset(a2, &a_after);
    aaDisconnectDataset(b2, &b_after);

    // The failed table's own next flush still completes it.
    a->FlushBuffers();
    EXPECT_FALSE(a->Failed());
    EXPECT_EQ(a->RecordCount(), committed + 1);
    EXPECT_EQ(Title(committed), "lost");
  }
  aaDisconnectDataset(b, &b_link);
}

// Blocks freed since the last commit still hold the committed map's values:
// reusing them before the next commit must keep their old bytes for a
// rollback, so a crash before it finds the old values intact. A flush
// inside an enclosing group (a note and its tree saved together) commits
// only when that group ends, so the next flush in it must not reuse them
// freely either.
class FreedBlocksTest : public NotebookTableTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FreedBlocksTest, SurviveACrashWhenReusedBeforeTheCommit) {
  if (!TPageFileManager::JournalBuilt()) GTEST_SKIP() << "built without the journal";
  const bool nested = GetParam();
  TVizaDataManager* m = Open();
  Insert("a");
  Insert("b");
  PutValue(0, 40000, 'A');
  PutValue(1, 40000, 'B');
  m->FlushBuffers();
  // Record 0's value is deleted and record 1's new value takes its blocks
  // (the newest freed are handed out first). The change then cannot commit.
  if (nested) store_->BeginWriteGroup();
  m->BLOBs().DeleteBLOBValue(1, 0);
  if (nested) {
    Insert("c");  // something for the inner flush to write
    m->FlushBuffers();
  }
  PutValue(1, 40000, 'D');
  FaultPlan no_sync;
  no_sync.fail_flush = true;
  injector_.SetPlan(no_sync);
  if (nested) {
    m->FlushBuffers();
    EXPECT_FALSE(store_->EndWriteGroup(true));
  } else {
    EXPECT_THROW(m->FlushBuffers(), Exception);
  }
  ASSERT_TRUE(injector_.Fired());
  injector_.SetPlan({});

  auto crashed = CrashImage();
  TVizaDatabaseManager db(*crashed);
  TDatasetLink link;
  TVizaDataManager* after = aaGetDataManager("T", &db);
  ASSERT_EQ(after->ConnectDataset(&link), kConnectOk) << after->LastOpenError();
  EXPECT_EQ(Value(after, 0), std::vector<std::uint8_t>(40000, 'A'));
  EXPECT_EQ(Value(after, 1), std::vector<std::uint8_t>(40000, 'B'));
  aaDisconnectDataset(after, &link);
}

INSTANTIATE_TEST_SUITE_P(OneFlushOrNested, FreedBlocksTest, ::testing::Bool());

}  // namespace
}  // namespace bp
