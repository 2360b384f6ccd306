// thread.h: threads started through the C run-time entry _beginthreadex, their handles
// (waitable, signalled when the thread ends), exit codes, ids, and TerminateThread.
//
// TerminateThread never kills a thread where it stands: that would leave locks held and
// memory half-written. A thread is ended only at a safe point, that is while it is blocked
// in a wait of this layer (WaitFor*, GetQueuedCompletionStatus): the wait throws
// ThreadTerminated, the stack unwinds through its destructors, and the thread ends with the
// requested exit code (a wait satisfied at that same moment still returns normally, and
// later waits keep throwing if the unwinding was caught). A
// thread that is running its own code at the moment is abandoned: it is left to finish,
// the call writes a line to stderr and returns FALSE with ERROR_BUSY.
#pragma once
#include <memory>

#include "platform/win32/types.h"
#include "platform/win32/wait.h"

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

// Starts `startAddress(arglist)` on a new thread with `stackSize` bytes of stack (0 = the
// default) and returns its handle (0 on failure, with errno and the last error set); the
// thread id goes to *thrdaddr. Suspended creation is not offered (EINVAL).
uintptr_t _beginthreadex(void* security, unsigned stackSize,
                         unsigned (*startAddress)(void*), void* arglist, unsigned initflag,
                         unsigned* thrdaddr);

// STILL_ACTIVE while the thread runs, then its exit code.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// Ids are never 0 and never reused within a process.
DWORD GetCurrentThreadId();

// A pseudo-handle that names the calling thread; it needs no CloseHandle.
HANDLE GetCurrentThread();

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);

namespace quorvel::platform {

// The waitable object of the calling thread (what GetCurrentThread names).
std::shared_ptr<WaitableObject> CurrentThreadObject();

}  // namespace quorvel::platform
