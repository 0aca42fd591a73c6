#include "container/single_file_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <span>

#include "container/container_path.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "protection/password_block.h"

namespace bp {

namespace {

// Makes one facade operation one write group: a file's data, its page map,
// the free-space maps and its directory entry reach the disk together. A
// group that ends by an exception is a failed one.
class TOperationGroup {
 public:
  TOperationGroup(TPageFileManager* page_file, std::int32_t& last_error)
      : page_file_(page_file), last_error_(last_error), exceptions_(std::uncaught_exceptions()) {
    if (page_file_) page_file_->BeginWriteGroup(false);
  }
  // The operation's changes are written when the group ends; when they
  // cannot be, the operation's error says so.
  ~TOperationGroup() {
    if (page_file_ && !page_file_->EndWriteGroup(std::uncaught_exceptions() == exceptions_) &&
        !page_file_->InWriteGroup() && last_error_ == 0)
      last_error_ = kErrNotDurable;
  }
  TOperationGroup(const TOperationGroup&) = delete;
  TOperationGroup& operator=(const TOperationGroup&) = delete;

 private:
  TPageFileManager* page_file_;
  std::int32_t& last_error_;
  int exceptions_;
};

}  // namespace

namespace {

TFileRecord RecordOf(const TDirEntry& e) { return {e.FirstMapPageNo, e.Size}; }

void StoreRecord(const TFileRecord& r, TDirEntry& e) {
  e.FirstMapPageNo = r.FirstMapPageNo;
  e.Size = r.Size;
}

}  // namespace

// --- creation and lifetime ---------------------------------------------------

std::unique_ptr<TESingleFileSystem> TESingleFileSystem::Create(const std::string& file_name,
                                                               const TContainerOptions& options) {
  // A memory container asked to be created over an existing notebook loads
  // that notebook instead of replacing it.
  if (options.in_memory && bp::FileExists(file_name)) {
    TContainerOptions open = options;
    open.mode = fmOpenReadWrite;
    return Open(file_name, open);
  }
  auto page_file = TPageFileManager::Create(file_name, options);
  return std::make_unique<TESingleFileSystem>(Passkey{}, std::move(page_file), options.password,
                                              fmCreate);
}

std::unique_ptr<TESingleFileSystem> TESingleFileSystem::Open(const std::string& file_name,
                                                             const TContainerOptions& options) {
  // A memory chain that never existed on disk is left to the page manager,
  // which refuses it with the memory file's own text.
  // Checking the password yields the container key; the page manager takes
  // it from here rather than checking once more, as every check waits on
  // purpose.
  std::string key;
  const bool probe = !(options.in_memory && !bp::FileExists(file_name));
  if (probe && !CheckContainerPassword(file_name, options.password, &key))
    throw EContainerError(container_text::InvalidPassword(file_name), kErrWrongPassword);
  TContainerOptions keyed = options;
  if (probe) keyed.password.clear();
  auto page_file = TPageFileManager::Open(file_name, keyed);
  if (probe) page_file->SetContainerKey(key);
  return std::make_unique<TESingleFileSystem>(Passkey{}, std::move(page_file), options.password,
                                              options.mode);
}

std::unique_ptr<TESingleFileSystem> TESingleFileSystem::Open(
    std::unique_ptr<TPageFileManager> page_file, const std::string& password) {
  std::string key;
  if (page_file->Header().EncryptionType != kEncryptionNone &&
      !CheckPassword(page_file->Header().PasswordBlock, password, key))
    throw EContainerError(container_text::InvalidPassword(page_file->FileName()),
                          kErrWrongPassword);
  const std::uint16_t mode = page_file->ReadOnly() ? kOpenForReading : kOpenForWriting;
  return std::make_unique<TESingleFileSystem>(Passkey{}, std::move(page_file), password, mode);
}

TESingleFileSystem::TESingleFileSystem(Passkey, std::unique_ptr<TPageFileManager> page_file,
                                       const std::string& password, std::uint16_t mode)
    : page_file_(std::move(page_file)), mode_(mode) {
  file_name_ = page_file_->FileName();
  in_memory_ = page_file_->InMemory();
  WireLayers(password);
}

void TESingleFileSystem::WireLayers(const std::string& password) {
  password_ = password;
  free_space_ = std::make_unique<TFreeSpaceManager>(*page_file_);
  dir_ = std::make_unique<TDIRManager>(*page_file_, *free_space_);
  page_map_ = std::make_unique<TUserFilePageMapManager>(*page_file_, *free_space_);
  handles_.Clear();
  ForgetKeptPage();
  read_only_ = page_file_->ReadOnly();
  exclusive_ = page_file_->Exclusive();
  if (!ContainerEncrypted()) password_.clear();
}

void TESingleFileSystem::ReloadLayers() {
  // The maps and the directory as the file has them now; the open handles
  // stay, counted again. A page kept from before may have been undone.
  ForgetKeptPage();
  page_map_.reset();
  dir_.reset();
  free_space_.reset();
  free_space_ = std::make_unique<TFreeSpaceManager>(*page_file_);
  dir_ = std::make_unique<TDIRManager>(*page_file_, *free_space_);
  page_map_ = std::make_unique<TUserFilePageMapManager>(*page_file_, *free_space_);
  handles_.ForEach(
      [this](std::int32_t, const TUserFileHandle& h) { dir_->CountOpenHandle(h.EntryNo); });
}

void TESingleFileSystem::DropLayers() {
  handles_.Clear();
  page_map_.reset();
  dir_.reset();
  free_space_.reset();
  page_file_.reset();
}

TESingleFileSystem::~TESingleFileSystem() {
  try {
    handles_.ForEach([this](std::int32_t, const TUserFileHandle& h) {
      if (dir_) dir_->CloseFile(h.EntryNo);
    });
    if (page_file_ && !read_only_) {
      if (dir_ && dir_->HasLazy()) {
        TOperationGroup group(page_file_.get(), last_error_);
        dir_->WriteLazy();
      }
      page_file_->Flush();
    }
  } catch (...) {
    // Closing must not throw; the pages were written through already.
  }
  DropLayers();
}

bool TESingleFileSystem::CheckContainerPassword(const std::string& file_name,
                                                const std::string& password, std::string* key) {
  TContainerOptions read;
  read.mode = kOpenForReading;
  read.header_only = true;
  auto probe = TPageFileManager::Open(file_name, read);
  const TContainerHeader& h = probe->Header();
  std::string derived;
  const bool ok =
      h.EncryptionType == kEncryptionNone || CheckPassword(h.PasswordBlock, password, derived);
  if (key) *key = ok ? derived : std::string();
  return ok;
}

bool TESingleFileSystem::IsContainerEncrypted(const std::string& file_name) {
  TContainerOptions read;
  read.mode = kOpenForReading;
  read.header_only = true;
  auto probe = TPageFileManager::Open(file_name, read);
  return probe->Header().EncryptionType != kEncryptionNone;
}

bool TESingleFileSystem::ContainerEncrypted() const {
  return page_file_->Header().EncryptionType != kEncryptionNone;
}

std::int64_t TESingleFileSystem::ContainerSize() const { return page_file_->ContainerSize(); }

TContainerFacts TESingleFileSystem::Facts() const {
  const TContainerHeader& h = page_file_->Header();
  TContainerFacts f;
  f.PageSize = h.PageSize;
  f.ExtentPageCount = h.ExtentPageCount;
  f.TotalPageCount = h.TotalPageCount;
  f.LiveEntries = dir_->Array().LiveCount();
  f.DirectoryEntries = dir_->ItemCount();
  f.Encrypted = ContainerEncrypted();
  f.Size = ContainerSize();
  return f;
}

bool TESingleFileSystem::Flush() {
  if (page_file_->Flush()) return true;
  last_error_ = kErrNotDurable;
  return false;
}

void TESingleFileSystem::BeginWriteGroup(bool mends, const void* owner) {
  if (read_only_) return;
  // A failure without an owner may span several tables' flushes that each
  // count as done; it is left to be committed as before.
  if (mends && page_file_->CarryingFailure() && page_file_->CarriedOwner() != nullptr &&
      page_file_->CarriedOwner() != owner) {
    bool undone = false;
    try {
      undone = page_file_->UndoCarriedGroup();
      if (undone) ReloadLayers();
    } catch (const Exception&) {
      undone = false;
    }
    // Left carried, the failure keeps this group from committing.
    if (!undone) mends = false;
  }
  page_file_->BeginWriteGroup(mends, owner);
  ++group_depth_;
}

bool TESingleFileSystem::EndWriteGroup(bool ok) {
  if (read_only_) return ok;
  // The entries left in memory belong to this group, failed or not: a failed
  // group's pages are carried with them, to be committed or undone whole.
  if (group_depth_ > 0 && --group_depth_ == 0 && !WriteDeferredEntries()) ok = false;
  if (!page_file_->EndWriteGroup(ok)) {
    last_error_ = kErrNotDurable;
    return false;
  }
  return true;
}

bool TESingleFileSystem::WriteDeferredEntries() {
  if (!dir_) return true;
  try {
    if (dir_->HasDeferred()) dir_->WriteDeferred();
    // Time stamps of opens ride along with a change that is journalled
    // anyway; a group that overwrote nothing stays without a sync.
    if (dir_->HasLazy() && page_file_->GroupOverwrites()) dir_->WriteLazy();
    return true;
  } catch (const Exception&) {
    // The page stays to be written by the next group that writes it; this
    // group fails, so nothing claims the entry is durable.
    if (last_error_ == 0) last_error_ = kErrNotDurable;
    return false;
  }
}

void TESingleFileSystem::SetInMemory(bool value) {
  page_file_->SetInMemory(value);
  in_memory_ = value;
}

void TESingleFileSystem::FireNoSpace() {
  if (OnNoSpace) OnNoSpace(*this);
}

bool TESingleFileSystem::AskPassword(const std::string& path, std::string& password) {
  // Without a handler there is nobody to ask: the same as a cancelled prompt.
  if (!OnPassword) return false;
  bool cancel = false;
  OnPassword(*this, path, cancel, password);
  return !cancel;
}

// --- handles -----------------------------------------------------------------

TUserFileHandle* TESingleFileSystem::Handle(std::int32_t handle) const {
  return handles_.Find(handle);
}

std::string TESingleFileSystem::DataKey(const TDirEntry& entry,
                                        const TUserFileHandle& handle) const {
  if (entry.IsEncrypted) return handle.FileKey;
  return ContainerEncrypted() ? page_file_->ContainerKey() : std::string();
}

std::uint8_t TESingleFileSystem::DataEncryptionType(const TDirEntry& entry) const {
  return entry.IsEncrypted || ContainerEncrypted() ? kEncryptionCipher : kEncryptionNone;
}

std::int32_t TESingleFileSystem::FileOpen(const std::string& raw_path, std::uint16_t mode,
                                          const std::string& password, const std::string& question,
                                          const std::string& answer) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  last_error_ = 0;
  const std::optional<std::string> normalized = NormalizeContainerPath(raw_path);
  if (!normalized) {
    last_error_ = kErrInvalidName;
    return -1;
  }
  const std::string& path = *normalized;
  std::string pass = password;
  if (mode == fmCreate) {
    FileCreate(path, password, question, answer);
  } else {
    while (!dir_->CheckFilePassword(path, pass)) {
      if (dir_->Find(path) < 0) {
        last_error_ = kErrPathNotFound;
        return -1;
      }
      if (!AskPassword(path, pass)) {
        last_error_ = kErrWrongPassword;
        return -1;
      }
    }
  }
  std::string key;
  std::int32_t entry = dir_->OpenFile(path, pass, key);
  if (entry < 0) {
    // Keep a more telling reason that a create just left (no space, in use).
    const std::int32_t at = dir_->Find(path);
    if (at >= 0 && dir_->ReadItem(at).IsDirectory) {
      last_error_ = kErrNotAFile;
    } else if (last_error_ == 0) {
      last_error_ = kErrPathNotFound;
    }
    return -1;
  }
  last_error_ = 0;
  auto h = std::make_unique<TUserFileHandle>();
  h->EntryNo = entry;
  h->Mode = mode;
  h->FileKey = key;
  std::int32_t number = handles_.NextKey();
  handles_.Insert(number, std::move(h));
  return number;
}

