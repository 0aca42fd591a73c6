// Feeds arbitrary bytes to the BLOB map reader. The first byte chooses how
// they reach it: as an old table's plain map image (so the fuzzer works on the
// structure directly) or as a current N.bif file (length and zlib stream). A
// map that loads must then survive every value operation without anything
// but the engine's own errors, and must save and load back to the same map.
// The second bit makes it an older fast-compressed table, converted first:
// a conversion that fails must leave the map as it was, and one that
// succeeds must leave every value readable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/plain_file_system.h"
#include "engine/blob_store.h"
#include "platform/errors.h"

namespace {

// Writes logged values straight away.
class DirectHost : public bp::TBLOBStoreHost {
 public:
  void LogBLOBWrite(std::vector<std::uint8_t> buffer,
                    const bp::TaaBLOBPartsArray& extents) override {
    bp::WriteBLOBBlocks(*block_file, store->BlockSize(), buffer, extents);
  }
  bool HasLoggedWrites() const override { return false; }
  void FlushLoggedWrites() override {}
  void PeriodicFlush() override {}
  bp::TAbstractFile* block_file = nullptr;
  bp::TBLOBStore* store = nullptr;
};

bool SameImage(const bp::TBLOBMapImage& a, const bp::TBLOBMapImage& b) {
  if (a.Headers.size() != b.Headers.size() || a.FreeList != b.FreeList) return false;
  for (std::size_t i = 0; i < a.Headers.size(); ++i) {
    if (a.Headers[i].Extents != b.Headers[i].Extents) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const bool plain_image = data[0] & 1;
  bp::TMemoryPlainFileSystem fs("fuzz");
  bp::TAbstractFile* bif = fs.OpenFile("T.bif", true, false, false);
  bp::TAbstractFile* bdf = fs.OpenFile("T.bdf", true, false, false);
  bif->WriteBuffer(data + 1, static_cast<std::int32_t>(size - 1));
  bdf->SetSize(64 * 512);

  bp::TBLOBStoreSettings settings;
  settings.TableName = "T";
  settings.FieldTypes = {3, 15, 1, 16};
  settings.TableVersion = plain_image ? 1.0 : 2.2;
  const bool old_fast = data[0] & 2;
  if (old_fast) {
    settings.CompressionLevel = 1;
    if (!plain_image) settings.TableVersion = 2.1;
  }
  DirectHost host;
  host.block_file = bdf;
  bp::TBLOBStore store(settings, host);
  host.store = &store;
  store.Attach(bif, bdf);
  try {
    store.Load();
  } catch (const bp::Exception&) {
    return 0;
  }

  const std::int32_t records = store.RecordCount();
  if (old_fast) {
    const bp::TBLOBMapImage before = store.Image();
    try {
      store.ConvertToCurrentVersion();
    } catch (const bp::Exception&) {
      if (!SameImage(before, store.Image())) std::abort();
      return 0;
    }
    for (std::int32_t r = 0; r < records && r < 64; ++r) {
      for (int field : {1, 3}) {
        std::vector<std::uint8_t> value;
        store.aaReadBLOBValue(value, field, r);  // throws out of the harness if unreadable
      }
    }
  }
  for (std::int32_t r = 0; r < records && r < 64; ++r) {
    for (int field : {1, 3}) {
      std::vector<std::uint8_t> value;
      try {
        store.aaReadBLOBValue(value, field, r);
      } catch (const bp::Exception&) {
        if (!value.empty()) std::abort();  // a failed read leaves nothing behind
      }
    }
  }
  // A damaged map may place the end of the block file far out; writing there
  // would only measure the memory file system.
  if (records > 0 && std::int64_t{store.NextBlock()} * store.BlockSize() < (16 << 20)) {
    const std::vector<std::uint8_t> value(700, 0x5A);
    store.aaWriteBLOBValue(value, 1, 0);
    std::vector<std::uint8_t> back;
    store.aaReadBLOBValue(back, 1, 0);
    if (back != value) std::abort();
    store.DeleteBLOBRecord(records - 1);
  }
  store.aaAddBLOBRecord();

  // What is saved loads back as the same map (current format).
  store.SaveBLOBMap();
  settings.TableVersion = 2.2;
  bp::TBLOBStore again(settings, host);
  again.Attach(bif, bdf);
  again.Load();
  if (!SameImage(store.Image(), again.Image())) std::abort();
  return 0;
}
