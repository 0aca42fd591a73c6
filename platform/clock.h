// Clocks and the date/time forms the stored data uses.
//
// Three forms of time appear in notebooks and in the engine:
//
//   FileTime   unsigned 64-bit count of 100 ns intervals since 1601-01-01
//              00:00:00. Stored values are UTC; a "local FileTime" is the same
//              count taken on the local wall clock (only used on the way to and
//              from the DOS form).
//   DosDateTime  32 bits of local wall-clock time at two-second resolution:
//
//              BITS   DESCRIPTION
//              0-4    seconds / 2 (0..29)
//              5-10   minutes (0..59)
//              11-15  hours (0..23)
//              16-20  day of month (1..31)
//              21-24  month (1..12)
//              25-31  years since 1980 (0..127, i.e. 1980..2107)
//
//              The date is the high 16 bits, the time the low 16 bits.
//   DateTime   double counting days since 1899-12-30 00:00 local time; the
//              fraction is the time of day. For days before 1899-12-30 the
//              integer part is negative while the fraction still counts
//              forward from midnight: -1.25 is 1899-12-29 06:00.
//   TimeStamp  {time: milliseconds since midnight, date: days with
//              0001-01-01 as day 1}, the form date/time fields are stored in.
//
// The current time and the tick counter come from a Clock. Everything reads
// the clock through CurrentClock(), which is the system clock unless a test
// installs a FakeClock with ScopedClock. The local time zone is part of the
// clock too, so tests can pin it.
#pragma once

#include <cstdint>
#include <optional>

namespace bp {

using FileTime = std::uint64_t;
using DosDateTime = std::uint32_t;
using DateTime = double;

inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;
inline constexpr std::uint64_t kFileTimeTicksPerMs = 10'000;
inline constexpr std::uint64_t kFileTimeTicksPerDay = 86'400 * kFileTimeTicksPerSecond;
// FileTime of 1970-01-01 00:00:00.
inline constexpr FileTime kFileTimeUnixEpoch = 116'444'736'000'000'000ULL;
// Largest FileTime the conversions accept (the Windows limit, year 30828).
inline constexpr FileTime kMaxFileTime = 0x7FFF'FFFF'FFFF'FFFFULL;
// DateTime of 1970-01-01 00:00.
inline constexpr double kDateTimeUnixEpoch = 25569.0;
// TimeStamp date of 1899-12-30, DateTime 0.
inline constexpr std::int32_t kTimeStampDateDelta = 693594;
inline constexpr std::int32_t kMsPerDay = 86'400'000;
// DOS date/time of 1980-01-01 00:00:00, the smallest valid value.
inline constexpr DosDateTime kDosEpoch = 0x0021'0000;

// A broken-down calendar time, in whatever zone the caller means.
struct SystemTime {
  int year = 1601;  // 1601..30827 for FileTime, 1..9999 for DateTime
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int day_of_week = 1;  // 0 = Sunday; filled in by conversions, ignored as input

  friend bool operator==(const SystemTime& a, const SystemTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
  }
};

struct TimeStamp {
  std::int32_t time = 0;  // milliseconds since midnight, 0..86'399'999
  std::int32_t date = 0;  // days, 0001-01-01 = 1

  friend bool operator==(const TimeStamp&, const TimeStamp&) = default;
};

// ---- The clock seam ------------------------------------------------------

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; never goes backwards.
  virtual std::uint64_t TickCount() = 0;
  // The current UTC time.
  virtual FileTime Now() = 0;
  // Seconds to add to UTC to get local wall-clock time at the UTC instant
  // given in seconds since 1970 (daylight saving included).
  virtual std::int64_t UtcOffsetSeconds(std::int64_t unix_seconds) = 0;
};

// The operating system's clocks and time zone (from TZ / the system setting).
Clock& SystemClock();

// A clock for tests: nothing moves unless the test moves it. Starts at
// 2024-01-01 00:00:00 UTC, tick 0, UTC offset 0.
class FakeClock : public Clock {
 public:
  std::uint64_t TickCount() override { return tick_; }
  FileTime Now() override { return now_; }
  std::int64_t UtcOffsetSeconds(std::int64_t) override { return offset_; }

