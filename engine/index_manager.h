// TIndexManager: the indexes of one open table (the storage object's
// indexList). Each index is a definition (index_format.h) with an array of
// physical record numbers kept in key order (index_key.h) and a built flag.
//
// The storage object owns one manager for as long as the table is open and
// calls it:
//   - at creation:      CreateKeyIndexes, then AddIndex for the application's
//                       indexes, then SaveIndexesToDisk;
//   - at open:          Load (falls back to rebuilding, see there);
//   - around changes:   BeforeChange first, then OnInsert / OnUpdate /
//                       OnDelete at the points the record operations name;
//   - at close:         SaveIfStale.
// Records are fetched through a TIndexRecordSource (the storage object's
// page cache). The manager reads the table's RecordCount and ChangeCounter
// from the table definition it was given, which the storage object keeps
// current.
//
// Index states: built (the array is in order and holds RecordCount entries)
// or not built (rebuilt when next needed). Temporary indexes ("$" names) live
// in memory only and are not counted in the stored IndexCount.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/plain_file.h"
#include "engine/index_format.h"
#include "engine/index_key.h"
#include "engine/record_format.h"
#include "engine/table_format.h"

namespace bp {

// Where index comparisons get their records from.
class TIndexRecordSource {
 public:
  virtual ~TIndexRecordSource() = default;
  // Record r as stored (clear data area); valid until the next call.
  virtual ConstRecordBytes IndexRecord(std::int32_t record_no) = 0;
};

enum class TIndexBuildStage { kStart, kProgress, kEnd };
// Told about "rebuild all" runs: start (0), after each index (percent), end (100).
using TIndexProgressHandler = std::function<void(TIndexBuildStage stage, int percent)>;

class TIndexManager {
 public:
  // Throttle of index maintenance on tiny tables.
  static constexpr std::int32_t kSmallTableRecords = 10;
  static constexpr std::uint64_t kRapidChangeMs = 1000;
  static constexpr std::int32_t kRapidChangeLimit = 100;

  TIndexManager(const TTableDefinition& def, const TTableLayout& layout,
                TIndexRecordSource& source);
  TIndexManager(const TIndexManager&) = delete;
  TIndexManager& operator=(const TIndexManager&) = delete;

  void SetProgressHandler(TIndexProgressHandler handler) { progress_ = std::move(handler); }

  // --- Definitions -----------------------------------------------------------
  // The key index "@" + KeyFieldName and, when automatic, "@@" + name
  // (case-insensitive, strings only) and "@" + name for every field that can
  // be indexed. Built at once; the file is not written.
  void CreateKeyIndexes(bool automatic);
  // Adds and builds an index; writes the index file to idx_file unless it is
  // nullptr. Field lists are names separated by "," or ";". Returns its
  // position. Throws the engine's messages for a bad name or field.
  int AddIndex(const std::string& name, const std::string& fields, TAbstractFile* idx_file,
               const std::string& case_insensitive_fields, const std::string& descending_fields,
               std::uint8_t options);
  // The checks and the insertion behind AddIndex, for a definition already
  // split into names with their descending and case flags.
  int InternalAddIndex(const std::string& name, const std::vector<std::string>& fields,
                       const std::vector<bool>& descending, const std::vector<bool>& ignore_case,
                       std::uint8_t options);
  // A memory-only index with a generated "$_IDX_" name, which is returned.
  std::string CreateTemporaryIndex(const std::string& fields,
                                   const std::string& case_insensitive_fields,
                                   const std::string& descending_fields);
  // Position of the index of that name (without regard to case), or -1.
  int InternalGetIndexNo(const std::string& name) const;

  int Count() const { return static_cast<int>(indexes_.size()); }
  // Persistent indexes: those the file stores.
  std::int32_t StoredIndexCount() const;
  const TIndexHeader& Definition(int i) const;
  bool IsBuilt(int i) const;
  // The array of index i, built first when it is not.
  const std::vector<std::int32_t>& Array(int i);

  // --- Building ------------------------------------------------------------
  void BuildIndex(int i);
  void BuildAllUnbuilt();
  void RebuildAll();

  // --- Record operations -------------------------------------------------
  // Before an insert, update or delete: on a table of more than 10 records
  // every index is brought up to date.
  void BeforeChange();
  // After record n (whose bytes are record) was appended; RecordCount already
  // counts it. Returns its position in the current index (or 0).
  std::int32_t OnInsert(ConstRecordBytes record, std::int32_t n, int current);
  // Before record r is overwritten with record (the source still has the old
  // bytes). Returns r's position in the current index afterwards (or 0).
  std::int32_t OnUpdate(ConstRecordBytes record, std::int32_t r, int current);
  // Before record r is removed and the last record L moves into its place
  // (RecordCount still counts L). Returns, for the current index, the
  // position that held L before the removal (or 0).
  std::int32_t OnDelete(std::int32_t r, int current);