std::int32_t TESingleFileSystem::FileCreate(const std::string& raw_path,
                                            const std::string& password,
                                            const std::string& question,
                                            const std::string& answer) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  last_error_ = 0;
  if (read_only_) {
    last_error_ = kErrReadOnly;
    return -1;
  }
  const std::optional<std::string> normalized = NormalizeContainerPath(raw_path);
  if (!normalized) {
    last_error_ = kErrInvalidName;
    return -1;
  }
  const std::string& path = *normalized;
  if (const std::int32_t at = dir_->Find(path); at >= 0 && !DeleteFile(path)) {
    if (dir_->ReadItem(at).IsDirectory) {
      last_error_ = kErrNotAFile;
      return -1;
    }
    last_error_ = kErrFileInUse;
    return kErrFileInUse;
  }
  std::int32_t result = dir_->CreateFile(path, password, question, answer);
  if (result < 0) {
    last_error_ = dir_->LastError() != 0 ? dir_->LastError() : kErrPathNotFound;
    if (last_error_ == kErrNoSpace) FireNoSpace();
  }
  return result;
}

void TESingleFileSystem::FileClose(std::int32_t handle) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  TUserFileHandle* h = Handle(handle);
  if (!h) return;
  ForgetKeptPage();
  dir_->CloseFile(h->EntryNo);
  handles_.Delete(handle);
}

