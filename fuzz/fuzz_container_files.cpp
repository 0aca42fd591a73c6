// Reads, grows, shrinks and deletes every file of a container image held in
// memory, through the facade: the directory entries' map page numbers and
// sizes and the map pages they lead to all come from the input. Every failure
// must be a bp::Exception or an error code; anything else is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/single_file_system.h"
#include "fuzz/container_image.h"
#include "platform/byte_order.h"
#include "platform/errors.h"

using fuzzing::Image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto file = std::make_unique<bp::TESFSHugeFile>("fuzz.bpn", -1, true, false, false);
    file->AdoptMemoryParts({{"fuzz.bpn", Image(data, size)}});
    bp::TContainerOptions options;
    options.mode = bp::fmOpenReadWrite;
    auto pm = bp::TPageFileManager::Open(std::move(file), options);
    // A header may claim an absurd page count; keep growth and reads small.
    if (pm->Header().TotalPageCount > 4096) return 0;
    auto container = bp::TESingleFileSystem::Open(std::move(pm), "");
    bp::TESingleFileSystem& fs = *container;
    std::vector<std::uint8_t> buffer(1 << 16);
    // Walk the tree as the facade lists it; a damaged directory may loop,
    // so the walk is bounded.
    std::vector<std::string> folders = {"\\"};
    int visited = 0;
    while (!folders.empty() && visited < 64) {
      std::vector<bp::TEntryInfo> entries;
      const std::string folder = folders.back();
      folders.pop_back();
      if (!fs.ListFolder(folder, entries)) continue;
      for (const bp::TEntryInfo& e : entries) {
        if (++visited > 64) break;
        if (e.IsDirectory) {
          folders.push_back(e.Path);
          continue;
        }
        if (e.Size > (1u << 22)) continue;
        std::int32_t h = fs.FileOpen(e.Path, bp::fmOpenReadWrite);
        if (h < 0) continue;
        while (fs.FileRead(h, buffer.data(), static_cast<std::int32_t>(buffer.size())) > 0) {
        }
        fs.FileSeek(h, 100, 2);
        fs.FileWrite(h, buffer.data(), 5000);
        fs.FileSetSize(h, static_cast<std::int64_t>(e.Size / 2));
        fs.FileClose(h);
        fs.DeleteFile(e.Path);
      }
    }
    std::string log;
    fs.RepairFile(log, true);
  } catch (const bp::Exception&) {
  }
  return 0;
}
