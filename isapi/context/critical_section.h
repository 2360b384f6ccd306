// critical_section.h: CCriticalSection, the re-entrant lock of the caches and contexts, with
// the explicit Init/Term life the owners give it (a lock is usable only between the two).
#pragma once
#include <mutex>

#include "platform/win32/types.h"

namespace quorvel {

class CCriticalSection {
 public:
  HRESULT Init() {
    ready_ = true;
    return S_OK;
  }
  void Term() { ready_ = false; }
  bool IsReady() const { return ready_; }

  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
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
