// Byte layout of the container header (page 0) and of the header of every
// other page, and the page checksums.
//
// Logical position 0 of the container stream (right behind the part header)
// holds the container header; page n starts at n * PageSize. Pages 1 and up
// start with a 32-byte page header followed by PageSize - 32 data bytes.
//
// Container header, 256 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    8 Signature "AASFSSGN"
//        8    4 HeaderChecksum: XOR of the 61 32-bit words at 12..255
//       12    4 FormatVersion, 0x40000000 (not checked on open)
//       16    4 PageSize in bytes, a multiple of 1024
//       20    4 ExtentPageCount, pages per extent
//       24    4 FirstDataPage, always 1
//       28    4 GAMPageCount
//       32    4 PFSPageCount
//       36    4 DirPageCount
//       40    4 FirstDirPageNo (0 while there is no directory page)
//       44    4 DirItemCount, deleted slots included
//       48    4 TotalPageCount, header page included
//       52  172 PasswordBlock (all zero without a password)
//      224    1 EncryptionType: 0 clear, 1 string-keyed cipher
//      225   31 reserved, zero
//
// Page header, 32 bytes:
//   OFFSET SIZE DESCRIPTION
//        0    4 NextPageNo: next page of a chain, -1 when none
//        4    4 DataChecksum of the stored (enciphered) data bytes
//        8    1 PageType (kPageType*; informational)
//        9    1 EncryptionType: 0 clear, 1 enciphered
//       10    1 ChecksumType: 0 XOR of 32-bit words, 1 CRC-16, other = none
//       11   21 reserved, zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/container_types.h"
#include "protection/password_block.h"

namespace bp {

inline constexpr std::size_t kContainerHeaderSize = 256;
inline constexpr std::size_t kHeaderChecksumOffset = 8;
inline constexpr std::size_t kHeaderChecksumFrom = 12;  // first byte the checksum covers
inline constexpr std::size_t kHeaderPasswordOffset = 52;
inline constexpr std::size_t kHeaderPasswordSize = 172;
inline constexpr std::size_t kHeaderEncryptionOffset = 224;
inline constexpr std::uint32_t kFormatVersion = 0x40000000;
static_assert(kHeaderPasswordOffset + kHeaderPasswordSize == kHeaderEncryptionOffset);
static_assert(kHeaderPasswordSize == kPasswordBlockSize);
static_assert((kContainerHeaderSize - kHeaderChecksumFrom) / 4 == 61);

inline constexpr std::size_t kPageHeaderSize = 32;

// Page types (on disk).
inline constexpr std::uint8_t kPageTypeDirectory = 1;
inline constexpr std::uint8_t kPageTypeGAM = 2;
inline constexpr std::uint8_t kPageTypeSGAM = 3;
inline constexpr std::uint8_t kPageTypePFS = 4;
inline constexpr std::uint8_t kPageTypeMap = 5;
inline constexpr std::uint8_t kPageTypeData = 6;

// Encryption types (on disk, container header and page header).
inline constexpr std::uint8_t kEncryptionNone = 0;
inline constexpr std::uint8_t kEncryptionCipher = 1;

// Checksum types (on disk).
inline constexpr std::uint8_t kChecksumXor = 0;
inline constexpr std::uint8_t kChecksumCrc16 = 1;

struct TContainerHeader {
  std::uint32_t HeaderChecksum = 0;
  std::uint32_t FormatVersion = 0;
  std::int32_t PageSize = 0;
  std::int32_t ExtentPageCount = 0;
  std::int32_t FirstDataPage = 0;
  std::int32_t GAMPageCount = 0;
  std::int32_t PFSPageCount = 0;
  std::int32_t DirPageCount = 0;
  PageNo FirstDirPageNo = 0;
  std::int32_t DirItemCount = 0;
  std::int32_t TotalPageCount = 0;
  std::array<std::uint8_t, kHeaderPasswordSize> PasswordBlock{};
  std::uint8_t EncryptionType = 0;
};

// Encodes the header as stored; HeaderChecksum is written as held.
std::array<std::uint8_t, kContainerHeaderSize> EncodeContainerHeader(const TContainerHeader& h);
// Decodes the fields of a 256-byte header; does not validate.
TContainerHeader DecodeContainerHeader(std::span<const std::uint8_t, kContainerHeaderSize> in);
// XOR of the 32-bit words at 12..255 of an encoded header.
std::uint32_t ComputeHeaderChecksum(std::span<const std::uint8_t, kContainerHeaderSize> in);

// The page header as it travels in memory, with the page's data buffer.
// An empty Data vector is "no buffer".
struct TPageRecord {
  PageNo NextPageNo = kNoPage;
  std::uint32_t DataChecksum = 0;
  std::uint8_t PageType = 0;
  std::uint8_t EncryptionType = kEncryptionNone;
  std::uint8_t ChecksumType = kChecksumXor;
  std::vector<std::uint8_t> Data;
};

// Makes `page` the header of a data page of a user file: no next page, XOR
// checksum, stored by `encryptionType`. Every writer of data pages uses it.
inline void SetDataPageHeader(TPageRecord& page, std::uint8_t encryptionType) {
  page.NextPageNo = kNoPage;
  page.PageType = kPageTypeData;
  page.EncryptionType = encryptionType;
  page.ChecksumType = kChecksumXor;
}

std::array<std::uint8_t, kPageHeaderSize> EncodePageHeader(const TPageRecord& page);
// Fills the header fields of `page` (its Data is left alone).
void DecodePageHeader(std::span<const std::uint8_t, kPageHeaderSize> in, TPageRecord& page);

// Checksum of a buffer by checksum type: 0 = XOR of whole little-endian
// 32-bit words (trailing bytes ignored), 1 = CRC-16/ARC zero-extended,
// anything else = 0.
std::uint32_t PageChecksum(std::uint8_t checksumType, std::span<const std::uint8_t> data);
// True when `stored` is the checksum of data; unknown types always pass.
bool VerifyPageChecksum(std::uint8_t checksumType, std::uint32_t stored,
                        std::span<const std::uint8_t> data);

}  // namespace bp