std::int64_t TESingleFileSystem::FileGetSize(std::int32_t handle) {
  TUserFileHandle* h = Handle(handle);
  if (!h) return kErrUnknownHandle;
  return static_cast<std::int64_t>(dir_->ReadItem(h->EntryNo).Size);
}

namespace {

// The pages [from, to) of a transfer split into runs of consecutive page
// numbers; each run is one transfer of the part file.
template <typename Fn>
bool ForEachRun(const TIntegerArray& pages, std::size_t from, std::size_t to, Fn fn) {
  while (from < to) {
    std::size_t end = from + 1;
    while (end < to && pages[end] == pages[end - 1] + 1) ++end;
    if (!fn(from, end)) return false;
    from = end;
  }
  return true;
}

}  // namespace

std::int32_t TESingleFileSystem::FileRead(std::int32_t handle, void* buffer, std::int32_t length) {
  last_error_ = 0;
  TUserFileHandle* h = Handle(handle);
  if (!h) {
    last_error_ = kErrUnknownHandle;
    return 0;
  }
  if (length <= 0) return 0;
  const TDirEntry& entry = dir_->Item(h->EntryNo);
  if (h->Position >= entry.Size) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(length, entry.Size - h->Position);
  TFileRecord rec = RecordOf(entry);
  TIntegerArray& pages = scratch_pages_;
  page_map_->GetPagesForRange(rec, false, pages, n, h->Position);
  if (pages.empty()) throw EContainerError(std::string(container_text::kNoPagesForRead));
  const std::uint64_t d = static_cast<std::uint64_t>(page_file_->PageDataSize());
  const std::uint64_t head = h->Position % d;
  const std::size_t count = std::min<std::size_t>(pages.size(), (head + n + d - 1) / d);
  const std::string& key = DataKey(entry, *h);
  auto* out = static_cast<std::uint8_t*>(buffer);
  // Whole pages are read straight into the caller's buffer; the partial first
  // and last ones into a scratch page each, copied out once they passed.
  if (scratch_.size() < 2 * d) scratch_.resize(2 * d);
  auto chunk_of = [&](std::size_t i) {
    const std::uint64_t offset = i == 0 ? head : 0;
    const std::uint64_t at = i == 0 ? 0 : d * i - head;
    return std::pair{offset, std::min(d - offset, n - at)};
  };
  // The partial last page goes to the spare page, which then becomes the
  // kept one without a copy.
  if (spare_page_.size() != d) spare_page_.assign(d, 0);
  auto scratch_of = [&](std::size_t i) {
    return i + 1 == count ? spare_page_.data() : scratch_.data() + (i == 0 ? 0 : d);
  };
  std::vector<std::span<std::uint8_t>> spans;
  std::uint64_t done = 0;
  const std::uint64_t first_index = h->Position / d;
  // A read that goes on inside the page the last one ended in takes that
  // page as it was read then.
  std::size_t start = 0;
  if (chunk_of(0).second != d && kept_.Page == pages[0] && kept_.EntryNo == h->EntryNo &&
      kept_.Index == first_index && kept_.Bytes.size() == d && kept_.ReadHandle == handle &&
      kept_.ReadEnd == h->Position) {
    const auto [offset, chunk] = chunk_of(0);
    std::memcpy(out, kept_.Bytes.data() + offset, chunk);
    done = chunk;
    start = 1;
  }
  const bool all = ForEachRun(pages, start, count, [&](std::size_t from, std::size_t to) {
    spans.clear();
    for (std::size_t i = from; i < to; ++i) {
      const bool whole = chunk_of(i).second == d;
      spans.emplace_back(whole ? out + (i == 0 ? 0 : d * i - head) : scratch_of(i), d);
    }
    const auto good = static_cast<std::size_t>(page_file_->ReadPageRun(pages[from], spans, key));
    for (std::size_t i = from; i < from + good; ++i) {
      const auto [offset, chunk] = chunk_of(i);
      if (chunk != d) std::memcpy(out + done, scratch_of(i) + offset, chunk);
      done += chunk;
    }
    if (from + good < to) {
      last_error_ = page_file_->LastError();
      return false;
    }
    return true;
  });
  if (all && count > start && chunk_of(count - 1).second != d) {
    // The page this read ended inside, for a next read that goes on in it.
    kept_.Page = pages[count - 1];
    kept_.EntryNo = h->EntryNo;
    kept_.Index = first_index + count - 1;
    kept_.Bytes.swap(spare_page_);
    kept_.ReadHandle = handle;
    kept_.ReadEnd = h->Position + done;
  } else if (start == 1 && count == 1) {
    kept_.ReadEnd = h->Position + done;  // still inside the kept page
  }
  h->Position += done;
  return static_cast<std::int32_t>(done);
}

