// Byte layout of a directory entry. The directory is one array of 512-byte
// entries kept in a chain of directory pages; entry i lives in directory page
// i / EntriesPerDirPage at byte (i % EntriesPerDirPage) * 512 of its data
// area, and EntriesPerDirPage = (PageSize - 32) / 512 (7 for 4 KB pages).
//
//   OFFSET SIZE DESCRIPTION
//        0    4 FirstMapPageNo: first page of the file's page map, -1 = none
//        4    8 Size in bytes, unsigned
//       12    8 CreationTime, FILETIME (UTC, 100 ns since 1601-01-01)
//       20    8 LastWriteTime, FILETIME
//       28    8 LastAccessTime, FILETIME
//       36    4 Attributes: 0 file, 16 folder
//       40    4 ParentID: entry number of the parent folder, -1 = root
//       44    4 reserved, zero
//       48  172 PasswordBlock of a file with its own password, else zero
//      220    1 IsDirectory
//      221    1 IsDeleted: free slot, reused by the next new entry
//      222    1 IsEncrypted: data pages enciphered with the file's own key
//      223    1 reserved, zero
//      224  260 FileName, NUL-terminated, at most 259 bytes
//      484   28 reserved, zero
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "container/container_types.h"
#include "container/page_format.h"

namespace bp {

inline constexpr std::size_t kDirEntrySize = 512;
inline constexpr std::size_t kDirPasswordOffset = 48;
inline constexpr std::size_t kDirFlagsOffset = 220;
inline constexpr std::size_t kDirNameOffset = 224;
inline constexpr std::size_t kDirNameSize = 260;
inline constexpr std::size_t kMaxFileNameLength = kDirNameSize - 1;
static_assert(kDirPasswordOffset + kHeaderPasswordSize == kDirFlagsOffset);
static_assert(kDirNameOffset + kDirNameSize + 28 == kDirEntrySize);

// The folder number of the root: an entry whose ParentID is kRootFolder sits
// at the top level.
inline constexpr std::int32_t kRootFolder = -1;

struct TDirEntry {
  PageNo FirstMapPageNo = 0;
  std::uint64_t Size = 0;
  std::uint64_t CreationTime = 0;
  std::uint64_t LastWriteTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::int32_t Attributes = 0;
  std::int32_t ParentID = 0;
  std::array<std::uint8_t, kHeaderPasswordSize> PasswordBlock{};
  std::uint8_t IsDirectory = 0;
  std::uint8_t IsDeleted = 0;
  std::uint8_t IsEncrypted = 0;
  std::string FileName;  // 8-bit bytes, at most kMaxFileNameLength
};

void EncodeDirEntry(const TDirEntry& entry, std::span<std::uint8_t, kDirEntrySize> out);
// Decodes one entry; a name without terminator is cut to 259 bytes.
TDirEntry DecodeDirEntry(std::span<const std::uint8_t, kDirEntrySize> in);

}  // namespace bp
