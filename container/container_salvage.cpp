// Opening a damaged notebook so that a repair can take out what is left.
//
// Of a notebook's structures only the directory and the files' page maps say
// something nothing else says. The header can be mended from the file (see
// header_salvage.cpp), and the free-space maps follow from the directory and
// the page maps. So a notebook whose header or maps are damaged, or parts of
// whose directory are, still gives back every file whose own entry, map and
// data pages are sound. Nothing is written to the damaged file: the repair
// writes a new one and puts it in the old one's place.
#include <exception>

#include "container/container_path.h"

#include "container/single_file_system.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace bp {
namespace {

constexpr const char* kCrLf = "\r\n";

}  // namespace

std::unique_ptr<TESingleFileSystem> TESingleFileSystem::OpenForRepair(const std::string& file_name,
                                                                      const std::string& password) {
  TContainerOptions options;
  options.password = password;
  options.mode = kOpenForWriting;
  std::exception_ptr refusal;
  try {
    return Open(file_name, options);
  } catch (const Exception&) {
    refusal = std::current_exception();
  }
  try {
    bool mended = false;
    auto pages = TPageFileManager::OpenForRepair(file_name, password, mended);
    return std::unique_ptr<TESingleFileSystem>(
        new TESingleFileSystem(std::move(pages), password, mended));
  } catch (const Exception&) {
    // Not a notebook this can help (missing, in use, a wrong password, or
    // damaged beyond what can be trusted): the ordinary open says why.
    std::rethrow_exception(refusal);
  }
}

TESingleFileSystem::TESingleFileSystem(std::unique_ptr<TPageFileManager> page_file,
                                       const std::string& password, bool header_mended)
    : page_file_(std::move(page_file)) {
  file_name_ = page_file_->FileName();
  in_memory_ = false;
  mode_ = kOpenForWriting;
  salvage_.Active = true;
  salvage_.HeaderMended = header_mended;
  password_ = password;
  try {
    free_space_ = std::make_unique<TFreeSpaceManager>(*page_file_);
  } catch (const Exception&) {
    free_space_ = std::make_unique<TFreeSpaceManager>(*page_file_, TFreeSpaceManager::TUnloaded{});
    salvage_.MapsRebuilt = true;
  }
  dir_ = std::make_unique<TDIRManager>(*page_file_, *free_space_, true);
  page_map_ = std::make_unique<TUserFilePageMapManager>(*page_file_, *free_space_);
  if (salvage_.MapsRebuilt) free_space_->RebuildFrom(PagesInUse());
  read_only_ = true;
  exclusive_ = page_file_->Exclusive();
  if (!ContainerEncrypted()) password_.clear();
}

std::vector<PageNo> TESingleFileSystem::PagesInUse() {
  std::vector<PageNo> pages(dir_->Pages().begin(), dir_->Pages().end());
  for (std::int32_t i = 0; i < dir_->ItemCount(); ++i) {
    const TDirEntry e = dir_->ReadItem(i);
    if (e.IsDeleted || e.FirstMapPageNo == kNoPage) continue;
    try {
      TIntegerArray* map_pages = nullptr;
      TIntegerArray* data_pages = nullptr;
      page_map_->GetMaps({e.FirstMapPageNo, e.Size}, map_pages, data_pages);
      pages.insert(pages.end(), map_pages->begin(), map_pages->end());
      pages.insert(pages.end(), data_pages->begin(), data_pages->end());
    } catch (const Exception&) {
      // A broken map: its pages are the file's loss, not the maps' concern.
    }
  }
  return pages;
}

bool TESingleFileSystem::ReachesRoot(std::int32_t index) const {
  std::int32_t folder = dir_->ReadItem(index).ParentID;
  for (std::int32_t steps = 0; folder != kRootFolder; ++steps) {
    if (folder < 0 || folder >= dir_->ItemCount() || steps > dir_->ItemCount()) return false;
    const TDirEntry parent = dir_->ReadItem(folder);
    if (parent.IsDeleted || !parent.IsDirectory) return false;
    folder = parent.ParentID;
  }
  return true;
}

void TESingleFileSystem::ReportSalvage(std::string& log) {
  if (!salvage_.Active) return;
  if (salvage_.HeaderMended)
    log += std::string("Container header damaged; mended from the file.") + kCrLf;
  if (salvage_.MapsRebuilt)
    log += std::string("Free-space maps damaged; rebuilt from the directory and the page maps.") +
           kCrLf;
  const TContainerHeader& h = page_file_->Header();
  const std::int64_t have = page_file_->PhysicalFile().Size();
  const std::int64_t want = static_cast<std::int64_t>(h.TotalPageCount) * h.PageSize;
  if (h.PageSize > 0 && have < want) {
    rebuild_counts_.CutShort = true;
    log += "Notebook file cut short: " + std::to_string((want - have + h.PageSize - 1) / h.PageSize) +
           " of its " + std::to_string(h.TotalPageCount) + " pages are missing." + kCrLf;
  }
  const auto& found = dir_->RepairFindings();
  rebuild_counts_.DirectoryPagesLost = found.LostPages;
  if (found.LostPages > 0)
    log += std::to_string(found.LostPages) + " directory page(s) lost with their entries." + kCrLf;
  for (PageNo page : found.MendedPages)
    log += "Directory page " + std::to_string(page) + " damaged; mended." + kCrLf;
  for (std::int32_t i : found.DamagedEntries) {
    log += "Directory entry " + std::to_string(i) + " damaged; left out." + kCrLf;
    ++rebuild_counts_.FilesDropped;
  }
}

void TESingleFileSystem::NoteLostRange(const std::string& path, std::uint64_t offset,
                                       std::uint64_t length) {
  auto& ranges = rebuild_counts_.LostRanges;
  if (!ranges.empty() && ranges.back().Path == path &&
      ranges.back().Offset + ranges.back().Length == offset) {
    ranges.back().Length += length;
    return;
  }
  ranges.push_back({path, offset, length});
}

bool TESingleFileSystem::FileDataPages(const std::string& raw_path, std::vector<PageNo>& pages) {
  pages.clear();
  const std::optional<std::string> path = NormalizeContainerPath(raw_path);
  if (!path) return false;
  const std::int32_t index = dir_->Find(*path);
  if (index < 0) return false;
  const TDirEntry entry = dir_->ReadItem(index);
  if (entry.IsDirectory) return false;
  if (entry.FirstMapPageNo == kNoPage) return true;
  TIntegerArray* map_pages = nullptr;
  TIntegerArray* data_pages = nullptr;
  page_map_->GetMaps({entry.FirstMapPageNo, entry.Size}, map_pages, data_pages);
  pages.assign(data_pages->begin(), data_pages->end());
  return true;
}

}  // namespace bp
