// last_error.cpp: per-thread last error and errno mapping.
#include "platform/win32/last_error.h"

#include <cerrno>

namespace {
// Every thread starts with ERROR_SUCCESS, and a failure on one thread leaves the others' value
// alone.
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_last_error; }

void SetLastError(DWORD error) { t_last_error = error; }

HRESULT HResultFromLastError() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) would be S_OK, turning a failure into success.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Not reversible: EACCES, EPERM, EROFS and EISDIR all become ERROR_ACCESS_DENIED.
DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EBUSY: return ERROR_BUSY;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return WAIT_TIMEOUT;
    case EIO: return ERROR_GEN_FAILURE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // An unlisted value still reads as a failure; only 0 gives ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

// With err 0 this still returns FALSE but stores ERROR_SUCCESS, which HResultFromLastError then
// turns into E_FAIL.
BOOL FailWithErrno(int err) {
  SetLastError(Win32ErrorFromErrno(err));
  return FALSE;
}
