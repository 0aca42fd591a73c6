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
//        8    4 Version, 1
//       12    4 PageSize of the notebook, bytes
//       16    8 OriginalSize: logical size of the container stream when the
//               group began; rollback cuts the stream back to it
//       24    4 Salt: new for every group; every record's checksum covers it,
//               so records left over from an earlier group never count
//       28    4 NotebookTag: CRC-32 of the notebook's identity bytes (see
//               NotebookTag), to tell a journal of another notebook
//       32   28 reserved, zero
//       60    4 HeaderChecksum: CRC-32 of bytes 0..59
// An all-zero (or otherwise invalid) header is a cold journal: nothing to do.
//
// Page records follow from offset 64, back to back:
//   OFFSET SIZE DESCRIPTION
//        0    4 PageNo (0 = the container header page)
//        4    4 Length of the stored bytes, 1..PageSize
//        8    4 Checksum: CRC-32 of the salt, the first 8 bytes and the data
//       12    n the page's stored bytes as they were, from PageNo * PageSize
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
inline constexpr std::size_t kJournalRecordHeaderSize = 12;
inline constexpr std::uint32_t kJournalVersion = 1;
inline constexpr std::string_view kJournalSignature = "BPNJRNL1";
inline constexpr std::size_t kJournalHeaderChecksumOffset = 60;
static_assert(kJournalSignature.size() == 8);
static_assert(kJournalHeaderChecksumOffset + 4 == kJournalHeaderSize);

// What a journal file name is made of: the notebook's name and this suffix.
inline constexpr std::string_view kJournalSuffix = "-journal";

struct TJournalHeader {
  std::int32_t PageSize = 0;
  std::int64_t OriginalSize = 0;
  std::uint32_t Salt = 0;
  std::uint32_t NotebookTag = 0;
};

struct TJournalRecord {
  PageNo Page = 0;
  std::vector<std::uint8_t> Data;
};

std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const TJournalHeader& h);
// Empty when the bytes are not a valid journal header (short, wrong
// signature or version, bad checksum, impossible page size or size).
std::optional<TJournalHeader> DecodeJournalHeader(std::span<const std::uint8_t> in);

// The 12-byte header of the record of one page's stored bytes `data`: the
// data itself follows it unchanged, so a writer can append both without
// first copying them into one buffer.
std::array<std::uint8_t, kJournalRecordHeaderSize> EncodeJournalRecordHeader(
    std::uint32_t salt, PageNo page, std::span<const std::uint8_t> data);
// The record header and data of one page, ready to append.
std::vector<std::uint8_t> EncodeJournalRecord(std::uint32_t salt, PageNo page,
                                              std::span<const std::uint8_t> data);
// Decodes the record at the start of `in` under the header's salt and page
// size; `used` receives its length. Empty when short or invalid.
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