std::int32_t TESingleFileSystem::FileWrite(std::int32_t handle, const void* buffer,
                                           std::int32_t length) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  last_error_ = 0;
  TUserFileHandle* h = Handle(handle);
  if (!h) {
    last_error_ = kErrUnknownHandle;
    return 0;
  }
  if (length <= 0) return 0;
  if (read_only_) {
    last_error_ = kErrReadOnly;
    return 0;
  }
  TDirEntry entry = dir_->Item(h->EntryNo);
  TFileRecord rec = RecordOf(entry);
  TIntegerArray& pages = scratch_pages_;
  const std::uint64_t n = static_cast<std::uint64_t>(length);
  const std::uint64_t d = static_cast<std::uint64_t>(page_file_->PageDataSize());
  const std::uint64_t old_size = rec.Size;
  // Pages from this index on lie wholly past the old end of the file: their
  // bytes read as zeros, so a partial write of one starts from zeros instead
  // of reading it back.
  const std::uint64_t first_fresh = (old_size + d - 1) / d;
  // Writing from inside the file (no gap) writes every new page below, so
  // they need not be written as zero pages first.
  const bool gapless = h->Position <= old_size;
  if (h->Position > rec.Size) ClearTail(entry, *h, rec.Size, h->Position);
  if (!page_map_->GetPagesForRange(rec, true, pages, n, h->Position, !gapless, true)) {
    if (page_map_->LastError() == kErrNoSpace) FireNoSpace();
    last_error_ = page_map_->LastError();
    // Pages obtained before the failure belong to the file now; keep the map.
    if (rec.FirstMapPageNo != entry.FirstMapPageNo) {
      StoreRecord({rec.FirstMapPageNo, entry.Size}, entry);
      dir_->WriteItem(h->EntryNo, entry);
    }
    return 0;
  }
  const std::string key = DataKey(entry, *h);
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  const std::uint64_t first_index = h->Position / d;
  const std::uint64_t head = h->Position % d;
  std::size_t count = std::min<std::size_t>(pages.size(), (head + n + d - 1) / d);
  auto chunk_of = [&](std::size_t i) {
    const std::uint64_t offset = i == 0 ? head : 0;
    const std::uint64_t at = i == 0 ? 0 : d * i - head;
    return std::pair{offset, std::min(d - offset, n - at)};
  };
  // Whole pages go out straight from the caller's buffer. A partial page
  // (only the first and the last can be) keeps the bytes around its chunk: it
  // is read back first, or starts from zeros when it lies past the old end.
  if (scratch_.size() < 2 * d) scratch_.resize(2 * d);
  auto scratch_of = [&](std::size_t i) { return scratch_.data() + (i == 0 ? 0 : d); };
  std::int32_t prepare_error = 0;
  const std::size_t ends[2] = {0, count == 0 ? 0 : count - 1};
  for (std::size_t k = 0; k < 2 && k < count; ++k) {
    const std::size_t i = ends[k];
    const auto [offset, chunk] = chunk_of(i);
    if (chunk == d) continue;
    std::span<std::uint8_t> page(scratch_of(i), d);
    if (first_index + i >= first_fresh) {
      std::fill(page.begin(), page.end(), 0);
    } else if (kept_.Page == pages[i] && kept_.EntryNo == h->EntryNo &&
               kept_.Index == first_index + i && kept_.Bytes.size() == d) {
      std::memcpy(page.data(), kept_.Bytes.data(), d);
    } else if (page_file_->ReadPageRun(pages[i], std::span(&page, 1), key) != 1) {
      // Only the pages before the unreadable one are written.
      prepare_error = page_file_->LastError();
      count = i;
      break;
    }
    std::memcpy(page.data() + offset, in + (i == 0 ? 0 : d * i - head), chunk);
  }
  // From here on the file's pages change; the kept page is taken anew below.
  ForgetKeptPage();
  TPageRecord proto;
  SetDataPageHeader(proto, DataEncryptionType(entry));
  std::vector<std::span<const std::uint8_t>> spans;
  std::uint64_t done = 0;
  const bool all = ForEachRun(pages, 0, count, [&](std::size_t from, std::size_t to) {
    spans.clear();
    for (std::size_t i = from; i < to; ++i) {
      const bool whole = chunk_of(i).second == d;
      spans.emplace_back(whole ? in + (i == 0 ? 0 : d * i - head) : scratch_of(i), d);
    }
    const auto good =
        static_cast<std::size_t>(page_file_->WritePageRun(pages[from], spans, proto, key));
    for (std::size_t i = from; i < from + good; ++i) done += chunk_of(i).second;
    if (from + good < to) {
      last_error_ = page_file_->LastError();
      return false;
    }
    return true;
  });
  if (all && prepare_error != 0) last_error_ = prepare_error;
  if (done < n) DropUnwrittenPages(rec, h->Position + done, h->Position + n);
  if (done == n && count > 0 && chunk_of(count - 1).second != d) {
    // The page the write ended inside, as it now stands in the file.
    kept_.Page = pages[count - 1];
    kept_.EntryNo = h->EntryNo;
    kept_.Index = first_index + count - 1;
    kept_.Bytes.assign(scratch_of(count - 1), scratch_of(count - 1) + d);
    kept_.ReadHandle = -1;
  }
  h->Position += done;
  if (h->Position > rec.Size || rec.Size == 0) rec.Size = h->Position;
  StoreRecord(rec, entry);
  entry.LastWriteTime = NowFileTimeAtTwoSeconds();
  // Inside a caller's group the entry waits for the group's end (see
  // group_depth_); a single write takes it with it.
  if (group_depth_ > 0 && page_file_->Holding())
    dir_->WriteItemDeferred(h->EntryNo, entry);
  else
    dir_->WriteItem(h->EntryNo, entry);
  return static_cast<std::int32_t>(done);
}

