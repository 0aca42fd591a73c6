#include "container/page_file.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "container/rollback_journal.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/system_info.h"
#include "protection/cipher.h"
#include "protection/password_block.h"

namespace bp {

namespace {

// Page sizes beyond this would be a corrupt or hostile header rather than a
// real container; refusing them keeps every page buffer small.
constexpr std::int32_t kMaxPageSizeKB = 1024;

// How long a reader waits for a writer in another program to finish
// rewriting a header or page before it gives up: a rewrite is one write of a
// few KB, so a handful of short pauses is plenty.
constexpr int kTornRetries = 20;
constexpr auto kTornPause = std::chrono::milliseconds(5);

[[noreturn]] void CorruptHeader() {
  throw EContainerError(std::string(container_text::kInvalidHeader), kErrCorruptHeader);
}

void CheckGeometry(const TContainerOptions& o) {
  if (o.page_size_kb <= 0)
    throw EContainerError(std::string(container_text::kPageSizeTooSmall), kErrBadArgument);
  if (o.extent_page_count <= 0)
    throw EContainerError(std::string(container_text::kExtentTooSmall), kErrBadArgument);
  if (o.page_size_kb > kMaxPageSizeKB)
    throw EContainerError(std::string(container_text::kPageSizeTooLarge), kErrBadArgument);
}

std::unique_ptr<TESFSHugeFile> ChainFor(const std::string& fileName, const TContainerOptions& o,
                                        bool create) {
  const bool read_only = !create && (o.mode & 3) == 0;
  auto chain = std::make_unique<TESFSHugeFile>(
      fileName, static_cast<std::int64_t>(kDefaultMaxPartSize), o.in_memory,
      (o.mode & fmShareExclusive) != 0 && !create, read_only,
      create ? o.hold_created : (o.mode & fmShareDenyWrite) != 0);
  if (create) chain->SetCreatedOwnership(o.created_file);
  return chain;
}

}  // namespace

std::unique_ptr<TPageFileManager> TPageFileManager::Create(const std::string& fileName,
                                                           const TContainerOptions& options) {
  CheckGeometry(options);
  // A journal left by an earlier notebook of this name must never be rolled
  // back over the new one.
  if (!options.in_memory) DeleteDiskFile(TRollbackJournal::PathFor(fileName));
  auto pm = std::make_unique<TPageFileManager>(Passkey{}, ChainFor(fileName, options, true),
                                               fileName, options);
  pm->CreateNew(options);
  return pm;
}

std::unique_ptr<TPageFileManager> TPageFileManager::Open(const std::string& fileName,
                                                         const TContainerOptions& options) {
  CheckGeometry(options);
  auto pm = std::make_unique<TPageFileManager>(Passkey{}, ChainFor(fileName, options, false),
                                               fileName, options);
  pm->OpenExisting();
  return pm;
}

std::unique_ptr<TPageFileManager> TPageFileManager::Open(std::unique_ptr<TESFSHugeFile> file,
                                                         const TContainerOptions& options) {
  const std::string name = file->FileName();
  auto pm = std::make_unique<TPageFileManager>(Passkey{}, std::move(file), name, options);
  pm->in_memory_ = pm->file_->InMemory();
  pm->OpenExisting();
  return pm;
}

TPageFileManager::TPageFileManager(Passkey, std::unique_ptr<TESFSHugeFile> file,
                                   const std::string& fileName, const TContainerOptions& options)
    : file_(std::move(file)),
      file_name_(fileName),
      in_memory_(options.in_memory),
      password_(options.password) {
  // A new container is always writable, whatever mode the options carry.
  read_only_ = (options.mode & 3) == 0;
  header_only_ = options.header_only && read_only_;
  exclusive_ = (options.mode & fmShareExclusive) != 0;
}

void TPageFileManager::CreateNew(const TContainerOptions& options) {
  read_only_ = false;
  exclusive_ = false;
  if (!file_->InternalOpen(true))
    throw EContainerError(container_text::CannotCreate(file_name_), kErrCannotCreate);
  header_ = TContainerHeader{};
  header_.FormatVersion = kFormatVersion;
  header_.PageSize = options.page_size_kb * 1024;
  header_.ExtentPageCount = options.extent_page_count;
  header_.FirstDataPage = 1;
  header_.TotalPageCount = 1;
  header_.EncryptionType = kEncryptionNone;
  if (!options.password.empty()) {
    header_.EncryptionType = kEncryptionCipher;
    BuildPasswordBlock(header_.PasswordBlock, options.password, options.question, options.answer);
  }
  SaveHeader();
  DeriveContainerKey();
  // A power cut may lose a new file's name even after its bytes were synced:
  // its first sync syncs the folder too.
  name_unsynced_ = !in_memory_ && !file_->InMemory();
}

bool TPageFileManager::SyncFile() {
  if (!file_->Flush()) return false;
  if (name_unsynced_) {
    if (!SyncDiskDirectory(FolderOf(file_name_))) return false;
    name_unsynced_ = false;
  }
  return true;
}

TPageFileManager::~TPageFileManager() {
  if (file_) file_->Close();
  CloseJournal();
  ForgetContainerKey();
}

bool TPageFileManager::WrittenElsewhere() const {
  return !in_memory_ && HeldForWritingElsewhere(file_name_);
}

TPageFileManager::OpenOutcome TPageFileManager::TryOpenExisting() {
  bool opened = false;
  try {
    opened = file_->InternalOpen(false);
  } catch (const EContainerError&) {
    throw;
  } catch (const Exception& e) {
    // The part layer's own refusals (a memory chain that was never created)
    // keep their text.
    throw EContainerError(e.what(), kErrContainerMissing);
  }
  if (!opened) {
    switch (file_->OpenError()) {
      case 0:
        return OpenOutcome::kChainInvalid;  // the file opened; its part chain is not valid
      case EAGAIN:
        throw EContainerError(container_text::InUse(file_name_), kErrLocked);
      case EACCES:
      case EPERM:
        throw EContainerError(container_text::AccessDenied(file_name_), kErrAccessDenied);
      case ENOENT:
        // Callers and scripts have always seen this text for a missing
        // notebook; the code tells the case apart.
        throw EContainerError(container_text::CorruptedHeader(file_name_), kErrContainerMissing);
      default:
        throw EContainerError(container_text::CorruptedHeader(file_name_), kErrCorruptHeader);
    }
  }
  if (!RecoverJournal()) {
    file_->Close();
    return OpenOutcome::kJournalBusy;
  }
  try {
    LoadHeader();
  } catch (const EContainerError& e) {
    if (e.Code() != kErrCorruptHeader) throw;
    file_->Close();
    return OpenOutcome::kHeaderInvalid;
  }
  return OpenOutcome::kOpened;
}

void TPageFileManager::OpenExisting() {
  // A reader that shares the notebook with a writer in another program can
  // catch a header (or the part header) in the middle of a rewrite. Damage
  // does not heal, a rewrite does: while someone holds the notebook for
  // writing, read again a few times before judging.
  for (int attempt = 0;; ++attempt) {
    OpenOutcome outcome;
    try {
      outcome = TryOpenExisting();
    } catch (...) {
      file_.reset();
      throw;
    }
    if (outcome == OpenOutcome::kOpened) break;
    if (outcome != OpenOutcome::kJournalBusy && !WrittenElsewhere()) {
      file_.reset();
      // A part chain that does not open is a corrupted header of the file;
      // a container header that fails its checks is an invalid container.
      if (outcome == OpenOutcome::kChainInvalid)
        throw EContainerError(container_text::CorruptedHeader(file_name_), kErrCorruptHeader);
      CorruptHeader();
    }
    if (attempt >= kTornRetries) {
      file_.reset();
      throw EContainerError(container_text::BeingChanged(file_name_), kErrBeingChanged);
    }
    std::this_thread::sleep_for(kTornPause);
  }
  DeriveContainerKey();
}

void TPageFileManager::DeriveContainerKey() {
  ForgetContainerKey();
  if (header_.EncryptionType == kEncryptionNone || password_.empty()) return;
  // The outcome is not judged here: callers check the password before they
  // open, and a wrong key only shows as unreadable pages.
  CheckPassword(header_.PasswordBlock, password_, container_key_);
}

void TPageFileManager::ForgetContainerKey() {
  container_cipher_.reset();  // its key schedules wipe themselves
  WipeSecret(container_key_);
}

void TPageFileManager::SetContainerKey(std::string key) {
  ForgetContainerKey();
  container_key_ = std::move(key);
}

const TStringCipher& TPageFileManager::CipherFor(const std::string& key) {
  if (key.empty() || key != container_key_) return CachedCipher(key);
  if (!container_cipher_) container_cipher_ = std::make_unique<TStringCipher>(container_key_);
  return *container_cipher_;
}

void TPageFileManager::LoadHeader() {
  std::array<std::uint8_t, kContainerHeaderSize> raw{};
  if (journal_head_.size() == kContainerHeaderSize) {
    std::copy(journal_head_.begin(), journal_head_.end(), raw.begin());
  } else {
    if (file_->Size() < static_cast<FilePos>(kContainerHeaderSize)) CorruptHeader();
    file_->Seek(0, 0);
    if (file_->Read(raw.data(), kContainerHeaderSize) != kContainerHeaderSize) CorruptHeader();
  }
  if (std::memcmp(raw.data(), kContainerSignature.data(), kContainerSignature.size()) != 0)
    CorruptHeader();
  TContainerHeader h = DecodeContainerHeader(raw);
  if (h.HeaderChecksum != ComputeHeaderChecksum(raw)) CorruptHeader();
  // A header with a valid checksum may still describe an impossible
  // geometry; such a file is as unusable as one with a bad checksum.
  if (h.PageSize < 1024 || h.PageSize % 1024 != 0 || h.PageSize > kMaxPageSizeKB * 1024 ||
      h.ExtentPageCount < 1 || h.FirstDataPage != 1 || h.TotalPageCount < 1 || h.GAMPageCount < 0 ||
      h.PFSPageCount < 0 || h.DirPageCount < 0 || h.DirItemCount < 0 || h.FirstDirPageNo < 0) {
    CorruptHeader();
  }
  header_ = h;
}

void TPageFileManager::SaveHeader() {
  if (read_only_) return;
  header_.HeaderChecksum = 0;
  auto raw = EncodeContainerHeader(header_);
  header_.HeaderChecksum = ComputeHeaderChecksum(raw);
  raw = EncodeContainerHeader(header_);
  if (Holding()) {
    const std::span<const std::uint8_t> piece(raw);
    if (GroupWrite(0, std::span(&piece, 1)) != static_cast<std::int64_t>(kContainerHeaderSize)) {
      FailGroup();
      throw Exception("TESFSAbstractFile.WriteBuffer - Stream write error");
    }
    return;
  }
  unsynced_ = true;
  try {
    file_->Seek(0, 0);
    file_->WriteBuffer(raw.data(), kContainerHeaderSize);
  } catch (...) {
    FailGroup();
    throw;
  }
}

FilePos TPageFileManager::PageOffset(PageNo pageNo) const {
  return static_cast<FilePos>(pageNo) * header_.PageSize;
}

std::int32_t TPageFileManager::PageDataSize() const {
  return header_.PageSize - static_cast<std::int32_t>(kPageHeaderSize);
}

void TPageFileManager::NewPageBuffer(TPageRecord& page) const {
  page.NextPageNo = kNoPage;
  page.DataChecksum = 0;
  page.PageType = 0;
  page.EncryptionType = kEncryptionNone;
  page.ChecksumType = kChecksumXor;
  page.Data.assign(static_cast<std::size_t>(PageDataSize()), 0);
}

bool TPageFileManager::ReadPage(TPageRecord& page, PageNo pageNo, bool raw, const std::string& key,
                                std::int32_t dataLength) {
  if (ReadPageOnce(page, pageNo, raw, key, dataLength)) return true;
  // A page that fails its checksum in a notebook another program is writing
  // may be half rewritten; read it again before calling it damaged. A
  // writable container holds the write lock itself, so nobody else writes.
  if (last_error_ != kErrPageChecksum || !read_only_ || writers_kept_out_ || !WrittenElsewhere())
    return false;
  for (int attempt = 0; attempt < kTornRetries; ++attempt) {
    std::this_thread::sleep_for(kTornPause);
    if (ReadPageOnce(page, pageNo, raw, key, dataLength)) return true;
    if (last_error_ != kErrPageChecksum) return false;
  }
  last_error_ = kErrBeingChanged;
  return false;
}

bool TPageFileManager::ReadPageOnce(TPageRecord& page, PageNo pageNo, bool raw,
                                    const std::string& key, std::int32_t dataLength) {
  last_error_ = kErrNone;
  if (dataLength < 0) dataLength = PageDataSize();
  if (dataLength > PageDataSize())
    throw EInvalidOperation("TPageFileManager.ReadPage - data length exceeds the page.");
  // Page 0 is the container header, not a page; a chain pointing there (or
  // below) is damage.
  const FilePos offset = PageOffset(pageNo);
  if (pageNo <= 0 || offset + static_cast<FilePos>(kPageHeaderSize) > file_->Size()) {
    last_error_ = kErrPageHeaderRead;
    return false;
  }
  // Header and data come in one read (one transfer from the part file
  // instead of two); the buffer is kept between pages.
  const std::size_t total = kPageHeaderSize + static_cast<std::size_t>(dataLength);
  if (io_buffer_.size() < total) io_buffer_.resize(total);
  file_->Seek(offset, 0);
  const std::int64_t got = file_->Read(io_buffer_.data(), static_cast<std::int64_t>(total));
  if (!group_.Held().empty()) {
    const std::span<std::uint8_t> piece(io_buffer_.data(), total);
    OverlayHeld(offset, std::span(&piece, 1));
  }
  if (got < static_cast<std::int64_t>(kPageHeaderSize)) {
    last_error_ = kErrPageHeaderRead;
    return false;
  }
  DecodePageHeader(
      std::span<const std::uint8_t, kPageHeaderSize>(io_buffer_.data(), kPageHeaderSize), page);
  if (dataLength == 0) return true;
  if (page.Data.empty()) throw EContainerError(std::string(container_text::kPageDataNil));
  if (page.Data.size() < static_cast<std::size_t>(dataLength))
    throw EInvalidOperation("TPageFileManager.ReadPage - data length exceeds the page buffer.");
  std::span<std::uint8_t> data(page.Data.data(), static_cast<std::size_t>(dataLength));
  if (got != static_cast<std::int64_t>(total)) {
    last_error_ = kErrPageDataRead;
    return false;
  }
  const std::span<const std::uint8_t> stored(io_buffer_.data() + kPageHeaderSize, data.size());
  if (!VerifyPageChecksum(page.ChecksumType, page.DataChecksum, stored)) {
    std::memcpy(data.data(), stored.data(), data.size());  // callers may salvage the bytes
    last_error_ = kErrPageChecksum;
    return false;
  }
  // A raw read takes the stored bytes as they are.
  const std::uint8_t encryption = raw ? kEncryptionNone : page.EncryptionType;
  if (!DecodeBuffer(stored, data, key.empty() ? container_key_ : key, encryption)) {
    std::memcpy(data.data(), stored.data(), data.size());
    last_error_ = kErrPageDecipher;
    return false;
  }
  return true;
}

bool TPageFileManager::WritePage(TPageRecord& page, PageNo pageNo, const std::string& key,
                                 std::int32_t dataLength, bool raw) {
  last_error_ = kErrNone;
  if (dataLength < 0) dataLength = PageDataSize();
  if (dataLength > PageDataSize())
    throw EInvalidOperation("TPageFileManager.WritePage - data length exceeds the page.");
  const bool with_data = !page.Data.empty() && dataLength > 0;
  if (with_data && page.Data.size() < static_cast<std::size_t>(dataLength))
    throw EInvalidOperation("TPageFileManager.WritePage - data length exceeds the page buffer.");
  std::span<std::uint8_t> data;
  if (with_data) {
    data = std::span<std::uint8_t>(page.Data.data(), static_cast<std::size_t>(dataLength));
    if (!raw && !EncodeBuffer(data, key.empty() ? container_key_ : key, page.EncryptionType)) {
      last_error_ = kErrPageEncipher;
      return false;
    }
    page.DataChecksum = PageChecksum(page.ChecksumType, data);
  }
  if (pageNo <= 0) {
    last_error_ = kErrPageHeaderWrite;
    return false;
  }
  // Header and data leave in one write: a page is one transfer to the part
  // file instead of two, and the buffer is kept between pages.
  const std::size_t total = kPageHeaderSize + (with_data ? data.size() : 0);
  if (io_buffer_.size() < total) io_buffer_.resize(total);
  const auto head = EncodePageHeader(page);
  std::memcpy(io_buffer_.data(), head.data(), kPageHeaderSize);
  if (with_data) std::memcpy(io_buffer_.data() + kPageHeaderSize, data.data(), data.size());
  std::int64_t written = 0;
  if (Holding()) {
    const std::span<const std::uint8_t> piece(io_buffer_.data(), total);
    written = GroupWrite(PageOffset(pageNo), std::span(&piece, 1));
  } else {
    unsynced_ = true;
    file_->Seek(PageOffset(pageNo), 0);
    written = file_->Write(io_buffer_.data(), static_cast<std::int64_t>(total));
  }
  if (written < static_cast<std::int64_t>(kPageHeaderSize)) {
    last_error_ = kErrPageHeaderWrite;
    FailGroup();
    return false;
  }
  if (written != static_cast<std::int64_t>(total)) {
    last_error_ = kErrPageDataWrite;
    FailGroup();
    return false;
  }
  return true;
}

namespace {

// A run hands every page over as a whole data area, so that consecutive pages
// are consecutive bytes of the file.
template <typename Byte>
void CheckRunBuffers(std::span<const std::span<Byte>> data, std::size_t data_size,
                     const char* operation) {
  for (const auto& page : data) {
    if (page.size() != data_size)
      throw EInvalidOperation(std::string("TPageFileManager.") + operation +
                              " - a page buffer is not a data area.");
  }
}

// The pieces of one run transfer: each page's 32-byte header from `headers`,
// then its data area.
template <typename Byte, typename HeaderByte>
void InterleaveRun(HeaderByte* headers, std::span<const std::span<Byte>> data,
                   std::vector<std::span<Byte>>& pieces) {
  pieces.clear();
  pieces.reserve(2 * data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    pieces.emplace_back(headers + kPageHeaderSize * i, kPageHeaderSize);
    pieces.push_back(data[i]);
  }
}

}  // namespace

std::int32_t TPageFileManager::FinishRun(std::int64_t transferred, std::int32_t count,
                                         std::int32_t headerError, std::int32_t dataError) {
  const std::int64_t page_size = header_.PageSize;
  const auto whole =
      static_cast<std::int32_t>(std::min<std::int64_t>(transferred / page_size, count));
  // The first page not transferred in full says which part of it fell short.
  if (whole < count)
    last_error_ = transferred - whole * page_size < static_cast<std::int64_t>(kPageHeaderSize)
                      ? headerError
                      : dataError;
  return whole;
}

std::int32_t TPageFileManager::ReadPageRun(PageNo first,
                                           std::span<const std::span<std::uint8_t>> data,
                                           const std::string& key) {
  last_error_ = kErrNone;
  const auto count = static_cast<std::int32_t>(data.size());
  if (count == 0) return 0;
  const std::size_t d = static_cast<std::size_t>(PageDataSize());
  CheckRunBuffers(data, d, "ReadPageRun");
  if (first <= 0) {
    last_error_ = kErrPageHeaderRead;
    return 0;
  }
  // Pages under a key come into a staging area a few at a time, headers and
  // all in one piece, and are deciphered from there into the caller's
  // buffer: the decipherment writes every byte of it anyway, and the
  // system's copy then lands in memory that is warm instead of in the
  // caller's, which may never have been touched.
  const std::string& use_key = key.empty() ? container_key_ : key;
  const bool staged = !use_key.empty();
  const std::size_t step = staged ? kStagedPages : data.size();
  const std::int64_t page_size = header_.PageSize;
  const std::size_t p = static_cast<std::size_t>(page_size);
  if (staged && run_stage_.size() < step * p) run_stage_.resize(step * p);
  std::vector<std::span<std::uint8_t>> pieces;
  TPageRecord page;
  for (std::size_t from = 0; from < data.size(); from += step) {
    const auto part = data.subspan(from, std::min(step, data.size() - from));
    if (staged) {
      pieces.assign(1, std::span(run_stage_.data(), part.size() * p));
    } else {
      run_headers_.resize(kPageHeaderSize * part.size());
      InterleaveRun(run_headers_.data(), part, pieces);
    }
    auto header_of = [&](std::size_t i) {
      return staged ? run_stage_.data() + i * p : run_headers_.data() + kPageHeaderSize * i;
    };
    auto stored_of = [&](std::size_t i) {
      return staged ? std::span(run_stage_.data() + i * p + kPageHeaderSize, d) : part[i];
    };
    const PageNo part_first = first + static_cast<PageNo>(from);
    const FilePos offset = PageOffset(part_first);
    // Only whole pages inside the file are read; the rest fail like ReadPage.
    const std::int64_t in_file = std::max<std::int64_t>(file_->Size() - offset, 0);
    std::int64_t got = 0;
    if (in_file >= static_cast<std::int64_t>(kPageHeaderSize)) {
      const std::int64_t pages_in = (in_file + page_size - 1) / page_size;
      auto readable = std::span(pieces);
      if (staged)
        readable[0] = readable[0].first(static_cast<std::size_t>(std::min<std::int64_t>(
            pages_in * page_size, static_cast<std::int64_t>(readable[0].size()))));
      else
        readable = readable.first(static_cast<std::size_t>(
            std::min<std::int64_t>(2 * pages_in, static_cast<std::int64_t>(pieces.size()))));
      got = file_->ReadAtV(offset, readable);
      if (!group_.Held().empty()) OverlayHeld(offset, readable);
    }
    const auto part_count = static_cast<std::int32_t>(part.size());
    const std::int32_t whole = FinishRun(got, part_count, kErrPageHeaderRead, kErrPageDataRead);
    const std::int32_t failed_at = last_error_;
    for (std::int32_t good = 0; good < whole; ++good) {
      const auto i = static_cast<std::size_t>(good);
      DecodePageHeader(
          std::span<const std::uint8_t, kPageHeaderSize>(header_of(i), kPageHeaderSize), page);
      const std::span<std::uint8_t> bytes = stored_of(i);
      const auto done = static_cast<std::int32_t>(from) + good;
      if (!VerifyPageChecksum(page.ChecksumType, page.DataChecksum, bytes)) {
        // The single-page read looks again at a page that another program may
        // be rewriting just now (see ReadPage).
        if (read_only_) {
          TPageRecord again;
          again.Data.resize(d);
          if (ReadPage(again, part_first + good, false, key)) {
            std::memcpy(part[i].data(), again.Data.data(), d);
            continue;
          }
          return done;
        }
        last_error_ = kErrPageChecksum;
        return done;
      }
      if (!DecodeBuffer(bytes, part[i], use_key, page.EncryptionType)) {
        last_error_ = kErrPageDecipher;
        return done;
      }
    }
    if (whole < part_count) {
      last_error_ = failed_at;
      return static_cast<std::int32_t>(from) + whole;
    }
  }
  return count;
}

std::int32_t TPageFileManager::WritePageRun(PageNo first,
                                            std::span<const std::span<const std::uint8_t>> data,
                                            const TPageRecord& proto, const std::string& key) {
  last_error_ = kErrNone;
  const auto count = static_cast<std::int32_t>(data.size());
  if (count == 0) return 0;
  const std::size_t d = static_cast<std::size_t>(PageDataSize());
  CheckRunBuffers(data, d, "WritePageRun");
  const bool cipher = proto.EncryptionType != kEncryptionNone;
  std::vector<std::span<const std::uint8_t>> stored(data.begin(), data.end());
  if (cipher) {
    // Enciphering goes into a buffer of its own: the caller's bytes stay
    // clear. The pages of the run are enciphered together, which overlaps
    // their blocks.
    if (run_cipher_.size() < d * data.size()) run_cipher_.resize(d * data.size());
    std::vector<std::span<std::uint8_t>> copies;
    copies.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      copies.emplace_back(run_cipher_.data() + d * i, d);
      stored[i] = copies.back();
    }
    const std::string& cipher_key = key.empty() ? container_key_ : key;
    bool ok = true;
    if (proto.EncryptionType == kEncryptionCipher) {
      try {
        ok = !cipher_key.empty();
        if (ok) CipherFor(cipher_key).EncipherEach(data, copies);
      } catch (const Exception&) {
        ok = false;
      }
    } else {
      for (std::size_t i = 0; ok && i < copies.size(); ++i) {
        std::memcpy(copies[i].data(), data[i].data(), d);
        ok = EncodeBuffer(copies[i], cipher_key, proto.EncryptionType);
      }
    }
    if (!ok) {
      last_error_ = kErrPageEncipher;
      return 0;
    }
  }
  run_headers_.resize(kPageHeaderSize * data.size());
  TPageRecord head;
  head.NextPageNo = proto.NextPageNo;
  head.PageType = proto.PageType;
  head.EncryptionType = proto.EncryptionType;
  head.ChecksumType = proto.ChecksumType;
  for (std::size_t i = 0; i < data.size(); ++i) {
    head.DataChecksum = PageChecksum(head.ChecksumType, stored[i]);
    const auto encoded = EncodePageHeader(head);
    std::memcpy(run_headers_.data() + kPageHeaderSize * i, encoded.data(), kPageHeaderSize);
  }
  if (first <= 0) {
    last_error_ = kErrPageHeaderWrite;
    return 0;
  }
  std::vector<std::span<const std::uint8_t>> pieces;
  InterleaveRun(static_cast<const std::uint8_t*>(run_headers_.data()),
                std::span<const std::span<const std::uint8_t>>(stored), pieces);
  unsynced_ = true;
  const std::int64_t written = Holding() ? GroupWrite(PageOffset(first), pieces)
                                         : file_->WriteAtV(PageOffset(first), pieces);
  const std::int32_t whole = FinishRun(written, count, kErrPageHeaderWrite, kErrPageDataWrite);
  if (whole < count) FailGroup();
  if (Holding() && whole > 0) NoteStreamed(PageOffset(first), written);
  return whole;
}

