// Byte layout of one record: the same RecordSize bytes in the data file, in
// the page cache and in the write-behind log.
//
//   OFFSET                    SIZE        DESCRIPTION
//   0                         DataSize    data area: the field slots in field-header
//                                         order, each FieldSize bytes
//   DataSize                  4           hidden key (signed 32-bit)
//   DataSize + 4              BitmapSize  null bitmap: bit (i mod 8) of byte (i div 8),
//                                         least significant first, set when field i is null
//   DataSize + 4 + BitmapSize 13          checksum: counted string[12], the Base64 CRC-32
//                                         of the data area (encrypted tables only)
//   DataSize + 17 + BitmapSize rest       padding up to TrailerSize (at least 32 bytes)
//
// Only the data area is ever enciphered; the trailer stays clear so the key
// and null flags can be read without the password.
//
// Field slot encodings, all integers little-endian:
//   ftString      8-bit characters, then a zero byte (FieldSize = length + 1)
//   ftSmallint    signed 16-bit          ftWord      unsigned 16-bit
//   ftInteger     signed 32-bit          ftLargeint  signed 64-bit
//   ftBoolean     2 bytes, false when the first byte is 0
//   ftFloat, ftCurrency  IEEE-754 double
//   ftDate        signed 32-bit day number, 0001-01-01 = day 1 (first 4 of 8 bytes)
//   ftTime        signed 32-bit milliseconds since midnight (first 4 of 8 bytes)
//   ftDateTime    double: day number * 86 400 000 + milliseconds of the day
//   ftBytes       raw bytes
//   ftWideString  16-bit characters, then a zero character
//   ftBCD         8 bytes as the table objects give them
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/table_format.h"

namespace bp {

inline constexpr std::int32_t kRecordKeySize = 4;
inline constexpr std::int32_t kRecordChecksumSize = 13;  // counted string[12]
inline constexpr std::size_t kRecordChecksumChars = kRecordChecksumSize - 1;
// The table objects' record buffer carries this much past RecordSize.
inline constexpr std::int32_t kRecordBufferExtra = 8;
// Key + checksum; the bitmap lies between them.
static_assert(kRecordKeySize + kRecordChecksumSize == 17);

using RecordBytes = std::span<std::uint8_t>;
using ConstRecordBytes = std::span<const std::uint8_t>;

inline std::int32_t RecordKeyOffset(const TTableLayout& l) { return l.DataSize; }
inline std::int32_t NullBitmapOffset(const TTableLayout& l) { return l.DataSize + kRecordKeySize; }
inline std::int32_t RecordChecksumOffset(const TTableLayout& l) {
  return l.DataSize + kRecordKeySize + l.BitmapSize;
}

std::int32_t GetRecordKey(ConstRecordBytes record, const TTableLayout& l);
void SetRecordKey(RecordBytes record, const TTableLayout& l, std::int32_t key);

bool IsFieldNull(ConstRecordBytes record, const TTableLayout& l, int field);
void SetFieldNull(RecordBytes record, const TTableLayout& l, int field, bool is_null);

// The stored checksum text; false when its length byte is 0 or too large.
bool GetRecordChecksum(ConstRecordBytes record, const TTableLayout& l, std::string& text);
void SetRecordChecksum(RecordBytes record, const TTableLayout& l, const std::string& text);
// The checksum text of a record's data area (8 Base64 characters).
std::string ComputeRecordChecksum(ConstRecordBytes record, const TTableLayout& l);

// The slot of field i inside a record.
RecordBytes FieldSlot(RecordBytes record, const TTableLayout& l, const TTableDefinition& d,
                      int field);
ConstRecordBytes FieldSlot(ConstRecordBytes record, const TTableLayout& l,
                           const TTableDefinition& d, int field);

// Slot encoders and decoders. A slot is the FieldSize bytes of one field.
// Writers fill the whole slot (text is cut to fit, never inside a character,
// and the rest zeroed); readers never look past the slot.
void PutStringSlot(std::span<std::uint8_t> slot, const std::string& text);
std::string GetStringSlot(std::span<const std::uint8_t> slot);
void PutWideStringSlot(std::span<std::uint8_t> slot, const std::u16string& text);
std::u16string GetWideStringSlot(std::span<const std::uint8_t> slot);
void PutInt16Slot(std::span<std::uint8_t> slot, std::int16_t v);
std::int16_t GetInt16Slot(std::span<const std::uint8_t> slot);
void PutWordSlot(std::span<std::uint8_t> slot, std::uint16_t v);
std::uint16_t GetWordSlot(std::span<const std::uint8_t> slot);
void PutInt32Slot(std::span<std::uint8_t> slot, std::int32_t v);  // ftInteger, ftDate, ftTime
std::int32_t GetInt32Slot(std::span<const std::uint8_t> slot);
void PutInt64Slot(std::span<std::uint8_t> slot, std::int64_t v);
std::int64_t GetInt64Slot(std::span<const std::uint8_t> slot);
void PutBoolSlot(std::span<std::uint8_t> slot, bool v);
bool GetBoolSlot(std::span<const std::uint8_t> slot);
void PutDoubleSlot(std::span<std::uint8_t> slot, double v);  // ftFloat, ftCurrency, ftDateTime
double GetDoubleSlot(std::span<const std::uint8_t> slot);
void PutBytesSlot(std::span<std::uint8_t> slot, std::span<const std::uint8_t> bytes);

}  // namespace bp
