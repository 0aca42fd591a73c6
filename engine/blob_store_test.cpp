/*
 * Runs the BLOB store over in-memory files and checks block allocation, reuse of freed space,
 * compression, encipherment, map persistence and the messages given for damaged files. The fixture
 * opens a map file and a block file, and wires the store to a fake host that holds block writes
 * back in a log. A value written through the store therefore reaches the block file at a flush,
 * which a read, the log's limit or the test itself brings about. Tests that need a fresh view of
 * the files build a second store over them, and the damage tests rewrite the file bytes in
 * between.
 */
#include "engine/blob_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "container/plain_file_system.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "protection/compression.h"

namespace bp {
namespace {

constexpr int kBlob = 15, kInteger = 3, kString = 1;

// A write-behind log reduced to what the store sees: BLOB writes wait until
// a flush, which also saves the map, as the storage object's flush does.
class FakeLog : public TBLOBStoreHost {
 public:
  // Takes over the buffer but copies the extents, which belong to the caller, so an entry stays
  // valid however the store's headers change before the flush.
  void LogBLOBWrite(std::vector<std::uint8_t> buffer, const TaaBLOBPartsArray& extents) override {
    entries.push_back({std::move(buffer), extents});
  }
  bool HasLoggedWrites() const override { return !entries.empty(); }
  // Entries are written oldest first: when a block was freed and given to a newer value while both
  // wait here, the newer bytes must land last. The map is saved after the blocks, so the map on
  // file does not point at blocks still waiting, and the log is already empty by then.
  void FlushLoggedWrites() override {
    for (auto& [buffer, extents] : entries) {
      WriteBLOBBlocks(*block_file, store->BlockSize(), buffer, extents);
    }
    entries.clear();
    store->SaveBLOBMap();
  }
  // With the default limit of 8, seven waiting buffers stay in the log and the eighth is flushed
  // at the next call.
  void PeriodicFlush() override {
    if (entries.size() >= flush_at) FlushLoggedWrites();
  }

  std::vector<std::pair<std::vector<std::uint8_t>, TaaBLOBPartsArray>> entries;
  std::size_t flush_at = 8;
  // Both pointers are borrowed and must be set before the first flush. The store pointer has to be
  // moved whenever the fixture replaces its store.
  TAbstractFile* block_file = nullptr;
  TBLOBStore* store = nullptr;
};

// The same size and seed give the same bytes, so a test can build an expected value again instead
// of keeping it.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Text-like bytes that compress, so the compressors have something to do.
std::vector<std::uint8_t> TextBytes(std::size_t n, std::uint32_t seed) {
  static const char* words[] = {"note ", "tree ", "branch ", "leaf ", "pad ", "idea\n"};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  // Whole words are added until at least n bytes are there; the resize then cuts the last word to
  // hit n exactly.
  while (out.size() < n) {
    const char* w = words[rng() % 6];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}

// The store is declared after the log and the file system, so it is destroyed before the host and
// files it works with.
class BlobStoreTest : public ::testing::Test {
 protected:
  void Open(int level = 0, bool encrypted = false, std::int32_t block_size = 512,
            bool create = true) {
    TBLOBStoreSettings s;
    s.TableName = "T";
    s.FieldTypes = {kInteger, kBlob, kString, kBlob};  // BLOB fields 1 and 3
    s.BlockSize = block_size;
    s.CompressionLevel = level;
    s.Encrypted = encrypted;
    s.Password = encrypted ? "secret" : "";
    store_ = std::make_unique<TBLOBStore>(s, log_);
    bif_ = fs_.OpenFile("T.bif", create, false, false);
    bdf_ = fs_.OpenFile("T.bdf", create, false, false);
    // The host gets its file and store before the store does any work, because a flush goes
    // through both pointers.
    log_.block_file = bdf_;
    log_.store = store_.get();
    store_->Attach(bif_, bdf_);
    if (create) {
      store_->Create();
      store_->SaveBLOBMap();
    } else {
      store_->Load();
    }
  }
  // Flush and load the map again from its file, as a reopen does.
  void Reopen() {
    // The flush comes first because the new store sees nothing but the files; values still in the
    // log would be lacking there.
    log_.FlushLoggedWrites();
    LoadAgain();
  }
  // A new store over the files as they are.
  void LoadAgain() {
    TBLOBStoreSettings s;
    s.TableName = "T";
    s.FieldTypes = {kInteger, kBlob, kString, kBlob};
    // The level comes from level_, which Open does not set, so a test that reloads a compressed
    // table must set it itself. No password is passed, so this suits tables opened without
    // encryption.
    s.CompressionLevel = level_;
    store_ = std::make_unique<TBLOBStore>(s, log_);
    log_.store = store_.get();
    store_->Attach(bif_, bdf_);
    store_->Load();
  }
  void AddRecords(int n) {
    for (int i = 0; i < n; ++i) store_->aaAddBLOBRecord();
  }
  std::vector<std::uint8_t> Read(int field, int record) {
    std::vector<std::uint8_t> out;
    store_->aaReadBLOBValue(out, field, record);
    return out;
  }
  void Write(int field, int record, const std::vector<std::uint8_t>& value) {
    store_->aaWriteBLOBValue(value, field, record);
  }
  std::vector<std::uint8_t> FileBytes(TAbstractFile* f) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(f->GetSize()));
    // Earlier reads and writes leave the position anywhere, so it is moved to the start to get the
    // whole file.
    f->SetPosition(0);
    f->ReadBuffer(out.data(), static_cast<std::int32_t>(out.size()));
    return out;
  }
  void SetFileBytes(TAbstractFile* f, const std::vector<std::uint8_t>& bytes) {
    // Cutting the file to nothing first keeps the old tail from surviving when the new content is
    // shorter.
    f->SetSize(0);
    f->SetPosition(0);
    f->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }

