// waitable_timer.h: waitable timer kernel objects. A manual-reset timer stays signalled
// from its due time until it is set again; a synchronisation timer releases one waiter per
// expiry. A periodic timer falls due again every lPeriod ms; expiries that nobody waited
// for do not pile up. Timers run on the monotonic clock: an absolute due time is turned
// into a delay from now when the timer is set, so later changes of the wall clock do not
// move it.
#pragma once
#include "platform/win32/types.h"

using PTIMERAPCROUTINE = void (*)(LPVOID lpArgToCompletionRoutine, DWORD dwTimerLowValue,
                                  DWORD dwTimerHighValue);

// The name is accepted and ignored: every call makes a new, unnamed timer.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset,
                            LPCWSTR lpTimerName);

// A negative due time is relative, in 100-ns units; zero or positive is an absolute
// FILETIME (UTC). lPeriod is in ms, 0 for a single expiry. Completion routines are not
// offered (FALSE, ERROR_NOT_SUPPORTED); fResume is ignored.
BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID lpArgToCompletionRoutine,
                      BOOL fResume);

// Stops future expiries; a signalled timer stays signalled.
BOOL CancelWaitableTimer(HANDLE hTimer);
