/*
 * Reads and writes the parts of a record straight in its bytes, with offsets taken from the table
 * layout. The trailer functions handle the key, null bits and checksum, while FieldSlot cuts out
 * the bytes of one field for the slot encoders and decoders to work on. Nothing is kept between
 * calls, and the record and field number must fit the layout, as they are not checked here.
 */
#include "engine/record_format.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/codepage.h"
#include "protection/checksum_text.h"

namespace bp {

std::int32_t GetRecordKey(ConstRecordBytes record, const TTableLayout& l) {
  return GetI32LE(record.data() + RecordKeyOffset(l));
}

void SetRecordKey(RecordBytes record, const TTableLayout& l, std::int32_t key) {
  PutI32LE(record.data() + RecordKeyOffset(l), key);
}

// Field 10, for example, is bit 2 of bitmap byte 1.
bool IsFieldNull(ConstRecordBytes record, const TTableLayout& l, int field) {
  const std::uint8_t byte = record[NullBitmapOffset(l) + field / 8];
  return (byte >> (field % 8)) & 1;
}

void SetFieldNull(RecordBytes record, const TTableLayout& l, int field, bool is_null) {
  std::uint8_t& byte = record[NullBitmapOffset(l) + field / 8];
  const auto bit = static_cast<std::uint8_t>(1u << (field % 8));
  // The byte is shared by up to eight fields, so only this field's bit may change.
  byte = is_null ? (byte | bit) : (byte & ~bit);
}

bool GetRecordChecksum(ConstRecordBytes record, const TTableLayout& l, std::string& text) {
  const std::uint8_t* p = record.data() + RecordChecksumOffset(l);
  // The first byte is the text's length. Anything outside 1 to 12 is refused before the copy, and
  // `text` is then left as it was.
  if (p[0] == 0 || p[0] > kRecordChecksumChars) return false;
  text.assign(reinterpret_cast<const char*>(p + 1), p[0]);
  return true;
}

void SetRecordChecksum(RecordBytes record, const TTableLayout& l, const std::string& text) {
  EncodeCountedString(record.data() + RecordChecksumOffset(l), kRecordChecksumChars, text);
}

// Gives a meaningful result only while the data area is clear, because it reads the bytes as they
// stand.
std::string ComputeRecordChecksum(ConstRecordBytes record, const TTableLayout& l) {
  return Crc32Text(record.data(), static_cast<std::size_t>(l.DataSize));
}

RecordBytes FieldSlot(RecordBytes record, const TTableLayout& l, const TTableDefinition& d,
                      int field) {
  return record.subspan(l.FieldOffsets[field], d.Fields[field].FieldSize);
}

ConstRecordBytes FieldSlot(ConstRecordBytes record, const TTableLayout& l,
                           const TTableDefinition& d, int field) {
  return record.subspan(l.FieldOffsets[field], d.Fields[field].FieldSize);
}

void PutStringSlot(std::span<std::uint8_t> slot, const std::string& text) {
  // Clearing first supplies the closing zero and wipes the rest of a longer earlier value.
  std::fill(slot.begin(), slot.end(), 0);
  if (slot.empty()) return;
  // One byte is held back for the zero, so a 21-byte slot takes at most 20 bytes of text.
  const std::string cut = TruncateToBytes(text, slot.size() - 1);
  std::memcpy(slot.data(), cut.data(), cut.size());
}

std::string GetStringSlot(std::span<const std::uint8_t> slot) {
  // Without a zero byte, `end` is the slot's end and the whole slot is the text.
  const auto end = std::find(slot.begin(), slot.end(), 0);
  return std::string(slot.begin(), end);
}

void PutWideStringSlot(std::span<std::uint8_t> slot, const std::u16string& text) {
  std::fill(slot.begin(), slot.end(), 0);
  // This also guards the subtraction below: with fewer than 2 bytes, size / 2 - 1 would wrap round
  // to a huge unsigned number.
  if (slot.size() < 2) return;
  // Counts 16-bit units, less one for the closing zero: a 10-byte slot holds 4.
  std::size_t n = std::min(text.size(), slot.size() / 2 - 1);
  // Never leave half of a surrogate pair at the end.
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  for (std::size_t i = 0; i < n; ++i) PutU16LE(slot.data() + 2 * i, text[i]);
}

std::u16string GetWideStringSlot(std::span<const std::uint8_t> slot) {
  std::u16string text;
  // Testing i + 1 keeps both bytes of a unit inside the slot, so an odd last byte is ignored.
  for (std::size_t i = 0; i + 1 < slot.size(); i += 2) {
    const char16_t c = GetU16LE(slot.data() + i);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// The numeric slots are not measured here: the caller's slot must be at least as wide as the type,
// which is 2, 4 or 8 bytes.
void PutInt16Slot(std::span<std::uint8_t> slot, std::int16_t v) { PutI16LE(slot.data(), v); }
std::int16_t GetInt16Slot(std::span<const std::uint8_t> slot) { return GetI16LE(slot.data()); }
void PutWordSlot(std::span<std::uint8_t> slot, std::uint16_t v) { PutU16LE(slot.data(), v); }
std::uint16_t GetWordSlot(std::span<const std::uint8_t> slot) { return GetU16LE(slot.data()); }
void PutInt32Slot(std::span<std::uint8_t> slot, std::int32_t v) { PutI32LE(slot.data(), v); }
std::int32_t GetInt32Slot(std::span<const std::uint8_t> slot) { return GetI32LE(slot.data()); }
void PutInt64Slot(std::span<std::uint8_t> slot, std::int64_t v) { PutI64LE(slot.data(), v); }
std::int64_t GetInt64Slot(std::span<const std::uint8_t> slot) { return GetI64LE(slot.data()); }

void PutBoolSlot(std::span<std::uint8_t> slot, bool v) {
  slot[0] = v ? 1 : 0;
  slot[1] = 0;
}
// Any nonzero first byte reads as true, not just the 1 that PutBoolSlot writes.
bool GetBoolSlot(std::span<const std::uint8_t> slot) { return slot[0] != 0; }

void PutDoubleSlot(std::span<std::uint8_t> slot, double v) { PutF64LE(slot.data(), v); }
double GetDoubleSlot(std::span<const std::uint8_t> slot) { return GetF64LE(slot.data()); }

void PutBytesSlot(std::span<std::uint8_t> slot, std::span<const std::uint8_t> bytes) {
  std::fill(slot.begin(), slot.end(), 0);
  // Longer input is cut to the slot, and shorter input leaves the zeros from the fill behind it.
  std::memcpy(slot.data(), bytes.data(), std::min(slot.size(), bytes.size()));
}

}  // namespace bp