  TMemoryPlainFileSystem fs_{"mem"};
  FakeLog log_;
  std::unique_ptr<TBLOBStore> store_;
  TAbstractFile* bif_ = nullptr;
  TAbstractFile* bdf_ = nullptr;
  int level_ = 0;
};

TEST_F(BlobStoreTest, OneByteValueTakesOneBlockWithItsSizesAndChecksum) {
  Open();
  AddRecords(1);
  Write(1, 0, {0x42});
  const TBLOBHeader& h = store_->Header(1, 0);
  // An assertion that stops the test, since the next line indexes the first extent.
  ASSERT_EQ(h.Extents.size(), 1u);
  EXPECT_EQ(h.Extents[0], (TBLOBPart{0, 1}));
  EXPECT_EQ(h.StoredSize, 1);
  EXPECT_EQ(h.PlainSize, 1);
  EXPECT_EQ(h.Checksum.size(), 8u);
  EXPECT_EQ(Read(1, 0), std::vector<std::uint8_t>{0x42});  // read flushes the log first
  // One stored byte still occupies a whole 512-byte block in the file. This holds after the read
  // above, whose flush put the block there.
  EXPECT_EQ(bdf_->GetSize(), 512);
  EXPECT_FALSE(log_.HasLoggedWrites());
}

TEST_F(BlobStoreTest, ValuesSurviveSaveAndLoadAndEmptyStreamDeletes) {
  Open();
  AddRecords(3);
  // In 512-byte blocks these take 3, 1 and 2, so a gets blocks 0 to 2, b block 3 and c blocks 4 to
  // 5.
  const auto a = RandomBytes(1300, 1), b = RandomBytes(5, 2), c = RandomBytes(700, 3);
  Write(1, 0, a);
  Write(3, 0, b);
  Write(3, 2, c);
  Reopen();
  EXPECT_EQ(store_->RecordCount(), 3);
  EXPECT_EQ(Read(1, 0), a);
  EXPECT_EQ(Read(3, 0), b);
  EXPECT_EQ(Read(3, 2), c);
  EXPECT_TRUE(Read(1, 1).empty());

  Write(1, 0, {});
  EXPECT_TRUE(Read(1, 0).empty());
  // Deleting a returns its three blocks as one extent starting at block 0.
  EXPECT_EQ(store_->FreeList(), (TaaBLOBPartsArray{{0, 3}}));
}

// A flush skips saving a map that is the file's own, so every change must
// mark it and nothing else may.
TEST_F(BlobStoreTest, MapIsOwedASaveAfterEveryChangeAndOnlyThen) {
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"add record", [&] { AddRecords(1); }},
      {"write value", [&] { Write(1, 0, RandomBytes(900, 4)); }},
      {"replace value", [&] { Write(3, 1, RandomBytes(20, 5)); }},
      {"delete value", [&] { Write(3, 0, {}); }},
      {"delete record", [&] { store_->DeleteBLOBRecord(0); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    Open();
    AddRecords(2);
    Write(3, 0, RandomBytes(600, 1));
    Write(3, 1, RandomBytes(600, 2));
    // The reloaded store holds the map exactly as the file does, which gives each change a
    // starting point where no save is owed.
    Reopen();
    EXPECT_FALSE(store_->MapChanged());
    EXPECT_EQ(Read(3, 1), RandomBytes(600, 2));
    EXPECT_FALSE(store_->MapChanged());
    change();
    EXPECT_TRUE(store_->MapChanged());
    log_.FlushLoggedWrites();
    EXPECT_TRUE(store_->MapChanged());  // saved, but not yet known durable
    // Writing the map does not clear the mark; this call does, once the host knows that the saved
    // map will last.
    store_->MapSaved();
    EXPECT_FALSE(store_->MapChanged());
  }
  // A new map is owed to its file.
  Open();
  // Open has already saved the new map once, yet the mark stays until MapSaved is called.
  EXPECT_TRUE(store_->MapChanged());
}

TEST_F(BlobStoreTest, FreedExtentIsSplitAndKeepsItsTail) {
  Open();
  AddRecords(2);
  Write(1, 0, RandomBytes(5 * 512, 4));  // blocks 0..4
  Write(1, 1, RandomBytes(10, 5));       // block 5
  Write(1, 0, {});
  const auto v = RandomBytes(2 * 512, 6);
  // The value goes to the other BLOB field, which shows that freed blocks are shared between
  // fields. Two blocks are taken from the front of the free extent of blocks 0 to 4, leaving three
  // from block 2 on.
  Write(3, 0, v);
  EXPECT_EQ(store_->Header(3, 0).Extents, (TaaBLOBPartsArray{{0, 2}}));
  EXPECT_EQ(store_->FreeList(), (TaaBLOBPartsArray{{2, 3}}));
  EXPECT_EQ(Read(3, 0), v);
}

// New blocks are taken before the old ones are released, so a replacement needs room for both
// copies for a moment. The value here moves from block 0 to 1 and back to 0.
TEST_F(BlobStoreTest, ReplacedValueGivesItsBlocksBackAfterTakingNewOnes) {
  Open();
  AddRecords(1);
  Write(1, 0, RandomBytes(512, 7));
  const auto v = RandomBytes(512, 8);
  Write(1, 0, v);
  // The new copy does not land on the old one; the old one is free again.
  EXPECT_EQ(store_->Header(1, 0).Extents, (TaaBLOBPartsArray{{1, 1}}));
  EXPECT_EQ(store_->FreeList(), (TaaBLOBPartsArray{{0, 1}}));
  Write(1, 0, RandomBytes(512, 9));
  EXPECT_EQ(store_->Header(1, 0).Extents, (TaaBLOBPartsArray{{0, 1}}));
  // Three writes used two blocks in turn, so the file's end did not move past block 2.
  EXPECT_EQ(store_->NextBlock(), 2);
}

TEST_F(BlobStoreTest, SpaceOfDeletedAndReplacedValuesIsReused) {
  Open();
  constexpr int kCount = 1000;
  constexpr std::size_t kSize = 20 * 1024;
  AddRecords(kCount);
  // A higher limit keeps many values waiting while their blocks are freed and given out again,
  // which puts the order of the log's writes to the test.
  log_.flush_at = 50;
  for (int r = 0; r < kCount; ++r) Write(1, r, RandomBytes(kSize, r));
  const std::int64_t live = std::int64_t{kCount} * kSize;
  for (int r = 0; r < kCount; ++r) Write(1, r, RandomBytes(kSize, 5000 + r));  // replace
  for (int r = 0; r < kCount; r += 2) Write(1, r, {});                         // delete half
  for (int r = 0; r < kCount; r += 2) Write(1, r, RandomBytes(kSize, 9000 + r));
  log_.FlushLoggedWrites();
  // Each value fills 40 blocks. The bound allows the live data, one more value for the copy that
  // exists during a replacement, and one spare block; without reuse the file would grow to several
  // times that.
  EXPECT_LE(bdf_->GetSize(), live + static_cast<std::int64_t>(kSize) + 512);
  // Even records were written last with seeds from 9000, odd ones with seeds from 5000: record 500
  // is checked against seed 9500 and record 999 against 5999.
  for (int r : {0, 1, 500, 999}) {
    EXPECT_EQ(Read(1, r), RandomBytes(kSize, (r % 2 == 0 ? 9000 : 5000) + r)) << r;
  }
}

TEST_F(BlobStoreTest, GraphicHeaderIsDroppedFromTheValue) {
  Open();
  AddRecords(1);
  // The first eight bytes go and the four from 'B' on are kept. Changing the fourth byte alone is
  // enough for all twelve to be stored.
  std::vector<std::uint8_t> v = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M', 7, 7};
  Write(1, 0, v);
  EXPECT_EQ(Read(1, 0), (std::vector<std::uint8_t>{'B', 'M', 7, 7}));
  v[3] = 2;  // not the graphic header: kept whole
  Write(1, 0, v);
  EXPECT_EQ(Read(1, 0), v);
}

TEST_F(BlobStoreTest, DeletedRecordIsAnsweredForByTheLastOne) {
  Open();
  AddRecords(3);
  const auto last = RandomBytes(600, 10);
  Write(1, 0, RandomBytes(100, 11));
  Write(1, 2, last);
  // The last record moves into the freed place: record 2 becomes record 0 and the count falls from
  // 3 to 2. Callers must renumber their own records the same way.
  store_->DeleteBLOBRecord(0);
  EXPECT_EQ(store_->RecordCount(), 2);
  EXPECT_EQ(Read(1, 0), last);
  Reopen();
  EXPECT_EQ(Read(1, 0), last);
  // The 100-byte value of the deleted record held block 0, which is free now; the moved record
  // keeps its blocks 1 and 2.
  EXPECT_EQ(store_->FreeList(), (TaaBLOBPartsArray{{0, 1}}));
}

TEST_F(BlobStoreTest, DeletingTheLastRecordLeavesHeaderOnlyMapAndEmptyBlockFile) {
  Open();
  AddRecords(1);
  Write(1, 0, RandomBytes(3000, 12));
  // The six blocks have to be in the file first, otherwise there would be nothing for the deletion
  // to cut off.
  log_.FlushLoggedWrites();
  ASSERT_GT(bdf_->GetSize(), 0);
  store_->DeleteBLOBRecord(0);
  store_->SaveBLOBMap();
  EXPECT_EQ(bdf_->GetSize(), 0);
  const auto file = FileBytes(bif_);
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(DecodeBLOBMapFile(file, 2.2, image));
  EXPECT_EQ(image.size(), kBLOBFileHeaderSize);
  // The freed blocks are not kept as a free extent, because the block file itself was emptied.
  EXPECT_EQ(DecodeBLOBFileHeader(image.data()).FreeExtentCount, 0);
}

TEST_F(BlobStoreTest, AddRecordRefusesAMapOutOfStepWithItsCount) {
  Open();
  AddRecords(1);
  store_->DeleteBLOBRecord(0);
  EXPECT_NO_THROW(store_->aaAddBLOBRecord());
  // The inner catch compares the text and throws again, so that the outer check still sees the
  // exception type. Field 0 is the integer field and has no BLOB header to delete.
  EXPECT_THROW(
      {
        try {
          store_->DeleteBLOBValue(0, 0);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(),
                       "Error in TVizaDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, "
                       "fieldNum = .0");
          throw;
        }
      },
      Exception);
}

