/*
 * Checks one open table and collects a line of text per problem, so a single run can report damage
 * in several places. The records are read first; their copies and a flag telling which could be
 * read feed the later passes. The BLOB pass looks for blocks outside the block file or claimed
 * twice and reads the values of the readable records. The index pass then compares neighbouring
 * records in each stored order. A record or BLOB value that fails to read becomes a problem line,
 * and the check goes on without it.
 */
#include "engine/table_check.h"

#include <algorithm>
#include <unordered_map>

#include "engine/data_manager.h"
#include "engine/field_values.h"
#include "engine/index_format.h"
#include "engine/index_key.h"
#include "engine/record_format.h"

namespace bp {
namespace {

std::string RecordName(std::int32_t record_no) {
  return "record #" + std::to_string(record_no + 1);
}

// The index file as stored, or why it cannot be read.
bool ReadStoredFile(TAbstractFile& file, std::vector<std::uint8_t>& bytes, std::string& why) {
  try {
    const std::int32_t size = file.GetSize();
    bytes.assign(static_cast<std::size_t>(std::max(size, 0)), 0);
    file.Seek(0, kSeekFromBeginning);
    std::int32_t done = 0;
    // A read may return fewer bytes than asked, so it is repeated from where it stopped. A result
    // of 0 or less means no progress and ends the loop, which would otherwise never finish.
    while (done < size) {
      const std::int32_t n = file.Read(bytes.data() + done, size - done);
      if (n <= 0) {
        why = "cut short at byte " + std::to_string(done);
        return false;
      }
      done += n;
    }
    return true;
  } catch (const std::exception& e) {
    why = e.what();
    return false;
  }
}

void CheckIndexes(TVizaDataManager& table, const std::vector<std::vector<std::uint8_t>>& records,
                  const std::vector<bool>& readable, std::vector<std::string>& problems) {
  TAbstractFile* idx = table.IndexFile();
  if (idx == nullptr) return;
  std::vector<std::uint8_t> file;
  std::string why;
  if (!ReadStoredFile(*idx, file, why)) {
    problems.push_back("index file cannot be read: " + why);
    return;
  }
  const TTableDefinition& def = table.Definition();
  const TIndexFileContents contents = DecodeIndexDefinitions(
      file, def.Header.Version, static_cast<std::int32_t>(def.Fields.size()));
  if (!contents.AllDefinitionsRead) {
    problems.push_back("index file: the index definitions cannot be read");
    return;
  }
  const std::int32_t count = table.RecordCount();
  if (count == 0) return;
  // With different counters the index arrays belong to another state of the table; comparing them
  // with the records would only produce follow-on errors.
  if (contents.Header.IndexChangeCounter != def.Header.ChangeCounter) {
    problems.push_back("index file is out of date (change counter " +
                       std::to_string(contents.Header.IndexChangeCounter) + ", table " +
                       std::to_string(def.Header.ChangeCounter) + ")");
    return;
  }
  const TIndexKeyContext context{def, table.Layout()};
  for (std::size_t i = 0; i < contents.Definitions.size(); ++i) {
    const TIndexHeader& index = contents.Definitions[i];
    std::vector<std::int32_t> order;
    // The decoded numbers are used below to subscript readable and records without a range check,
    // so an array that does not list each record once must be skipped.
    if (!DecodeIndexArray(file, contents.ArraysOffset, i, count, order)) {
      problems.push_back("index \"" + index.IndexName +
                         "\": its array is cut short or does not list every record once");
      continue;
    }
    for (std::size_t k = 0; k + 1 < order.size(); ++k) {
      const auto a = static_cast<std::size_t>(order[k]);
      const auto b = static_cast<std::size_t>(order[k + 1]);
      // An unreadable record has no bytes to compare. Both pairs it belongs to are skipped, so its
      // two neighbours are not compared with each other.
      if (!readable[a] || !readable[b]) continue;
      // Only a pair in the wrong order counts; equal keys pass. At k = 0 the first two entries are
      // compared and position 2, the later one, is reported. The first such pair ends the check of
      // this index.
      if (CompareIndexKeys(context, index, records[a], records[b]) > 0) {
        problems.push_back("index \"" + index.IndexName + "\": out of order at position " +
                           std::to_string(k + 2) + " (" + RecordName(order[k + 1]) + ")");
        break;
      }
    }
  }
}

void CheckBLOBs(TVizaDataManager& table, const std::vector<bool>& readable,
                std::vector<std::string>& problems) {
  const TTableDefinition& def = table.Definition();
  TBLOBStore& blobs = table.BLOBs();
  const std::int32_t block_size = blobs.BlockSize();
  const std::int32_t blocks = blobs.NextBlock();
  // Which value owns each block, to find blocks given out twice.
  std::vector<std::int8_t> owner(static_cast<std::size_t>(std::max(blocks, 0)), 0);
  auto claim = [&](const TBLOBPart& part, const std::string& who) {
    // With 10 blocks, a part starting at 8 with 3 blocks fails because 8 > 10 - 3, and is reported
    // as 8..10. The test also keeps the subscripts of owner in range.
    if (part.Start < 0 || part.Count <= 0 || part.Start > blocks - part.Count) {
      problems.push_back(who + ": blocks " + std::to_string(part.Start) + ".." +
                         std::to_string(part.Start + part.Count - 1) +
                         " lie outside the block file (" + std::to_string(blocks) + " blocks)");
      return;
    }
    for (std::int32_t b = part.Start; b < part.Start + part.Count; ++b) {
      if (owner[static_cast<std::size_t>(b)] != 0) {
        problems.push_back(who + ": block " + std::to_string(b) + " is also used elsewhere");
        return;
      }
      owner[static_cast<std::size_t>(b)] = 1;
    }
  };
  // The free list claims first, so a block that is both free and in use is reported under the
  // record that uses it.
  for (const TBLOBPart& part : blobs.FreeList()) claim(part, "BLOB free list");
  for (std::int32_t r = 0; r < table.RecordCount(); ++r) {
    for (std::size_t f = 0; f < def.Fields.size(); ++f) {
      const int field_no = static_cast<int>(f);
      if (!IsBlobFieldType(def.Fields[f].FieldType)) continue;
      const std::string who = RecordName(r) + " field \"" + def.Fields[f].FieldName + "\"";
      const TBLOBHeader& header = blobs.Header(field_no, r);
      for (const TBLOBPart& part : header.Extents) claim(part, who);
      // Two blocks of 512 bytes hold at most 1024, so a stored size of 1025 is reported.
      if (header.HasValue() &&
          static_cast<std::int64_t>(header.StoredSize) > header.BlockCount() * block_size)
        problems.push_back(who + ": stored size " + std::to_string(header.StoredSize) +
                           " exceeds its blocks");
      if (!readable[static_cast<std::size_t>(r)] || !header.HasValue()) continue;
      try {
        std::vector<std::uint8_t> value;
        blobs.aaReadBLOBValue(value, field_no, r);
      } catch (const std::exception& e) {
        problems.push_back(who + ": " + e.what());
      }
    }
  }
}

}  // namespace

std::vector<std::string> aaCheckTable(TVizaDataManager& table) {
  std::vector<std::string> problems;
  const TTableLayout& layout = table.Layout();
  const std::int32_t count = table.RecordCount();
  std::vector<std::vector<std::uint8_t>> records(static_cast<std::size_t>(count));
  std::vector<bool> readable(static_cast<std::size_t>(count), false);
  std::unordered_map<std::int32_t, std::int32_t> ids;
  const std::int32_t last_id = table.Definition().Header.LastAutoIncValue;
  for (std::int32_t r = 0; r < count; ++r) {
    try {
      const std::uint8_t* stored = table.RecordPtr(r);
      records[static_cast<std::size_t>(r)].assign(stored, stored + layout.RecordSize);
    } catch (const std::exception& e) {
      problems.push_back(RecordName(r) + ": " + e.what());
      continue;
    }
    readable[static_cast<std::size_t>(r)] = true;
    const std::int32_t id = GetRecordKey(records[static_cast<std::size_t>(r)], layout);
    // One record gets at most one ID complaint. If records 1 to 3 all have ID 7, the second and
    // the third are both reported as repeats of record #1, because emplace keeps the first owner.
    if (id <= 0) {
      problems.push_back(RecordName(r) + ": no valid ID (" + std::to_string(id) + ")");
    } else if (auto [it, fresh] = ids.emplace(id, r); !fresh) {
      problems.push_back(RecordName(r) + ": ID " + std::to_string(id) + " repeats " +
                         RecordName(it->second));
    } else if (id > last_id) {
      problems.push_back(RecordName(r) + ": ID " + std::to_string(id) +
                         " is above the last ID handed out (" + std::to_string(last_id) + ")");
    }
  }
  if (layout.HasBlobs()) {
    // Lines already collected are kept when the BLOB pass throws, and the index pass still runs.
    try {
      CheckBLOBs(table, readable, problems);
    } catch (const std::exception& e) {
      problems.push_back(std::string("BLOB map: ") + e.what());
    }
  }
  CheckIndexes(table, records, readable, problems);
  return problems;
}

}  // namespace bp