void TESingleFileSystem::DropUnwrittenPages(TFileRecord& rec, std::uint64_t written_end,
                                            std::uint64_t planned_end) {
  // The map grew for the whole write, but pages past what was written were
  // never written (nor, for a write without a gap, zeroed): they leave the
  // file again, and a later growth gets fresh zero pages. Best effort: the
  // write has failed already, and the map stays valid either way.
  const std::uint64_t keep = std::max(rec.Size, written_end);
  if (rec.FirstMapPageNo == kNoPage || keep >= planned_end) return;
  TFileRecord grown{rec.FirstMapPageNo, planned_end};
  try {
    page_map_->SetFileSize(grown, false, keep);
    rec.FirstMapPageNo = grown.FirstMapPageNo;
  } catch (const Exception&) {
  }
}

void TESingleFileSystem::ClearTail(const TDirEntry& entry, const TUserFileHandle& handle,
                                   std::uint64_t from, std::uint64_t to) {
  // Bytes past the end of a file may still hold what a longer version of it
  // held before it was cut. When the file grows over them they must read as
  // zeros, like the bytes of newly allocated pages.
  const std::uint64_t d = static_cast<std::uint64_t>(page_file_->PageDataSize());
  ForgetKeptPage();
  if (entry.FirstMapPageNo == kNoPage || from % d == 0) return;
  TFileRecord rec = RecordOf(entry);
  TIntegerArray pages;
  page_map_->GetPagesForRange(rec, false, pages, 0, from);
  if (pages.empty()) return;
  const std::string key = DataKey(entry, handle);
  TPageRecord page;
  page_file_->NewPageBuffer(page);
  if (!page_file_->ReadPage(page, pages[0], false, key, -1)) return;
  const std::uint64_t end = std::min(to - (from - from % d), d);
  std::fill(page.Data.begin() + static_cast<std::ptrdiff_t>(from % d),
            page.Data.begin() + static_cast<std::ptrdiff_t>(end), 0);
  SetDataPageHeader(page, DataEncryptionType(entry));
  page_file_->WritePage(page, pages[0], key, -1);
}