// Every compression mode reads back byte for byte, with and without
// encipherment, including values longer than one PPMd chunk.
struct ModeCase {
  int level;
  bool encrypted;
  std::size_t size;
};
class BlobModeTest : public BlobStoreTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(BlobModeTest, ValueReadsBackByteForByte) {
  const ModeCase c = GetParam();
  level_ = c.level;
  Open(c.level, c.encrypted);
  AddRecords(2);
  const auto text = TextBytes(c.size, 20);
  // Random bytes do not shrink, so this value takes each mode through input on which compression
  // gains nothing.
  const auto noise = RandomBytes(4000, 21);
  Write(1, 0, text);
  Write(3, 1, noise);
  if (c.level == 1) {
    std::vector<std::uint8_t> z;
    ASSERT_TRUE(aaCompressBuffer(text.data(), text.size(), z, 1));
    // The stored size equals the compressor's own output for the encrypted case too, so
    // encipherment must not change a value's length.
    EXPECT_EQ(store_->Header(1, 0).StoredSize, static_cast<std::int32_t>(z.size()));
  }
  if (c.level != 0) {
    EXPECT_LT(store_->Header(1, 0).StoredSize, store_->Header(1, 0).PlainSize);
  }
  EXPECT_EQ(store_->Header(1, 0).PlainSize, static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(Read(1, 0), text);
  EXPECT_EQ(Read(3, 1), noise);
  if (c.encrypted) {
    // Nothing of the plain value shows in the block file.
    const auto bytes = FileBytes(bdf_);
    // Two neighbouring words from the text generator. The uncompressed encrypted case is the
    // strictest, since compression by itself already breaks up such runs.
    const std::string needle = "branch leaf";
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end());
  }
}

