#include "container/journal_format.h"

#include <cstring>

#include "container/page_format.h"
#include "platform/byte_order.h"
#include "protection/crc.h"

namespace bp {

namespace {

// Page sizes a container can have (see the page file's limits).
constexpr std::int32_t kMaxJournalPageSize = 1024 * 1024;

std::uint32_t RecordChecksum(std::uint32_t salt, std::span<const std::uint8_t> head,
                             std::span<const std::uint8_t> data) {
  std::uint8_t s[4];
  PutU32LE(s, salt);
  std::uint32_t crc = Crc32(s, 4);
  crc = Crc32(head.data(), head.size(), crc);
  return Crc32(data, crc);
}

}  // namespace

std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const TJournalHeader& h) {
  std::array<std::uint8_t, kJournalHeaderSize> out{};
  std::uint8_t* p = out.data();
  std::memcpy(p, kJournalSignature.data(), kJournalSignature.size());
  PutU32LE(p + 8, kJournalVersion);
  PutI32LE(p + 12, h.PageSize);
  PutU64LE(p + 16, static_cast<std::uint64_t>(h.OriginalSize));
  PutU32LE(p + 24, h.Salt);
  PutU32LE(p + 28, h.NotebookTag);
  PutU32LE(p + kJournalHeaderChecksumOffset, Crc32(p, kJournalHeaderChecksumOffset));
  return out;
}

std::optional<TJournalHeader> DecodeJournalHeader(std::span<const std::uint8_t> in) {
  if (in.size() < kJournalHeaderSize) return std::nullopt;
  const std::uint8_t* p = in.data();
  if (std::memcmp(p, kJournalSignature.data(), kJournalSignature.size()) != 0) return std::nullopt;
  if (GetU32LE(p + kJournalHeaderChecksumOffset) != Crc32(p, kJournalHeaderChecksumOffset))
    return std::nullopt;
  if (GetU32LE(p + 8) != kJournalVersion) return std::nullopt;
  TJournalHeader h;
  h.PageSize = GetI32LE(p + 12);
  h.OriginalSize = static_cast<std::int64_t>(GetU64LE(p + 16));
  h.Salt = GetU32LE(p + 24);
  h.NotebookTag = GetU32LE(p + 28);
  if (h.PageSize < 1024 || h.PageSize % 1024 != 0 || h.PageSize > kMaxJournalPageSize ||
      h.OriginalSize < static_cast<std::int64_t>(kContainerHeaderSize))
    return std::nullopt;
  return h;
}

std::array<std::uint8_t, kJournalRecordHeaderSize> EncodeJournalRecordHeader(
    std::uint32_t salt, PageNo page, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kJournalRecordHeaderSize> out{};
  PutI32LE(out.data(), page);
  PutU32LE(out.data() + 4, static_cast<std::uint32_t>(data.size()));
  PutU32LE(out.data() + 8, RecordChecksum(salt, std::span(out.data(), 8), data));
  return out;
}

std::vector<std::uint8_t> EncodeJournalRecord(std::uint32_t salt, PageNo page,
                                              std::span<const std::uint8_t> data) {
  const auto head = EncodeJournalRecordHeader(salt, page, data);
  std::vector<std::uint8_t> out(kJournalRecordHeaderSize + data.size());
  std::memcpy(out.data(), head.data(), head.size());
  if (!data.empty()) std::memcpy(out.data() + kJournalRecordHeaderSize, data.data(), data.size());
  return out;
}

std::optional<TJournalRecord> DecodeJournalRecord(const TJournalHeader& header,
                                                  std::span<const std::uint8_t> in,
                                                  std::size_t& used) {
  used = 0;
  if (in.size() < kJournalRecordHeaderSize) return std::nullopt;
  const PageNo page = GetI32LE(in.data());
  const std::uint32_t length = GetU32LE(in.data() + 4);
  if (page < 0 || length == 0 || length > static_cast<std::uint32_t>(header.PageSize))
    return std::nullopt;
  if (in.size() - kJournalRecordHeaderSize < length) return std::nullopt;
  const auto data = in.subspan(kJournalRecordHeaderSize, length);
  if (GetU32LE(in.data() + 8) != RecordChecksum(header.Salt, in.first(8), data))
    return std::nullopt;
  // A page must lie inside the stream as it was; anything else is not ours.
  if (static_cast<std::int64_t>(page) * header.PageSize + length > header.OriginalSize)
    return std::nullopt;
  used = kJournalRecordHeaderSize + length;
  return TJournalRecord{page, std::vector<std::uint8_t>(data.begin(), data.end())};
}

TJournalImage DecodeJournal(std::span<const std::uint8_t> in) {
  TJournalImage image;
  image.Header = DecodeJournalHeader(in);
  if (!image.Header) return image;
  std::size_t at = kJournalHeaderSize;
  while (at < in.size()) {
    std::size_t used = 0;
    auto record = DecodeJournalRecord(*image.Header, in.subspan(at), used);
    if (!record) {
      image.TornTail = true;
      break;
    }
    image.Records.push_back(std::move(*record));
    at += used;
  }
  return image;
}

std::uint32_t NotebookTag(std::span<const std::uint8_t> containerHeader) {
  if (containerHeader.size() < kContainerHeaderSize) return 0;
  std::uint32_t crc = Crc32(containerHeader.data() + 16, 8);
  return Crc32(containerHeader.data() + kHeaderPasswordOffset, kHeaderPasswordSize + 1, crc);
}

}  // namespace bp
