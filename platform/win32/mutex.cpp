// mutex.cpp: mutex objects and the per-thread record of the mutexes a thread owns.
#include "platform/win32/mutex.h"

#include <algorithm>
#include <vector>

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/thread.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

// Implements recursive mutexes as waitable objects. A mutex counts how often its owner has taken
// it; the first acquisition enters it in a thread-local list, and the last release takes it out
// again. When a thread ends, whatever is left on its list is marked abandoned, which the next
// acquisition reports once. Release and abandonment change the state under the dispatcher lock and
// call Dispatch when the mutex becomes free.
class MutexObject;

// The mutexes the current thread owns, so that its end can abandon them. Only the owning
// thread touches its own list.
class OwnedMutexes {
 public:
  ~OwnedMutexes() { AbandonAll(); }

  void Add(const std::shared_ptr<MutexObject>& mutex) {
    // Entries of mutexes destroyed while owned never reach Remove, so they are dropped here before
    // the list grows.
    std::erase_if(owned_, [](const auto& weak) { return weak.expired(); });
    owned_.push_back(mutex);
  }

  void Remove(const MutexObject* mutex) {
    std::erase_if(owned_, [mutex](const auto& weak) {
      const auto strong = weak.lock();
      return !strong || strong.get() == mutex;
    });
  }

  void AbandonAll();

 private:
  // Weak, so being owned does not keep a mutex alive once its other references are gone.
  std::vector<std::weak_ptr<MutexObject>> owned_;
};

thread_local OwnedMutexes t_owned;

class MutexObject final : public WaitableObject,
                          public std::enable_shared_from_this<MutexObject> {
 public:
  bool IsSignalledFor(DWORD threadId) const override {
    return count_ == 0 || owner_ == threadId;
  }

  // Returns whether the previous owner abandoned the mutex, and clears the mark so that only one
  // acquisition sees it.
  bool AcquireFor(DWORD threadId) override {
    owner_ = threadId;
    ++count_;
    const bool abandoned = abandoned_;
    abandoned_ = false;
    return abandoned;
  }

  void AfterAcquiredByCurrentThread() override {
    // Only the step from 0 to 1 is listed; re-entry must not add a second entry.
    if (count_ == 1) t_owned.Add(shared_from_this());
  }

  // Dispatcher lock held for the following.
  bool Release(DWORD threadId) {
    if (count_ == 0 || owner_ != threadId) return false;
    // Taken twice, the count goes 2, 1, 0: the first release keeps the owner, the second frees the
    // mutex.
    if (--count_ == 0) {
      owner_ = 0;
      t_owned.Remove(this);
      Dispatch();
    }
    return true;
  }

  // Drops all levels of recursion at once: a count of 3 becomes 0. The caller clears the list.
  void AbandonBy(DWORD threadId) {
    if (count_ == 0 || owner_ != threadId) return;
    count_ = 0;
    owner_ = 0;
    abandoned_ = true;
    Dispatch();
  }

 private:
  DWORD owner_ = 0;
  DWORD count_ = 0;
  bool abandoned_ = false;
};

void OwnedMutexes::AbandonAll() {
  if (owned_.empty()) return;
  const DWORD self = GetCurrentThreadId();
  // The list is emptied first, so the destructor finds nothing to do after an explicit call.
  auto owned = std::move(owned_);
  owned_.clear();
  DispatcherGuard guard;
  for (const auto& weak : owned) {
    if (const auto mutex = weak.lock()) mutex->AbandonBy(self);
  }
}

}  // namespace

void AbandonMutexesOfCurrentThread() { t_owned.AbandonAll(); }

}  // namespace quorvel::platform

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR) {
  using namespace quorvel::platform;
  // Must already be held by a shared_ptr, because listing the mutex calls shared_from_this.
  auto mutex = std::make_shared<MutexObject>();
  if (bInitialOwner) {
    DispatcherGuard guard;
    mutex->AcquireFor(GetCurrentThreadId());
    mutex->AfterAcquiredByCurrentThread();
  }
  return RegisterHandle(std::move(mutex));
}

BOOL ReleaseMutex(HANDLE hMutex) {
  using namespace quorvel::platform;
  const auto mutex = LookupHandleAs<MutexObject>(hMutex);
  if (!mutex) return FALSE;
  DispatcherGuard guard;
  if (mutex->Release(GetCurrentThreadId())) return TRUE;
  SetLastError(ERROR_NOT_OWNER);
  return FALSE;
}
