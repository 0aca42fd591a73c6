// Queries about the machine: memory the engine may use for caches and logs,
// free disk space before a rebuild, the process's current directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bp {

// Bytes of physical memory available to new allocations without swapping
// (MemAvailable of /proc/meminfo; free pages when that is missing). Never 0:
// when nothing can be read, a modest 256 MiB is assumed.
std::uint64_t AvailablePhysicalMemory();

// Makes AvailablePhysicalMemory() report a fixed amount (tests); nullopt
// returns to the real value.
void SetAvailablePhysicalMemoryOverride(std::optional<std::uint64_t> bytes);

// Bytes free for an unprivileged user on the file system holding path (a file
// or a folder that exists); -1 when it cannot be queried.
std::int64_t DiskFreeSpace(const std::string& path);

// The process's current directory; empty when it cannot be read.
std::string CurrentDirectory();

}  // namespace bp
