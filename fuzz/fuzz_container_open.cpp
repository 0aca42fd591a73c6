// Opens a container image held in memory and walks its directory: the part
// header, the container header, the free-space maps and the directory pages
// all come from the input. Every failure must be a bp::Exception or an error
// code; anything else (a crash, a sanitizer report, another exception type)
// is a bug.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/dir_manager.h"
#include "container/free_space.h"
#include "container/page_file.h"
#include "fuzz/container_image.h"
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

using fuzzing::Image;

void Walk(bp::TDIRManager& dir, const std::string& folder, int depth) {
  if (depth > 8) return;
  bp::TSearchRec rec;
  int listed = 0;
  for (auto r = dir.FindFirst(folder + "\\*.*", bp::kAttrDirectory, rec);
       r == bp::kFindOk && listed < 64; r = dir.FindNext(rec), ++listed) {
    const std::string path = folder + "\\" + rec.Name;
    const std::int32_t index = dir.Find(path);
    if (index >= 0) dir.FullPath(index);
    if (rec.Attr & bp::kAttrDirectory) Walk(dir, path, depth + 1);
  }
  dir.FindClose(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto file = std::make_unique<bp::TESFSHugeFile>("fuzz.bpn", -1, true, false, false);
    file->AdoptMemoryParts({{"fuzz.bpn", Image(data, size)}});
    bp::TContainerOptions options;
    options.mode = bp::fmOpenReadWrite;
    auto owner = bp::TPageFileManager::Open(std::move(file), options);
    bp::TPageFileManager& pm = *owner;
    // Keep the growth small: a header may claim an absurd page count.
    if (pm.Header().TotalPageCount > 4096) return 0;
    bp::TFreeSpaceManager fsm(pm);
    bp::TDIRManager dir(pm, fsm);
    Walk(dir, "", 0);
    for (std::int32_t i = 0; i < dir.ItemCount() && i < 256; ++i) dir.FullPath(i);
    dir.CreateFile("\\fuzz\\new", "", "", "");
    dir.ForceDirectories("a\\b");
    std::string key;
    dir.OpenFile("\\fuzz\\new", "", key);
  } catch (const bp::Exception&) {
  }
  return 0;
}
