// thread_traits.h: the thread-creation and wait policies of the pool and the background
// worker thread. Tests put their own policies in their place.
#pragma once
#include <cstdint>

#include "platform/win32/win32.h"

namespace quorvel {

// The procedure of a thread started through the C run time.
using ThreadStartProc = unsigned (*)(void*);

// Threads are started through the C run time so that its per-thread state is set up.
class CRTThreadTraits {
 public:
  static HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, DWORD stackSize,
                             ThreadStartProc start, void* param, DWORD flags, DWORD* threadId) {
    unsigned id = 0;
    const uintptr_t thread = _beginthreadex(security, stackSize, start, param, flags, &id);
    if (threadId) *threadId = id;
    return reinterpret_cast<HANDLE>(thread);
  }
};

// Plain waits on one object.
class Win32WaitTraits {
 public:
  static DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return ::WaitForSingleObject(handle, milliseconds);
  }
};

}  // namespace quorvel
