// Test fixture: one container on disk or in memory, with verbs to reopen it
// and to look at or damage its bytes. Used by the container tests only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "container/dir_manager.h"
#include "container/free_space.h"
#include "container/huge_file.h"
#include "container/page_file.h"
#include "container/single_file_system.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "testing/fault_file.h"
#include "testing/temp_dir.h"

namespace bp {

// The layers under a facade, for tests that check what it stored.
struct TESingleFileSystemInsides {
  static TPageFileManager& PageFile(TESingleFileSystem& fs) { return *fs.page_file_; }
  static TDIRManager& Directory(TESingleFileSystem& fs) { return *fs.dir_; }
  static TFreeSpaceManager& FreeSpaceMaps(TESingleFileSystem& fs) { return *fs.free_space_; }
};

}  // namespace bp

namespace bp::testing_container {

enum class Where { kDisk, kMemory };
inline std::string WhereName(const ::testing::TestParamInfo<Where>& info) {
  return info.param == Where::kDisk ? "Disk" : "Memory";
}

// Options of the test containers: 4 KB pages, 16-page extents.
inline TContainerOptions Options(const std::string& password = {},
                                 std::uint16_t mode = kOpenForWriting, bool in_memory = false) {
  TContainerOptions o;
  o.password = password;
  o.mode = mode;
  o.in_memory = in_memory;
  return o;
}

// A facade over `name`: created when mode is fmCreate, opened otherwise.
inline std::unique_ptr<TESingleFileSystem> OpenContainer(const std::string& name,
                                                         const std::string& password,
                                                         std::uint16_t mode,
                                                         bool in_memory = false) {
  const TContainerOptions o = Options(password, mode, in_memory);
  return mode == fmCreate ? TESingleFileSystem::Create(name, o) : TESingleFileSystem::Open(name, o);
}

class ContainerFile {
 public:
  explicit ContainerFile(Where where) : memory_(where == Where::kMemory) {}

  std::string Path() const { return dir_.Path("note.bpn"); }
  bool memory() const { return memory_; }

  TPageFileManager& Create(const std::string& password = {}) {
    Close();
    pm_ = TPageFileManager::Create(Path(), Options(password, fmCreate, memory_));
    return *pm_;
  }
  // Closes and opens the same container again (memory images are kept).
  TPageFileManager& Reopen(const std::string& password = {}, std::uint16_t mode = 0x22) {
    if (memory_) {
      auto image = Bytes();
      Close();
      return OpenImage(image, password, mode);
    }
    Close();
    pm_ = TPageFileManager::Open(Path(), Options(password, mode));
    return *pm_;
  }
  // Replaces the container's bytes and opens them.
  TPageFileManager& OpenImage(const std::vector<std::uint8_t>& image,
                              const std::string& password = {}, std::uint16_t mode = 0x22) {
    Close();
    if (memory_) {
      auto file = std::make_unique<TESFSHugeFile>(Path(), -1, true, false, (mode & 3) == 0);
      file->AdoptMemoryParts({{Path(), image}});
      pm_ = TPageFileManager::Open(std::move(file), Options(password, mode));
    } else {
      EXPECT_TRUE(WriteWholeFile(Path(), image));
      pm_ = TPageFileManager::Open(Path(), Options(password, mode));
    }
    return *pm_;
  }
  std::vector<std::uint8_t> Bytes() {
    if (memory_) return pm_->PhysicalFile().MemoryPartBytes(0);
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(ReadWholeFile(Path(), out));
    return out;
  }
  void Close() {
    dm_.reset();
    fsm_.reset();
    pm_.reset();
  }
  TPageFileManager& pm() { return *pm_; }
  TFreeSpaceManager& fsm() {
    if (!fsm_) fsm_ = std::make_unique<TFreeSpaceManager>(*pm_);
    return *fsm_;
  }
  TDIRManager& dir() {
    if (!dm_) dm_ = std::make_unique<TDIRManager>(*pm_, fsm());
    return *dm_;
  }

 private:
  TempDir dir_;
  bool memory_;
  std::unique_ptr<TPageFileManager> pm_;
  std::unique_ptr<TFreeSpaceManager> fsm_;
  std::unique_ptr<TDIRManager> dm_;
};

// Every container part file opened while this lives goes through `injector`.
class FaultyPartsScope {
 public:
  explicit FaultyPartsScope(FaultInjector& injector)
      : previous_(SetPartFileOpener(
            [&injector](const std::string& path, const FileOpenOptions& options, int* error) {
              return injector.Wrap(OpenDiskFile(path, options, error), path);
            })) {}
  ~FaultyPartsScope() { SetPartFileOpener(std::move(previous_)); }
  FaultyPartsScope(const FaultyPartsScope&) = delete;
  FaultyPartsScope& operator=(const FaultyPartsScope&) = delete;

 private:
  PartFileOpener previous_;
};

// The message of the bp::Exception that f raises, or "<no error>".
template <typename F>
std::string ErrorText(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "<no error>";
}

// Physical offset of a page in a single-part container.
inline std::size_t PhysicalPageOffset(PageNo page, std::int32_t pageSize = 4096) {
  return 280 + static_cast<std::size_t>(page) * static_cast<std::size_t>(pageSize);
}

}  // namespace bp::testing_container