std::int64_t TESingleFileSystem::FileSeek(std::int32_t handle, std::int64_t offset, int origin) {
  TUserFileHandle* h = Handle(handle);
  if (!h) return 0;
  std::int64_t base = 0;
  if (origin == 1) base = static_cast<std::int64_t>(h->Position);
  if (origin == 2) base = static_cast<std::int64_t>(dir_->ReadItem(h->EntryNo).Size);
  const std::int64_t target = base + offset;
  // A position before the start has no meaning; keep the old one.
  if (target < 0) return static_cast<std::int64_t>(h->Position);
  h->Position = static_cast<std::uint64_t>(target);
  return target;
}

std::int64_t TESingleFileSystem::FileSetSize(std::int32_t handle, std::int64_t new_size) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  last_error_ = 0;
  TUserFileHandle* h = Handle(handle);
  if (!h) return last_error_ = kErrUnknownHandle;
  if (new_size < 0) return last_error_ = kErrBadArgument;
  if (read_only_) return last_error_ = kErrReadOnly;
  ForgetKeptPage();
  TDirEntry entry = dir_->ReadItem(h->EntryNo);
  TFileRecord rec = RecordOf(entry);
  if (static_cast<std::uint64_t>(new_size) > rec.Size)
    ClearTail(entry, *h, rec.Size, static_cast<std::uint64_t>(new_size));
  if (!page_map_->SetFileSize(rec, true, static_cast<std::uint64_t>(new_size))) {
    if (page_map_->LastError() == kErrNoSpace) FireNoSpace();
    if (rec.FirstMapPageNo != entry.FirstMapPageNo) {
      StoreRecord({rec.FirstMapPageNo, entry.Size}, entry);
      dir_->WriteItem(h->EntryNo, entry);
    }
    return last_error_ = page_map_->LastError();
  }
  rec.Size = static_cast<std::uint64_t>(new_size);
  StoreRecord(rec, entry);
  entry.LastWriteTime = NowFileTimeAtTwoSeconds();
  dir_->WriteItem(h->EntryNo, entry);
  h->Position = static_cast<std::uint64_t>(new_size);
  return new_size;
}

