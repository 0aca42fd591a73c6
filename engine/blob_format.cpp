/*
 * Converts a table's BLOB map between its structures and the bytes of N.bif, in two layers that
 * callers chain themselves. Writing goes from the structure through EncodeBLOBMapImage to the
 * plain image, then through EncodeBLOBMapFile to a length and a compressed stream; reading runs
 * DecodeBLOBMapFile first and DecodeBLOBMapImage on its result. The encoders lay out what they are
 * given, while the decoders check counts, offsets and sizes before using them and answer false on
 * damage. No state is kept between calls.
 */
#include "engine/blob_format.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "platform/byte_order.h"
#include "protection/compression.h"

namespace bp {

namespace {

// Returns false so that a refusal is a single return statement; a caller that wants no reason
// passes null.
bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// Rounds rather than cuts, so version 1.249 is shown as 1.25; to_chars ignores the locale, which
// keeps the decimal point a point.
std::string FixedTwoDecimals(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

}  // namespace

// Sums in 64 bits, because the 32-bit counts of many extents could together exceed 32 bits.
std::int64_t TBLOBHeader::BlockCount() const {
  std::int64_t blocks = 0;
  for (const TBLOBPart& part : Extents) blocks += part.Count;
  return blocks;
}

// Writes exactly kBLOBFileHeaderSize bytes without a bounds check, so the caller provides the
// room. The offsets must stay in step with DecodeBLOBFileHeader.
void EncodeBLOBFileHeader(const TBLOBFileHeader& header, std::uint8_t* out) {
  PutI32LE(out, header.BlockSize);
  PutI32LE(out + 4, header.FreeExtentCount);
  PutI32LE(out + 8, header.BLOBFieldCount);
  PutI32LE(out + 12, header.RecordCount);
  PutF64LE(out + 16, header.MapVersion);
}

TBLOBFileHeader DecodeBLOBFileHeader(const std::uint8_t* in) {
  TBLOBFileHeader header;
  header.BlockSize = GetI32LE(in);
  header.FreeExtentCount = GetI32LE(in + 4);
  header.BLOBFieldCount = GetI32LE(in + 8);
  header.RecordCount = GetI32LE(in + 12);
  header.MapVersion = GetF64LE(in + 16);
  return header;
}

std::vector<std::uint8_t> EncodeBLOBMapImage(const TBLOBMapSource& image) {
  std::size_t extent_total = 0;
  for (std::size_t i = 0; i < image.HeaderCount; ++i) {
    const TBLOBHeader& h = image.HeaderAt(i);
    // Must select the same headers as the writing loop below, since this total sizes the buffer
    // that loop fills without further checks.
    if (h.StoredSize > 0) extent_total += h.Extents.size();
  }
  // Two records with one BLOB field, three extents in all and one free extent give 24 + 64 + 24 +
  // 8 = 120 bytes: extent lists start at 88, the free list at 112.
  const std::size_t headers_end = kBLOBFileHeaderSize + kBLOBHeaderSize * image.HeaderCount;
  std::vector<std::uint8_t> out(
      headers_end + kBLOBExtentSize * extent_total + kBLOBExtentSize * image.FreeList.size(), 0);

  TBLOBFileHeader header = image.Header;
  header.FreeExtentCount = static_cast<std::int32_t>(image.FreeList.size());
  // Without BLOB fields there is nothing to divide by, and RecordCount stays as given. Otherwise
  // HeaderCount has to be a whole multiple of BLOBFieldCount, as the division drops a remainder.
  if (header.BLOBFieldCount > 0) {
    header.RecordCount = static_cast<std::int32_t>(image.HeaderCount /
                                                   static_cast<std::size_t>(header.BLOBFieldCount));
  }
  EncodeBLOBFileHeader(header, out.data());

  // Runs through the extent lists and on into the free list, counted from the image start as
  // ExtentListOffset requires.
  std::size_t list_offset = headers_end;
  for (std::size_t i = 0; i < image.HeaderCount; ++i) {
    const TBLOBHeader& h = image.HeaderAt(i);
    std::uint8_t* p = out.data() + kBLOBFileHeaderSize + i * kBLOBHeaderSize;
    if (h.StoredSize <= 0 || h.Extents.empty()) {
      // ExtentCount, sizes and the offset stay 0; only the checksum is kept.
    } else {
      PutI32LE(p, static_cast<std::int32_t>(h.Extents.size()));
      PutI32LE(p + 4, static_cast<std::int32_t>(list_offset));
      PutI32LE(p + 8, h.StoredSize);
      PutI32LE(p + 12, h.PlainSize);
      for (const TBLOBPart& part : h.Extents) {
        PutI32LE(out.data() + list_offset, part.Start);
        PutI32LE(out.data() + list_offset + 4, part.Count);
        list_offset += kBLOBExtentSize;
      }
    }
    // Cut to 15 characters so that the length byte and text end exactly at the 32-byte header's
    // edge.
    const std::size_t length = std::min(h.Checksum.size(), kBLOBChecksumCapacity);
    p[kBLOBChecksumOffset] = static_cast<std::uint8_t>(length);
    std::memcpy(p + kBLOBChecksumOffset + 1, h.Checksum.data(), length);
  }
  // Nothing may follow this list: the decoder finds it by counting back from the end of the image.
  for (const TBLOBPart& part : image.FreeList) {
    PutI32LE(out.data() + list_offset, part.Start);
    PutI32LE(out.data() + list_offset + 4, part.Count);
    list_offset += kBLOBExtentSize;
  }
  return out;
}

std::vector<std::uint8_t> EncodeBLOBMapImage(const TBLOBMapImage& image) {
  // The lambda names its reference return type because a deduced one would return a copy, leaving
  // HeaderAt with a reference to a dead temporary.
  return EncodeBLOBMapImage(TBLOBMapSource{
      image.Header, image.Headers.size(),
      [&](std::size_t i) -> const TBLOBHeader& { return image.Headers[i]; }, image.FreeList});
}

namespace {

// An extent must name blocks that a table file (positions are signed 32-bit)
// can hold.
bool DecodeExtent(const std::uint8_t* p, std::int32_t block_size, TBLOBPart& part) {
  part.Start = GetI32LE(p);
  part.Count = GetI32LE(p + 4);
  // Computed in 64 bits so the sum and product cannot wrap. With 512-byte blocks an extent may end
  // at block 4194303 (byte 2147483136), but not at 4194304, which is one byte past the limit.
  return part.Start >= 0 && part.Count > 0 &&
         (static_cast<std::int64_t>(part.Start) + part.Count) * block_size <=
             std::numeric_limits<std::int32_t>::max();
}

}  // namespace

bool DecodeBLOBMapImage(std::span<const std::uint8_t> bytes, TBLOBMapImage& image,
                        std::string* why) {
  // Cleared first, then filled as parsing proceeds, so after a false return the image may be
  // partly filled and must not be used.
  image = TBLOBMapImage{};
  if (bytes.size() < kBLOBFileHeaderSize) return Fail(why, "shorter than its header");
  const TBLOBFileHeader header = DecodeBLOBFileHeader(bytes.data());
  if (header.BlockSize <= 0 || header.BlockSize > kMaxBLOBBlockSize) {
    return Fail(why, "block size out of range");
  }
  if (header.FreeExtentCount < 0 || header.BLOBFieldCount < 0 || header.RecordCount < 0) {
    return Fail(why, "negative count");
  }
  const std::uint64_t size = bytes.size();
  const std::uint64_t header_count = static_cast<std::uint64_t>(header.RecordCount) *
                                     static_cast<std::uint64_t>(header.BLOBFieldCount);
  // Dividing the space left, instead of multiplying the count, avoids overflow; it also bounds the
  // resize below by the real input size.
  if (header_count > (size - kBLOBFileHeaderSize) / kBLOBHeaderSize) {
    return Fail(why, "more headers than the image holds");
  }
  const std::uint64_t headers_end = kBLOBFileHeaderSize + header_count * kBLOBHeaderSize;
  const std::uint64_t free_bytes =
      static_cast<std::uint64_t>(header.FreeExtentCount) * kBLOBExtentSize;
  if (free_bytes > size - headers_end) return Fail(why, "free list outside the image");
  const std::uint64_t free_start = size - free_bytes;

  image.Header = header;
  image.Headers.resize(header_count);
  for (std::uint64_t i = 0; i < header_count; ++i) {
    const std::uint8_t* p = bytes.data() + kBLOBFileHeaderSize + i * kBLOBHeaderSize;
    TBLOBHeader& h = image.Headers[i];
    const std::int32_t extent_count = GetI32LE(p);
    const std::int32_t list_offset = GetI32LE(p + 4);
    h.StoredSize = GetI32LE(p + 8);
    h.PlainSize = GetI32LE(p + 12);
    const std::size_t checksum_length = p[kBLOBChecksumOffset];
    if (checksum_length > kBLOBChecksumCapacity) return Fail(why, "checksum too long");
    h.Checksum.assign(reinterpret_cast<const char*>(p + kBLOBChecksumOffset + 1), checksum_length);
    if (extent_count < 0) return Fail(why, "negative extent count");
    // A header without extents has no value, so its sizes and list offset go unchecked; its
    // checksum has already been kept.
    if (extent_count == 0) continue;
    if (h.StoredSize <= 0 || h.PlainSize < 0) return Fail(why, "value sizes out of range");
    const std::uint64_t list_bytes = static_cast<std::uint64_t>(extent_count) * kBLOBExtentSize;
    // The list must lie between the headers and the free list. An offset beyond free_start makes
    // the unsigned subtraction wrap, which the last test catches.
    if (list_offset < 0 || static_cast<std::uint64_t>(list_offset) < headers_end ||
        list_bytes > free_start - static_cast<std::uint64_t>(list_offset) ||
        static_cast<std::uint64_t>(list_offset) > free_start) {
      return Fail(why, "extent list outside the image");
    }
    h.Extents.resize(static_cast<std::size_t>(extent_count));
    for (std::int32_t e = 0; e < extent_count; ++e) {
      if (!DecodeExtent(bytes.data() + list_offset + e * kBLOBExtentSize, header.BlockSize,
                        h.Extents[e])) {
        return Fail(why, "extent out of range");
      }
    }
    // A stored size of 1000 needs two 512-byte blocks; a single one is refused. Spare blocks are
    // accepted.
    if (h.BlockCount() * header.BlockSize < h.StoredSize) {
      return Fail(why, "stored size larger than its blocks");
    }
  }
  image.FreeList.resize(static_cast<std::size_t>(header.FreeExtentCount));
  for (std::size_t e = 0; e < image.FreeList.size(); ++e) {
    if (!DecodeExtent(bytes.data() + free_start + e * kBLOBExtentSize, header.BlockSize,
                      image.FreeList[e])) {
      return Fail(why, "free extent out of range");
    }
  }
  return true;
}

std::vector<std::uint8_t> EncodeBLOBMapFile(std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> compressed;
  aaCompressBuffer(image.data(), image.size(), compressed, clFastest);
  std::vector<std::uint8_t> out(kBLOBMapLengthSize + compressed.size());
  // The image must fit a positive signed 32-bit length, since DecodeBLOBMapFile refuses zero and
  // negative ones.
  PutI32LE(out.data(), static_cast<std::int32_t>(image.size()));
  std::memcpy(out.data() + kBLOBMapLengthSize, compressed.data(), compressed.size());
  return out;
}

bool DecodeBLOBMapFile(std::span<const std::uint8_t> file, double table_version,
                       std::vector<std::uint8_t>& image) {
  image.clear();
  // The bytes of an older table pass through unexamined, even when empty; checking them is left to
  // DecodeBLOBMapImage.
  if (table_version < kFirstCompressedBLOBMapVersion) {
    image.assign(file.begin(), file.end());
    return true;
  }
  if (file.size() < kBLOBMapLengthSize) return false;
  const std::int32_t length = GetI32LE(file.data());
  if (length <= 0) return false;
  // Deflate never expands more than about a thousand to one, so a claimed
  // length far beyond that is damage, not a map to allocate for.
  const std::uint64_t body = file.size() - kBLOBMapLengthSize;
  // A 100-byte body may claim at most 110064 bytes.
  if (static_cast<std::uint64_t>(length) > body * 1100 + 64) return false;
  std::size_t size = static_cast<std::size_t>(length);
  if (!aaDecompressBuffer(file.data() + kBLOBMapLengthSize, body, image, clFastest, size)) {
    image.clear();
    return false;
  }
  // A stream that inflates cleanly but to another length than the prefix claims is refused too.
  if (size != static_cast<std::size_t>(length)) {
    image.clear();
    return false;
  }
  return true;
}

// The size test comes first because bytes 8 and 9 are read. Bytes 4 to 7 may hold anything, and a
// bitmap that starts directly with "BM" does not match.
bool IsStreamGraphic(std::span<const std::uint8_t> value) {
  return value.size() >= 10 && value[0] == 0x01 && value[1] == 0x00 && value[2] == 0x00 &&
         value[3] == 0x01 && value[8] == 'B' && value[9] == 'M';
}

std::string UnsupportedTableFormatMessage(const std::string& where, double version) {
  return where + " - unsupported table format (version = " + FixedTwoDecimals(version) +
         "). Please contact the vendor.";
}

}  // namespace bp
