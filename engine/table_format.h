// Byte layout of the table header and the field headers at the start of a
// table's data file (N.dat), the sizes derived from them, and the building of
// both from field and index definitions.
//
// Table header, 56 bytes at offset 0:
//   OFFSET SIZE DESCRIPTION
//        0    4 LastAutoIncValue: last hidden key handed out (signed)
//        4   21 KeyFieldName: counted string[20]
//       25    3 reserved: written as the three low-order bytes of FieldCount
//       28    4 FieldCount: field headers that follow (hidden key not counted)
//       32    4 RecordCount
//       36    4 reserved, zero
//       40    8 Version: IEEE-754 double, kCurrentTableVersion when written
//       48    1 reserved, zero
//       49    1 CompressionLevel: TCompressionLevel of the BLOBs, 0..3
//       50    1 Encrypted: 1 = record data areas and BLOBs are enciphered
//       51    1 reserved: written as the low-order byte of ChangeCounter
//       52    4 ChangeCounter: bumped by every insert, update and delete
//
// Field header, 32 bytes each, FieldCount of them from offset 56:
//   OFFSET SIZE DESCRIPTION
//        0   21 FieldName: counted string[20]
//       21    1 FieldType: TFieldType ordinal
//       22    2 reserved, zero
//       24    4 FieldSize: bytes in the record's data area (0 for BLOBs)
//       28    1 Required: 1 when declared required
//       29    3 reserved, zero
//
// A counted string[n] is one length byte and n bytes of 8-bit characters;
// bytes past the length are written as zero and ignored on read.
//
// Records follow the field headers: record r starts at
// DataStart + r * RecordSize, and a consistent file is exactly
// DataStart + RecordCount * RecordSize bytes long. The record itself is laid
// out in record_format.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/field_defs.h"
#include "protection/compression_level.h"

namespace bp {

inline constexpr std::size_t kTableHeaderSize = 56;
inline constexpr std::size_t kFieldHeaderSize = 32;
inline constexpr std::size_t kCountedNameSize = 21;  // counted string[20]
inline constexpr std::size_t kMaxStoredNameLength = kCountedNameSize - 1;
// Longest field or index name a definition may use; two characters below the
// stored limit so that derived names ("@" + name) still fit.
inline constexpr std::size_t kMaxDefinitionNameLength = 18;
inline constexpr double kCurrentTableVersion = 2.2;
// Tables written before this version keep an 8-byte null bitmap.
inline constexpr double kNarrowBitmapVersion = 1.24;
inline constexpr std::int32_t kMaxDataSize = 65535;
inline constexpr std::int32_t kMinTrailerSize = 32;

// Offsets inside the table header.
inline constexpr std::size_t kOffLastAutoInc = 0;
inline constexpr std::size_t kOffKeyFieldName = 4;
inline constexpr std::size_t kOffFieldCountEcho = 25;
inline constexpr std::size_t kOffFieldCount = 28;
inline constexpr std::size_t kOffRecordCount = 32;
inline constexpr std::size_t kOffVersion = 40;
inline constexpr std::size_t kOffCompression = 49;
inline constexpr std::size_t kOffEncrypted = 50;
inline constexpr std::size_t kOffChangeCounterEcho = 51;
inline constexpr std::size_t kOffChangeCounter = 52;
static_assert(kOffKeyFieldName + kCountedNameSize == kOffFieldCountEcho);
static_assert(kOffChangeCounter + 4 == kTableHeaderSize);

// Offsets inside a field header.
inline constexpr std::size_t kOffFieldName = 0;
inline constexpr std::size_t kOffFieldType = 21;
inline constexpr std::size_t kOffFieldSize = 24;
inline constexpr std::size_t kOffRequired = 28;
static_assert(kOffFieldName + kCountedNameSize == kOffFieldType);
static_assert(kOffRequired + 4 == kFieldHeaderSize);

struct TTableHeader {
  std::int32_t LastAutoIncValue = 0;
  std::string KeyFieldName;
  std::int32_t FieldCount = 0;
  std::int32_t RecordCount = 0;
  double Version = kCurrentTableVersion;
  std::uint8_t CompressionLevel = clNone;
  std::uint8_t Encrypted = 0;
  std::int32_t ChangeCounter = 0;
};

struct TFieldHeader {
  std::string FieldName;
  std::uint8_t FieldType = ftUnknown;
  std::int32_t FieldSize = 0;
  bool Required = false;
};

// Everything the header block of a data file holds.
struct TTableDefinition {
  TTableHeader Header;
  std::vector<TFieldHeader> Fields;
};

// Sizes computed from the headers on open; never stored.
struct TTableLayout {
  std::vector<std::int32_t> FieldOffsets;  // offset of each field in the data area
  std::int32_t DataSize = 0;
  std::int32_t BitmapSize = 0;
  std::int32_t TrailerSize = 0;
  std::int32_t RecordSize = 0;
  std::int32_t DataStart = 0;
  std::int32_t BlobFieldCount = 0;
  bool HasBlobs() const { return BlobFieldCount > 0; }
  // Byte length of a consistent data file holding record_count records.
  std::int64_t FileSize(std::int32_t record_count) const {
    return DataStart + static_cast<std::int64_t>(record_count) * RecordSize;
  }
};

// Counted string[n] helpers; Encode cuts a longer text to n characters.
void EncodeCountedString(std::uint8_t* out, std::size_t n, const std::string& text);
// False when the length byte exceeds n.
bool DecodeCountedString(const std::uint8_t* in, std::size_t n, std::string& text);

std::array<std::uint8_t, kTableHeaderSize> EncodeTableHeader(const TTableHeader& h);
// False for input that cannot be a table header (a name longer than its slot).
bool DecodeTableHeader(std::span<const std::uint8_t, kTableHeaderSize> in, TTableHeader& h);
std::array<std::uint8_t, kFieldHeaderSize> EncodeFieldHeader(const TFieldHeader& f);
bool DecodeFieldHeader(std::span<const std::uint8_t, kFieldHeaderSize> in, TFieldHeader& f);

// The whole header block: table header and field headers, DataStart bytes.
// FieldCount is taken from the field list.
std::vector<std::uint8_t> EncodeTableDefinition(const TTableDefinition& def);

// Derived sizes. Returns false when the headers cannot describe a table
// (a negative count, a type that cannot be stored, a size that does not match
// its type, a data area over kMaxDataSize, a version that is not a number).
bool ComputeTableLayout(const TTableDefinition& def, TTableLayout& layout);

// Builds the headers of a new table from its definitions, with every check
// of creation (names, index lists, the primary key, types and sizes). Throws
// Exception with the engine's messages. random_id is the pseudo-random number
// appended to "id" when a plain field already uses that name.
TTableDefinition BuildTableDefinition(const std::vector<TFieldDef>& fields,
                                      const std::vector<TIndexDef>& indexes,
                                      TCompressionLevel compression, bool encrypted,
                                      std::uint32_t random_id);
// The random number for BuildTableDefinition: a random integer plus the
// millisecond tick count, modulo 100000.
std::uint32_t NewKeyFieldSuffix();

// Throws the version message when the table was written by a newer engine.
void CheckTableVersion(double version, const std::string& file_name);

// Position of a field by name (without regard to case); -1 for the hidden key
// field; throws for an unknown name.
int InternalGetFieldNo(const TTableDefinition& def, const std::string& name);

// Fixed-point with two decimals and "." whatever the locale ("2.20").
std::string FormatVersion(double version);

}  // namespace bp
