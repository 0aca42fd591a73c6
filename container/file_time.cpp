#include "container/file_time.h"

#include <ctime>

namespace bp {

namespace {
// Seconds between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kEpochDelta = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;
}  // namespace

std::uint64_t ContainerNow() {
  std::time_t now = std::time(nullptr);
  // Going through the local broken-down time and back keeps the cut to two
  // seconds aligned with the local DOS form, whatever the zone offset.
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_sec -= local.tm_sec % 2;
  local.tm_isdst = -1;
  std::time_t cut = std::mktime(&local);
  return static_cast<std::uint64_t>((static_cast<std::int64_t>(cut) + kEpochDelta) *
                                    kTicksPerSecond);
}

std::int32_t FileTimeToLocalDosDateTime(std::uint64_t fileTime) {
  std::int64_t secs = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kEpochDelta;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  std::uint32_t date =
      static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  std::uint32_t time =
      static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return static_cast<std::int32_t>((date << 16) | time);
}

}  // namespace bp
