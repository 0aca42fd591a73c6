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
    for (std::int32_t i = 0; i < fs.Directory().ItemCount() && i < 64; ++i) {
      const bp::TDirEntry e = fs.Directory().ReadItem(i);
      if (e.IsDeleted || e.IsDirectory || e.Size > (1u << 22)) continue;
      const std::string path = fs.Directory().FullPath(i);
      std::int32_t h = fs.FileOpen(path, bp::fmOpenReadWrite);
      if (h < 0) continue;
      while (fs.FileRead(h, buffer.data(), static_cast<std::int32_t>(buffer.size())) > 0) {
      }
      fs.FileSeek(h, 100, 2);
      fs.FileWrite(h, buffer.data(), 5000);
      fs.FileSetSize(h, static_cast<std::int64_t>(e.Size / 2));
      fs.FileClose(h);
      fs.DeleteFile(path);
    }
    std::string log;
    fs.RepairFile(log, true);
  } catch (const bp::Exception&) {
  }
  return 0;
}
