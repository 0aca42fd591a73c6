// Times stored in the container: FILETIME values (UTC, 100 ns units since
// 1601-01-01) taken at two-second resolution, as the DOS date/time form that
// search results report gives it.
#pragma once

#include <cstdint>

namespace bp {

// The current local time cut to two seconds, converted to a UTC FILETIME.
std::uint64_t ContainerNow();
// A UTC FILETIME as local DOS date (high 16 bits) and time (low 16 bits);
// 0 when the time lies outside the DOS range (1980..2107).
std::int32_t FileTimeToLocalDosDateTime(std::uint64_t fileTime);

}  // namespace bp
