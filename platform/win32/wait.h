// wait.h: closing handles and waiting on kernel objects (events, mutexes, waitable timers,
// threads), alone or up to MAXIMUM_WAIT_OBJECTS at once.
#pragma once
#include "platform/win32/types.h"

#define MAXIMUM_WAIT_OBJECTS 64u
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define STATUS_WAIT_0 WAIT_OBJECT_0

// Drops the handle; the object lives on while other threads still use it (a waiter, an
// open file being read) and dies with the last of them.
BOOL CloseHandle(HANDLE hObject);

// WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Wait-any returns WAIT_OBJECT_0 + i (or WAIT_ABANDONED_0 + i) for the lowest signalled
// index i; wait-all acquires every object at once or none of them.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
