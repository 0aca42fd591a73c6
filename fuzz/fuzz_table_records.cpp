// Reads arbitrary record bytes through a table: a small table with a fixed
// definition is created, its record area and record count are replaced by the
// input, and every record is then read, one updated, one deleted and one
// inserted, and the table flushed and reopened. Nothing but the engine's own
// errors may come out. The first input byte chooses an encrypted table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "container/plain_file_system.h"
#include "engine/data_manager.h"
#include "engine/record_format.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "platform/errors.h"

namespace {

bp::TFieldDef Field(const char* name, bp::TFieldType type, std::int32_t size = 0) {
  bp::TFieldDef d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  return d;
}

void Exercise(bp::TVizaDataManager* m) {
  const std::int32_t count = std::min(m->RecordCount(), 2000);
  for (std::int32_t r = 0; r < count; ++r) m->RecordPtr(r);
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(m->Layout().RecordSize), 0);
  if (count > 0) {
    m->aaUpdateRecord(rec.data(), -1, count - 1);
    m->aaDeleteRecord(-1, 0);
  }
  m->aaInsertRecord(rec.data(), -1);
  m->FlushBuffers();
}

// The password check of encrypted tables runs for a quarter second of clock
// time; a clock that leaps on every reading keeps each input fast.
class LeapingClock : public bp::FakeClock {
 public:
  std::uint64_t TickCount() override {
    AdvanceMs(50);
    return bp::FakeClock::TickCount();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5 || size > 1 << 16) return 0;
  const bool encrypted = data[0] & 1;
  const std::int32_t record_count = bp::GetI32LE(data + 1);
  static LeapingClock clock;
  static bp::ScopedClock use_clock(clock);
  bp::TMemoryPlainFileSystem store("fuzz");
  bp::TVizaDatabaseManager db(store);
  bp::TVizaDataManager* m = bp::aaGetDataManager("T", &db);
  m->EncryptedSetting = encrypted;
  m->Password = "pw";
  m->CreateTable({Field("S", bp::ftString, 9), Field("N", bp::ftInteger)}, {});

  bp::TAbstractFile* dat = store.FindOpenFile("T.dat");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dat->GetSize()));
  dat->Seek(0, bp::kSeekFromBeginning);
  dat->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  bp::PutI32LE(bytes.data() + bp::kOffRecordCount, record_count);
  bytes.insert(bytes.end(), data + 5, data + size);
  dat->SetSize(0);
  dat->Seek(0, bp::kSeekFromBeginning);
  dat->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));

  bp::TDatasetLink link;
  link.Encrypted = encrypted;
  link.Password = "pw";
  link.MinimalRecordCache = data[0] & 2;
  for (int round = 0; round < 2; ++round) {
    if (m->ConnectDataset(&link) != bp::kConnectOk) break;
    try {
      Exercise(m);
    } catch (const bp::Exception&) {
    }
    m->DisconnectDataset(&link);
  }
  return 0;
}
