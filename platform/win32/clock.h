// clock.h: wall-clock time as FILETIME (100-ns units since 1601-01-01 UTC) and its
// calendar form, and the millisecond tick counts of the monotonic clock.
#pragma once
#include <ctime>

#include "platform/win32/types.h"

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1..12
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
// FALSE (ERROR_INVALID_PARAMETER) for a time past the year 30827 or a calendar field out of range.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// -1, 0 or 1 as *a is earlier than, equal to or later than *b.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// Milliseconds of the monotonic clock; the 32-bit forms wrap after about 49.7 days.
DWORD timeGetTime();
DWORD GetTickCount();
ULONGLONG GetTickCount64();

namespace quorvel::platform {

constexpr ULONGLONG FileTimeToUInt64(const FILETIME& time) {
  return ULONGLONG{time.dwHighDateTime} << 32 | time.dwLowDateTime;
}
constexpr FILETIME FileTimeFromUInt64(ULONGLONG value) {
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}
// A POSIX time (seconds and nanoseconds since 1970) as FILETIME; times before 1601 give 0.
FILETIME FileTimeFromTimespec(const timespec& time);

}  // namespace quorvel::platform
