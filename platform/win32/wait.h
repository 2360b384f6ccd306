// wait.h: closing handles and waiting on kernel objects (events, mutexes, waitable timers,
// threads), alone or up to MAXIMUM_WAIT_OBJECTS at once; and the one waiting mechanism
// that every blocking call of the layer (completion ports included) is built on.
//
// All waitable state lives under one process-wide dispatcher lock. A thread that must
// block enters a waiter record in the list of every object it waits for and sleeps on its
// own wake-up counter (a futex). Whoever makes an object signalled hands it over, under that
// lock and in arrival order, to the waiters it satisfies, so wait-any over mixed kinds is
// exact, an auto-reset object goes to exactly one waiter, and no wake-up is lost. A thread
// that was handed its object returns without taking the dispatcher lock again, and wake-ups
// are delivered after the lock is released, so a busy lock does not convoy woken threads.
// Timed waits and timers run on the monotonic clock.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/win32/kernel_object.h"
#include "platform/win32/types.h"

#define MAXIMUM_WAIT_OBJECTS 64u
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_FAILED 0xFFFFFFFFu
#define STATUS_WAIT_0 WAIT_OBJECT_0

// Drops the handle; the object lives on while other threads still use it (a waiter, an
// open file being read) and dies with the last of them.
BOOL CloseHandle(HANDLE hObject);

// WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE).
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// Wait-any returns WAIT_OBJECT_0 + i (or WAIT_ABANDONED_0 + i) for the lowest signalled
// index i; wait-all acquires every object at once or none of them (WAIT_ABANDONED_0 + i
// then names an abandoned mutex among them).
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);

namespace quorvel::platform {

using MonotonicClock = std::chrono::steady_clock;

// Per-thread part of the mechanism. Contexts are never freed (a context is reused by a
// later thread), so a wake-up delivered after the lock is released never reaches freed
// memory; at worst it is a spurious wake-up of the context's next owner.
struct ThreadWaitContext {
  // Moves on with every wake-up (bumped under the dispatcher lock); a sleeper waits for it to
  // move past the value it saw while it still held the lock.
  std::atomic<uint32_t> wakes{0};
  std::atomic<bool> sleeping{false};  // in the futex wait, so a wake-up needs a system call
  // Guarded by the dispatcher lock:
  bool blocked = false;      // asleep in a blocking call of the layer: a safe point
  bool terminating = false;  // TerminateThread was delivered
  DWORD exit_code = 0;
};

ThreadWaitContext& CurrentWaitContext();

// Holds the dispatcher lock, which guards the state of every waitable object and
// completion port. Wake-ups requested while it is held go out when it is released.
class DispatcherGuard {
 public:
  DispatcherGuard();
  ~DispatcherGuard();
  DispatcherGuard(const DispatcherGuard&) = delete;
  DispatcherGuard& operator=(const DispatcherGuard&) = delete;

  void Unlock();
  void Lock();

  // Wakes `context`'s thread once this guard releases the lock.
  void WakeLater(ThreadWaitContext& context);

  // The guard the calling thread holds (the dispatcher lock is not recursive).
  static DispatcherGuard& Current();

 private:
  void Flush();

  bool locked_ = false;
  std::vector<ThreadWaitContext*> pending_;
};

// Marks `context` as woken and delivers the wake-up when the current guard is released.
void WakeThread(ThreadWaitContext& context);

// Gives a sleeping waiter its result, which the caller has stored in the waiter's record:
// `done` is set last, and from that store on the waiter may return and its record vanish
// with its stack frame, so nothing of the record is touched after it. Dispatcher lock held.
void HandOverResult(ThreadWaitContext& context, std::atomic<bool>& done);

// Thrown out of a blocking call of the layer on a thread that TerminateThread reached while
// it was blocked; the thread start routine catches it and ends the thread with exit_code.
struct ThreadTerminated {
  DWORD exit_code;
};

// Sleeps the calling thread (dispatcher lock held through `guard`) until it is woken,
// `done` turns true, or `until` passes; while it sleeps it is at a safe point for
// TerminateThread. Returns true when `done` turned true: the waiter was handed its result
// and the lock is NOT taken again. Otherwise returns with the lock held; the caller
// re-checks its condition (spurious returns are possible), and calls ThrowIfTerminating
// before it sleeps again (not when its wait was satisfied meanwhile: a thread that ends
// holds nothing it was handed at that moment without knowing).
bool SleepCurrentThread(DispatcherGuard& guard, std::optional<MonotonicClock::time_point> until,
                        const std::atomic<bool>& done);

// True when a termination is pending for `context` and may be acted on now (no exception
// is already unwinding the thread). Dispatcher lock held.
bool TerminationPending(const ThreadWaitContext& context);

// Throws ThreadTerminated when TerminationPending. Dispatcher lock held.
void ThrowIfTerminating(const ThreadWaitContext& context);

struct Waiter;

// An object a thread can wait on. The virtuals below are called with the dispatcher lock
// held, except AfterAcquiredByCurrentThread.
class WaitableObject : public KernelObject {
 public:
  // True when a wait by thread `threadId` would be satisfied now.
  virtual bool IsSignalledFor(DWORD threadId) const = 0;

  // Takes the object for `threadId`: resets an auto-reset object, gives a mutex its owner.
  // Returns true when the taken object was an abandoned mutex.
  virtual bool AcquireFor(DWORD threadId) {
    (void)threadId;
    return false;
  }

  // Called on the waiting thread itself after a wait acquired this object, with or without
  // the dispatcher lock: it may read only state that the acquiring thread alone changes.
  virtual void AfterAcquiredByCurrentThread() {}

  // Brings time-driven state up to `now`; returns when it changes next by itself, if ever.
  virtual std::optional<MonotonicClock::time_point> Advance(MonotonicClock::time_point now) {
    (void)now;
    return std::nullopt;
  }

 protected:
  // Hands the object to the waiters its new state satisfies, oldest first.
  void Dispatch();
  // Wakes every waiter without satisfying it, so that it re-reads its deadlines.
  void WakeWaitersToRecheck();

 private:
  friend class WaitOperation;
  std::vector<Waiter*> waiters_;
};

// The waitable object behind `handle` (GetCurrentThread's pseudo-handle included), or null
// with ERROR_INVALID_HANDLE.
std::shared_ptr<WaitableObject> LookupWaitable(HANDLE handle);

}  // namespace quorvel::platform
