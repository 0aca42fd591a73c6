// Byte layout of a table's BLOB files.
//
// N.bdf, the block file, is a plain array of BlockSize-byte blocks; block b
// covers bytes b * BlockSize .. (b + 1) * BlockSize - 1. A value lies in a list
// of extents (start block, block count), used in list order.
//
// N.bif, the BLOB map, is (for tables of version 1.249 and later)
//   OFFSET SIZE DESCRIPTION
//        0    4 ImageLength: signed length of the uncompressed map image
//        4    … the image, compressed as one zlib stream (compression mode 1)
// Older tables store the image itself, uncompressed, without the length.
//
// Map image:
//   OFFSET SIZE DESCRIPTION
//        0   24 file header (below)
//       24   32 × RecordCount × BLOBFieldCount BLOB headers, record 0 first,
//                within a record in the order of the BLOB fields
//        …    … the extent lists of those headers, in the same order, each at
//                its ExtentListOffset, 8 bytes per extent
//   end-8F   8F the free list, F = FreeExtentCount extents, taken from the end
//
// File header, 24 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    4 BlockSize: bytes per block of N.bdf
//        4    4 FreeExtentCount
//        8    4 BLOBFieldCount
//       12    4 RecordCount: records that have BLOB headers
//       16    8 MapVersion: IEEE double, 2.2 for a new table
//
// BLOB header, 32 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    4 ExtentCount: 0 = no value (null or empty)
//        4    4 ExtentListOffset: offset of the extent list from the image start
//        8    4 StoredSize: bytes as stored (compressed, enciphered)
//       12    4 PlainSize: bytes as the application wrote them
//       16   16 Checksum: counted string[15], Base64 CRC-32 of the plain value
//
// Extent, 8 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    4 Start block
//        4    4 Block count
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace bp {

inline constexpr std::size_t kBLOBFileHeaderSize = 24;
inline constexpr std::size_t kBLOBHeaderSize = 32;
inline constexpr std::size_t kBLOBExtentSize = 8;
inline constexpr std::size_t kBLOBChecksumCapacity = 15;  // counted string[15]
inline constexpr std::size_t kBLOBChecksumOffset = 16;
inline constexpr std::size_t kBLOBMapLengthSize = 4;
static_assert(kBLOBChecksumOffset + 1 + kBLOBChecksumCapacity == kBLOBHeaderSize);

inline constexpr std::int32_t kDefaultBLOBBlockSize = 512;
// Larger blocks are refused as damage: every value takes at least one block.
inline constexpr std::int32_t kMaxBLOBBlockSize = 16 << 20;
inline constexpr double kBLOBMapVersion = 2.2;
// Tables older than this keep the map image uncompressed.
inline constexpr double kFirstCompressedBLOBMapVersion = 1.249;
// Compressed maps and values written before this version are read only to
// convert the table; one that does not inflate is refused.
inline constexpr double kFirstReadableCompressedBLOBMapVersion = 2.199;

// A run of blocks.
struct TBLOBPart {
  std::int32_t Start = 0;
  std::int32_t Count = 0;
  bool operator==(const TBLOBPart&) const = default;
};
using TaaBLOBPartsArray = std::vector<TBLOBPart>;

struct TBLOBFileHeader {
  std::int32_t BlockSize = kDefaultBLOBBlockSize;
  std::int32_t FreeExtentCount = 0;
  std::int32_t BLOBFieldCount = 0;
  std::int32_t RecordCount = 0;
  double MapVersion = kBLOBMapVersion;
};

// One BLOB header with its extent list. ExtentCount is Extents.size(); the
// stored ExtentListOffset is computed when the image is encoded.
struct TBLOBHeader {
  std::int32_t StoredSize = 0;
  std::int32_t PlainSize = 0;
  std::string Checksum;  // at most 15 characters
  TaaBLOBPartsArray Extents;

  bool HasValue() const { return !Extents.empty(); }
  std::int64_t BlockCount() const;
};

// The whole map as stored: headers in image order (record by record).
struct TBLOBMapImage {
  TBLOBFileHeader Header;
  std::vector<TBLOBHeader> Headers;  // RecordCount × BLOBFieldCount
  TaaBLOBPartsArray FreeList;
};

void EncodeBLOBFileHeader(const TBLOBFileHeader& header, std::uint8_t* out);
TBLOBFileHeader DecodeBLOBFileHeader(const std::uint8_t* in);

// The image bytes. Header counts (FreeExtentCount, RecordCount) are taken
// from the structure's contents, not trusted from Header; a header without a
// stored size is written as no value.
std::vector<std::uint8_t> EncodeBLOBMapImage(const TBLOBMapImage& image);

// The same image read straight from its owner: HeaderAt(i) gives the i-th of
// HeaderCount headers in stored order. A store with many records encodes its
// map this way without copying every header (and its extent list) first.
struct TBLOBMapSource {
  TBLOBFileHeader Header;
  std::size_t HeaderCount = 0;
  std::function<const TBLOBHeader&(std::size_t)> HeaderAt;
  std::span<const TBLOBPart> FreeList;
};
std::vector<std::uint8_t> EncodeBLOBMapImage(const TBLOBMapSource& source);

// Parses an image. Returns false, with a reason in *why, for anything that
// does not describe a consistent map: short input, negative or oversized
// counts, extent lists outside the image, extents that are empty, negative or
// overflow, a stored size larger than its blocks, an over-long checksum.
bool DecodeBLOBMapImage(std::span<const std::uint8_t> bytes, TBLOBMapImage& image,
                        std::string* why = nullptr);

// N.bif content for an image: its length, then the image as a zlib stream.
std::vector<std::uint8_t> EncodeBLOBMapFile(std::span<const std::uint8_t> image);

// The image held in N.bif content. Tables older than 1.249 hold it plainly.
// Returns false when the length is negative or the stream does not inflate to
// exactly that many bytes.
bool DecodeBLOBMapFile(std::span<const std::uint8_t> file, double table_version,
                       std::vector<std::uint8_t>& image);

// A value stored for a graphic field may begin with an 8-byte header in front
// of a bitmap: 01 00 00 01, four further bytes, then "BM". Such a header is
// not part of the value.
inline constexpr std::size_t kGraphicHeaderSize = 8;
bool IsStreamGraphic(std::span<const std::uint8_t> value);

// The message of a table whose compressed BLOB map predates what this engine
// reads; the version is shown with two decimals.
std::string UnsupportedTableFormatMessage(const std::string& where, double version);

}  // namespace bp
