// A table held in memory, for the index and filter tests and fuzz targets: its
// definition and layout built from field definitions, its records in a
// vector, handed out as the page cache would hand them, and changed in the
// order the storage object's record operations use. Header-only, so fuzz
// targets use it without the test framework.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/filter_source.h"
#include "engine/index_key.h"
#include "engine/index_manager.h"
#include "engine/record_format.h"
#include "engine/table_format.h"

namespace bp::index_fixture {

inline TFieldDef Field(const char* name, TFieldType type, std::int32_t size = 0) {
  TFieldDef f;
  f.Name = name;
  f.DataType = type;
  f.Size = size;
  return f;
}

// Counters in a fuzzed header may start anywhere; they wrap as the engine's do.
inline std::int32_t NextCounter(std::int32_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + 1);
}

class TMemoryIndexTable : public TIndexRecordSource {
 public:
  explicit TMemoryIndexTable(const std::vector<TFieldDef>& fields)
      : def(BuildTableDefinition(fields, {}, clNone, false, 0)) {
    if (!ComputeTableLayout(def, layout)) throw std::logic_error("fixture table has no layout");
  }

  // Every record handed out is counted, as page-cache fetches would be.
  ConstRecordBytes IndexRecord(std::int32_t r) override {
    ++reads;
    return records.at(static_cast<std::size_t>(r));
  }

  // A zeroed record with the given key; with all_null every field is null.
  std::vector<std::uint8_t> NewRecord(std::int32_t key, bool all_null = false) const {
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(layout.RecordSize), 0);
    SetRecordKey(RecordBytes(rec), layout, key);
    for (int f = 0; all_null && f < def.Header.FieldCount; ++f)
      SetFieldNull(RecordBytes(rec), layout, f, true);
    return rec;
  }
  // Field f's slot, the field no longer null.
  RecordBytes Slot(std::vector<std::uint8_t>& rec, int f) const {
    SetFieldNull(RecordBytes(rec), layout, f, false);
    return FieldSlot(RecordBytes(rec), layout, def, f);
  }

  // Appends a record as it is, without touching any index (a table that
  // already holds it).
  void Add(std::vector<std::uint8_t> rec) {
    const std::int32_t key = GetRecordKey(ConstRecordBytes(rec), layout);
    if (key > def.Header.LastAutoIncValue) def.Header.LastAutoIncValue = key;
    records.push_back(std::move(rec));
    def.Header.RecordCount = static_cast<std::int32_t>(records.size());
  }

  // Indexes as a table object would have them: the key index, and with
  // automatic the per-field ones.
  TIndexManager& MakeIndexes(bool automatic) {
    indexes = std::make_unique<TIndexManager>(def, layout, *this);
    indexes->CreateKeyIndexes(automatic);
    return *indexes;
  }

  // The record operations, each keeping the indexes as the storage object
  // does; they return the record's position in index `current`.
  std::int32_t Insert(std::vector<std::uint8_t> rec, int current = 0) {
    indexes->BeforeChange();
    def.Header.LastAutoIncValue = NextCounter(def.Header.LastAutoIncValue);
    def.Header.ChangeCounter = NextCounter(def.Header.ChangeCounter);
    SetRecordKey(RecordBytes(rec), layout, def.Header.LastAutoIncValue);
    const std::int32_t n = def.Header.RecordCount;
    records.push_back(rec);
    def.Header.RecordCount++;
    return indexes->OnInsert(rec, n, current);
  }
  std::int32_t Update(std::int32_t r, std::vector<std::uint8_t> rec, int current = 0) {
    indexes->BeforeChange();
    def.Header.ChangeCounter = NextCounter(def.Header.ChangeCounter);
    SetRecordKey(RecordBytes(rec), layout,
                 GetRecordKey(ConstRecordBytes(records.at(static_cast<std::size_t>(r))), layout));
    const std::int32_t pos = indexes->OnUpdate(rec, r, current);
    records[static_cast<std::size_t>(r)] = std::move(rec);
    return pos;
  }
  std::int32_t Delete(std::int32_t r, int current = 0) {
    indexes->BeforeChange();
    def.Header.ChangeCounter = NextCounter(def.Header.ChangeCounter);
    const std::int32_t pos = indexes->OnDelete(r, current);
    def.Header.RecordCount--;
    records[static_cast<std::size_t>(r)] = records.back();
    records.pop_back();
    return pos;
  }

  // Why index i of m is not a complete, ordered array of the records ("" when
  // it is).
  std::string IndexFault(TIndexManager& m, int i) const {
    const auto& a = m.Array(i);
    if (a.size() != records.size()) return "holds " + std::to_string(a.size()) + " entries";
    std::vector<bool> seen(a.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      const std::int32_t r = a[k];
      if (r < 0 || static_cast<std::size_t>(r) >= a.size() || seen[static_cast<std::size_t>(r)])
        return "entry " + std::to_string(k) + " is not a record once";
      seen[static_cast<std::size_t>(r)] = true;
      if (k > 0 && CompareIndexKeys({def, layout}, m.Definition(i),
                                    records[static_cast<std::size_t>(a[k - 1])],
                                    records[static_cast<std::size_t>(r)]) > 0)
        return "out of order at " + std::to_string(k);
    }
    return "";
  }

  TTableDefinition def;
  TTableLayout layout;
  std::vector<std::vector<std::uint8_t>> records;
  std::unique_ptr<TIndexManager> indexes;
  std::int64_t reads = 0;
};

// A filter source without indexes: every condition is answered by testing
// records.
class TScanSource : public TFilterDataSource {
 public:
  explicit TScanSource(TMemoryIndexTable& t) : t_(t) {}
  std::int32_t RecordCount() override { return t_.def.Header.RecordCount; }
  ConstRecordBytes FilterRecord(std::int32_t r) override { return t_.IndexRecord(r); }
  bool FindIndexStretch(const std::string&, int, bool, const TIndexProbe&,
                        TIndexStretch&) override {
    return false;
  }

 private:
  TMemoryIndexTable& t_;
};

}  // namespace bp::index_fixture
