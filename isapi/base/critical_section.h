// critical_section.h: CCriticalSection, the re-entrant lock of the caches and contexts, on
// the platform's critical section, with the explicit Init/Term life the owners give it.
#pragma once
#include "platform/win32/sync.h"
#include "platform/win32/types.h"

namespace quorvel {

class CCriticalSection {
 public:
  // The section itself lives as long as the object, so a late call that locks after its
  // owner's Term (or before Init) is still sound; Init and Term only mark the span in which
  // the owner has set the lock up.
  CCriticalSection() { InitializeCriticalSectionAndSpinCount(&section_, kSpinCount); }
  ~CCriticalSection() { DeleteCriticalSection(&section_); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  HRESULT Init() {
    ready_ = true;
    return S_OK;
  }
  void Term() { ready_ = false; }
  bool IsReady() const { return ready_; }

  void Lock() { EnterCriticalSection(&section_); }
  void Unlock() { LeaveCriticalSection(&section_); }

 private:
  // The extension's locks guard a few lookups each, taken by every pool thread per request.
  static constexpr DWORD kSpinCount = 4000;

  CRITICAL_SECTION section_;
  bool ready_ = false;
};

// Holds a lock for one scope.
template <class Lock>
class CLockHolder {
 public:
  explicit CLockHolder(Lock& lock) : lock_(lock) { lock_.Lock(); }
  ~CLockHolder() { lock_.Unlock(); }
  CLockHolder(const CLockHolder&) = delete;
  CLockHolder& operator=(const CLockHolder&) = delete;

 private:
  Lock& lock_;
};

}  // namespace quorvel