// --- paths -------------------------------------------------------------------

bool TESingleFileSystem::FileExists(const std::string& raw_path) {
  const std::optional<std::string> path = NormalizeContainerPath(raw_path);
  return path && dir_->Find(*path) >= 0;
}

bool TESingleFileSystem::HasLiveChildren(std::int32_t index) const {
  return !dir_->Array().Children(index).empty();
}

bool TESingleFileSystem::DeleteFile(const std::string& raw_path) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  last_error_ = 0;
  if (read_only_) return Fail(kErrReadOnly);
  const std::optional<std::string> path = NormalizeContainerPath(raw_path);
  if (!path) return Fail(kErrInvalidName);
  const std::int32_t index = dir_->Find(*path);
  if (index < 0) return Fail(kErrPathNotFound);
  if (dir_->OpenCount(index) > 0) return Fail(kErrFileInUse);
  TDirEntry entry = dir_->ReadItem(index);
  // Deleting a folder that still holds entries would leave them unreachable
  // but holding their pages for good.
  if (entry.IsDirectory && HasLiveChildren(index)) return Fail(kErrFolderNotEmpty);
  TFileRecord rec = RecordOf(entry);
  ForgetKeptPage();
  if (rec.FirstMapPageNo != kNoPage) page_map_->SetFileSize(rec, false, 0);
  StoreRecord({kNoPage, 0}, entry);
  entry.IsDeleted = 1;
  entry.LastAccessTime = NowFileTimeAtTwoSeconds();
  dir_->WriteItem(index, entry);
  return true;
}

bool TESingleFileSystem::IsWithin(std::int32_t index, std::int32_t folder) const {
  // Walks up from folder; the walk is bounded so that a damaged chain of
  // parents cannot loop.
  for (std::int32_t steps = 0; folder >= 0 && steps <= dir_->ItemCount(); ++steps) {
    if (folder == index) return true;
    folder = dir_->ReadItem(folder).ParentID;
  }
  return false;
}

bool TESingleFileSystem::RenameFile(const std::string& raw_old_path,
                                    const std::string& raw_new_path) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  last_error_ = 0;
  if (read_only_) return Fail(kErrReadOnly);
  const std::optional<std::string> old_normalized = NormalizeContainerPath(raw_old_path);
  const std::optional<std::string> new_normalized = NormalizeContainerPath(raw_new_path);
  if (!old_normalized || !new_normalized) return Fail(kErrInvalidName);
  const std::string& old_path = *old_normalized;
  const std::string& new_path = *new_normalized;
  const std::int32_t index = dir_->Find(old_path);
  if (index < 0) return Fail(kErrPathNotFound);
  if (dir_->ReadItem(index).IsDirectory) {
    // A folder moved into itself or below itself would cut its whole subtree
    // off the root. The deepest existing folder of the new path is where the
    // missing ones would be created.
    std::string folder, name;
    bool has_folder = false;
    SplitContainerPath(new_path, folder, name, has_folder);
    std::int32_t parent = kRootFolder;
    if (has_folder && !folder.empty()) {
      std::string probe = folder;
      for (;;) {
        parent = dir_->Find(probe);
        if (parent >= -1) break;
        std::string up, last;
        bool more = false;
        SplitContainerPath(probe, up, last, more);
        if (!more || up.empty()) {
          parent = kRootFolder;
          break;
        }
        probe = up;
      }
    }
    if (IsWithin(index, parent)) return Fail(kErrIntoItself);
  }
  if (dir_->RenameFile(old_path, new_path)) return true;
  if (dir_->Find(new_path) >= kRootFolder) return Fail(kErrExists);
  if (dir_->OpenCount(index) > 0) return Fail(kErrFileInUse);
  return Fail(dir_->LastError() != 0 ? dir_->LastError() : kErrPathNotFound);
}

