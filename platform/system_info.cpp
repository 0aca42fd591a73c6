/*
 * Answers each query from the operating system and turns failure into a value the caller can test
 * or use: an assumed amount of memory, -1 or an empty string. The memory query tries its sources
 * in order: the override, /proc/meminfo, sysconf, then the constant.
 */
#include "platform/system_info.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace bp {
namespace {

constexpr std::uint64_t kAssumedMemory = 256ULL << 20;

std::optional<std::uint64_t>& MemoryOverride() {
  static std::optional<std::uint64_t> bytes;
  return bytes;
}

// The "MemAvailable:   123456 kB" line, in bytes.
std::optional<std::uint64_t> MemAvailableFromProc() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return std::nullopt;
  std::optional<std::uint64_t> result;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kb = 0;
    // The blank in the format matches any run of spaces, and other lines convert nothing, so they
    // give 0.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      result = kb * 1024ULL;
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

std::uint64_t AvailablePhysicalMemory() {
  if (MemoryOverride()) return *MemoryOverride();
  std::optional<std::uint64_t> bytes = MemAvailableFromProc();
  if (!bytes || *bytes == 0) {
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long page_size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the unsigned casts would turn into an enormous amount.
    if (pages > 0 && page_size > 0)
      bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  return bytes && *bytes > 0 ? *bytes : kAssumedMemory;
}

void SetAvailablePhysicalMemoryOverride(std::optional<std::uint64_t> bytes) {
  MemoryOverride() = bytes;
}

std::int64_t DiskFreeSpace(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return -1;
  // f_bavail is counted in units of f_frsize, not f_bsize.
  unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) *
                             static_cast<unsigned long long>(info.f_frsize);
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(bytes > kMax ? kMax : bytes);
}

std::string CurrentDirectory() {
  std::string buf(256, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means the buffer is too short, so it doubles from 256 bytes; the last try is at 2
    // MiB. Other errors end the loop at once.
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
  // Drops the zero padding after the path, which would otherwise count as part of the string.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace bp
