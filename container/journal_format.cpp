/*
 * Encodes and decodes a journal that keeps earlier page contents of a container: a checksummed
 * header followed by records. A record carries a page's old bytes and one CRC for each unit of its
 * new bytes. The header's salt goes into the record checksums, and its page size and unit phase
 * determine how pages are cut into units, so records can be read only with the header they were
 * written under. DecodeJournal takes the header first, then records in order up to the first that
 * does not check out. An older record layout without unit CRCs is still read but not written.
 */
#include "container/journal_format.h"

#include <algorithm>
#include <cstring>

#include "container/page_format.h"
#include "platform/byte_order.h"
#include "protection/crc.h"

namespace bp {

namespace {

// Page sizes a container can have (see the page file's limits).
constexpr std::int32_t kMaxJournalPageSize = 1024 * 1024;

// Runs one CRC over salt, record head, old bytes and units in that order; writer and reader must
// keep it. Starting with the salt makes a leftover record from a journal with another salt fail.
std::uint32_t RecordChecksum(std::uint32_t salt, std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> units = {}) {
  std::uint8_t s[4];
  PutU32LE(s, salt);
  std::uint32_t crc = Crc32(s, 4);
  crc = Crc32(head.data(), head.size(), crc);
  crc = Crc32(data, crc);
  return units.empty() ? crc : Crc32(units, crc);
}

// Reads the older layout: page, length and checksum, then the old bytes. It stores nothing about
// the new contents, so the result has new length 0 and no units. Unlike the current layout, it
// refuses an empty page.
std::optional<TJournalRecord> DecodeRecordV1(const TJournalHeader& header,
                                             std::span<const std::uint8_t> in, std::size_t& used) {
  if (in.size() < kJournalRecordHeaderSizeV1) return std::nullopt;
  const PageNo page = GetI32LE(in.data());
  const std::uint32_t length = GetU32LE(in.data() + 4);
  if (page < 0 || length == 0 || length > static_cast<std::uint32_t>(header.PageSize))
    return std::nullopt;
  // Subtracting on this side cannot wrap, because the size was checked above.
  if (in.size() - kJournalRecordHeaderSizeV1 < length) return std::nullopt;
  const auto data = in.subspan(kJournalRecordHeaderSizeV1, length);
  if (GetU32LE(in.data() + 8) != RecordChecksum(header.Salt, in.first(8), data))
    return std::nullopt;
  // Widened before multiplying: page 600000 of 4096 bytes starts at 2457600000, beyond 32-bit
  // signed range. A short last page is fine: with an original size of 10000, page 2 may hold up to
  // 1808 bytes.
  if (static_cast<std::int64_t>(page) * header.PageSize + length > header.OriginalSize)
    return std::nullopt;
  used = kJournalRecordHeaderSizeV1 + length;
  return TJournalRecord{page, std::vector<std::uint8_t>(data.begin(), data.end()), 0, {}};
}

}  // namespace

std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const TJournalHeader& h) {
  std::array<std::uint8_t, kJournalHeaderSize> out{};
  std::uint8_t* p = out.data();
  std::memcpy(p, kJournalSignature.data(), kJournalSignature.size());
  // Writes the current version whatever h.Version says, since the fields below follow the current
  // layout.
  PutU32LE(p + 8, kJournalVersion);
  PutI32LE(p + 12, h.PageSize);
  PutU64LE(p + 16, static_cast<std::uint64_t>(h.OriginalSize));
  PutU32LE(p + 24, h.Salt);
  PutU32LE(p + 28, h.NotebookTag);
  PutU32LE(p + 32, h.StartHeaderCrc);
  // Only the position within a unit matters, and the decoder refuses a phase of a whole unit or
  // more.
  PutU32LE(p + 36, h.UnitPhase % kJournalUnitSize);
  PutI32LE(p + 40, h.IdentityPageNo);
  PutU32LE(p + 44, h.IdentityPageCrc);
  // Has to come last, as it covers all bytes before it, including those left zero.
  PutU32LE(p + kJournalHeaderChecksumOffset, Crc32(p, kJournalHeaderChecksumOffset));
  return out;
}

