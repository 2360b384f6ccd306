// clock_test.cpp: FILETIME epoch and calendar conversion, monotonic ticks.
#include "platform/win32/clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/win32/last_error.h"

namespace {

using quorvel::platform::FileTimeFromUInt64;
using quorvel::platform::FileTimeToUInt64;

// Checks the clock functions against the running system clock, a table of fixed dates and inputs
// that must be refused. The date table is run in both directions, so an error in either conversion
// shows up. Tests that read live clocks allow a margin where the readings are taken at different
// moments.
TEST(Clock, SystemTimeIsHundredNanosecondsSince1601) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto unixSeconds = static_cast<ULONGLONG>(std::time(nullptr));
  const ULONGLONG expected = (unixSeconds + 11644473600ull) * 10000000ull;
  const ULONGLONG got = FileTimeToUInt64(now);
  // The smaller value is subtracted from the larger because the type is unsigned. std::time drops
  // the fraction of a second, so even perfect readings can differ by almost one second.
  EXPECT_LT(got > expected ? got - expected : expected - got, 20'000'000ull);  // within 2 s
}

TEST(Clock, CalendarConversionMatchesKnownDates) {
  struct Case {
    ULONGLONG fileTime;
    // The initializers follow the struct's order, with the weekday before the day: {2000, 2, 2,
    // 29, ...} is month 2, weekday 2, day 29.
    SYSTEMTIME time;
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                            // a Monday
      {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},        // Thursday
      {125911584000000000ull, {2000, 1, 6, 1, 0, 0, 0, 0}},        // Saturday
      {125962992001230000ull, {2000, 2, 2, 29, 12, 0, 0, 123}},    // leap day, Tuesday
      {134116991990000000ull, {2025, 12, 3, 31, 23, 59, 59, 0}},
  };
  for (const Case& c : cases) {
    SYSTEMTIME got{};
    const FILETIME ft = FileTimeFromUInt64(c.fileTime);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &got)) << c.fileTime;
    EXPECT_EQ(got.wYear, c.time.wYear) << c.fileTime;
    EXPECT_EQ(got.wMonth, c.time.wMonth) << c.fileTime;
    EXPECT_EQ(got.wDayOfWeek, c.time.wDayOfWeek) << c.fileTime;
    EXPECT_EQ(got.wDay, c.time.wDay) << c.fileTime;
    EXPECT_EQ(got.wHour, c.time.wHour) << c.fileTime;
    EXPECT_EQ(got.wMinute, c.time.wMinute) << c.fileTime;
    EXPECT_EQ(got.wSecond, c.time.wSecond) << c.fileTime;
    EXPECT_EQ(got.wMilliseconds, c.time.wMilliseconds) << c.fileTime;
    FILETIME back{};
    // The way back can be compared exactly because each table value is a whole number of
    // milliseconds.
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &back));
    EXPECT_EQ(FileTimeToUInt64(back), c.fileTime);
  }
}

TEST(Clock, RefusesImpossibleTimes) {
  // Each row breaks one field: day, month, year, hour, then milliseconds. The weekday of 0 plays
  // no part in the refusal.
  const SYSTEMTIME cases[] = {
      {2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
      {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const SYSTEMTIME& t : cases) {
    FILETIME ft{};
    EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The first value beyond the accepted range.
  const FILETIME tooLate = FileTimeFromUInt64(0x8000000000000000ull);
  SYSTEMTIME out{};
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &out));
}

TEST(Clock, ComparesFileTimes) {
  // The earlier time has the larger low word (5 against 0), so a comparison that ignored the high
  // word would fail here.
  const FILETIME a = FileTimeFromUInt64(5), b = FileTimeFromUInt64(0x100000000ull);
  EXPECT_EQ(CompareFileTime(&a, &b), -1);
  EXPECT_EQ(CompareFileTime(&b, &a), 1);
  EXPECT_EQ(CompareFileTime(&a, &a), 0);
}

TEST(Clock, TicksAreMonotonicMilliseconds) {
  const ULONGLONG first = GetTickCount64();
  const DWORD ticks = GetTickCount();
  const DWORD multimedia = timeGetTime();
  timespec pause{0, 20'000'000};
  nanosleep(&pause, nullptr);
  const ULONGLONG later = GetTickCount64();
  // Both readings are rounded down to milliseconds, yet a full 20 ms pause still moves them at
  // least 20 apart. The upper bound is loose to allow for a busy machine.
  EXPECT_GE(later - first, 20u);
  EXPECT_LT(later - first, 60'000u);
  EXPECT_EQ(static_cast<DWORD>(first), ticks);  // same clock, 32-bit view
  // The DWORD subtraction stays correct if the counter wraps between the two readings.
  EXPECT_LE(static_cast<DWORD>(multimedia - ticks), 1000u);
}

}  // namespace
