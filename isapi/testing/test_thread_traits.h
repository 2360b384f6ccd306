// test_thread_traits.h: thread-creation policies for the tests of the pool and the
// background worker thread.
#pragma once
#include "isapi/threads/thread_traits.h"
#include "platform/win32/win32.h"

namespace quorvel::testing {

// Threads never start: creation fails with ERROR_NOT_ENOUGH_MEMORY as the last error.
struct NoThreadTraits {
  static HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD, ThreadStartProc, void*, DWORD, DWORD*) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
};

}  // namespace quorvel::testing