  // --- Searching -----------------------------------------------------------
  // Position of record r in index i, or -1 (count: entries to search, -1 for
  // all).
  std::int32_t PositionOfRecord(int i, std::int32_t r, std::int32_t count = -1);
  // Position of some record whose key equals key's, or -1.
  std::int32_t FindKey(int i, ConstRecordBytes key);
  // Where a record with key's values keeps the array in order (after every
  // equal one).
  std::int32_t InsertionPoint(int i, ConstRecordBytes key);
  // Entry pos of index i (built) as a record fit for tests of the index's
  // leading key field alone: made from the value kept beside the array when
  // there is one, else the stored record. Valid until the next call.
  ConstRecordBytes LeadingKeyRecord(int i, std::int32_t pos);

  // --- The index file ------------------------------------------------------
  // Reads definitions and arrays from idx_file (see the load rules in the
  // .cpp); rebuilds whatever the file cannot give.
  void Load(TAbstractFile& idx_file);
  void SaveIndexesToDisk(TAbstractFile& idx_file);
  // Saves when the file's counter differs from the table's or the file could
  // not be used at load.
  void SaveIfStale(TAbstractFile& idx_file);

  // Whether every index is to be maintained by the change now starting (the
  // rapid-change throttle); exposed for the record operations and tests.
  bool MaintainAllIndexes(std::int32_t record_count);

 private:
  // An index led by the hidden key or a small integer field keeps, beside
  // the array, a rank of each entry's leading value: ranks order entries as
  // the key comparison does, and equal ranks say nothing (the records are
  // compared then), so a search reads few records. An entry's rank is found
  // when a search first compares with it (kUnknownRank until then): opening a
  // large table must not read every record. The record operations keep known
  // ranks in step with the array.
  static constexpr std::uint64_t kUnknownRank = ~std::uint64_t{0};
  struct Index {
    TIndexHeader Def;
    std::vector<std::int32_t> Array;
    bool Built = false;
    std::vector<std::uint64_t> Ranks;
    bool Ranked = false;  // Ranks match Array entry for entry
  };

  Index& At(int i, const char* where);
  int Compare(const TIndexHeader& def, ConstRecordBytes a, ConstRecordBytes b) const;
  // Compares key (a copy the caller owns) with the record at array[pos].
  int CompareWithEntry(Index& index, ConstRecordBytes key, std::int32_t pos);
  std::int32_t UpperBound(Index& index, ConstRecordBytes key, std::int32_t count);
  // The field type that makes an index ranked (ftAutoInc for the hidden
  // key), or -1.
  int RankedType(const TIndexHeader& def) const;
  std::uint32_t RankOf(const TIndexHeader& def, ConstRecordBytes record) const;
  // Rank slots of a built index, made (all unknown) when missing; false for
  // an index that is not ranked. With compute_all, every rank is found now.
  bool EnsureRanks(Index& index, bool compute_all = false);
  // The rank of entry pos of a ranked index, found now if still unknown.
  std::uint32_t RankAt(Index& index, std::int32_t pos);
  // <0, 0 or >0 as key sorts before, with or after entry pos, from the ranks
  // when they decide.
  int CompareRanked(Index& index, bool ranked, std::uint32_t key_rank, ConstRecordBytes key,
                    std::int32_t pos);
  std::int32_t LowerBound(Index& index, ConstRecordBytes key, std::int32_t count);
  void Sort(Index& index);
  std::vector<std::uint8_t> CopyRecord(std::int32_t r);
  bool Maintained(int i, int current, bool all) const;
  std::int32_t RecordCount() const { return def_.Header.RecordCount; }

  const TTableDefinition& def_;
  const TTableLayout& layout_;
  TIndexRecordSource& source_;
  TIndexKeyContext table_;
  TIndexProgressHandler progress_;
  std::vector<Index> indexes_;
  TIndexFileHeader file_header_;
  bool file_unusable_ = false;  // Load could not use the file as it was
  bool defer_builds_ = false;   // new indexes wait for a RebuildAll
  std::uint64_t last_change_tick_ = 0;
  bool had_change_ = false;
  std::int32_t rapid_changes_ = 0;
  std::vector<std::uint8_t> key_record_;  // LeadingKeyRecord's record
};

}  // namespace bp
