// The rebuild behind RepairFile and ChangePassword: every live folder and file
// is copied into a new container named after the old one with "_new"
// appended, which then takes the old one's place. Until that swap the old
// container is never written, so any failure or a cancel leaves it as it was.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "container/rebuild_target.h"
#include "container/single_file_system.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"
#include "protection/password_block.h"

namespace bp {
namespace {

constexpr const char* kCrLf = "\r\n";
// Backup names tried before the swap gives up.
constexpr int kMaxBackupNames = 10000;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Restores the process's current folder when the rebuild ends, however.
class CurrentFolderGuard {
 public:
  CurrentFolderGuard() { saved_ = std::filesystem::current_path(ec_); }
  ~CurrentFolderGuard() {
    if (!ec_) std::filesystem::current_path(saved_, ec_);
  }

 private:
  std::error_code ec_;
  std::filesystem::path saved_;
};

}  // namespace

struct TESingleFileSystem::RebuildContext {
  bool strict = false;
  bool salvage = false;
  // Data pages of a file whose page map is lost, found by elimination.
  std::map<std::int32_t, std::vector<PageNo>> adopted;
  bool change_password = false;
  std::string new_password;
  TPageRecord page;
};

bool TESingleFileSystem::RepairFile(std::string& log, bool strict) {
  return Rebuild(log, strict, false, "", "", "");
}

bool TESingleFileSystem::SalvageFile(std::string& log) {
  salvaging_ = true;
  const bool ok = Rebuild(log, false, false, "", "", "");
  salvaging_ = false;
  return ok;
}

bool TESingleFileSystem::ChangePassword(const std::string& new_password,
                                        const std::string& question, const std::string& answer) {
  last_error_ = 0;
  if (read_only_) return Fail(kErrReadOnly);
  if (new_password != password_) {
    std::string log;
    return Rebuild(log, false, true, new_password, question, answer);
  }
  ReportProgress(0);
  // The same password again: new question fields, same master key, so no
  // page changes. Without a password this fails in BuildPasswordBlock.
  TContainerHeader& h = page_file_->Header();
  TMasterKey master{};
  const std::string& key = page_file_->ContainerKey();
  std::copy_n(key.begin(), std::min(key.size(), master.size()), master.begin());
  BuildPasswordBlock(h.PasswordBlock, new_password, question, answer, master);
  page_file_->SaveHeader();
  page_file_->SetContainerKey(MasterKeyString(master));
  ReportProgress(100);
  return true;
}

bool TESingleFileSystem::ReportProgress(double percent) {
  if (!OnProgress) return !cancel_;
  OnProgress(*this, cancel_, percent);
  return !cancel_;
}

void TESingleFileSystem::FireNoSpaceQuietly() {
  try {
    FireNoSpace();
  } catch (...) {
    // The rebuild reports the lack of space itself.
  }
}

bool TESingleFileSystem::Rebuild(std::string& log, bool strict, bool change_password,
                                 const std::string& new_password, const std::string& question,
                                 const std::string& answer) {
  log.clear();
  cancel_ = false;
  last_error_ = 0;
  rebuild_counts_ = {};
  // A notebook opened for repair alone is read-only for everything else.
  if (read_only_ && !salvage_.Active) return Fail(kErrReadOnly);
  CurrentFolderGuard folder_guard;
  if (!in_memory_ && page_file_->FreeSpace() < ContainerSize()) {
    log = std::string(container_text::kRebuildNotEnoughSpace);
    FireNoSpaceQuietly();
    return false;
  }
  // Through a symbolic link the file it names is rebuilt, beside itself:
  // the link stays a link.
  const std::string real_name = in_memory_ ? file_name_ : ResolvedDiskPath(file_name_);
  const std::string new_name = real_name + "_new";
  // From here on everything of that name is this rebuild's own, which is
  // what allows the failure paths below to delete it.
  if (!in_memory_) {
    std::string refusal;
    if (!ClearRebuildTarget(new_name, refusal)) {
      log = refusal;
      last_error_ = kErrFileInUse;
      return false;
    }
  }
  const TContainerHeader& old_header = page_file_->Header();
  std::unique_ptr<TESingleFileSystem> target;
  try {
    TContainerOptions options;
    options.extent_page_count = old_header.ExtentPageCount;
    options.page_size_kb = old_header.PageSize / 1024;
    options.in_memory = in_memory_;
    options.password = change_password ? new_password : password_;
    if (change_password) {
      options.question = question;
      options.answer = answer;
    }
    if (!in_memory_) {
      // The new file is the notebook to be: its owner, group and mode from
      // the first byte. A password set now makes it its owner's alone; one
      // it had already keeps whatever the user allowed.
      FileOwnership own = DiskFileOwnership(real_name);
      if (own.mode >= 0) {
        own.mode &= 0777;
        if (change_password && !new_password.empty() && !ContainerEncrypted()) own.mode &= 0600;
        options.created_file = own;
      }
      // Held while it is written, so another rebuild sees it in use.
      options.hold_created = true;
    }
    // Made through the page manager: a memory container created by name
    // would load a disk file of that name instead of starting empty.
    target = std::make_unique<TESingleFileSystem>(
        Passkey{}, TPageFileManager::Create(new_name, options), options.password, fmCreate);
  } catch (const std::exception& e) {
    log = std::string("Critical error occured. Original file restored.") + kCrLf + e.what();
    DeleteContainerFiles(new_name);
    return false;
  }
  RebuildContext ctx;
  ctx.strict = strict;
  ctx.salvage = salvaging_ && !strict;
  ctx.change_password = change_password;
  ctx.new_password = new_password;
  page_file_->NewPageBuffer(ctx.page);

  const std::int32_t total = dir_->ItemCount();
  progress_total_ = total;
  progress_position_ = 0;
  try {
    if (!change_password) {
      // Both containers share one page key, so pages can be copied as stored.
      TContainerHeader& h = target->page_file_->Header();
      h.PasswordBlock = old_header.PasswordBlock;
      h.EncryptionType = old_header.EncryptionType;
      target->page_file_->SetContainerKey(page_file_->ContainerKey());
      target->password_ = password_;
    }
    // Inside the try: a header that cannot be written is a failed rebuild
    // like any other, and the new file must go.
    target->page_file_->SaveHeader();
    ReportSalvage(log);
    if (ctx.salvage) FindPagesOfLostMaps(ctx);
    const auto& on_damaged_pages = dir_->RepairFindings().EntriesOnDamagedPages;
    for (std::int32_t i = 0; i < total; ++i) {
      if (!ReportProgress(total == 0 ? 0 : progress_position_ / progress_total_ * 100)) {
        target->page_file_->DeleteFile();
        target.reset();
        DeleteContainerFiles(new_name);
        log += std::string("RepairFile cancelled. Original file restored.") + kCrLf;
        return false;
      }
      progress_position_ = i + 1;
      const TDirEntry entry = dir_->ReadItem(i);
      if (entry.IsDeleted) continue;
      const std::string path = dir_->FullPath(i);
      if (!ReachesRoot(i)) {
        // Below a folder whose entry was lost: no path leads there any more.
        log += (entry.IsDirectory ? "Directory " : "File ") + Quoted(path) + " deleted. " + kCrLf;
        if (!entry.IsDirectory) ++rebuild_counts_.FilesDropped;
        continue;
      }
      if (entry.IsDirectory) {
        target->ForceFolderOrThrow(path, *this);
        const std::int32_t made = target->dir_->Find(path);
        if (made < 0) {
          log += "Directory " + Quoted(path) + " deleted. " + kCrLf;
          continue;
        }
        // The folder keeps its own times, not those of the rebuild.
        TDirEntry copy = target->dir_->ReadItem(made);
        copy.Attributes = entry.Attributes;
        copy.CreationTime = entry.CreationTime;
        copy.LastWriteTime = entry.LastWriteTime;
        copy.LastAccessTime = entry.LastAccessTime;
        target->dir_->WriteItem(made, copy);
        continue;
      }
      const std::int32_t kept_before = rebuild_counts_.FilesKept;
      CopyFile(ctx, *target, i, path, log);
      if (rebuild_counts_.FilesKept > kept_before &&
          std::find(on_damaged_pages.begin(), on_damaged_pages.end(), i) != on_damaged_pages.end())
        log += "File " + Quoted(path) + " kept, but its entry lies on a damaged directory page. " +
               kCrLf;
    }
    // The old container is deleted once the new one takes its place, so the
    // new one must be on the disk first.
    if (!in_memory_ && !target->page_file_->Flush())
      throw EContainerError(std::string(container_text::kRebuildNotFlushed));
  } catch (const std::exception& e) {
    log += std::string("Critical error occured. Original file restored.") + kCrLf + e.what();
    try {
      target->page_file_->DeleteFile();
    } catch (...) {
    }
    target.reset();
    DeleteContainerFiles(new_name);
    return false;
  }
  return SwapIn(std::move(target), change_password ? new_password : password_);
}

void TESingleFileSystem::FindPagesOfLostMaps(RebuildContext& ctx) {
  // Every page some structure claims; a file whose map cannot be read claims
  // nothing, and is remembered with the number of data pages it needs.
  std::set<PageNo> claimed{0};
  claimed.insert(dir_->Pages().begin(), dir_->Pages().end());
  claimed.insert(free_space_->PFSPages().begin(), free_space_->PFSPages().end());
  claimed.insert(free_space_->GAMPages().begin(), free_space_->GAMPages().end());
  std::vector<std::pair<std::int32_t, std::size_t>> unmapped;
  const std::uint64_t d = static_cast<std::uint64_t>(page_file_->PageDataSize());
  for (std::int32_t i = 0; i < dir_->ItemCount(); ++i) {
    const TDirEntry e = dir_->ReadItem(i);
    if (e.IsDeleted || e.IsDirectory || e.FirstMapPageNo == kNoPage) continue;
    try {
      TIntegerArray* map_pages = nullptr;
      TIntegerArray* data_pages = nullptr;
      page_map_->GetMaps({e.FirstMapPageNo, e.Size}, map_pages, data_pages);
      claimed.insert(map_pages->begin(), map_pages->end());
      claimed.insert(data_pages->begin(), data_pages->end());
    } catch (const Exception&) {
      unmapped.emplace_back(i, static_cast<std::size_t>((e.Size + d - 1) / d));
    }
  }
  // Only one file without its map can be told apart from the others: its
  // pages are the data pages in use that nobody claims, when they are exactly
  // as many as it needs. They are taken in page order, which is the order
  // the rebuild writes them in; more than one page is an order guessed and
  // named as such (PagesGuessed).
  if (unmapped.size() != 1 || unmapped[0].second == 0) return;
  std::vector<PageNo> found;
  TPageRecord page;
  page_file_->NewPageBuffer(page);
  const PageNo total = page_file_->Header().TotalPageCount;
  for (PageNo p = 1; p < total; ++p) {
    if (claimed.count(p) || free_space_->IsPageFree(p)) continue;
    if (!page_file_->ReadPage(page, p, true, "", -1) || page.PageType != kPageTypeData) continue;
    found.push_back(p);
  }
  if (found.size() == unmapped[0].second) ctx.adopted[unmapped[0].first] = std::move(found);
}

void TESingleFileSystem::ForceFolderOrThrow(const std::string& path, TESingleFileSystem& source) {
  // A folder that cannot be made for lack of space is not a damaged folder:
  // the whole rebuild fails instead of dropping it.
  if (!dir_->ForceDirectories(path) && dir_->LastError() == kErrNoSpace) {
    source.FireNoSpaceQuietly();
    throw EContainerError(std::string(container_text::kNotEnoughSpace));
  }
}

void TESingleFileSystem::CopyFile(RebuildContext& ctx, TESingleFileSystem& target,
                                  std::int32_t index, const std::string& path, std::string& log) {
  const TDirEntry old_entry = dir_->ReadItem(index);
  const std::string parent =
      old_entry.ParentID == kRootFolder ? std::string("\\") : dir_->FullPath(old_entry.ParentID);
  if (old_entry.ParentID != kRootFolder) target.ForceFolderOrThrow(parent, *this);
  if (!target.dir_->DirectoryExists(parent)) {
    log += "Directory " + Quoted(parent) + " deleted. " + kCrLf;
    ++rebuild_counts_.FilesDropped;
    return;
  }
  const std::int32_t created = target.dir_->CreateFile(path, "", "", "");
  const std::int32_t new_index = created < 0 ? -1 : target.dir_->Find(path);
  if (new_index < 0) {
    if (target.dir_->LastError() == kErrNoSpace) {
      FireNoSpaceQuietly();
      throw EContainerError(std::string(container_text::kNotEnoughSpace));
    }
    log += "File " + Quoted(path) + " deleted. " + kCrLf;
    ++rebuild_counts_.FilesDropped;
    return;
  }
  TDirEntry entry = target.dir_->ReadItem(new_index);
  entry.PasswordBlock = old_entry.PasswordBlock;
  entry.IsEncrypted = old_entry.IsEncrypted;
  entry.Attributes = old_entry.Attributes;
  entry.CreationTime = old_entry.CreationTime;
  entry.LastWriteTime = old_entry.LastWriteTime;
  entry.LastAccessTime = old_entry.LastAccessTime;
  target.dir_->WriteItem(new_index, entry);
  if (old_entry.Size == 0) {
    ++rebuild_counts_.FilesKept;
    return;
  }

  // Data of a file without a password of its own is re-keyed when the
  // password changes: deciphered under the old key (pages of an unprotected
  // container are clear already) and enciphered under the new one, or stored
  // in clear when the new password is empty. Everything else is copied as
  // stored, so a file with its own password keeps its own encipherment.
  const bool rekey = ctx.change_password && !old_entry.IsEncrypted;
  const std::uint8_t rekey_type = ctx.new_password.empty() ? kEncryptionNone : kEncryptionCipher;
  TFileRecord src{old_entry.FirstMapPageNo, old_entry.Size};
  TIntegerArray src_pages;
  bool damaged = false;
  try {
    page_map_->GetPagesForRange(src, false, src_pages, old_entry.Size, 0);
  } catch (const Exception&) {
    if (ctx.salvage) {
      src_pages.clear();
      if (auto found = ctx.adopted.find(index); found != ctx.adopted.end()) {
        src_pages.assign(found->second.begin(), found->second.end());
        log += "File " + Quoted(path) + ": its page map is damaged; its pages were found among "
               "those no other file holds. " + kCrLf;
        if (found->second.size() > 1) rebuild_counts_.PagesGuessed.push_back(path);
      } else {
        // Nothing else says which pages held the file: it is kept at its
        // size, all of it named as lost, so the tables' salvage takes it for
        // a hole.
        log += "File " + Quoted(path) + ": its page map is damaged; its contents are lost. " +
               kCrLf;
      }
    } else if (!ctx.strict) {
      throw;
    } else {
      damaged = true;
    }
  }
  const std::int64_t d = page_file_->PageDataSize();
  const auto n = static_cast<std::size_t>((old_entry.Size + static_cast<std::uint64_t>(d) - 1) /
                                          static_cast<std::uint64_t>(d));
  if (!damaged && src_pages.size() < n) {
    if (ctx.strict) damaged = true;
  }
  TFileRecord dst{kNoPage, 0};
  TIntegerArray dst_pages;
  if (!damaged) {
    // Every new page is written below (or the file is dropped), so the map
    // need not write them as zero pages first.
    if (!target.page_map_->GetPagesForRange(dst, true, dst_pages, old_entry.Size, 0, false)) {
      FireNoSpaceQuietly();
      throw EContainerError(std::string(container_text::kNotEnoughSpace));
    }
    TPageRecord& page = ctx.page;
    for (std::size_t k = 0; k < n && k < dst_pages.size(); ++k) {
      std::fill(page.Data.begin(), page.Data.end(), 0);
      bool read_ok = k < src_pages.size() && page_file_->ReadPage(page, src_pages[k], true, "", -1);
      if (!read_ok) {
        if (ctx.strict) {
          damaged = true;
          break;
        }
        // A lost page of a compaction comes back as zeros, and the range is
        // named so that the tables' salvage does not take the zeros for data.
        std::fill(page.Data.begin(), page.Data.end(), 0);
        page.EncryptionType = kEncryptionNone;
        const std::uint64_t from = static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(d);
        NoteLostRange(path, from,
                      std::min<std::uint64_t>(static_cast<std::uint64_t>(d), old_entry.Size - from));
      }
      const std::uint8_t stored_type = page.EncryptionType;
      // A page marked with a cipher the file does not use could not be read
      // back from the repaired container: its header byte was hit.
      if (ctx.strict && read_ok && stored_type != kEncryptionNone &&
          !(stored_type == kEncryptionCipher && (old_entry.IsEncrypted || ContainerEncrypted()))) {
        damaged = true;
        break;
      }
      SetDataPageHeader(page, stored_type);
      bool written;
      if (rekey && read_ok) {
        if (!page_file_->DecodeBuffer(page.Data, page_file_->ContainerKey(), stored_type)) {
          if (ctx.strict) {
            damaged = true;
            break;
          }
        }
        page.EncryptionType = rekey_type;
        written = target.page_file_->WritePage(page, dst_pages[k], "", -1);
      } else {
        // As stored: the bytes unchanged under the header of the type they
        // really have.
        page.EncryptionType = stored_type;
        written = target.page_file_->WritePage(page, dst_pages[k], "", -1, true);
      }
      if (!written) {
        FireNoSpaceQuietly();
        throw EContainerError(std::string(container_text::kNotEnoughSpace));
      }
    }
  }
  if (damaged) {
    // A damaged file is left out of the repaired container altogether.
    target.page_map_->SetFileSize(dst, false, 0);
    entry = target.dir_->ReadItem(new_index);
    entry.IsDeleted = 1;
    entry.FirstMapPageNo = kNoPage;
    entry.Size = 0;
    target.dir_->WriteItem(new_index, entry);
    log += "File " + Quoted(path) + " deleted. " + kCrLf;
    ++rebuild_counts_.FilesDropped;
    return;
  }
  entry = target.dir_->ReadItem(new_index);
  entry.FirstMapPageNo = dst.FirstMapPageNo;
  entry.Size = old_entry.Size;
  target.dir_->WriteItem(new_index, entry);
  ++rebuild_counts_.FilesKept;
}

bool TESingleFileSystem::SwapIn(std::unique_ptr<TESingleFileSystem> target,
                                const std::string& password) {
  // A one-part notebook on disk (all this program makes) is replaced by one
  // rename over it: at every instant the name holds the old notebook or the
  // new one, whole, and the folder is synced so the swap survives a power cut.
  if (!in_memory_ && page_file_->PhysicalFile().PartCount() == 1 &&
      target->page_file_->PhysicalFile().PartCount() == 1) {
    const std::string new_name = target->FileName();
    const std::string real_name = ResolvedDiskPath(file_name_);
    target.reset();
    if (!RenameDiskFile(new_name, real_name)) {
      DeleteContainerFiles(new_name);
      last_error_ = kErrRenameRebuilt;
      return false;
    }
    SyncDiskDirectory(FolderOf(real_name));
    DropLayers();
    return ReopenSwapped(password);
  }
  std::string backup;
  for (int n = 0; n < kMaxBackupNames; ++n) {
    std::string candidate = file_name_ + std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec) && !ec) {
      backup = candidate;
      break;
    }
  }
  // In memory both chains only change names; their bytes are carried over.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> memory_parts;
  bool moved_old = !backup.empty() && page_file_->RenameFile(backup);
  bool moved_new = moved_old && target->page_file_->RenameFile(file_name_);
  if (!moved_new) {
    if (moved_old) page_file_->RenameFile(file_name_);
    target->page_file_->DeleteFile();
    target.reset();
    DeleteContainerFiles(file_name_ + "_new");
    last_error_ = kErrRenameRebuilt;
    return false;
  }
  if (in_memory_) {
    TESFSHugeFile& chain = target->page_file_->PhysicalFile();
    for (int k = 0; k < chain.PartCount(); ++k)
      memory_parts.emplace_back(chain.PartName(k), chain.MemoryPartBytes(k));
  }
  target.reset();
  page_file_->DeleteFile();
  DropLayers();
  if (in_memory_) {
    const std::uint16_t mode =
        static_cast<std::uint16_t>(mode_ == fmCreate ? (fmOpenReadWrite | fmShareDenyWrite)
                                                     : ((mode_ & 0xF0) | fmOpenReadWrite));
    TContainerOptions reopen;
    reopen.password = password;
    reopen.mode = mode;
    auto chain = std::make_unique<TESFSHugeFile>(file_name_, -1, true, exclusive_, false);
    chain->AdoptMemoryParts(std::move(memory_parts));
    page_file_ = TPageFileManager::Open(std::move(chain), reopen);
    mode_ = mode;
    WireLayers(password);
    salvage_ = {};
    ReportProgress(100);
    return true;
  }
  return ReopenSwapped(password);
}