void TPageFileManager::NoteStreamed(FilePos at, std::int64_t bytes) {
  // Only a stream counts (a file written piece by piece, each piece starting
  // where the last ended or on the page the last ended inside): scattered
  // writes are few pages each and would gain nothing from the extra calls.
  if (at < streamed_from_ || at > streamed_to_) {
    streamed_from_ = at;
    streamed_to_ = at + bytes;
  } else {
    streamed_to_ = std::max(streamed_to_, at + bytes);
  }
  // The last two pages stay behind: the next piece of the stream most often
  // finishes the last one, and a write into memory the disk is taking just
  // then may have to wait for it (a page straddles two of the system's).
  const FilePos upto = streamed_to_ - 2 * header_.PageSize;
  if (upto - streamed_from_ < kWriteBackStep) return;
  file_->StartWriteBack(streamed_from_, upto - streamed_from_);
  streamed_from_ = upto;
}

bool TPageFileManager::EncodeBuffer(std::span<std::uint8_t> buffer, const std::string& key,
                                    std::uint8_t encryptionType) {
  if (encryptionType == kEncryptionNone) return true;
  if (encryptionType != kEncryptionCipher)
    throw EContainerError(std::string(container_text::kUnknownEncryption));
  if (key.empty()) return false;
  try {
    CipherFor(key).Encipher(buffer);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

bool TPageFileManager::DecodeBuffer(std::span<std::uint8_t> buffer, const std::string& key,
                                    std::uint8_t encryptionType) {
  return DecodeBuffer(buffer, buffer, key, encryptionType);
}

bool TPageFileManager::DecodeBuffer(std::span<const std::uint8_t> from, std::span<std::uint8_t> to,
                                    const std::string& key, std::uint8_t encryptionType) {
  if (from.size() != to.size())
    throw EInvalidOperation("TPageFileManager.DecodeBuffer - the buffers differ in size.");
  if (encryptionType == kEncryptionNone) {
    if (from.data() != to.data()) std::memcpy(to.data(), from.data(), from.size());
    return true;
  }
  if (encryptionType != kEncryptionCipher || key.empty()) return false;
  try {
    CipherFor(key).Decipher(from.data(), to.data(), from.size());
  } catch (const Exception&) {
    return false;
  }
  return true;
}

bool TPageFileManager::AddPages(std::int32_t count) {
  if (count < 0) return false;
  const std::int64_t total = static_cast<std::int64_t>(header_.TotalPageCount) + count;
  if (total > INT32_MAX) return false;
  const FilePos size = total * header_.PageSize;
  // A crash after the growth then cuts the file back, unless the header
  // never reached the disk; then the pages past the end are unused.
  if (Holding() && !StartJournal()) return false;
  unsynced_ = true;
  try {
    if (!file_->SetSize(size) || file_->Size() != size) {
      FailGroup();
      return false;
    }
    header_.TotalPageCount = static_cast<std::int32_t>(total);
    SaveHeader();
  } catch (const Exception&) {
    header_.TotalPageCount = static_cast<std::int32_t>(total - count);
    return false;
  }
  return true;
}

std::int64_t TPageFileManager::FreeSpace() const {
  if (in_memory_) return static_cast<std::int64_t>(AvailablePhysicalMemory());
  const std::string folder = FolderOf(file_name_);
  return DiskFreeSpace(folder.empty() ? "." : folder);
}

bool TPageFileManager::RenameFile(const std::string& newName) {
  // The journal is named after the notebook; a cold one simply goes.
  if (group_.Open() || !group_.Held().empty() || (journal_ && journal_->Hot())) return false;
  CloseJournal();
  if (!file_->RenameFile(newName)) return false;
  file_name_ = file_->FileName();
  return true;
}

bool TPageFileManager::DeleteFile() {
  CloseJournal();
  const bool deleted = file_->Delete();
  if (deleted && !in_memory_) DeleteDiskFile(TRollbackJournal::PathFor(file_name_));
  return deleted;
}

bool TPageFileManager::Flush() {
  // Inside a group the group's end makes the notebook durable, once.
  if (Holding()) return true;
  // A failed group's changes are not durable until a mending group commits
  // them.
  if (group_.Carrying()) return false;
  // Nothing written since the notebook was last made durable (a group's
  // commit, most often): a sync would buy nothing.
  if (!unsynced_) return true;
  if (!SyncFile()) return false;
  unsynced_ = false;
  return true;
}

void TPageFileManager::SetInMemory(bool inMemory) {
  if (group_.Open() || !group_.Held().empty() || (journal_ && journal_->Hot()))
    throw EInvalidOperation("TPageFileManager.SetInMemory - a change is not finished.");
  CloseJournal();
  file_->SetInMemory(inMemory);
  in_memory_ = inMemory;
}

}  // namespace bp
