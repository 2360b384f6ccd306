// file_time.h: cache times are FILETIME values (UTC, 100-ns units since 1601) handled as
// unsigned 64-bit counts; 0 stands for "never".
#pragma once
#include "platform/win32/clock.h"
#include "platform/win32/types.h"

namespace quorvel {

inline ULONGLONG CurrentFileTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return platform::FileTimeToUInt64(now);
}

}  // namespace quorvel
