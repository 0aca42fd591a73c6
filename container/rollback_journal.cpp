#include "container/rollback_journal.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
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
  h.Version = kJournalVersion;
  h.Salt = salt_;
  header_ = h;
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
  // Each record's header and digests beside its page's bytes, gathered into
  // one write per batch: no copy of the pages and no call per page.
  constexpr std::size_t kBatch = 256;
  std::vector<std::array<std::uint8_t, kJournalRecordHeaderSize>> heads;
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<std::span<const std::uint8_t>> pieces;
  heads.reserve(std::min(pages.size(), kBatch));
  units.reserve(std::min(pages.size(), kBatch));
  pieces.reserve(3 * std::min(pages.size(), kBatch));
  for (std::size_t from = 0; from < pages.size(); from += kBatch) {
    const auto batch = pages.subspan(from, std::min(kBatch, pages.size() - from));
    heads.clear();
    units.clear();
    pieces.clear();
    std::int64_t length = 0;
    for (const TJournalPage& p : batch) {
      if (p.Now.empty()) return false;
      units.push_back(EncodeJournalUnits(
          JournalUnitDigests(p.Page, header_.PageSize, header_.UnitPhase, p.Now)));
      heads.push_back(EncodeJournalRecordHeader(
          salt_, p.Page, p.Stored, static_cast<std::uint32_t>(p.Now.size()), units.back()));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      pieces.emplace_back(heads[i]);
      if (!batch[i].Stored.empty()) pieces.emplace_back(batch[i].Stored);
      pieces.emplace_back(units[i]);
      length += static_cast<std::int64_t>(kJournalRecordHeaderSize + batch[i].Stored.size() +
                                          units[i].size());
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

namespace {

bool ValidContainerHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kContainerHeaderSize) return false;
  const auto stored = bytes.first<kContainerHeaderSize>();
  return std::equal(kContainerSignature.begin(), kContainerSignature.end(), stored.begin()) &&
         DecodeContainerHeader(stored).HeaderChecksum == ComputeHeaderChecksum(stored);
}

// The earlier journal carries no digests: only the notebook tag tells.
bool BelongsByTag(const TJournalImage& image, std::span<const std::uint8_t> current) {
  const TJournalHeader& h = *image.Header;
  // The notebook's own header may be the torn page the journal is there to
  // mend; then the journal's copy of it tells whose journal this is.
  std::span<const std::uint8_t> identity;
  if (ValidContainerHeader(current)) identity = current;
  if (identity.empty()) {
    for (const TJournalRecord& r : image.Records)
      if (r.Page == 0 && r.Data.size() >= kContainerHeaderSize) identity = r.Data;
  }
  if (identity.empty()) return true;
  const TContainerHeader nh = DecodeContainerHeader(identity.first<kContainerHeaderSize>());
  return nh.PageSize == h.PageSize && NotebookTag(identity) == h.NotebookTag;
}

// Whether unit `i` of `page`, holding neither the old bytes nor a version
// the journal knows, looks like a write of the group that stopped inside
// it: it ends in the old bytes, every later unit of the page still holds
// them, and (in the header page) it does not hold a whole valid container
// header other than the one the group began with, as an older copy would.
bool TornByFailedWrite(PageNo page, const TJournalHeader& h, const std::vector<std::uint8_t>& old,
                       const std::vector<std::uint8_t>& now, std::size_t have,
                       const std::vector<TJournalUnit>& units, std::size_t i) {
  const TJournalUnit& u = units[i];
  const std::size_t end = u.Offset + u.Length;
  if (u.Length < 2 || end > have || now[end - 1] != old[end - 1]) return false;
  for (std::size_t j = i + 1; j < units.size(); ++j) {
    const auto from = static_cast<std::ptrdiff_t>(units[j].Offset);
    const auto to = from + static_cast<std::ptrdiff_t>(units[j].Length);
    if (static_cast<std::size_t>(to) > have ||
        !std::equal(now.begin() + from, now.begin() + to, old.begin() + from))
      return false;
  }
  if (page == 0 && u.Offset < kContainerHeaderSize && ValidContainerHeader(now) &&
      Crc32(std::span(now).first(kContainerHeaderSize)) != h.StartHeaderCrc)
    return false;
  return true;
}

// Every byte a rollback would put back is the old one or one of the
// versions the group wrote, unit by unit; and an unsaved header is the one
// the group began with. A write torn by a crash stops between sectors, so
// each unit is whole one or the other; one that failed part way inside a
// unit, the journal recorded as a version of its own.
bool BelongsByContent(const TJournalImage& image, const TStreamReader& read) {
  const TJournalHeader& h = *image.Header;
  struct TPageVersions {
    const std::vector<std::uint8_t>* Old = nullptr;
    std::vector<const TJournalRecord*> News;
  };
  std::map<PageNo, TPageVersions> pages;
  for (const TJournalRecord& r : image.Records) {
    TPageVersions& v = pages[r.Page];
    if (!v.Old && !r.Data.empty()) v.Old = &r.Data;
    v.News.push_back(&r);
  }
  if (pages.find(0) == pages.end() || !pages[0].Old) {
    std::vector<std::uint8_t> head(kContainerHeaderSize);
    if (read(0, head) != static_cast<std::int64_t>(head.size()) || Crc32(head) != h.StartHeaderCrc)
      return false;
  }
  // Two notebooks made alike can share a header byte for byte; their
  // directories differ by the times of their entries.
  if (h.IdentityPageNo > 0 &&
      (pages.find(h.IdentityPageNo) == pages.end() || !pages[h.IdentityPageNo].Old)) {
    std::vector<std::uint8_t> page(static_cast<std::size_t>(h.PageSize));
    if (read(static_cast<std::int64_t>(h.IdentityPageNo) * h.PageSize, page) !=
            static_cast<std::int64_t>(page.size()) ||
        Crc32(page) != h.IdentityPageCrc)
      return false;
  }
  std::vector<std::uint8_t> now;
  // A write of the notebook that fails part way may stop inside a unit; the
  // journal then records the torn bytes as one more version, but that
  // append can fail too (the same failing disk). One such unit is still
  // ours when it has the shape only a write stopped part way gives: the
  // group's bytes up to some point of it, the old bytes from there to its
  // end, and nothing but old bytes after it in its page. It is allowed once
  // in a whole journal: a copy of the notebook differs in more.
  bool torn_allowed = true;
  for (const auto& [page, v] : pages) {
    if (!v.Old) return false;  // a later version without the first: not a journal we wrote
    const std::vector<std::uint8_t>& old = *v.Old;
    std::size_t longest = old.size();
    for (const TJournalRecord* r : v.News) longest = std::max<std::size_t>(longest, r->NewLength);
    now.assign(longest, 0);
    const std::int64_t got = read(static_cast<std::int64_t>(page) * h.PageSize, now);
    if (got < static_cast<std::int64_t>(old.size())) return false;
    const auto have = static_cast<std::size_t>(got);
    // A unit of the old bytes is explained when it still holds them, or
    // when the same unit holds one of the versions the group wrote (which
    // may reach further into the unit than the old bytes did).
    const auto full =
        JournalUnits(page, h.PageSize, h.UnitPhase, static_cast<std::size_t>(h.PageSize));
    const auto units = JournalUnits(page, h.PageSize, h.UnitPhase, old.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      const TJournalUnit& u = units[i];
      const auto from = static_cast<std::ptrdiff_t>(u.Offset);
      if (std::equal(now.begin() + from, now.begin() + from + static_cast<std::ptrdiff_t>(u.Length),
                     old.begin() + from))
        continue;
      bool written = false;
      for (const TJournalRecord* r : v.News) {
        if (i >= r->NewUnits.size()) continue;
        const std::size_t end =
            std::min<std::size_t>(full[i].Offset + full[i].Length, r->NewLength);
        if (end > have) continue;
        if (Crc32(std::span(now).subspan(u.Offset, end - u.Offset)) == r->NewUnits[i]) {
          written = true;
          break;
        }
      }
      if (written) continue;
      if (!torn_allowed || !TornByFailedWrite(page, h, old, now, have, units, i)) return false;
      torn_allowed = false;
    }
  }
  return true;
}

}  // namespace

TJournalFinding InspectJournal(const std::string& notebook, const TStreamReader& read,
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
  std::vector<std::uint8_t> current(kContainerHeaderSize);
  if (read(0, current) != static_cast<std::int64_t>(current.size())) current.clear();
  if (!BelongsByTag(image, current)) return TJournalFinding::kForeign;
  if (image.Header->Version != kJournalVersion1 && !BelongsByContent(image, read))
    return TJournalFinding::kForeign;
  return TJournalFinding::kHot;
}

std::string ForeignJournalPath(const std::string& notebook) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = TRollbackJournal::PathFor(notebook) + ".foreign-" + stamp;
  std::string path = base;
  for (int n = 2; FileExists(path); ++n) path = base + "-" + std::to_string(n);
  return path;
}

}  // namespace bp