  void SetTickCount(std::uint64_t tick) { tick_ = tick; }
  void SetNow(FileTime now) { now_ = now; }
  void SetUtcOffsetSeconds(std::int64_t offset) { offset_ = offset; }
  // Moves both the tick counter and the wall clock forward.
  void AdvanceMs(std::uint64_t ms) {
    tick_ += ms;
    now_ += ms * kFileTimeTicksPerMs;
  }

 private:
  std::uint64_t tick_ = 0;
  FileTime now_ = 133'485'408'000'000'000ULL;  // 2024-01-01 00:00:00 UTC
  std::int64_t offset_ = 0;
};

// The clock everything reads. The system clock unless replaced.
Clock& CurrentClock();

// Installs a clock for the lifetime of this object (tests). The clock must
// outlive it. Nests: the previous clock comes back on destruction.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// ---- Reading the current clock -------------------------------------------

// Millisecond tick counter of CurrentClock(). Compare ticks by subtraction.
std::uint64_t TickCount();
// Current UTC time as a FileTime.
FileTime NowFileTime();
// Current local time, broken down.
SystemTime NowLocal();
// Current local time as a DateTime.
DateTime NowDateTime();
// The current local time cut to two-second resolution (as the DOS form holds
// it) and converted to UTC: the time stamps the container gives its entries.
FileTime NowFileTimeAtTwoSeconds();

// UTC <-> local wall-clock FileTime through CurrentClock()'s time zone.
// Values that would leave the FileTime range are clamped to it.
FileTime FileTimeToLocalFileTime(FileTime utc);
FileTime LocalFileTimeToFileTime(FileTime local);

// ---- Pure conversions ----------------------------------------------------

// Seconds / milliseconds since 1970 (UTC). Results before 1601 clamp to 0;
// the "to Unix" direction floors.
FileTime FileTimeFromUnixSeconds(std::int64_t seconds);
std::int64_t FileTimeToUnixSeconds(FileTime ft);
FileTime FileTimeFromUnixMs(std::int64_t ms);
std::int64_t FileTimeToUnixMs(FileTime ft);

// Drops everything below an even second (the DOS resolution): 10:00:03.900
// becomes 10:00:02.
FileTime RoundDownToTwoSeconds(FileTime ft);

// Fails above kMaxFileTime.
std::optional<SystemTime> FileTimeToSystemTime(FileTime ft);
// Fails on a field out of range (including day 31 of a 30-day month).
std::optional<FileTime> SystemTimeToFileTime(const SystemTime& st);

// The DOS form of a (local) FileTime; odd seconds and milliseconds are
// dropped. Fails before 1980 and after 2107.
std::optional<DosDateTime> FileTimeToDosDateTime(FileTime local);
// Fails on an invalid field (month 0, day 30 of February, 30 as seconds/2...).
std::optional<FileTime> DosDateTimeToFileTime(DosDateTime dos);

// DateTime <-> calendar. The DateTime direction fails outside 0001..9999 and
// on NaN; milliseconds are rounded to the nearest.
std::optional<DateTime> SystemTimeToDateTime(const SystemTime& st);
std::optional<SystemTime> DateTimeToSystemTime(DateTime dt);
// Same instant in the same zone: FileTime counts from 1601, DateTime from 1899.
std::optional<DateTime> FileTimeToDateTime(FileTime ft);
std::optional<FileTime> DateTimeToFileTime(DateTime dt);

// DateTime <-> TimeStamp, and TimeStamp <-> milliseconds since 0001-01-01
// minus one day (date * 86'400'000 + time, the stored date-time form).
std::optional<TimeStamp> DateTimeToTimeStamp(DateTime dt);
DateTime TimeStampToDateTime(const TimeStamp& ts);
double TimeStampToMSecs(const TimeStamp& ts);
// Fails for NaN, negative values and values past 9999-12-31.
std::optional<TimeStamp> MSecsToTimeStamp(double ms);

}  // namespace bp
