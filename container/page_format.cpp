/*
 * Converts the container header and the page headers between structs and their fixed little-endian
 * byte images, and computes the checksums for headers and page data. Each encoder and its decoder
 * use matching offsets, so a field moved in one must move in the other. Encoding computes no
 * checksum: HeaderChecksum and DataChecksum are copied as held, so they have to be set beforehand.
 */
#include "container/page_format.h"

#include <cstring>

#include "container/part_format.h"
#include "platform/byte_order.h"
#include "protection/crc.h"

namespace bp {

std::array<std::uint8_t, kContainerHeaderSize> EncodeContainerHeader(const TContainerHeader& h) {
  // Zero filling matters: bytes 225..255 are not written below, yet they lie inside the range the
  // header checksum covers.
  std::array<std::uint8_t, kContainerHeaderSize> out{};
  std::uint8_t* p = out.data();
  std::memcpy(p, kContainerSignature.data(), kContainerSignature.size());
  PutU32LE(p + 8, h.HeaderChecksum);
  PutU32LE(p + 12, h.FormatVersion);
  PutI32LE(p + 16, h.PageSize);
  PutI32LE(p + 20, h.ExtentPageCount);
  PutI32LE(p + 24, h.FirstDataPage);
  PutI32LE(p + 28, h.GAMPageCount);
  PutI32LE(p + 32, h.PFSPageCount);
  PutI32LE(p + 36, h.DirPageCount);
  PutI32LE(p + 40, h.FirstDirPageNo);
  PutI32LE(p + 44, h.DirItemCount);
  PutI32LE(p + 48, h.TotalPageCount);
  std::memcpy(p + kHeaderPasswordOffset, h.PasswordBlock.data(), kHeaderPasswordSize);
  p[kHeaderEncryptionOffset] = h.EncryptionType;
  return out;
}

TContainerHeader DecodeContainerHeader(std::span<const std::uint8_t, kContainerHeaderSize> in) {
  // The signature in bytes 0..7 is skipped, not compared, so bytes that are no container header
  // decode without complaint.
  const std::uint8_t* p = in.data();
  TContainerHeader h;
  h.HeaderChecksum = GetU32LE(p + 8);
  h.FormatVersion = GetU32LE(p + 12);
  h.PageSize = GetI32LE(p + 16);
  h.ExtentPageCount = GetI32LE(p + 20);
  h.FirstDataPage = GetI32LE(p + 24);
  h.GAMPageCount = GetI32LE(p + 28);
  h.PFSPageCount = GetI32LE(p + 32);
  h.DirPageCount = GetI32LE(p + 36);
  h.FirstDirPageNo = GetI32LE(p + 40);
  h.DirItemCount = GetI32LE(p + 44);
  h.TotalPageCount = GetI32LE(p + 48);
  std::memcpy(h.PasswordBlock.data(), p + kHeaderPasswordOffset, kHeaderPasswordSize);
  h.EncryptionType = p[kHeaderEncryptionOffset];
  return h;
}

std::uint32_t ComputeHeaderChecksum(std::span<const std::uint8_t, kContainerHeaderSize> in) {
  // Starting at byte 12 leaves out the checksum field itself, so the result is the same before and
  // after that field is filled in.
  return XorChecksum32(in.data() + kHeaderChecksumFrom, kContainerHeaderSize - kHeaderChecksumFrom);
}

std::array<std::uint8_t, kPageHeaderSize> EncodePageHeader(const TPageRecord& page) {
  std::array<std::uint8_t, kPageHeaderSize> out{};
  PutI32LE(out.data(), page.NextPageNo);
  PutU32LE(out.data() + 4, page.DataChecksum);
  out[8] = page.PageType;
  out[9] = page.EncryptionType;
  out[10] = page.ChecksumType;
  return out;
}

void DecodePageHeader(std::span<const std::uint8_t, kPageHeaderSize> in, TPageRecord& page) {
  page.NextPageNo = GetI32LE(in.data());
  page.DataChecksum = GetU32LE(in.data() + 4);
  page.PageType = in[8];
  page.EncryptionType = in[9];
  page.ChecksumType = in[10];
}

std::uint32_t PageChecksum(std::uint8_t checksumType, std::span<const std::uint8_t> data) {
  switch (checksumType) {
    case kChecksumXor:
      return XorChecksum32(data);
    case kChecksumCrc16:
      return Crc16(data);
    default:
      return 0;
  }
}

bool VerifyPageChecksum(std::uint8_t checksumType, std::uint32_t stored,
                        std::span<const std::uint8_t> data) {
  // Without this early return an unknown type would be compared with the 0 that PageChecksum
  // gives, and a nonzero stored value would fail.
  if (checksumType != kChecksumXor && checksumType != kChecksumCrc16) return true;
  return PageChecksum(checksumType, data) == stored;
}

}  // namespace bp
