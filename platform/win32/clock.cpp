// clock.cpp: FILETIME from the real-time clock, calendar conversion, monotonic ticks.
#include "platform/win32/clock.h"

#include <chrono>

#include "platform/win32/last_error.h"

namespace {

// Converts between POSIX time, FILETIME and calendar fields on one integer scale of 100-ns units,
// and reads the system's clocks. The calendar conversions split a time into whole days, which
// std::chrono maps to a date, and a remainder within the day, which plain division maps to the
// clock fields. Wall time comes from the real-time clock, which can be set back, while the tick
// counts use the monotonic one. A refused calendar conversion sets the last error and leaves the
// output untouched.
constexpr LONGLONG kUnitsPerSecond = 10'000'000;
constexpr LONGLONG kUnitsPerDay = kUnitsPerSecond * 86'400;
// 134,774 days of 86,400 seconds lie between the two epochs.
constexpr LONGLONG kSecondsFrom1601To1970 = 11'644'473'600;
// 1601-01-01 as days relative to 1970-01-01.
const std::chrono::sys_days kEpoch1601 =
    std::chrono::sys_days(std::chrono::year(1601) / std::chrono::January / 1);

BOOL InvalidParameter() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

ULONGLONG MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1'000'000;
}

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  *lpSystemTimeAsFileTime = quorvel::platform::FileTimeFromTimespec(now);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  FileTimeToSystemTime(&now, lpSystemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) return InvalidParameter();
  const ULONGLONG units = quorvel::platform::FileTimeToUInt64(*lpFileTime);
  // Values with the top bit set are refused, so the signed arithmetic below cannot overflow.
  if (units > 0x7FFFFFFFFFFFFFFFull) return InvalidParameter();
  const auto days = static_cast<LONGLONG>(units / kUnitsPerDay);
  // For 125962992001230000 the quotient is 145,790 days and the remainder 432,001,230,000 units,
  // which is 43,200 seconds (12:00:00) and 123 ms.
  const auto inDay = static_cast<LONGLONG>(units % kUnitsPerDay);
  const std::chrono::sys_days date = kEpoch1601 + std::chrono::days(days);
  const std::chrono::year_month_day ymd(date);
  const std::chrono::weekday weekday(date);
  lpSystemTime->wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  lpSystemTime->wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  lpSystemTime->wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  lpSystemTime->wDayOfWeek = static_cast<WORD>(weekday.c_encoding());
  const LONGLONG seconds = inDay / kUnitsPerSecond;
  lpSystemTime->wHour = static_cast<WORD>(seconds / 3600);
  lpSystemTime->wMinute = static_cast<WORD>(seconds / 60 % 60);
  lpSystemTime->wSecond = static_cast<WORD>(seconds % 60);
  // Units below a millisecond are dropped, so converting back can give a time up to 9,999 units
  // earlier.
  lpSystemTime->wMilliseconds = static_cast<WORD>(inDay % kUnitsPerSecond / 10'000);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime) return InvalidParameter();
  const SYSTEMTIME& t = *lpSystemTime;
  const std::chrono::year_month_day ymd(std::chrono::year(t.wYear), std::chrono::month(t.wMonth),
                                        std::chrono::day(t.wDay));
  // ymd.ok() rejects bad months and days, including February 29 outside leap years. The lower year
  // bound keeps the day count from going negative. wDayOfWeek is neither checked nor used.
  if (t.wYear < 1601 || t.wYear > 30827 || !ymd.ok() || t.wHour > 23 || t.wMinute > 59 ||
      t.wSecond > 59 || t.wMilliseconds > 999) {
    return InvalidParameter();
  }
  const LONGLONG days = (std::chrono::sys_days(ymd) - kEpoch1601).count();
  const LONGLONG seconds = LONGLONG{t.wHour} * 3600 + t.wMinute * 60 + t.wSecond;
  const LONGLONG units =
      days * kUnitsPerDay + seconds * kUnitsPerSecond + LONGLONG{t.wMilliseconds} * 10'000;
  *lpFileTime = quorvel::platform::FileTimeFromUInt64(static_cast<ULONGLONG>(units));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  // The halves are joined first so that the high word outweighs the low one.
  const ULONGLONG a = quorvel::platform::FileTimeToUInt64(*lpFileTime1);
  const ULONGLONG b = quorvel::platform::FileTimeToUInt64(*lpFileTime2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

DWORD timeGetTime() { return static_cast<DWORD>(MonotonicMilliseconds()); }

// Keeps the low 32 bits. Subtract two readings as DWORD to get an interval across the wrap: 5 -
// 0xFFFFFFFB is 10.
DWORD GetTickCount() { return static_cast<DWORD>(MonotonicMilliseconds()); }

ULONGLONG GetTickCount64() { return MonotonicMilliseconds(); }

namespace quorvel::platform {

FILETIME FileTimeFromTimespec(const timespec& time) {
  const LONGLONG seconds = static_cast<LONGLONG>(time.tv_sec) + kSecondsFrom1601To1970;
  // Tested while still signed, since the unsigned cast below would turn a negative count into a
  // huge time.
  if (seconds < 0) return {0, 0};
  const auto units = static_cast<ULONGLONG>(seconds) * kUnitsPerSecond +
                     static_cast<ULONGLONG>(time.tv_nsec) / 100;
  return FileTimeFromUInt64(units);
}

}  // namespace quorvel::platform
