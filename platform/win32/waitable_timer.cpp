// waitable_timer.cpp: timer objects. A timer has no thread of its own: the threads that
// wait on it sleep until its due time and bring it up to date under the dispatcher lock.
#include "platform/win32/waitable_timer.h"

#include <chrono>

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

using Hundreds = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;

// FILETIME of the Unix epoch.
constexpr int64_t kUnixEpochAsFileTime = 116'444'736'000'000'000;

// An empty `due_` means no expiry is pending. Expiries take effect only in Advance, which waiting
// threads call, so between waits `signalled_` may lag behind the clock.
class TimerObject final : public WaitableObject {
 public:
  explicit TimerObject(bool manualReset) : manualReset_(manualReset) {}

  bool IsSignalledFor(DWORD) const override { return signalled_; }

  // Clearing the signal here limits a synchronisation timer to one waiter per expiry: Dispatch
  // asks IsSignalledFor again before it serves the next one. A timer is never abandoned, hence
  // false.
  bool AcquireFor(DWORD) override {
    if (!manualReset_) signalled_ = false;
    return false;
  }

  std::optional<MonotonicClock::time_point> Advance(MonotonicClock::time_point now) override {
    if (!due_) return std::nullopt;
    if (now < *due_) return due_;
    if (period_.count() > 0) {
      // Skips to the first due time after `now`. Due at 100 ms with a period of 50 and now 230:
      // missed is 130 / 50 = 2, so the due time moves by 150 to 250.
      const auto missed = (now - *due_) / period_;  // expiries nobody waited for
      *due_ += period_ * (missed + 1);
    } else {
      // Without this a single expiry would signal the timer again on every later Advance.
      due_.reset();
    }
    signalled_ = true;
    // Must follow the signal, which the waiters' checks read. It may satisfy the very waiter whose
    // thread is calling Advance.
    Dispatch();
    return due_;
  }

  // Dispatcher lock held for the following.
  void Set(MonotonicClock::time_point due, std::chrono::milliseconds period) {
    signalled_ = false;
    due_ = due;
    period_ = period;
    WakeWaitersToRecheck();  // their sleeps were measured against the old due time
  }

  // Sleepers are not woken: at the old due time they wake, find nothing due and sleep on.
  void Cancel() { due_.reset(); }

 private:
  const bool manualReset_;
  bool signalled_ = false;
  std::optional<MonotonicClock::time_point> due_;
  std::chrono::milliseconds period_{0};
};

MonotonicClock::time_point DueTimeFrom(LONGLONG due, MonotonicClock::time_point now) {
  // Negating gives the delay in 100-ns units: -10,000,000 is one second from `now`.
  if (due < 0) return now + std::chrono::duration_cast<MonotonicClock::duration>(Hundreds(-due));
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const int64_t wallNow = std::chrono::duration_cast<Hundreds>(wall).count() + kUnixEpochAsFileTime;
  // A moment already past, zero included, falls due at once, at the next Advance.
  if (due <= wallNow) return now;
  return now + std::chrono::duration_cast<MonotonicClock::duration>(Hundreds(due - wallNow));
}

}  // namespace
}  // namespace quorvel::platform

HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, LPCWSTR) {
  using namespace quorvel::platform;
  return RegisterHandle(std::make_shared<TimerObject>(bManualReset != FALSE));
}

BOOL SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod,
                      PTIMERAPCROUTINE pfnCompletionRoutine, LPVOID, BOOL) {
  using namespace quorvel::platform;
  const auto timer = LookupHandleAs<TimerObject>(hTimer);
  if (!timer) return FALSE;
  if (lpDueTime == nullptr || lPeriod < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (pfnCompletionRoutine != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Read before the lock is taken, so time spent waiting for the lock does not postpone a relative
  // due time.
  const auto now = MonotonicClock::now();
  const auto due = DueTimeFrom(lpDueTime->QuadPart, now);
  // Set needs a guard held by this thread, since the wake-ups it requests are queued on that guard
  // and sent when it goes out of scope.
  DispatcherGuard guard;
  timer->Set(due, std::chrono::milliseconds(lPeriod));
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE hTimer) {
  using namespace quorvel::platform;
  const auto timer = LookupHandleAs<TimerObject>(hTimer);
  if (!timer) return FALSE;
  DispatcherGuard guard;
  timer->Cancel();
  return TRUE;
}