std::int32_t TESingleFileSystem::FindFirst(const std::string& pattern, std::int32_t attributes,
                                           TSearchRec& rec) {
  // The last name of a pattern is a wildcard mask; "*" and "?" pass through
  // normalisation unchanged.
  const std::optional<std::string> normalized = NormalizeContainerPath(pattern);
  if (!normalized) {
    rec.FindHandle = -1;
    return kFindNotFound;
  }
  return dir_->FindFirst(*normalized, attributes, rec);
}

std::int32_t TESingleFileSystem::FindNext(TSearchRec& rec) { return dir_->FindNext(rec); }

void TESingleFileSystem::FindClose(TSearchRec& rec) { dir_->FindClose(rec); }

bool TESingleFileSystem::ForceDirectories(const std::string& raw_path) {
  TOperationGroup group(read_only_ ? nullptr : page_file_.get(), last_error_);
  last_error_ = 0;
  if (read_only_) return Fail(kErrReadOnly);
  const std::optional<std::string> path = NormalizeContainerPath(raw_path);
  if (!path) return Fail(kErrInvalidName);
  // Every folder of the path that exists must be a folder: a file in the way
  // is refused before anything is made, and the folders made for a path that
  // then fails half-way are taken away again, so a refusal changes nothing.
  std::vector<std::string> missing;
  for (std::string prefix = *path; !IsContainerRoot(prefix);
       prefix = prefix.substr(0, std::max<std::size_t>(prefix.rfind('\\'), 1))) {
    const std::int32_t index = dir_->Find(prefix);
    if (index >= 0) {
      if (!dir_->ReadItem(index).IsDirectory) return Fail(kErrNotAFile);
      break;
    }
    missing.push_back(prefix);
  }
  bool made = false;
  try {
    made = dir_->ForceDirectories(*path);
  } catch (const Exception&) {
    try {
      RemoveFolders(missing);
    } catch (const Exception&) {
      // The first failure is the one to report.
    }
    throw;
  }
  if (made) return true;
  last_error_ = dir_->LastError() != 0 ? dir_->LastError() : kErrPathNotFound;
  RemoveFolders(missing);
  if (last_error_ == kErrNoSpace) FireNoSpace();
  return false;
}

void TESingleFileSystem::RemoveFolders(const std::vector<std::string>& deepest_first) {
  // The failure that made the folders go is the one the caller reports.
  const std::int32_t reason = last_error_;
  for (const std::string& folder : deepest_first)
    if (DirectoryExists(folder)) DeleteFile(folder);
  last_error_ = reason;
}

bool TESingleFileSystem::ListFolder(const std::string& raw_folder,
                                    std::vector<TEntryInfo>& entries) {
  last_error_ = 0;
  entries.clear();
  const std::optional<std::string> folder = NormalizeContainerPath(raw_folder);
  if (!folder) return Fail(kErrInvalidName);
  const std::int32_t parent = dir_->Find(*folder);
  if (parent < kRootFolder) return Fail(kErrPathNotFound);
  if (parent >= 0 && !dir_->ReadItem(parent).IsDirectory) return Fail(kErrNotAFile);
  for (std::int32_t index : dir_->Array().Children(parent)) {
    const TDirEntry e = dir_->ReadItem(index);
    if (e.IsDeleted) continue;
    TEntryInfo info;
    info.Name = e.FileName;
    info.Path = dir_->FullPath(index);
    info.IsDirectory = e.IsDirectory != 0;
    info.IsEncrypted = e.IsEncrypted != 0;
    info.Size = e.Size;
    info.CreationTime = e.CreationTime;
    info.LastWriteTime = e.LastWriteTime;
    info.LastAccessTime = e.LastAccessTime;
    info.Attributes = e.Attributes;
    entries.push_back(std::move(info));
  }
  return true;
}

bool TESingleFileSystem::DirectoryExists(const std::string& raw_path) {
  const std::optional<std::string> path = NormalizeContainerPath(raw_path);
  return path && dir_->DirectoryExists(*path);
}

}  // namespace bp
