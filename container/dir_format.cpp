/*
 * Converts directory entries to and from their fixed 512-byte little-endian form. Both directions
 * use the same offsets, so a change to one must be made in the other.
 */
#include "container/dir_format.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace bp {

void EncodeDirEntry(const TDirEntry& e, std::span<std::uint8_t, kDirEntrySize> out) {
  // Clearing first fixes the reserved bytes and the tail of the name, so equal entries encode to
  // equal bytes. TDIRManager relies on this when it compares encodings to skip a write.
  std::fill(out.begin(), out.end(), 0);
  std::uint8_t* p = out.data();
  PutI32LE(p, e.FirstMapPageNo);
  PutU64LE(p + 4, e.Size);
  PutU64LE(p + 12, e.CreationTime);
  PutU64LE(p + 20, e.LastWriteTime);
  PutU64LE(p + 28, e.LastAccessTime);
  PutI32LE(p + 36, e.Attributes);
  PutI32LE(p + 40, e.ParentID);
  std::memcpy(p + kDirPasswordOffset, e.PasswordBlock.data(), kHeaderPasswordSize);
  p[kDirFlagsOffset] = e.IsDirectory;
  p[kDirFlagsOffset + 1] = e.IsDeleted;
  p[kDirFlagsOffset + 2] = e.IsEncrypted;
  // At most 259 bytes go into the 260-byte field, so at least one zero remains as terminator.
  const std::size_t n = std::min(e.FileName.size(), kMaxFileNameLength);
  std::memcpy(p + kDirNameOffset, e.FileName.data(), n);
}

TDirEntry DecodeDirEntry(std::span<const std::uint8_t, kDirEntrySize> in) {
  const std::uint8_t* p = in.data();
  TDirEntry e;
  e.FirstMapPageNo = GetI32LE(p);
  e.Size = GetU64LE(p + 4);
  e.CreationTime = GetU64LE(p + 12);
  e.LastWriteTime = GetU64LE(p + 20);
  e.LastAccessTime = GetU64LE(p + 28);
  e.Attributes = GetI32LE(p + 36);
  e.ParentID = GetI32LE(p + 40);
  std::memcpy(e.PasswordBlock.data(), p + kDirPasswordOffset, kHeaderPasswordSize);
  e.IsDirectory = p[kDirFlagsOffset];
  e.IsDeleted = p[kDirFlagsOffset + 1];
  e.IsEncrypted = p[kDirFlagsOffset + 2];
  std::size_t n = 0;
  while (n < kMaxFileNameLength && p[kDirNameOffset + n] != 0) ++n;
  e.FileName.assign(reinterpret_cast<const char*>(p + kDirNameOffset), n);
  return e;
}

}  // namespace bp
