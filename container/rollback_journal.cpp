#include "container/rollback_journal.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "container/huge_file.h"
#include "container/page_format.h"
#include "container/part_format.h"
#include "platform/names.h"
#include "protection/crc.h"

namespace bp {

namespace {

std::uint32_t FreshSalt(std::uint32_t previous) {
  static std::mt19937 engine(static_cast<std::uint32_t>(
      std::random_device{}() ^
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
  std::uint32_t salt;
  do {
    salt = engine();
  } while (salt == previous);
  return salt;
}

}  // namespace

TRollbackJournal::TRollbackJournal(std::string notebook, bool privateFile)
    : notebook_(std::move(notebook)), path_(PathFor(notebook_)), private_(privateFile) {}

TRollbackJournal::~TRollbackJournal() { Close(); }

bool TRollbackJournal::OpenFile() {
  if (file_) return true;
  const bool existed = FileExists(path_);
  FileOpenOptions o;
  o.create = FileCreate::kCreateAlways;
  o.access = FileAccess::kReadWrite;
  o.share = FileShare::kDenyNone;
  // Through the containers' opener, so that a test layer sees the journal too.
  file_ = OpenPartFile(path_, o);
  if (!file_) return false;
  // The journal's name must survive a power cut as well as its bytes, but
  // only from the moment the notebook relies on it: MakeDurable syncs the
  // folder after the file, where most file systems find the new name
  // already committed with the file's own sync.
  if (!existed) folder_unsynced_ = true;
  return true;
}

bool TRollbackJournal::Start(const TJournalHeader& header) {
  if (!OpenFile()) return false;
  // The journal holds the notebook's bytes: nobody may read it who may not
  // read the notebook, whatever its permissions became since the last group.
  const int notebook_mode = DiskFileMode(notebook_);
  const int mode = private_ ? 0600 : (notebook_mode < 0 ? 0600 : (notebook_mode & 0666));
  if (DiskFileMode(path_) != mode && !SetDiskFileMode(path_, mode)) return false;
  salt_ = FreshSalt(salt_);
  TJournalHeader h = header;
  h.Salt = salt_;
  const auto bytes = EncodeJournalHeader(h);
  hot_ = true;  // from here on the file may hold a valid header
  unsynced_ = true;
  if (!file_->WriteAt(0, bytes)) return false;
  end_ = static_cast<std::int64_t>(kJournalHeaderSize);
  return true;
}

bool TRollbackJournal::Append(std::span<const TJournalPage> pages) {
  if (!file_ || !hot_) return false;
  if (pages.empty()) return true;
  unsynced_ = true;
  // Each record's header beside its page's bytes, gathered into one write
  // per batch: no copy of the pages and no call per page.
  constexpr std::size_t kBatch = 256;
  std::vector<std::array<std::uint8_t, kJournalRecordHeaderSize>> heads;
  std::vector<std::span<const std::uint8_t>> pieces;
  heads.reserve(std::min(pages.size(), kBatch));
  pieces.reserve(2 * std::min(pages.size(), kBatch));
  for (std::size_t from = 0; from < pages.size(); from += kBatch) {
    const auto batch = pages.subspan(from, std::min(kBatch, pages.size() - from));
    heads.clear();
    pieces.clear();
    std::int64_t length = 0;
    for (const TJournalPage& p : batch)
      heads.push_back(EncodeJournalRecordHeader(salt_, p.Page, p.Stored));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      pieces.emplace_back(heads[i]);
      pieces.emplace_back(batch[i].Stored);
      length += static_cast<std::int64_t>(kJournalRecordHeaderSize + batch[i].Stored.size());
    }
    if (file_->WriteAtV(end_, pieces) != length) return false;
    end_ += length;
  }
  return true;
}

bool TRollbackJournal::MakeDurable() {
  if (!unsynced_ && !folder_unsynced_) return true;
  if (!file_) return false;
  if (unsynced_) {
    if (!file_->Flush()) return false;
    unsynced_ = false;
  }
  if (folder_unsynced_) {
    if (!SyncDiskDirectory(FolderOf(path_))) return false;
    folder_unsynced_ = false;
  }
  return true;
}

bool TRollbackJournal::Invalidate() {
  if (!hot_) return true;
  if (!file_) return false;
  const std::array<std::uint8_t, kJournalHeaderSize> zeros{};
  if (!file_->WriteAt(0, zeros) || !file_->Flush()) return false;
  hot_ = false;
  unsynced_ = false;
  return true;
}

void TRollbackJournal::Close() {
  if (!file_) return;
  file_.reset();
  if (!hot_) DeleteDiskFile(path_);
}

TJournalFinding InspectJournal(const std::string& notebook,
                               std::span<const std::uint8_t> containerHeader,
                               TJournalImage& image) {
  image = {};
  std::vector<std::uint8_t> bytes;
  const std::string path = TRollbackJournal::PathFor(notebook);
  if (!FileExists(path) || !ReadWholeFile(path, bytes)) return TJournalFinding::kNone;
  image = DecodeJournal(bytes);
  if (!image.Header) {
    const auto head = std::span(bytes).first(std::min(bytes.size(), kJournalHeaderSize));
    const bool blank = std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b == 0; });
    return blank ? TJournalFinding::kNone : TJournalFinding::kTorn;
  }
  const TJournalHeader& h = *image.Header;
  // The notebook's own header may be the torn page the journal is there to
  // mend; then the journal's copy of it tells whose journal this is.
  std::span<const std::uint8_t> identity;
  if (containerHeader.size() >= kContainerHeaderSize) {
    const auto stored = containerHeader.first<kContainerHeaderSize>();
    if (std::equal(kContainerSignature.begin(), kContainerSignature.end(), stored.begin()) &&
        DecodeContainerHeader(stored).HeaderChecksum == ComputeHeaderChecksum(stored))
      identity = stored;
  }
  if (identity.empty()) {
    for (const TJournalRecord& r : image.Records)
      if (r.Page == 0 && r.Data.size() >= kContainerHeaderSize) identity = r.Data;
  }
  if (!identity.empty()) {
    const TContainerHeader nh = DecodeContainerHeader(identity.first<kContainerHeaderSize>());
    if (nh.PageSize != h.PageSize || NotebookTag(identity) != h.NotebookTag)
      return TJournalFinding::kForeign;
  }
  return TJournalFinding::kHot;
}

}  // namespace bp
