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
#include "platform/byte_order.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace {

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

// Checksums stop almost every mutation at the first page. When the first
// input byte is odd, the rest of the input gets a valid header checksum and
// every page the "no checksum" type, so the mutations reach the maps and the
// directory entries.
std::vector<std::uint8_t> Image(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || (data[0] & 1) == 0) return {data, data + size};
  std::vector<std::uint8_t> image(data + 1, data + size);
  constexpr std::size_t kBase = 280;
  if (image.size() < kBase + 256) return image;
  std::uint32_t x = 0;
  for (std::size_t i = kBase + 12; i < kBase + 256; i += 4) x ^= bp::GetU32LE(&image[i]);
  bp::PutU32LE(&image[kBase + 8], x);
  const std::int32_t page_size = bp::GetI32LE(&image[kBase + 16]);
  if (page_size < 1024) return image;
  for (std::size_t at = kBase + static_cast<std::size_t>(page_size); at + 32 <= image.size();
       at += static_cast<std::size_t>(page_size)) {
    image[at + 10] = 0xFF;
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto file = std::make_unique<bp::TESFSHugeFile>("fuzz.bpn", -1, true, false, false);
    file->AdoptMemoryParts({{"fuzz.bpn", Image(data, size)}});
    bp::TPageFileManager pm(std::move(file), "", bp::fmOpenReadWrite);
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
