/*
 * Converts between the date/time forms and supplies the current time through a replaceable clock.
 * SystemTime is the hub: FileTime, DOS and DateTime values are broken down into calendar fields
 * and rebuilt from them, with day counts relative to 1970 in between. DateTime takes one more step
 * through TimeStamp, which keeps the time of day in whole milliseconds. The functions that read
 * the clock share g_current, which ScopedClock swaps and restores. Bad input gives an empty
 * optional, while the Unix and time zone conversions clamp to the FileTime range.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace bp {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochDays1601 = 134'774;
// Ties the day count to the header's tick constant, so changing only one of them stops the build:
// 134,774 days of 864,000,000,000 ticks.
static_assert(kUnixEpochDays1601 * kFileTimeTicksPerDay == kFileTimeUnixEpoch);
// Days from 0001-01-01 to 1970-01-01 (0001-01-01 is TimeStamp day 1).
constexpr std::int64_t kUnixEpochTimeStampDate = 719'163;
// The two day counts must differ by the DateTime of 1970-01-01: 719,163 - 693,594 = 25,569.
static_assert(kUnixEpochTimeStampDate - kTimeStampDateDelta == 25569);
// TimeStamp dates of 0001-01-01 and 9999-12-31.
constexpr std::int32_t kMinTimeStampDate = 1;
constexpr std::int32_t kMaxTimeStampDate = 3'652'059;

// Ticks come from the steady clock and the date from the system clock, so setting the computer's
// time does not make the tick count jump.
class SystemClockImpl : public Clock {
 public:
  std::uint64_t TickCount() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  }
  FileTime Now() override {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ticks =
        std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
            since)
            .count();
    // The system clock counts from 1970, so adding the epoch moves the 100 ns count to the 1601
    // base.
    return kFileTimeUnixEpoch + static_cast<FileTime>(ticks);
  }
  std::int64_t UtcOffsetSeconds(std::int64_t unix_seconds) override {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    // tm_gmtoff is seconds east of UTC with daylight saving included. A time that cannot be
    // converted is treated as UTC.
    if (localtime_r(&t, &local) == nullptr) return 0;
    return local.tm_gmtoff;
  }
};

// Null means the system clock. The pointer does not own its target.
Clock* g_current = nullptr;

// Century years are leap years only when divisible by 400: 2000 is, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12 or the index leaves the table. ValidDate() tests the month before it calls
  // this.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidDate(int y, int m, int d, int min_year, int max_year) {
  return y >= min_year && y <= max_year && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

// Second 60 is refused, so a leap second cannot be expressed. The day of week is not looked at.
bool ValidTime(const SystemTime& st) {
  return st.hour >= 0 && st.hour < 24 && st.minute >= 0 && st.minute < 60 && st.second >= 0 &&
         st.second < 60 && st.millisecond >= 0 && st.millisecond < 1000;
}

// Days since 1970-01-01 of a valid calendar date.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Needs fields that passed ValidDate(). 1970-01-01 gives 0 and 1969-12-31 gives -1.
  sys_days sd{
      year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}};
  return sd.time_since_epoch().count();
}

// Fills year, month, day and day of week from days since 1970-01-01.
void CivilFromDays(std::int64_t days_since_1970, SystemTime& st) {
  // Sets only the date fields; callers follow with SetMsOfDay() for the rest.
  sys_days sd{days{days_since_1970}};
  year_month_day ymd{sd};
  st.year = static_cast<int>(ymd.year());
  st.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  st.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  st.day_of_week = static_cast<int>(std::chrono::weekday{sd}.c_encoding());
}

std::int64_t MsOfDay(const SystemTime& st) {
  // 60LL makes the whole sum 64-bit. 13:45:37.500 gives 49,537,500.
  return ((st.hour * 60LL + st.minute) * 60 + st.second) * 1000 + st.millisecond;
}

// Peels off units from the smallest up: 49,537,500 leaves 500 ms, then 37 s, 45 min and 13 h. ms
// must be less than one day, or the hour would pass 23.
void SetMsOfDay(std::int64_t ms, SystemTime& st) {
  st.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  st.second = static_cast<int>(ms % 60);
  ms /= 60;
  st.minute = static_cast<int>(ms % 60);
  st.hour = static_cast<int>(ms / 60);
}

// FileTime is unsigned, so the two signs are handled apart and each compares before it adds or
// subtracts. Testing the result afterwards would miss a wrap below zero.
FileTime AddSecondsClamped(FileTime ft, std::int64_t seconds) {
  if (seconds >= 0) {
    std::uint64_t add = static_cast<std::uint64_t>(seconds) * kFileTimeTicksPerSecond;
    return ft > kMaxFileTime - add ? kMaxFileTime : ft + add;
  }
  std::uint64_t sub = static_cast<std::uint64_t>(-seconds) * kFileTimeTicksPerSecond;
  return ft < sub ? 0 : ft - sub;
}

}  // namespace

// ---- The clock seam ------------------------------------------------------

Clock& SystemClock() {
  // Built on first use, so it also works when called while other globals are still being
  // initialized.
  static SystemClockImpl clock;
  return clock;
}

Clock& CurrentClock() { return g_current != nullptr ? *g_current : SystemClock(); }

// The old pointer is saved before it is replaced. Nested scopes must end in reverse order, or a
// destructor would put back the wrong clock.
ScopedClock::ScopedClock(Clock& clock) : previous_(g_current) { g_current = &clock; }
ScopedClock::~ScopedClock() { g_current = previous_; }

// ---- Reading the current clock -------------------------------------------

std::uint64_t TickCount() { return CurrentClock().TickCount(); }

FileTime NowFileTime() { return CurrentClock().Now(); }

SystemTime NowLocal() {
  // The clock never reports a time outside the FileTime range.
  return FileTimeToSystemTime(FileTimeToLocalFileTime(NowFileTime())).value_or(SystemTime{});
}

DateTime NowDateTime() {
  // Falls back to 0.0, which is 1899-12-30, if the date has no DateTime form, such as a year after
  // 9999.
  return FileTimeToDateTime(FileTimeToLocalFileTime(NowFileTime())).value_or(0.0);
}

FileTime NowFileTimeAtTwoSeconds() {
  // Rounds on the local clock, so it is the local second that ends up even, and then converts back
  // to UTC.
  return LocalFileTimeToFileTime(RoundDownToTwoSeconds(FileTimeToLocalFileTime(NowFileTime())));
}

FileTime FileTimeToLocalFileTime(FileTime utc) {
  std::int64_t offset = CurrentClock().UtcOffsetSeconds(FileTimeToUnixSeconds(utc));
  return AddSecondsClamped(utc, offset);
}

FileTime LocalFileTimeToFileTime(FileTime local) {
  // The offset belongs to the UTC instant we are looking for; guess it from
  // the local time, then correct once (enough across a daylight-saving change,
  // where a skipped or doubled local hour has no single right answer anyway).
  Clock& clock = CurrentClock();
  std::int64_t local_seconds = FileTimeToUnixSeconds(local);
  std::int64_t offset = clock.UtcOffsetSeconds(local_seconds);
  // With an offset of +2 h, local 01:00 is first looked up as if it were 01:00 UTC, then again at
  // 23:00 UTC the day before. The second answer is the one used.
  offset = clock.UtcOffsetSeconds(local_seconds - offset);
  return AddSecondsClamped(local, -offset);
}

// ---- Pure conversions ----------------------------------------------------

FileTime FileTimeFromUnixSeconds(std::int64_t seconds) {
  constexpr std::int64_t kMinSeconds = -kUnixEpochDays1601 * 86'400;
  constexpr std::int64_t kMaxSeconds =
      static_cast<std::int64_t>((kMaxFileTime - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond);
  // The lower bound is -11,644,473,600, the second that maps to FileTime 0. Both limits are tested
  // before the multiplication below, which therefore cannot overflow.
  if (seconds <= kMinSeconds) return 0;
  if (seconds > kMaxSeconds) return kMaxFileTime;
  return static_cast<FileTime>(static_cast<std::int64_t>(kFileTimeUnixEpoch) +
                               seconds * static_cast<std::int64_t>(kFileTimeTicksPerSecond));
}

std::int64_t FileTimeToUnixSeconds(FileTime ft) {
  if (ft >= kFileTimeUnixEpoch)
    return static_cast<std::int64_t>((ft - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond);
  // Floor for times before 1970.
  std::uint64_t before = kFileTimeUnixEpoch - ft;
  // Rounding the distance up and then negating it gives the floor. One tick before 1970 becomes (1
  // + 9,999,999) / 10,000,000 = 1, so the result is -1.
  return -static_cast<std::int64_t>((before + kFileTimeTicksPerSecond - 1) /
                                    kFileTimeTicksPerSecond);
}

FileTime FileTimeFromUnixMs(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  // Division truncates toward zero, so a negative remainder borrows a second: -1 ms becomes second
  // -1 plus 999 ms.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  FileTime ft = FileTimeFromUnixSeconds(seconds);
  if (ft == 0 || ft == kMaxFileTime) return ft;
  std::uint64_t add = static_cast<std::uint64_t>(rest) * kFileTimeTicksPerMs;
  return ft > kMaxFileTime - add ? kMaxFileTime : ft + add;
}

std::int64_t FileTimeToUnixMs(FileTime ft) {
  std::int64_t seconds = FileTimeToUnixSeconds(ft);
  std::uint64_t at_second = FileTimeFromUnixSeconds(seconds);
  // The seconds are floored, so ft is never below at_second and the unsigned difference cannot
  // wrap. One tick before 1970 gives -1000 + 999 = -1.
  return seconds * 1000 + static_cast<std::int64_t>((ft - at_second) / kFileTimeTicksPerMs);
}

FileTime RoundDownToTwoSeconds(FileTime ft) {
  constexpr std::uint64_t kTwoSeconds = 2 * kFileTimeTicksPerSecond;
  return ft - ft % kTwoSeconds;  // 1601-01-01 falls on an even second
}

std::optional<SystemTime> FileTimeToSystemTime(FileTime ft) {
  if (ft > kMaxFileTime) return std::nullopt;
  SystemTime st;
  // Splits the count into whole days since 1601 and a remainder within the day. Ticks below a
  // millisecond are dropped.
  std::int64_t day_number = static_cast<std::int64_t>(ft / kFileTimeTicksPerDay);
  std::int64_t ms = static_cast<std::int64_t>((ft % kFileTimeTicksPerDay) / kFileTimeTicksPerMs);
  CivilFromDays(day_number - kUnixEpochDays1601, st);
  SetMsOfDay(ms, st);
  return st;
}

std::optional<FileTime> SystemTimeToFileTime(const SystemTime& st) {
  if (!ValidDate(st.year, st.month, st.day, 1601, 30827) || !ValidTime(st)) return std::nullopt;
  // The year check keeps this at zero or above, so the cast to unsigned holds.
  std::int64_t day_number = DaysFromCivil(st.year, st.month, st.day) + kUnixEpochDays1601;
  return static_cast<FileTime>(day_number) * kFileTimeTicksPerDay +
         static_cast<FileTime>(MsOfDay(st)) * kFileTimeTicksPerMs;
}

std::optional<DosDateTime> FileTimeToDosDateTime(FileTime local) {
  std::optional<SystemTime> st = FileTimeToSystemTime(local);
  // The year has seven bits, so 1980 + 127 = 2107 is the last that fits.
  if (!st || st->year < 1980 || st->year > 2107) return std::nullopt;
  // 2024-06-15 packs as 44 << 9 | 6 << 5 | 15 = 0x58CF, and 13:45:37 below as 13 << 11 | 45 << 5 |
  // 18 = 0x6DB2.
  std::uint32_t date =
      static_cast<std::uint32_t>(((st->year - 1980) << 9) | (st->month << 5) | st->day);
  std::uint32_t time =
      static_cast<std::uint32_t>((st->hour << 11) | (st->minute << 5) | (st->second / 2));
  return (date << 16) | time;
}

std::optional<FileTime> DosDateTimeToFileTime(DosDateTime dos) {
  SystemTime st;
  st.year = 1980 + static_cast<int>(dos >> 25);
  // The masks let through impossible values such as month 15, hour 31 or second 62.
  // SystemTimeToFileTime() refuses them, so no field is checked here.
  st.month = static_cast<int>((dos >> 21) & 0x0F);
  st.day = static_cast<int>((dos >> 16) & 0x1F);
  st.hour = static_cast<int>((dos >> 11) & 0x1F);
  st.minute = static_cast<int>((dos >> 5) & 0x3F);
  st.second = static_cast<int>(dos & 0x1F) * 2;
  return SystemTimeToFileTime(st);
}

std::optional<DateTime> SystemTimeToDateTime(const SystemTime& st) {
  if (!ValidDate(st.year, st.month, st.day, 1, 9999) || !ValidTime(st)) return std::nullopt;
  TimeStamp ts;
  ts.date =
      static_cast<std::int32_t>(DaysFromCivil(st.year, st.month, st.day) + kUnixEpochTimeStampDate);
  ts.time = static_cast<std::int32_t>(MsOfDay(st));
  return TimeStampToDateTime(ts);
}

std::optional<SystemTime> DateTimeToSystemTime(DateTime dt) {
  std::optional<TimeStamp> ts = DateTimeToTimeStamp(dt);
  if (!ts) return std::nullopt;
  SystemTime st;
  CivilFromDays(ts->date - kUnixEpochTimeStampDate, st);
  SetMsOfDay(ts->time, st);
  return st;
}

std::optional<DateTime> FileTimeToDateTime(FileTime ft) {
  std::optional<SystemTime> st = FileTimeToSystemTime(ft);
  if (!st) return std::nullopt;
  return SystemTimeToDateTime(*st);
}

std::optional<FileTime> DateTimeToFileTime(DateTime dt) {
  std::optional<SystemTime> st = DateTimeToSystemTime(dt);
  if (!st) return std::nullopt;
  // A date that is valid as a DateTime still fails here if it lies before 1601.
  return SystemTimeToFileTime(*st);
}

std::optional<TimeStamp> DateTimeToTimeStamp(DateTime dt) {
  // Anything outside 0001-01-01 .. 9999-12-31 (with a day of margin for the
  // rounding below) is refused before any conversion to an integer.
  constexpr double kMin = static_cast<double>(kMinTimeStampDate - kTimeStampDateDelta) - 1.0;
  constexpr double kMax = static_cast<double>(kMaxTimeStampDate - kTimeStampDateDelta) + 1.0;
  if (!(dt > kMin && dt < kMax)) return std::nullopt;  // also catches NaN
  double whole = std::trunc(dt);
  // The sign of the fraction is dropped because it counts forward from midnight. -1.25 gives whole
  // = -1 and 21,600,000 ms, which is 1899-12-29 06:00.
  std::int64_t ms = std::llround(std::fabs(dt - whole) * kMsPerDay);
  std::int64_t date = static_cast<std::int64_t>(whole);
  if (ms >= kMsPerDay) {
    // Rounded up to the next midnight. The fraction counts forward from the
    // day's midnight for negative days too, so this is always the next day.
    ms -= kMsPerDay;
    date += 1;
  }
  date += kTimeStampDateDelta;
  // Needed after the rounding: the last fraction of a millisecond of 9999-12-31 moves on to a day
  // past the limit.
  if (date < kMinTimeStampDate || date > kMaxTimeStampDate) return std::nullopt;
  return TimeStamp{static_cast<std::int32_t>(ms), static_cast<std::int32_t>(date)};
}

DateTime TimeStampToDateTime(const TimeStamp& ts) {
  double days = static_cast<double>(ts.date) - kTimeStampDateDelta;
  double fraction = static_cast<double>(ts.time) / kMsPerDay;
  // On negative days the fraction is subtracted to extend the number away from zero. Day -1 at
  // 06:00 is -1.25; adding would give -0.75, which reads back as 18:00 on day 0.
  return days < 0 ? days - fraction : days + fraction;
}

double TimeStampToMSecs(const TimeStamp& ts) {
  return static_cast<double>(ts.date) * kMsPerDay + static_cast<double>(ts.time);
}

std::optional<TimeStamp> MSecsToTimeStamp(double ms) {
  constexpr double kLimit = (static_cast<double>(kMaxTimeStampDate) + 1.0) * kMsPerDay;
  // Written as a negated range test so that NaN fails too. The upper limit also keeps the day
  // number within 32 bits.
  if (!(ms >= 0 && ms < kLimit)) return std::nullopt;
  std::int64_t whole = static_cast<std::int64_t>(ms);
  TimeStamp ts{static_cast<std::int32_t>(whole % kMsPerDay),
               static_cast<std::int32_t>(whole / kMsPerDay)};
  // Values under 86,400,000 have day number 0, which is before 0001-01-01.
  if (ts.date < kMinTimeStampDate) return std::nullopt;
  return ts;
}

}  // namespace bp
