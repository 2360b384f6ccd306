// mutex.h: mutex kernel objects. Ownership is per thread and recursive; a mutex whose
// owner thread ends without releasing it is abandoned, and the next wait that takes it
// returns WAIT_ABANDONED (it then owns the mutex as usual).
#pragma once
#include "platform/win32/types.h"

// The name is accepted and ignored: every call makes a new, unnamed mutex.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);

// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

namespace quorvel::platform {

// Abandons every mutex the calling thread still owns; run when a thread ends.
void AbandonMutexesOfCurrentThread();

}  // namespace quorvel::platform
