// Feeds arbitrary bytes as the index file of a small fixed table. Whatever the
// file holds, loading must end with every index complete and in key order
// (rebuilt when the file cannot give it), the indexes must stay so through a
// few changes, and what is then saved must load back without a rebuild.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/plain_file_system.h"
#include "engine/index_manager.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "testing/memory_index_table.h"

namespace {

using namespace bp;

using index_fixture::Field;

class Table : public index_fixture::TMemoryIndexTable {
 public:
  Table()
      : TMemoryIndexTable({Field("ID", ftAutoInc), Field("N", ftSmallint), Field("S", ftString, 6),
                           Field("F", ftFloat), Field("B", ftBlob)}) {}
  std::vector<std::uint8_t> Make(int i) {
    std::vector<std::uint8_t> rec = NewRecord(i + 1);
    PutInt16Slot(FieldSlot(RecordBytes(rec), layout, def, 0), static_cast<std::int16_t>(i % 5));
    PutStringSlot(FieldSlot(RecordBytes(rec), layout, def, 1), std::string(1, 'a' + i % 3));
    PutDoubleSlot(FieldSlot(RecordBytes(rec), layout, def, 2), (i * 37 % 11) / 3.0);
    SetFieldNull(RecordBytes(rec), layout, 0, i % 7 == 0);
    return rec;
  }
  void CheckOrdered(TIndexManager& m) {
    for (int i = 0; i < m.Count(); ++i)
      if (!IndexFault(m, i).empty()) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  Table t;
  // The first byte sets the table: its record count, whether the file's
  // counter is taken as current, and the version (with or without Options).
  const int records = data[0] % 24;
  for (int i = 0; i < records; ++i) t.Add(t.Make(i));
  t.def.Header.Version = (data[0] & 0x80) ? 2.1 : 2.2;
  TMemoryPlainFileSystem fs("fuzz");
  TAbstractFile* idx = fs.OpenFile("T.idx", true, false, false);
  idx->WriteBuffer(data + 1, static_cast<std::int32_t>(size - 1));
  if ((data[0] & 0x40) && size >= 5) {
    t.def.Header.ChangeCounter = GetI32LE(data + 1);
  }

  t.indexes = std::make_unique<TIndexManager>(t.def, t.layout, t);
  TIndexManager& m = *t.indexes;
  m.Load(*idx);
  t.CheckOrdered(m);

  // A few changes keep every index in order.
  t.Insert(t.Make(records + 3));
  t.CheckOrdered(m);
  if (t.records.size() > 1) {
    t.Update(0, t.Make(records * 5 + 1));
    t.CheckOrdered(m);
    t.Delete(0);
    t.CheckOrdered(m);
  }

  t.def.Header.ChangeCounter = index_fixture::NextCounter(t.def.Header.ChangeCounter);
  m.SaveIndexesToDisk(*idx);
  bool rebuilt = false;
  TIndexManager again(t.def, t.layout, t);
  again.SetProgressHandler([&](TIndexBuildStage, int) { rebuilt = true; });
  again.Load(*idx);
  if (rebuilt || again.Count() != m.Count()) std::abort();
  t.CheckOrdered(again);
  return 0;
}