std::optional<TJournalHeader> DecodeJournalHeader(std::span<const std::uint8_t> in) {
  if (in.size() < kJournalHeaderSize) return std::nullopt;
  const std::uint8_t* p = in.data();
  if (std::memcmp(p, kJournalSignature.data(), kJournalSignature.size()) != 0) return std::nullopt;
  if (GetU32LE(p + kJournalHeaderChecksumOffset) != Crc32(p, kJournalHeaderChecksumOffset))
    return std::nullopt;
  TJournalHeader h;
  h.Version = GetU32LE(p + 8);
  if (h.Version != kJournalVersion && h.Version != kJournalVersion1) return std::nullopt;
  // A version 1 header leaves these four fields at their defaults.
  if (h.Version == kJournalVersion) {
    h.StartHeaderCrc = GetU32LE(p + 32);
    h.UnitPhase = GetU32LE(p + 36);
    h.IdentityPageNo = GetI32LE(p + 40);
    h.IdentityPageCrc = GetU32LE(p + 44);
    if (h.UnitPhase >= kJournalUnitSize || h.IdentityPageNo < 0) return std::nullopt;
  }
  h.PageSize = GetI32LE(p + 12);
  h.OriginalSize = static_cast<std::int64_t>(GetU64LE(p + 16));
  h.Salt = GetU32LE(p + 24);
  h.NotebookTag = GetU32LE(p + 28);
  // The page size must be a multiple of 1024 from 1024 up to the limit. A stored size too large
  // for 64-bit signed turns negative above and fails the minimum here.
  if (h.PageSize < 1024 || h.PageSize % 1024 != 0 || h.PageSize > kMaxJournalPageSize ||
      h.OriginalSize < static_cast<std::int64_t>(kContainerHeaderSize))
    return std::nullopt;
  return h;
}

// Cuts a page at unit boundaries of the stream shifted by phase, not at offsets from the page
// start, so the first and last piece may be short. Were a unit 512 bytes, page 0 with phase 280
// and length 1024 would give pieces of 232, 512 and 280. Length 0 gives none.
std::vector<TJournalUnit> JournalUnits(PageNo page, std::int32_t pageSize, std::uint32_t phase,
                                       std::size_t length) {
  std::vector<TJournalUnit> units;
  const std::int64_t start = static_cast<std::int64_t>(page) * pageSize + phase;
  std::size_t at = 0;
  while (at < length) {
    const auto into = static_cast<std::size_t>((start + static_cast<std::int64_t>(at)) %
                                               static_cast<std::int64_t>(kJournalUnitSize));
    // At least 1, since into is below the unit size, so the loop advances.
    const std::size_t n = std::min(kJournalUnitSize - into, length - at);
    units.push_back({at, n});
    at += n;
  }
  return units;
}

// These CRCs are unsalted; the salt covers them through the record checksum.
std::vector<std::uint32_t> JournalUnitDigests(PageNo page, std::int32_t pageSize,
                                              std::uint32_t phase,
                                              std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> out;
  for (const TJournalUnit& u : JournalUnits(page, pageSize, phase, bytes.size()))
    out.push_back(Crc32(bytes.subspan(u.Offset, u.Length)));
  return out;
}

// Stores no count. The decoder works it out again from page, new length and the header, so both
// sides must cut units alike.
std::vector<std::uint8_t> EncodeJournalUnits(std::span<const std::uint32_t> digests) {
  std::vector<std::uint8_t> out(4 * digests.size());
  for (std::size_t i = 0; i < digests.size(); ++i) PutU32LE(out.data() + 4 * i, digests[i]);
  return out;
}

// Builds only the 16-byte head; the caller must append exactly data and then units. The checksum
// goes in last because it covers the first 12 bytes, both lengths among them.
std::array<std::uint8_t, kJournalRecordHeaderSize> EncodeJournalRecordHeader(
    std::uint32_t salt, PageNo page, std::span<const std::uint8_t> data, std::uint32_t newLength,
    std::span<const std::uint8_t> units) {
  std::array<std::uint8_t, kJournalRecordHeaderSize> out{};
  PutI32LE(out.data(), page);
  PutU32LE(out.data() + 4, static_cast<std::uint32_t>(data.size()));
  PutU32LE(out.data() + 8, newLength);
  PutU32LE(out.data() + 12, RecordChecksum(salt, std::span(out.data(), 12), data, units));
  return out;
}

