/*
 * Keeps one list of file systems and lends out plain pointers into it. GetPFSHandle scans the list
 * for the store mode and location first and builds a file system only on a miss, so repeated
 * requests share one object. The list owns what it holds: Release and Clear destroy entries, and
 * pointers handed out earlier must not be used after that. CreateDatabase goes through the same
 * list, but drops an on-disk notebook again once it is written.
 */
#include "container/pfs_manager.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/names.h"

namespace bp {
namespace {

constexpr std::uint16_t kWriteMode = kOpenForWriting;
constexpr std::uint16_t kReadOnlyMode = kOpenForReading;

}  // namespace

TPFSManager& PlainFileSystems() {
  static TPFSManager manager;
  return manager;
}

TAbstractPlainFileSystem* TPFSManager::Find(const std::string& location,
                                            TStoreMode store_mode) const {
  // Disk and temporary file systems keep their location with a separator.
  const bool folder = store_mode == kStoreDisk || store_mode == kStoreTemporary;
  // Mode and location must both match, so one folder can be registered as a disk and as a
  // temporary store side by side.
  for (const auto& s : systems_)
    if (s->StoreMode() == store_mode && (SameTextNoCase(s->Location(), location) ||
                                         (folder && SameTextNoCase(s->Location(), location + "/"))))
      return s.get();
  return nullptr;
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& location,
                                                    const std::string& password, bool in_memory,
                                                    bool& read_only, TStoreMode store_mode) {
  // This stands outside the try below, so a bad mode reaches the caller as an exception instead of
  // becoming nullptr. kStoreDatabase (0) is refused here too.
  if (store_mode < kStoreDisk || store_mode > kStoreTemporary)
    throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
  // Disk and temporary file systems keep their location with a separator.
  for (const auto& s : systems_) {
    if (s->StoreMode() != store_mode) continue;
    std::string loc = s->Location();
    // A caller's "/data" finds the entry stored as "/data/" through the second comparison;
    // "/data/" matches through the first.
    if (SameTextNoCase(loc, location) ||
        ((store_mode == kStoreDisk || store_mode == kStoreTemporary) &&
         SameTextNoCase(loc, location + "/"))) {
      // On a hit the file system comes back as it was opened: read_only is overwritten with its
      // actual state, and password is not looked at.
      if (store_mode == kStoreContainer)
        read_only = static_cast<TESFSPlainFileSystem*>(s.get())->ReadOnly();
      return s.get();
    }
  }
  std::unique_ptr<TAbstractPlainFileSystem> created;
  try {
    switch (store_mode) {
      case kStoreDisk:
        created = std::make_unique<TDiskPlainFileSystem>(location);
        break;
      case kStoreContainer: {
        if (!FileExists(location)) return nullptr;
        TContainerOptions options;
        options.password = password;
        options.in_memory = in_memory;
        options.mode = read_only ? kReadOnlyMode : kWriteMode;
        std::unique_ptr<TESingleFileSystem> container;
        try {
          container = TESingleFileSystem::Open(location, options);
        } catch (const EContainerError& e) {
          // Another program writing the notebook denies writing to others:
          // the notebook is opened for reading only.
          if (read_only || e.Code() != kErrLocked) throw;
          // Set before the second open, so it stays true even if that open throws; the value has
          // meaning only with a non-null result.
          read_only = true;
          options.mode = kReadOnlyMode;
          container = TESingleFileSystem::Open(location, options);
        }
        created = std::make_unique<TESFSPlainFileSystem>(std::move(container));
        break;
      }
      case kStoreMemory:
        created = std::make_unique<TMemoryPlainFileSystem>(location);
        break;
      case kStoreTemporary:
        created = std::make_unique<TTemporaryPlainFileSystem>(location);
        break;
      case kStoreDatabase:  // refused above: a storage object's word only
        return nullptr;
    }
  } catch (const std::exception&) {
    // Errors rethrown above also end here. Nothing has been registered yet, so a later call with
    // the same location tries again from the start.
    return nullptr;
  }
  systems_.push_back(std::move(created));
  // The pointer is to the heap object, so it stays good when the vector grows.
  return systems_.back().get();
}

void TPFSManager::Release(const std::string& location, bool /*in_memory*/) {
  auto it = std::find_if(systems_.begin(), systems_.end(), [&](const auto& s) {
    return s->StoreMode() == kStoreContainer && SameTextNoCase(s->Location(), location);
  });
  // Erasing destroys the file system together with the files it still owns.
  if (it != systems_.end()) systems_.erase(it);
}

bool TPFSManager::CreateDatabase(const std::string& location, const std::string& password,
                                 bool in_memory) {
  // Without this an old entry would stay ahead of the new one in the list, and lookups would keep
  // finding it.
  Release(location, in_memory);
  try {
    TContainerOptions options;
    options.password = password;
    options.in_memory = in_memory;
    auto container = TESingleFileSystem::Create(location, options);
    systems_.push_back(std::make_unique<TESFSPlainFileSystem>(std::move(container)));
  } catch (const std::exception&) {
    return false;
  }
  // The next GetPFSHandle then opens the notebook with its own read_only choice. An in-memory one
  // stays registered, so it is found in the list before the check for a file on disk.
  if (!in_memory) Release(location, in_memory);
  return true;
}

}  // namespace bp
