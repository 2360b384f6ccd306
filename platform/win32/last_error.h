// last_error.h: the calling thread's last Win32 error number, the HRESULT built from it,
// and the mapping of POSIX errno values onto Win32 error numbers.
#pragma once
#include "platform/win32/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// The last error as an HRESULT; E_FAIL when a failed call left no error number.
HRESULT HResultFromLastError();

// The Win32 error number of the same condition as errno value `err`.
DWORD Win32ErrorFromErrno(int err);

// SetLastError(Win32ErrorFromErrno(err)); returns FALSE so failing BOOL calls can end with it.
BOOL FailWithErrno(int err);