std::vector<std::uint8_t> EncodeJournalRecord(const TJournalHeader& header, PageNo page,
                                              std::span<const std::uint8_t> data,
                                              std::span<const std::uint8_t> newBytes) {
  // The units come first because the head's checksum includes them. An unreduced phase does no
  // harm here: it cuts the same units as the reduced one stored in the header.
  const auto units =
      EncodeJournalUnits(JournalUnitDigests(page, header.PageSize, header.UnitPhase, newBytes));
  const auto head = EncodeJournalRecordHeader(header.Salt, page, data,
                                              static_cast<std::uint32_t>(newBytes.size()), units);
  std::vector<std::uint8_t> out(head.size() + data.size() + units.size());
  std::memcpy(out.data(), head.data(), head.size());
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(out.data() + head.size(), data.data(), data.size());
  if (!units.empty())
    std::memcpy(out.data() + head.size() + data.size(), units.data(), units.size());
  return out;
}

std::optional<TJournalRecord> DecodeJournalRecord(const TJournalHeader& header,
                                                  std::span<const std::uint8_t> in,
                                                  std::size_t& used) {
  used = 0;
  if (header.Version == kJournalVersion1) return DecodeRecordV1(header, in, used);
  if (in.size() < kJournalRecordHeaderSize) return std::nullopt;
  const PageNo page = GetI32LE(in.data());
  const std::uint32_t old_length = GetU32LE(in.data() + 4);
  const std::uint32_t new_length = GetU32LE(in.data() + 8);
  const auto page_size = static_cast<std::uint32_t>(header.PageSize);
  if (page < 0 || old_length > page_size || new_length == 0 || new_length > page_size)
    return std::nullopt;
  // The new length was limited to one page above, which bounds this count before it is used to
  // size the body.
  const std::size_t unit_count =
      JournalUnits(page, header.PageSize, header.UnitPhase, new_length).size();
  // For example, 1024 old bytes and three units make a body of 1036 bytes.
  const std::size_t body = old_length + 4 * unit_count;
  if (in.size() - kJournalRecordHeaderSize < body) return std::nullopt;
  const auto data = in.subspan(kJournalRecordHeaderSize, old_length);
  const auto units = in.subspan(kJournalRecordHeaderSize + old_length, 4 * unit_count);
  if (GetU32LE(in.data() + 12) != RecordChecksum(header.Salt, in.first(12), data, units))
    return std::nullopt;
  // A page must lie inside the stream as it was; anything else is not ours.
  if (static_cast<std::int64_t>(page) * header.PageSize + old_length > header.OriginalSize)
    return std::nullopt;
  used = kJournalRecordHeaderSize + body;
  TJournalRecord record{page, std::vector<std::uint8_t>(data.begin(), data.end()), new_length, {}};
  record.NewUnits.resize(unit_count);
  for (std::size_t i = 0; i < unit_count; ++i) record.NewUnits[i] = GetU32LE(units.data() + 4 * i);
  return record;
}

TJournalImage DecodeJournal(std::span<const std::uint8_t> in) {
  TJournalImage image;
  image.Header = DecodeJournalHeader(in);
  if (!image.Header) return image;
  std::size_t at = kJournalHeaderSize;
  // A journal that ends exactly after a record leaves TornTail false. A successful decode uses at
  // least a record head, so the loop advances.
  while (at < in.size()) {
    std::size_t used = 0;
    auto record = DecodeJournalRecord(*image.Header, in.subspan(at), used);
    if (!record) {
      // The lengths in a failed record cannot be relied on to find the next one, so decoding stops
      // here and keeps the records before it.
      image.TornTail = true;
      break;
    }
    image.Records.push_back(std::move(*record));
    at += used;
  }
  return image;
}

// Depends only on the 8 bytes at offset 16 and on the password field plus the byte after it, so
// changes elsewhere in the container header leave the tag as it is. A header that is too short
// gives 0.
std::uint32_t NotebookTag(std::span<const std::uint8_t> containerHeader) {
  if (containerHeader.size() < kContainerHeaderSize) return 0;
  std::uint32_t crc = Crc32(containerHeader.data() + 16, 8);
  return Crc32(containerHeader.data() + kHeaderPasswordOffset, kHeaderPasswordSize + 1, crc);
}

}  // namespace bp
