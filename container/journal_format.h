// Byte layout of the rollback journal, the file `<notebook>-journal` beside a
// notebook. While a write group is open it holds the stored bytes that the
// group's first overwrite of each existing page of the container stream
// replaced (header page included), so that a crash inside the group can be
// undone at the next open. Bytes are copied as stored: pages of a protected
// notebook stay enciphered.
//
// Journal header, 64 bytes at offset 0:
//   OFFSET SIZE DESCRIPTION
//        0    8 Signature "BPNJRNL1"
//        8    4 Version, 2 (1: the earlier form, read but no longer written)
//       12    4 PageSize of the notebook, bytes
//       16    8 OriginalSize: logical size of the container stream when the
//               group began; rollback cuts the stream back to it
//       24    4 Salt: new for every group; every record's checksum covers it,
//               so records left over from an earlier group never count
//       28    4 NotebookTag: CRC-32 of the notebook's identity bytes (see
//               NotebookTag), to tell a journal of another notebook
//       32    4 StartHeaderCrc: CRC-32 of the 256 container header bytes as
//               the notebook held them when the group began (version 2)
//       36    4 UnitPhase: where stream position 0 lies in the file, modulo
//               kJournalUnitSize; units of page bytes are aligned on the
//               file's sectors so that a torn write splits no unit
//               (version 2)
//       40    4 IdentityPageNo: a page that tells this notebook from others
//               made alike (its first directory page, whose entries carry
//               times), 0 when none (version 2)
//       44    4 IdentityPageCrc: CRC-32 of that page's stored bytes when the
//               group began (version 2)
//       48   12 reserved, zero
//       60    4 HeaderChecksum: CRC-32 of bytes 0..59
// An all-zero (or otherwise invalid) header is a cold journal: nothing to do.
//
// Page records follow from offset 64, back to back. Version 2:
//   OFFSET SIZE DESCRIPTION
//        0    4 PageNo (0 = the container header page)
//        4    4 OldLength: length of the stored bytes the page had when the
//               group began, 0..PageSize; 0 in a record that only adds a
//               later version of a page saved by an earlier record
//        8    4 NewLength: length of the bytes the group writes, 1..PageSize
//       12    4 Checksum: CRC-32 of the salt, the first 12 bytes, the old
//               bytes and the unit digests
//       16    n the page's stored bytes as they were, from PageNo * PageSize
//     16+n  4*k CRC-32 of each unit of the bytes the group writes (units:
//               JournalUnits)
// A rollback puts the old bytes back; the digests let it prove first that
// every byte it would overwrite is either still the old one or one the group
// wrote, so that a journal never lands on another notebook or on an older
// copy of this one.
// Version 1 records have a 12-byte header: PageNo, Length, Checksum (of the
// salt, the first 8 bytes and the data), then the data.
// Reading stops at the first record that is short or fails its checksum (the
// end of what was made durable).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "container/container_types.h"

namespace bp {

inline constexpr std::size_t kJournalHeaderSize = 64;
inline constexpr std::size_t kJournalRecordHeaderSize = 16;
inline constexpr std::size_t kJournalRecordHeaderSizeV1 = 12;
inline constexpr std::uint32_t kJournalVersion = 2;
inline constexpr std::uint32_t kJournalVersion1 = 1;
// Sectors of the file that a write may tear between, but never inside.
inline constexpr std::size_t kJournalUnitSize = 512;
inline constexpr std::string_view kJournalSignature = "BPNJRNL1";
inline constexpr std::size_t kJournalHeaderChecksumOffset = 60;
static_assert(kJournalSignature.size() == 8);
static_assert(kJournalHeaderChecksumOffset + 4 == kJournalHeaderSize);

// What a journal file name is made of: the notebook's name and this suffix.
inline constexpr std::string_view kJournalSuffix = "-journal";

struct TJournalHeader {
  std::uint32_t Version = kJournalVersion;
  std::int32_t PageSize = 0;
  std::int64_t OriginalSize = 0;
  std::uint32_t Salt = 0;
  std::uint32_t NotebookTag = 0;
  std::uint32_t StartHeaderCrc = 0;
  std::uint32_t UnitPhase = 0;
  PageNo IdentityPageNo = 0;
  std::uint32_t IdentityPageCrc = 0;
};

struct TJournalRecord {
  PageNo Page = 0;
  std::vector<std::uint8_t> Data;       // the old bytes; empty in a later-version record
  std::uint32_t NewLength = 0;          // version 2
  std::vector<std::uint32_t> NewUnits;  // version 2: digests of the new bytes' units
};

// One unit of a page: `Offset` bytes into the page, `Length` bytes long.
struct TJournalUnit {
  std::size_t Offset = 0;
  std::size_t Length = 0;
};
// The units that `length` bytes from the start of page `page` fall into:
// pieces cut where the file's offset is a multiple of kJournalUnitSize.
std::vector<TJournalUnit> JournalUnits(PageNo page, std::int32_t pageSize, std::uint32_t phase,
                                       std::size_t length);
// CRC-32 of each unit of `bytes`, the page's new bytes from its start.
std::vector<std::uint32_t> JournalUnitDigests(PageNo page, std::int32_t pageSize,
                                              std::uint32_t phase,
                                              std::span<const std::uint8_t> bytes);

// Writes the header in the current version whatever h.Version says.
std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const TJournalHeader& h);
// Empty when the bytes are not a valid journal header (short, wrong
// signature or version, bad checksum, impossible page size or size).
std::optional<TJournalHeader> DecodeJournalHeader(std::span<const std::uint8_t> in);

// The 16-byte header of the record of one page: its old stored bytes `data`
// (empty for a later version of a page already saved), the length of its
// new bytes and the encoded digests `units` of them. The data and then the
// units follow it unchanged, so a writer can append all three without first
// copying them into one buffer.
std::array<std::uint8_t, kJournalRecordHeaderSize> EncodeJournalRecordHeader(
    std::uint32_t salt, PageNo page, std::span<const std::uint8_t> data, std::uint32_t newLength,
    std::span<const std::uint8_t> units);
// The digests as stored: 4 bytes each, little-endian.
std::vector<std::uint8_t> EncodeJournalUnits(std::span<const std::uint32_t> digests);
// A whole record of one page, ready to append: `newBytes` are what the
// group writes over it.
std::vector<std::uint8_t> EncodeJournalRecord(const TJournalHeader& header, PageNo page,
                                              std::span<const std::uint8_t> data,
                                              std::span<const std::uint8_t> newBytes);
// Decodes the record at the start of `in` under the header's version, salt
// and page size; `used` receives its length. Empty when short or invalid.
std::optional<TJournalRecord> DecodeJournalRecord(const TJournalHeader& header,
                                                  std::span<const std::uint8_t> in,
                                                  std::size_t& used);

// All records of a journal image whose header is valid, in order, up to the
// first bad one. Empty header: not a (hot) journal.
struct TJournalImage {
  std::optional<TJournalHeader> Header;
  std::vector<TJournalRecord> Records;
  bool TornTail = false;  // bytes after the last good record did not decode
};
TJournalImage DecodeJournal(std::span<const std::uint8_t> in);

// The identity of a notebook as the journal records it: page size, extent
// size and password block of its container header (256 encoded bytes). They
// stay the same while the notebook lives, unlike the page counts.
std::uint32_t NotebookTag(std::span<const std::uint8_t> containerHeader);

}  // namespace bp
