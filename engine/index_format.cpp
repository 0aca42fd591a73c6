/*
 * Turns index definitions into the bytes of the index file and back. Encoding appends one
 * definition after another to a buffer, while decoding walks the file with a reader and hands back
 * what it got, together with the offset where the sorted arrays begin. That offset and a
 * definition's position let DecodeIndexArray pick out and check a single array. Writing and
 * reading have to agree on the version test, because the optional last byte shifts everything
 * behind it.
 */
#include "engine/index_format.h"

#include <cmath>
#include <cstring>

#include "platform/byte_order.h"

namespace bp {

bool StoresIndexOptions(double table_version) {
  // The tolerance absorbs rounding in the stored double: 2.1995 still counts as 2.2, while 2.1
  // does not.
  return !(table_version < kIndexOptionsVersion - kVersionTolerance);
}

void EncodeIndexFileHeader(const TIndexFileHeader& header, std::uint8_t* out) {
  PutI32LE(out, header.IndexChangeCounter);
  PutI32LE(out + 4, header.IndexCount);
  PutF64LE(out + 8, header.IndexFileVersion);
}

TIndexFileHeader DecodeIndexFileHeader(const std::uint8_t* in) {
  TIndexFileHeader header;
  header.IndexChangeCounter = GetI32LE(in);
  header.IndexCount = GetI32LE(in + 4);
  header.IndexFileVersion = GetF64LE(in + 8);
  return header;
}

void EncodeIndexDefinition(const TIndexHeader& def, bool with_options,
                           std::vector<std::uint8_t>& out) {
  ByteWriter w(out);
  // A longer name is cut to 20 characters and a shorter one padded with zeros, so the key count
  // stays at offset 21.
  const std::size_t length = std::min(def.IndexName.size(), kMaxIndexNameLength);
  w.U8(static_cast<std::uint8_t>(length));
  w.Bytes(std::string_view(def.IndexName).substr(0, length));
  w.Zeros(kMaxIndexNameLength - length);
  w.I32(static_cast<std::int32_t>(def.KeyFields.size()));
  for (std::int32_t field : def.KeyFields) w.I32(field);
  const std::size_t bits = (def.KeyFields.size() + 7) / 8;
  // A bit list that is too short is filled up with 0 bytes, which marks the fields it lacks as
  // descending. Nine key fields need (9 + 7) / 8 = 2 bytes.
  for (std::size_t i = 0; i < bits; ++i)
    w.U8(i < def.AscendingBits.size() ? def.AscendingBits[i] : 0);
  for (std::size_t i = 0; i < bits; ++i) {
    w.U8(i < def.CaseInsensitiveBits.size() ? def.CaseInsensitiveBits[i] : 0);
  }
  w.U8(def.CaseInsensitiveAll);
  w.U8(def.DescendingAll);
  if (with_options) w.U8(def.Options);
}

TIndexFileContents DecodeIndexDefinitions(std::span<const std::uint8_t> file, double table_version,
                                          std::int32_t field_count) {
  TIndexFileContents contents;
  if (file.size() < kIndexFileHeaderSize) return contents;
  contents.Header = DecodeIndexFileHeader(file.data());
  contents.HeaderRead = true;
  if (contents.Header.IndexCount <= 0) return contents;

  const bool with_options = StoresIndexOptions(table_version);
  ByteReader r(file.subspan(kIndexFileHeaderSize));
  for (std::int32_t i = 0; i < contents.Header.IndexCount; ++i) {
    TIndexHeader def;
    const std::uint8_t name_length = r.U8();
    const auto name = r.Bytes(kMaxIndexNameLength);
    const std::int32_t key_count = r.I32();
    // The count is checked against the bytes left before KeyFields is resized, so a damaged count
    // cannot ask for a huge allocation.
    if (!r.ok() || name_length == 0 || name_length > kMaxIndexNameLength || key_count < 1 ||
        static_cast<std::size_t>(key_count) > r.Remaining() / 4) {
      // Definitions decoded before this one stay in contents, but AllDefinitionsRead remains
      // false.
      return contents;
    }
    def.IndexName.assign(reinterpret_cast<const char*>(name.data()), name_length);
    def.KeyFields.resize(static_cast<std::size_t>(key_count));
    for (std::int32_t& field : def.KeyFields) {
      field = r.I32();
      if (field < -1 || field >= field_count) return contents;
    }
    const std::size_t bits = (def.KeyFields.size() + 7) / 8;
    const auto ascending = r.Bytes(bits);
    const auto case_bits = r.Bytes(bits);
    def.AscendingBits.assign(ascending.begin(), ascending.end());
    def.CaseInsensitiveBits.assign(case_bits.begin(), case_bits.end());
    def.CaseInsensitiveAll = r.U8();
    def.DescendingAll = r.U8();
    if (with_options) def.Options = r.U8();
    if (!r.ok()) return contents;
    contents.Definitions.push_back(std::move(def));
  }
  contents.AllDefinitionsRead = true;
  contents.ArraysOffset = kIndexFileHeaderSize + r.Position();
  return contents;
}

bool DecodeIndexArray(std::span<const std::uint8_t> file, std::size_t arrays_offset, std::size_t i,
                      std::int32_t record_count, std::vector<std::int32_t>& array) {
  array.clear();
  if (record_count < 0) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(record_count) * 4;
  const std::uint64_t start = arrays_offset + i * bytes;
  // start is compared first because the unsigned subtraction would wrap otherwise. With offset 50,
  // i = 1 and 3 records, start is 62 and the file needs 74 bytes.
  if (arrays_offset > file.size() || start > file.size() || bytes > file.size() - start) {
    return false;
  }
  array.resize(static_cast<std::size_t>(record_count));
  std::vector<bool> seen(static_cast<std::size_t>(record_count), false);
  const std::uint8_t* p = file.data() + start;
  for (std::int32_t k = 0; k < record_count; ++k) {
    const std::int32_t r = GetI32LE(p + 4 * static_cast<std::size_t>(k));
    // record_count entries, all in range and none repeated, can only be a permutation.
    if (r < 0 || r >= record_count || seen[static_cast<std::size_t>(r)]) {
      array.clear();
      return false;
    }
    seen[static_cast<std::size_t>(r)] = true;
    array[static_cast<std::size_t>(k)] = r;
  }
  return true;
}

}  // namespace bp
