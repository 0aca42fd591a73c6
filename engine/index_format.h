// Byte layout of a table's index file (N.idx): the definitions of the
// persistent indexes and, when the table has records, their sorted arrays of
// physical record numbers.
//
// File header, 16 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    4 IndexChangeCounter: the table's ChangeCounter when written
//        4    4 IndexCount: definitions that follow
//        8    8 IndexFileVersion: IEEE double, 2.2 for a new table
//
// Then IndexCount definitions, each (n = KeyFieldCount, b = (n + 7) div 8):
//   OFFSET   SIZE DESCRIPTION
//        0     21 IndexName: counted string[20]
//       21      4 KeyFieldCount, at least 1
//       25    4*n KeyFields: field header positions, -1 = the hidden key field
//    25+4n      b AscendingBits: bit k set = key field k ascending
//  25+4n+b      b CaseInsensitiveBits: bit k set = key field k ignores case
// 25+4n+2b      1 CaseInsensitiveAll
// 26+4n+2b      1 DescendingAll
// 27+4n+2b      1 Options (TIndexOption bits); absent in tables older than 2.2
// Bits are numbered least significant first: bit k is bit (k mod 8) of byte
// (k div 8).
//
// Then, when the table has records, one array per definition in the same
// order: RecordCount signed 32-bit record numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bp {

inline constexpr std::size_t kIndexFileHeaderSize = 16;
inline constexpr std::size_t kIndexNameSize = 21;  // counted string[20]
inline constexpr std::size_t kMaxIndexNameLength = kIndexNameSize - 1;
inline constexpr double kIndexFileVersion = 2.2;
// Tables older than this (within kVersionTolerance) store no Options byte.
inline constexpr double kIndexOptionsVersion = 2.2;
inline constexpr double kVersionTolerance = 0.001;

// One index definition (IndexHeaderType).
struct TIndexHeader {
  std::string IndexName;
  std::vector<std::int32_t> KeyFields;      // -1 = hidden key field
  std::vector<std::uint8_t> AscendingBits;  // (KeyFields.size() + 7) / 8 bytes
  std::vector<std::uint8_t> CaseInsensitiveBits;
  std::uint8_t CaseInsensitiveAll = 0;
  std::uint8_t DescendingAll = 0;
  std::uint8_t Options = 0;

  bool Ascending(std::size_t k) const { return (AscendingBits[k / 8] >> (k % 8)) & 1; }
  bool CaseInsensitive(std::size_t k) const { return (CaseInsensitiveBits[k / 8] >> (k % 8)) & 1; }
  bool IsTemporary() const { return !IndexName.empty() && IndexName[0] == '$'; }
  bool IsAutomatic() const { return !IndexName.empty() && IndexName[0] == '@'; }
};

struct TIndexFileHeader {
  std::int32_t IndexChangeCounter = 0;
  std::int32_t IndexCount = 0;
  double IndexFileVersion = kIndexFileVersion;
};

bool StoresIndexOptions(double table_version);

void EncodeIndexFileHeader(const TIndexFileHeader& header, std::uint8_t* out);
TIndexFileHeader DecodeIndexFileHeader(const std::uint8_t* in);

void EncodeIndexDefinition(const TIndexHeader& def, bool with_options,
                           std::vector<std::uint8_t>& out);

// What a reader got out of an index file.
struct TIndexFileContents {
  TIndexFileHeader Header;
  bool HeaderRead = false;
  std::vector<TIndexHeader> Definitions;
  bool AllDefinitionsRead = false;  // false also when IndexCount <= 0
  std::size_t ArraysOffset = 0;     // where the arrays start, when all were read
};

// Reads the header and the definitions, checking before each part that the
// file holds it. A definition with a key field count below 1, a name that
// does not fit its slot, or key fields outside -1 .. field_count - 1 ends
// the reading as a cut-short file does.
TIndexFileContents DecodeIndexDefinitions(std::span<const std::uint8_t> file, double table_version,
                                          std::int32_t field_count);

// The array of index i (0-based, in definition order) when the file holds all
// of it and it is a permutation of 0 .. record_count - 1; false otherwise.
bool DecodeIndexArray(std::span<const std::uint8_t> file, std::size_t arrays_offset, std::size_t i,
                      std::int32_t record_count, std::vector<std::int32_t>& array);

}  // namespace bp