// Levels 0 and 1 run both plain and encrypted, level 2 only plain and level 3 only encrypted.
INSTANTIATE_TEST_SUITE_P(Modes, BlobModeTest,
                         ::testing::Values(ModeCase{0, false, 5000}, ModeCase{0, true, 5000},
                                           ModeCase{1, false, 70000}, ModeCase{1, true, 70000},
                                           ModeCase{2, false, 819200 + 3000},
                                           ModeCase{3, true, 1638400 + 100}));

// The same damaged byte is reported differently by level: a plain value fails its checksum, a
// compressed one fails to decompress before that.
TEST_F(BlobStoreTest, DamagedBlockGivesTheEnginesMessageAndAnEmptyStream) {
  struct Case {
    int level;
    const char* message;
  };
  for (const Case c : {Case{0, "Error in TVizaDataManager.aaReadBLOBValue - crc error"},
                       Case{1,
                            "Error in TVizaDataManager.aaReadBLOBValue - decompressing error, "
                            "mode=1."}}) {
    fs_.DeleteFile("T.bif");
    fs_.DeleteFile("T.bdf");
    level_ = c.level;
    Open(c.level);
    AddRecords(1);
    Write(1, 0, TextBytes(2000, 30));
    // With the log empty, the later read goes straight to the file and no flush writes good bytes
    // over the damage.
    log_.FlushLoggedWrites();
    auto bytes = FileBytes(bdf_);
    bytes[20] ^= 0x5A;
    SetFileBytes(bdf_, bytes);
    // Filled beforehand to show that a failed read empties the caller's buffer instead of leaving
    // old content in it.
    std::vector<std::uint8_t> out = {1, 2, 3};
    try {
      store_->aaReadBLOBValue(out, 1, 0);
      ADD_FAILURE() << "no error for level " << c.level;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(BlobStoreTest, DamagedMapGivesTheEnginesMessage) {
  Open();
  AddRecords(2);
  Write(1, 0, RandomBytes(2000, 40));
  Write(3, 1, RandomBytes(100, 41));
  log_.FlushLoggedWrites();
  const auto good = FileBytes(bif_);
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(DecodeBLOBMapFile(good, 2.2, image));

  // Encoding the altered image again gives a file whose outer form is sound, so the loader has to
  // find the fault in the decoded fields.
  auto with_image = [](std::vector<std::uint8_t> img) { return EncodeBLOBMapFile(img); };
  // Overwrites one 32-bit field of the image. By the cases below, offsets 0, 4, 8 and 12 hold the
  // block size, free count, field count and record count.
  auto patched = [&](std::size_t at, std::int32_t v) {
    auto img = image;
    PutI32LE(img.data() + at, v);
    return with_image(img);
  };
  // From here, offset 0 is the number of extents, 4 the place of the extent list and 8 the stored
  // size.
  const std::size_t h0 = kBLOBFileHeaderSize;  // first BLOB header
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  std::vector<Case> cases = {
      {"empty file", {}},
      {"length only", {good.begin(), good.begin() + 4}},
      {"cut stream", {good.begin(), good.end() - 5}},
      {"huge claimed length",
       [&] {
         auto f = good;
         // The first four bytes of the file state a length, which the loader must check before
         // relying on it.
         PutI32LE(f.data(), 0x7FFFFFF0);
         return f;
       }()},
      {"negative length",
       [&] {
         auto f = good;
         PutI32LE(f.data(), -1);
         return f;
       }()},
      {"zero block size", patched(0, 0)},
      {"huge block size", patched(0, 0x40000000)},
      {"too many records", patched(12, 1000000)},
      {"other field count", patched(8, 1)},
      {"negative free count", patched(4, -1)},
      {"extent list outside", patched(h0 + 4, 1 << 20)},
      {"negative extents", patched(h0, -3)},
      {"stored size past its blocks", patched(h0 + 8, 1 << 20)},
      {"image short of header", with_image({1, 2, 3})},
  };
  for (const Case& c : cases) {
    SetFileBytes(bif_, c.file);
    TBLOBStoreSettings s;
    s.TableName = "T";
    s.FieldTypes = {kInteger, kBlob, kString, kBlob};
    // A separate store takes each damaged file, so the fixture's own store and its map are left
    // alone.
    TBLOBStore store(s, log_);
    store.Attach(bif_, bdf_);
    try {
      store.Load();
      ADD_FAILURE() << c.name << " loaded";
    } catch (const Exception& e) {
      // Searching backwards from position 0 can match at the start alone, so this tests the
      // beginning of the message and leaves its ending open.
      EXPECT_EQ(std::string(e.what()).rfind(
                    "Error in TVizaDataManager.LoadBLOBMap - BLOB map \"T.bif\" is damaged", 0),
                0u)
          << c.name << ": " << e.what();
    }
  }
}

TEST_F(BlobStoreTest, CompressedMapOfAnOlderVersionLoadsOnlyWhenItInflates) {
  Open();
  TBLOBStoreSettings s;
  s.TableName = "T";
  s.FieldTypes = {kBlob};
  s.TableVersion = 2.1;
  // A map in the current form is read, to let the table be converted.
  SetFileBytes(bif_, EncodeBLOBMapFile(EncodeBLOBMapImage(
                         TBLOBMapImage{TBLOBFileHeader{512, 0, 1, 0, 2.1}, {}, {}})));
  TBLOBStore readable(s, log_);
  readable.Attach(bif_, bdf_);
  readable.Load();
  EXPECT_EQ(readable.BLOBFieldCount(), 1);
  // One that does not inflate is an older form, not damage.
  SetFileBytes(bif_, {24, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  TBLOBStore old(s, log_);
  old.Attach(bif_, bdf_);
  try {
    old.Load();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TVizaDataManager.LoadBLOBMap - unsupported table format (version = "
                 "2.10). Please contact the vendor.");
  }
}

TEST_F(BlobStoreTest, FreeExtentsThatOverlapValuesAreNotHandedOutAgain) {
  Open();
  AddRecords(1);
  const auto v = RandomBytes(1024, 50);
  Write(1, 0, v);  // blocks 0..1
  log_.FlushLoggedWrites();
  TBLOBMapImage image = store_->Image();
  // Overlaps the value; fine; overlaps the one before; lies past the file's end.
  image.FreeList = {{1, 1}, {2, 2}, {3, 1}, {8, 1}};
  SetFileBytes(bif_, EncodeBLOBMapFile(EncodeBLOBMapImage(image)));
  bdf_->SetSize(8 * 512);
  // Loads without a flush, which would save the store's own map over the edited one.
  LoadAgain();
  EXPECT_EQ(store_->FreeList(), (TaaBLOBPartsArray{{2, 2}}));
  AddRecords(1);
  // Needs four blocks where two are free; wherever they come from, the first value must stay
  // intact.
  Write(1, 1, RandomBytes(2048, 51));
  EXPECT_EQ(Read(1, 0), v);
}

}  // namespace
}  // namespace bp
