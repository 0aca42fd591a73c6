#include "container/rebuild_target.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "container/part_format.h"
#include "platform/file.h"
#include "platform/names.h"

namespace bp {
namespace {

// A later part of a chain carries the first part's name and a number.
bool IsPartNameOf(const std::string& first_base, const std::string& name) {
  if (name.size() <= first_base.size() || name.compare(0, first_base.size(), first_base) != 0)
    return false;
  for (std::size_t i = first_base.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Reads the part header at the start of `path`; with `container` set the
// container signature must follow it. False for anything else.
bool ReadPart(const std::string& path, bool container, PartHeader& header) {
  auto f = OpenDiskFile(path, fmOpenRead | fmShareDenyNone);
  if (!f) return false;
  std::vector<std::uint8_t> head(kPartHeaderSize + kContainerSignature.size());
  const std::int64_t want = container ? static_cast<std::int64_t>(head.size())
                                      : static_cast<std::int64_t>(kPartHeaderSize);
  if (f->ReadAt(0, head) < want) return false;
  if (!DecodePartHeader(head, header)) return false;
  return !container || std::memcmp(head.data() + kPartHeaderSize, kContainerSignature.data(),
                                   kContainerSignature.size()) == 0;
}

bool Idle(const std::string& path) {
  // A rebuild that is running holds its new file for writing.
  return OpenDiskFile(path, fmOpenReadWrite | fmShareDenyWrite) != nullptr;
}

}  // namespace

bool ClearRebuildTarget(const std::string& name, std::string& refusal) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(name, ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  const std::string quoted = "\"" + name + "\"";
  PartHeader header;
  if (status.type() != std::filesystem::file_type::regular || !ReadPart(name, true, header)) {
    refusal = "File " + quoted +
              " is in the way of the rebuild and was left untouched: it is not a container left "
              "by an interrupted rebuild. Move it away and try again.";
    return false;
  }
  if (!Idle(name)) {
    refusal = "File " + quoted +
              " is in the way of the rebuild and was left untouched: a running rebuild is writing "
              "it. Try again when it is done.";
    return false;
  }
  // Only parts that are themselves parts of this chain go; a damaged leftover
  // naming some other file must not take that file with it.
  const std::string dir = FolderOf(name);
  const std::string first_base = BaseName(name);
  std::set<std::string> seen;
  std::string part = name;
  for (;;) {
    std::string next = header.next_part_name;
    if (!DeleteDiskFile(part)) break;
    if (next.empty() || !IsPartNameOf(first_base, next) || !seen.insert(next).second) break;
    part = dir + next;
    if (!ReadPart(part, false, header)) break;
  }
  if (FileExists(name)) {
    refusal = "File " + quoted + " is in the way of the rebuild and could not be removed.";
    return false;
  }
  return true;
}

}  // namespace bp