bool TESingleFileSystem::ReopenSwapped(const std::string& password) {
  const std::uint16_t mode =
      static_cast<std::uint16_t>(mode_ == fmCreate ? (fmOpenReadWrite | fmShareDenyWrite)
                                                   : ((mode_ & 0xF0) | fmOpenReadWrite));
  TContainerOptions reopen;
  reopen.password = password;
  reopen.mode = mode;
  try {
    page_file_ = TPageFileManager::Open(file_name_, reopen);
  } catch (const Exception&) {
    // Another program took the file for writing between the swap and the
    // reopen: keep the rebuilt container readable at least.
    reopen.mode = kOpenForReading;
    page_file_ = TPageFileManager::Open(file_name_, reopen);
  }
  mode_ = page_file_->ReadOnly() ? static_cast<std::uint16_t>(fmOpenRead | fmShareDenyNone) : mode;
  WireLayers(password);
  salvage_ = {};
  ReportProgress(100);
  return true;
}

void TESingleFileSystem::DeleteContainerFiles(const std::string& name) {
  if (in_memory_ || !bp::FileExists(name)) return;
  try {
    TESFSHugeFile chain(name, -1, false, false, false);
    chain.Delete();
  } catch (...) {
  }
  if (bp::FileExists(name)) DeleteDiskFile(name);
}

}  // namespace bp
