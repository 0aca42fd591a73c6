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

}  // namespace
}  // namespace bp
