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

namespace {

using namespace bp;

TFieldDef Field(const char* name, TFieldType type, std::int32_t size = 0) {
  TFieldDef f;
  f.Name = name;
  f.DataType = type;
  f.Size = size;
  return f;
}

class Table : public TIndexRecordSource {
 public:
  Table()
      : def(BuildTableDefinition({Field("ID", ftAutoInc), Field("N", ftSmallint),
                                  Field("S", ftString, 6), Field("F", ftFloat), Field("B", ftBlob)},
                                 {}, clNone, false, 0)) {
    if (!ComputeTableLayout(def, layout)) std::abort();
  }
  ConstRecordBytes IndexRecord(std::int32_t r) override {
    return records.at(static_cast<std::size_t>(r));
  }
  std::vector<std::uint8_t> Make(int i) {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(layout.RecordSize), 0);
    PutInt16Slot(FieldSlot(RecordBytes(rec), layout, def, 0), static_cast<std::int16_t>(i % 5));
    PutStringSlot(FieldSlot(RecordBytes(rec), layout, def, 1), std::string(1, 'a' + i % 3));
    PutDoubleSlot(FieldSlot(RecordBytes(rec), layout, def, 2), (i * 37 % 11) / 3.0);
    SetFieldNull(RecordBytes(rec), layout, 0, i % 7 == 0);
    SetRecordKey(RecordBytes(rec), layout, i + 1);
    return rec;
  }
  void CheckOrdered(TIndexManager& m) {
    for (int i = 0; i < m.Count(); ++i) {
      const auto& a = m.Array(i);
      if (a.size() != records.size()) std::abort();
      std::vector<bool> seen(a.size());
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k] < 0 || static_cast<std::size_t>(a[k]) >= a.size() || seen[a[k]]) std::abort();
        seen[a[k]] = true;
        if (k > 0 && CompareIndexKeys({def, layout}, m.Definition(i), records[a[k - 1]],
                                      records[a[k]]) > 0) {
          std::abort();
        }
      }
    }
  }

  TTableDefinition def;
  TTableLayout layout;
  std::vector<std::vector<std::uint8_t>> records;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  Table t;
  // The first byte sets the table: its record count, whether the file's
  // counter is taken as current, and the version (with or without Options).
  const int records = data[0] % 24;
  for (int i = 0; i < records; ++i) t.records.push_back(t.Make(i));
  t.def.Header.RecordCount = records;
  t.def.Header.Version = (data[0] & 0x80) ? 2.1 : 2.2;
  TMemoryPlainFileSystem fs("fuzz");
  TAbstractFile* idx = fs.OpenFile("T.idx", true, false, false);
  idx->WriteBuffer(data + 1, static_cast<std::int32_t>(size - 1));
  if ((data[0] & 0x40) && size >= 5) {
    t.def.Header.ChangeCounter = GetI32LE(data + 1);
  }

  TIndexManager m(t.def, t.layout, t);
  m.Load(*idx);
  t.CheckOrdered(m);

  // A few changes keep every index in order.
  auto rec = t.Make(records + 3);
  t.def.Header.RecordCount++;
  t.records.push_back(rec);
  m.BeforeChange();
  m.OnInsert(rec, records, 0);
  t.CheckOrdered(m);
  if (t.records.size() > 1) {
    auto changed = t.Make(records * 5 + 1);
    m.BeforeChange();
    m.OnUpdate(changed, 0, 0);
    t.records[0] = changed;
    t.CheckOrdered(m);
    m.BeforeChange();
    m.OnDelete(0, 0);
    t.def.Header.RecordCount--;
    t.records[0] = t.records.back();
    t.records.pop_back();
    t.CheckOrdered(m);
  }

  t.def.Header.ChangeCounter =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(t.def.Header.ChangeCounter) + 1);
  m.SaveIndexesToDisk(*idx);
  bool rebuilt = false;
  TIndexManager again(t.def, t.layout, t);
  again.SetProgressHandler([&](TIndexBuildStage, int) { rebuilt = true; });
  again.Load(*idx);
  if (rebuilt || again.Count() != m.Count()) std::abort();
  t.CheckOrdered(again);
  return 0;
}
