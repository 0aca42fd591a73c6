/*
 * Checks the time conversions against known values, round trips and range limits, then the clock
 * functions under a fake and the real clock. Many expected values are built by Ft(), which itself
 * runs SystemTimeToFileTime(), so the first test pins that function to literal constants. The
 * clock tests install their FakeClock through ScopedClock, which keeps the shared current clock
 * from leaking into later tests.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bp {
namespace {

constexpr FileTime kFt1980 = 119'600'064'000'000'000ULL;  // 1980-01-01 00:00:00
constexpr FileTime kFt2024 = 133'485'408'000'000'000ULL;  // 2024-01-01 00:00:00

// An invalid date makes value() throw, so a mistyped expectation fails the test instead of
// comparing against a default.
FileTime Ft(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return SystemTimeToFileTime(SystemTime{y, mo, d, h, mi, s, ms}).value();
}

TEST(FileTimeTest, KnownInstants) {
  EXPECT_EQ(Ft(1601, 1, 1), 0u);
  EXPECT_EQ(Ft(1970, 1, 1), kFileTimeUnixEpoch);
  EXPECT_EQ(Ft(1980, 1, 1), kFt1980);
  EXPECT_EQ(Ft(2024, 1, 1), kFt2024);
  EXPECT_EQ(FileTimeFromUnixSeconds(1'704'067'200), kFt2024);
  EXPECT_EQ(FileTimeToUnixSeconds(kFt2024), 1'704'067'200);
  // 12,345,678 ticks are 1.2345678 s, so one second and 234 ms are added and the rest is cut.
  EXPECT_EQ(FileTimeToUnixMs(kFt2024 + 12'345'678), 1'704'067'201'234);
  // Floors before 1970, clamps before 1601.
  EXPECT_EQ(FileTimeToUnixSeconds(kFileTimeUnixEpoch - 1), -1);
  EXPECT_EQ(FileTimeToUnixMs(kFileTimeUnixEpoch - 1), -1);
  // Takes the path where the millisecond remainder is negative and borrows a second.
  EXPECT_EQ(FileTimeFromUnixMs(-1), kFileTimeUnixEpoch - kFileTimeTicksPerMs);
  EXPECT_EQ(FileTimeFromUnixSeconds(-20'000'000'000LL), 0u);
}

TEST(FileTimeTest, SystemTimeRoundTripAndWeekday) {
  // Covers the first instant, a leap day in a century year and the last millisecond that
  // SystemTimeToFileTime() accepts.
  for (FileTime ft : std::initializer_list<FileTime>{0, kFt1980, kFt2024 + 12'345'678'901ULL,
                                                     Ft(2000, 2, 29, 23, 59, 59, 999),
                                                     Ft(30827, 12, 31, 23, 59, 59, 999)}) {
    std::optional<SystemTime> st = FileTimeToSystemTime(ft);
    ASSERT_TRUE(st);
    // SystemTime stops at milliseconds, so the trip back loses the ticks below one: 8,901 of them
    // in the third value.
    EXPECT_EQ(SystemTimeToFileTime(*st), ft - ft % kFileTimeTicksPerMs);
  }
  EXPECT_EQ(FileTimeToSystemTime(kFt2024)->day_of_week, 1);  // a Monday
  EXPECT_FALSE(FileTimeToSystemTime(kMaxFileTime + 1));
  EXPECT_TRUE(FileTimeToSystemTime(kMaxFileTime));
}

TEST(FileTimeTest, RejectsInvalidFields) {
  // Each entry breaks one rule. Fields left out take valid defaults, so only the intended field
  // can cause the refusal.
  const SystemTime bad[] = {
      {2023, 2, 29},    {2024, 13, 1},       {2024, 4, 31}, {1600, 12, 31},
      {2024, 1, 1, 24}, {2024, 1, 1, 0, 60}, {2024, 1, 0},  {2024, 1, 1, 0, 0, 0, 1000}};
  for (const SystemTime& st : bad)
    EXPECT_FALSE(SystemTimeToFileTime(st)) << st.year << "-" << st.month;
}

TEST(FileTimeTest, TwoSecondRoundingDropsOddSecondAndFraction) {
  EXPECT_EQ(RoundDownToTwoSeconds(Ft(2024, 5, 6, 10, 0, 3, 900)), Ft(2024, 5, 6, 10, 0, 2));
  EXPECT_EQ(RoundDownToTwoSeconds(Ft(2024, 5, 6, 10, 0, 2)), Ft(2024, 5, 6, 10, 0, 2));
  // 10:00:01.999 goes back to 10:00:00, which shows that the rounding never goes to the nearest
  // even second.
  EXPECT_EQ(RoundDownToTwoSeconds(Ft(2024, 5, 6, 10, 0, 1, 999)), Ft(2024, 5, 6, 10));
}

TEST(DosDateTimeTest, KnownValuesAndRoundTrip) {
  EXPECT_EQ(FileTimeToDosDateTime(kFt1980), kDosEpoch);
  EXPECT_EQ(DosDateTimeToFileTime(kDosEpoch), kFt1980);
  // 2024-06-15 13:45:37.500 keeps 13:45:36.
  EXPECT_EQ(FileTimeToDosDateTime(Ft(2024, 6, 15, 13, 45, 37, 500)), 0x58CF'6DB2u);
  EXPECT_EQ(DosDateTimeToFileTime(0x58CF'6DB2u), Ft(2024, 6, 15, 13, 45, 36));
  // The largest valid DOS value: year field 127, and second 59 stored as 29, which reads back as
  // 58 below.
  EXPECT_EQ(FileTimeToDosDateTime(Ft(2107, 12, 31, 23, 59, 59)), 0xFF9F'BF7Du);
  EXPECT_EQ(DosDateTimeToFileTime(0xFF9F'BF7Du), Ft(2107, 12, 31, 23, 59, 58));
}

TEST(DosDateTimeTest, OutOfRangeAndInvalidFieldsFail) {
  // One tick before 1980 still belongs to 1979.
  EXPECT_FALSE(FileTimeToDosDateTime(kFt1980 - 1));
  EXPECT_FALSE(FileTimeToDosDateTime(Ft(2108, 1, 1)));
  EXPECT_FALSE(DosDateTimeToFileTime(0));                        // month 0, day 0
  EXPECT_FALSE(DosDateTimeToFileTime(0x0021'0000u | 30));        // 60 seconds
  EXPECT_FALSE(DosDateTimeToFileTime(0x0021'0000u | 24 << 11));  // hour 24
  // Year fields 4 and 5 with the same month and day, so only the leap year rule separates this
  // line from the next.
  EXPECT_TRUE(DosDateTimeToFileTime(0x085D'0000u));              // 1984-02-29
  EXPECT_FALSE(DosDateTimeToFileTime(0x0A5D'0000u));             // 1985-02-29
}

struct DateTimeCase {
  double dt;
  SystemTime st;
};

// Includes both ends of the range, a negative day with a fraction, and 1234 ms as a fraction that
// binary cannot hold exactly.
TEST(DateTimeTest, KnownValuesBothWays) {
  const DateTimeCase cases[] = {
      {0.0, {1899, 12, 30}},
      {45292.0, {2024, 1, 1}},
      {45292.5, {2024, 1, 1, 12}},
      {-1.25, {1899, 12, 29, 6}},
      {-693593.0, {1, 1, 1}},
      {2958465.0, {9999, 12, 31}},
      {35065.0 + 1.0 / 86'400'000 * 1234, {1996, 1, 1, 0, 0, 1, 234}},
  };
  for (const DateTimeCase& c : cases) {
    std::optional<SystemTime> st = DateTimeToSystemTime(c.dt);
    ASSERT_TRUE(st) << c.dt;
    // Exact, since the conversion rounds to whole milliseconds; the comparison ignores the day of
    // week.
    EXPECT_EQ(*st, c.st) << c.dt;
    // The tolerance of 1e-9 day is about 0.09 ms, well under the one millisecond step.
    EXPECT_NEAR(SystemTimeToDateTime(c.st).value(), c.dt, 1e-9) << c.dt;
  }
}

TEST(DateTimeTest, RejectsNaNAndOutOfRange) {
  // -693594 and 2958466 are the exact bounds, which the strict comparison must exclude.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -693594.0, 2958466.0,
                     1e300, -1e300}) {
    EXPECT_FALSE(DateTimeToSystemTime(bad)) << bad;
    EXPECT_FALSE(DateTimeToTimeStamp(bad)) << bad;
  }
  // 0.0 and 86,399,999.0 are not negative but fall on day number 0, one day too early.
  for (double bad : {std::nan(""), -1.0, 1e300, 0.0, 86'399'999.0})
    EXPECT_FALSE(MSecsToTimeStamp(bad)) << bad;
}

TEST(DateTimeTest, FractionRoundingUpToMidnightMovesToNextDay) {
  // The fraction comes to about 86,399,999.99 ms, which rounds to a full day and carries over.
  EXPECT_EQ(DateTimeToTimeStamp(45292.9999999999), (TimeStamp{0, 45293 + kTimeStampDateDelta}));
  // The negative case carries forward as well: day -1 becomes day 0, not day -2.
  EXPECT_EQ(DateTimeToTimeStamp(-1.9999999999), (TimeStamp{0, kTimeStampDateDelta}));
}

TEST(TimeStampTest, MatchesStoredForm) {
  // 0001-01-01 is day 1; 1899-12-30 is day 693594.
  EXPECT_EQ(DateTimeToTimeStamp(-693593.0), (TimeStamp{0, 1}));
  EXPECT_EQ(DateTimeToTimeStamp(0.75), (TimeStamp{64'800'000, kTimeStampDateDelta}));
  TimeStamp ts{12'345'678, 739'000};
  // Equality is exact because such products stay far below 2^53, where a double still holds every
  // integer.
  EXPECT_EQ(TimeStampToMSecs(ts), 739'000.0 * 86'400'000 + 12'345'678);
  EXPECT_EQ(MSecsToTimeStamp(TimeStampToMSecs(ts)), ts);
  EXPECT_EQ(DateTimeToTimeStamp(TimeStampToDateTime(ts)), ts);
  // Day 10 lies before 1899-12-30, so this trip uses the branch that subtracts the fraction.
  EXPECT_EQ(DateTimeToTimeStamp(TimeStampToDateTime(TimeStamp{5, 10})), (TimeStamp{5, 10}));
}

TEST(DateTimeTest, FileTimeAndDateTimeAgree) {
  EXPECT_EQ(FileTimeToDateTime(kFt2024), 45292.0);
  EXPECT_EQ(DateTimeToFileTime(45292.5), kFt2024 + kFileTimeTicksPerDay / 2);
  EXPECT_EQ(FileTimeToDateTime(kFileTimeUnixEpoch), kDateTimeUnixEpoch);
}

TEST(ClockTest, FakeClockDrivesNowAndTicks) {
  FakeClock fake;
  ScopedClock use(fake);
  // With this offset 21:30 UTC is 23:30 local, so mixing up the two would show in the hours.
  fake.SetUtcOffsetSeconds(2 * 3600);
  fake.SetNow(Ft(2024, 7, 1, 21, 30, 3, 900));
  EXPECT_EQ(TickCount(), 0u);
  // Moves ticks and wall clock together: 21:30:03.900 becomes 21:30:05.400.
  fake.AdvanceMs(1500);
  EXPECT_EQ(TickCount(), 1500u);
  EXPECT_EQ(NowFileTime(), Ft(2024, 7, 1, 21, 30, 5, 400));
  EXPECT_EQ(NowLocal(), (SystemTime{2024, 7, 1, 23, 30, 5, 400}));
  EXPECT_NEAR(NowDateTime(), SystemTimeToDateTime({2024, 7, 1, 23, 30, 5, 400}).value(), 1e-9);
  // Local 23:30:05.400 is cut to 23:30:04 and converted back to UTC.
  EXPECT_EQ(NowFileTimeAtTwoSeconds(), Ft(2024, 7, 1, 21, 30, 4));
  EXPECT_EQ(FileTimeToLocalFileTime(Ft(2024, 7, 1, 23)), Ft(2024, 7, 2, 1));
  EXPECT_EQ(LocalFileTimeToFileTime(Ft(2024, 7, 2, 1)), Ft(2024, 7, 1, 23));
  // Clamped at the ends of the range rather than wrapping.
  EXPECT_EQ(FileTimeToLocalFileTime(kMaxFileTime), kMaxFileTime);
  // A negative offset at FileTime 0 tests the lower clamp; unsigned subtraction would otherwise
  // wrap to a huge time.
  fake.SetUtcOffsetSeconds(-3600);
  EXPECT_EQ(FileTimeToLocalFileTime(0), 0u);
}

TEST(ClockTest, SystemClockIsSaneAndScopedClockRestores) {
  {
    FakeClock fake;
    // Declared after the fake clock and so destroyed before it, which keeps the current clock from
    // pointing at a dead object.
    ScopedClock use(fake);
    EXPECT_EQ(&CurrentClock(), &fake);
  }
  EXPECT_EQ(&CurrentClock(), &SystemClock());
  std::uint64_t t1 = TickCount();
  std::uint64_t t2 = TickCount();
  // Both readings may fall in the same millisecond, so equality is allowed.
  EXPECT_LE(t1, t2);
  EXPECT_GT(NowFileTime(), kFt2024);
  FileTime utc = NowFileTime();
  EXPECT_EQ(LocalFileTimeToFileTime(FileTimeToLocalFileTime(utc)), utc);
}

}  // namespace
}  // namespace bp
