// sync.cpp: critical sections on recursive pthread mutexes, with their spin counts.
#include "platform/win32/sync.h"

#include <cerrno>

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&lpCriticalSection->Lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  lpCriticalSection->SpinCount = dwSpinCount;
  return TRUE;
}

// A section held by another thread is tried again up to its spin count before the thread
// sleeps: sections guard short work, and a sleep and wake-up cost far more than the wait.
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  for (DWORD i = 0; i < lpCriticalSection->SpinCount; ++i) {
    if (pthread_mutex_trylock(&lpCriticalSection->Lock) == 0) return;
    __builtin_ia32_pause();
  }
  pthread_mutex_lock(&lpCriticalSection->Lock);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  return pthread_mutex_trylock(&lpCriticalSection->Lock) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_unlock(&lpCriticalSection->Lock);
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  pthread_mutex_destroy(&lpCriticalSection->Lock);
}
