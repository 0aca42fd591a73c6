// Feeds arbitrary text to the filter parser over a small table with NULLs in
// every field. A text that parses must evaluate without error, and the
// whole-table answer must be the same with no index, with the automatic
// indexes, and record by record. The first byte picks the filter options
// and the code page (which decides whether strings compare through the rank
// table, where partial conditions are answered from an index too).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/filter_source.h"
#include "engine/search_parser.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "testing/memory_index_table.h"

namespace {

using namespace bp;

using index_fixture::Field;

// Every field of every record is null somewhere; texts share prefixes and
// differ in case.
class Table : public index_fixture::TMemoryIndexTable {
 public:
  Table()
      : TMemoryIndexTable({Field("ID", ftAutoInc), Field("IMG", ftInteger),
                           Field("TITLE", ftString, 6), Field("WT", ftWideString, 4),
                           Field("PRICE", ftFloat), Field("DAY", ftDate), Field("FLAG", ftBoolean),
                           Field("SMALL", ftSmallint), Field("BODY", ftBlob)}) {
    const char* titles[] = {"", "a", "A", "ab", "Ab", "abc", "b%", "x'y", "_", "\xC3\xA9"};
    for (int i = 0; i < 24; ++i) {
      std::vector<std::uint8_t> rec = NewRecord(3 * i + 1);
      auto slot = [&](int f) { return FieldSlot(RecordBytes(rec), layout, def, f); };
      PutInt32Slot(slot(0), i % 5 - 2);
      PutStringSlot(slot(1), titles[i % 10]);
      PutWideStringSlot(slot(2), Utf8ToUtf16(titles[(i + 3) % 10]));
      PutDoubleSlot(slot(3), (i % 7) * 0.5 - 1);
      PutInt32Slot(slot(4), 739000 + i % 4);
      PutBoolSlot(slot(5), i % 3 == 0);
      PutInt16Slot(slot(6), static_cast<std::int16_t>(i * 1000 - 9000));
      for (int f = 0; f < 8; ++f) SetFieldNull(rec, layout, f, (i + f) % 6 == 0);
      Add(std::move(rec));
    }
    MakeIndexes(true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const CodePage cp = (data[0] & 4) ? CodePage::kWindows1252 : CodePage::kUtf8;
  ScopedCodePage code_page(cp);
  // Each table's indexes are built under its own code page's collation.
  static Table utf8_table = [] {
    ScopedCodePage scope(CodePage::kUtf8);
    return Table();
  }();
  static Table windows1252_table = [] {
    ScopedCodePage scope(CodePage::kWindows1252);
    return Table();
  }();
  Table& table = cp == CodePage::kUtf8 ? utf8_table : windows1252_table;
  const TFilterTable filter_table{table.def, table.layout};
  TSearchParser parser(filter_table);
  parser.SetFilterOptions(data[0] & 3);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    parser.Parse(text);
  } catch (const Exception&) {
    if (!parser.Empty()) std::abort();
    return 0;
  }
  if (parser.Empty()) return 0;
  index_fixture::TScanSource scan(table);
  TIndexedFilterSource indexed(table.def, *table.indexes, table);
  const TBitsArray by_scan = parser.EvaluateTable(scan);
  const TBitsArray by_index = parser.EvaluateTable(indexed);
  if (by_scan != by_index) std::abort();
  for (std::size_t r = 0; r < table.records.size(); ++r) {
    if (parser.EvaluateRecord(ConstRecordBytes(table.records[r])) != (by_scan[r] != 0))
      std::abort();
  }
  return 0;
}
