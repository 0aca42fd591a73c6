// Opening a container whose header is damaged, for a repair only.
//
// The header's checksum is the XOR of its 32-bit words, so one damaged byte
// at offset 12 or later leaves the XOR of stored and computed checksums with
// exactly one non-zero byte, in the lane of the damaged byte. Undoing that
// difference in each of the 61 covered words gives the candidates, one of
// which is the header as it was written; the stored header itself is the
// candidate for damage to the checksum or the signature. A candidate is only
// believed when it agrees with the file: the page size and page count that
// the file's length allows, map counts that fit, a directory whose first page
// reads back with a sound checksum and, for a protected notebook, a password
// block that accepts the password. Among the candidates that agree, the one
// that looks most like a header this program writes wins.
#include <algorithm>
#include <cstring>
#include <optional>

#include "container/container_errors.h"
#include "container/free_space.h"
#include "container/page_file.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "protection/password_block.h"

namespace bp {
namespace {

using RawHeader = std::array<std::uint8_t, kContainerHeaderSize>;

constexpr std::int32_t kLargestPageSize = 1024 * 1024;
constexpr std::size_t kReservedFrom = kHeaderEncryptionOffset + 1;

bool PageChecksumHolds(TESFSHugeFile& file, const TContainerHeader& h, PageNo page,
                       std::int32_t length) {
  const std::int64_t at = static_cast<std::int64_t>(page) * h.PageSize;
  std::vector<std::uint8_t> bytes(kPageHeaderSize + static_cast<std::size_t>(length));
  if (page <= 0 || at + static_cast<std::int64_t>(bytes.size()) > file.Size()) return false;
  file.Seek(at, 0);
  if (file.Read(bytes.data(), static_cast<std::int64_t>(bytes.size())) !=
      static_cast<std::int64_t>(bytes.size()))
    return false;
  TPageRecord rec;
  DecodePageHeader(std::span<const std::uint8_t, kPageHeaderSize>(bytes.data(), kPageHeaderSize),
                   rec);
  return VerifyPageChecksum(rec.ChecksumType, rec.DataChecksum,
                            std::span<const std::uint8_t>(bytes).subspan(kPageHeaderSize));
}

// Everything but the password: does the header describe this file?
bool AgreesWithFile(TESFSHugeFile& file, const TContainerHeader& h) {
  if (h.PageSize < 1024 || h.PageSize % 1024 != 0 || h.PageSize > kLargestPageSize) return false;
  if (h.FirstDataPage != 1 || h.TotalPageCount < 1) return false;
  const std::int64_t size = file.Size();
  const std::int64_t pages = static_cast<std::int64_t>(h.TotalPageCount);
  if (!(size == pages * h.PageSize || (pages == 1 && size < h.PageSize))) return false;
  if (h.EncryptionType > kEncryptionCipher) return false;
  TFreeSpaceGeometry geo;
  try {
    geo = TFreeSpaceGeometry::Compute(h.PageSize, h.ExtentPageCount);
  } catch (const Exception&) {
    return false;
  }
  // The file grows by whole extents only, and each map page count is the
  // least that covers them.
  if ((pages - 1) % h.ExtentPageCount != 0) return false;
  const std::int64_t extents = (pages - 1) / h.ExtentPageCount;
  if (h.PFSPageCount != (extents + geo.ExtentsPerPFSPage - 1) / geo.ExtentsPerPFSPage ||
      h.GAMPageCount != (extents + geo.ExtentsPerGAMPage - 1) / geo.ExtentsPerGAMPage)
    return false;
  const std::int32_t per_page = (h.PageSize - static_cast<std::int32_t>(kPageHeaderSize)) / 512;
  if (h.DirPageCount == 0) return h.DirItemCount == 0 && h.FirstDirPageNo == 0;
  if (h.DirPageCount < 0 || h.DirPageCount >= pages) return false;
  if (h.DirItemCount <= static_cast<std::int64_t>(h.DirPageCount - 1) * per_page ||
      h.DirItemCount > static_cast<std::int64_t>(h.DirPageCount) * per_page)
    return false;
  if (h.FirstDirPageNo < 1 || h.FirstDirPageNo >= pages) return false;
  return PageChecksumHolds(file, h, h.FirstDirPageNo, per_page * 512);
}

bool PasswordFits(const TContainerHeader& h, const std::string& password) {
  if (h.EncryptionType == kEncryptionNone) {
    for (std::uint8_t b : h.PasswordBlock)
      if (b != 0) return false;
    return true;
  }
  std::string key;
  return CheckPassword(h.PasswordBlock, password, key);
}

// How much a header looks like one this program writes, beyond what the
// file can confirm.
int Likeness(const RawHeader& raw, const TContainerHeader& h) {
  int score = h.FormatVersion == kFormatVersion ? 1 : 0;
  bool reserved_zero = true;
  for (std::size_t i = kReservedFrom; i < kContainerHeaderSize; ++i)
    reserved_zero = reserved_zero && raw[i] == 0;
  return score + (reserved_zero ? 1 : 0);
}

}  // namespace

std::unique_ptr<TPageFileManager> TPageFileManager::Adopt(std::unique_ptr<TESFSHugeFile> file,
                                                          const TContainerHeader& header,
                                                          const std::string& password) {
  // Read-only: nothing is ever written to a file a repair reads from.
  TContainerOptions options;
  options.password = password;
  options.mode = fmOpenRead;
  const std::string name = file->FileName();
  auto pm = std::make_unique<TPageFileManager>(Passkey{}, std::move(file), name, options);
  pm->header_ = header;
  pm->writers_kept_out_ = true;
  pm->DeriveContainerKey();
  return pm;
}

std::unique_ptr<TPageFileManager> TPageFileManager::OpenForRepair(const std::string& fileName,
                                                                  const std::string& password,
                                                                  bool& mended) {
  mended = false;
  // Held for writing like any writable open, so that nobody changes the file
  // while the repair reads it.
  auto file = std::make_unique<TESFSHugeFile>(fileName, -1, false, false, false, true);
  if (!file->OpenForRepair())
    throw EContainerError(container_text::CorruptedHeader(fileName), kErrCorruptHeader);
  RawHeader stored{};
  if (file->Size() < static_cast<std::int64_t>(kContainerHeaderSize))
    throw EContainerError(std::string(container_text::kInvalidHeader), kErrCorruptHeader);
  file->Seek(0, 0);
  file->ReadBuffer(stored.data(), kContainerHeaderSize);

  const std::uint32_t diff = GetU32LE(stored.data() + kHeaderChecksumOffset) ^
                             ComputeHeaderChecksum(std::span<const std::uint8_t, 256>(stored));
  const bool signature_ok =
      std::memcmp(stored.data(), kContainerSignature.data(), kContainerSignature.size()) == 0;
  if (signature_ok && diff == 0) {
    // Sound by its own checks: the damage is elsewhere, and the header is
    // used as an ordinary open would use it. A wrong password would read
    // every enciphered page as damage, and the repair would keep nothing.
    const TContainerHeader h = DecodeContainerHeader(std::span<const std::uint8_t, 256>(stored));
    if (h.EncryptionType != kEncryptionNone && !PasswordFits(h, password))
      throw EContainerError(container_text::InvalidPassword(fileName), kErrWrongPassword);
    return Adopt(std::move(file), h, password);
  }
  std::vector<RawHeader> candidates{stored};
  int lanes = 0;
  for (int lane = 0; lane < 4; ++lane) lanes += ((diff >> (8 * lane)) & 0xFF) != 0 ? 1 : 0;
  // One damaged byte leaves either the signature wrong and the checksum
  // right, or one lane of difference.
  if (!signature_ok && diff != 0) candidates.clear();
  if (signature_ok && lanes == 1) {
    for (std::size_t at = kHeaderChecksumFrom; at < kContainerHeaderSize; at += 4) {
      RawHeader c = stored;
      PutU32LE(c.data() + at, GetU32LE(c.data() + at) ^ diff);
      candidates.push_back(c);
    }
  }
  std::vector<std::pair<int, TContainerHeader>> agreeing;
  for (const RawHeader& raw : candidates) {
    TContainerHeader h = DecodeContainerHeader(std::span<const std::uint8_t, 256>(raw));
    if (AgreesWithFile(*file, h)) agreeing.emplace_back(Likeness(raw, h), h);
  }
  // The password check is slow on purpose: the likeliest candidates first.
  std::stable_sort(agreeing.begin(), agreeing.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::optional<TContainerHeader> best;
  for (const auto& [likeness, h] : agreeing) {
    if (PasswordFits(h, password)) {
      best = h;
      break;
    }
  }
  if (!best) throw EContainerError(std::string(container_text::kInvalidHeader), kErrCorruptHeader);
  mended = true;
  return Adopt(std::move(file), *best, password);
}

}  // namespace bp
