// wait.cpp: CloseHandle, the dispatcher lock, and the wait functions.
#include "platform/win32/wait.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>

#include "platform/win32/last_error.h"
#include "platform/win32/thread.h"

BOOL CloseHandle(HANDLE hObject) {
  return quorvel::platform::UnregisterHandle(hObject) ? TRUE : FALSE;
}

namespace quorvel::platform {

namespace {

// A pthread mutex that spins briefly before it sleeps: the dispatcher lock is held for
// short stretches by many threads.
class AdaptiveMutex {
 public:
  AdaptiveMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
              "a wake-up counter is used as the futex word itself");

// Sleeps while `word` holds `expected`, until woken or `until` (monotonic) passes; returns
// early on signals and spurious wake-ups, which the caller's loop absorbs.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, std::optional<MonotonicClock::time_point> until) {
  timespec deadline{};
  if (until) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
    deadline.tv_sec = static_cast<time_t>(sinceEpoch / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(sinceEpoch % 1'000'000'000);
  }
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC time, the clock of MonotonicClock.
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected,
          until ? &deadline : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWake(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

AdaptiveMutex& DispatcherMutex() {
  static auto* mutex = new AdaptiveMutex;  // never destroyed: threads may outlive statics
  return *mutex;
}

thread_local DispatcherGuard* t_guard = nullptr;

// Contexts of ended threads, ready for reuse.
class ContextPool {
 public:
  static ContextPool& Instance() {
    static auto* pool = new ContextPool;  // never destroyed, nor are its contexts
    return *pool;
  }

  ThreadWaitContext* Take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        ThreadWaitContext* context = free_.back();
        free_.pop_back();
        return context;
      }
    }
    return new ThreadWaitContext;
  }

  void Give(ThreadWaitContext* context) {
    std::lock_guard lock(mutex_);
    free_.push_back(context);
  }

 private:
  std::mutex mutex_;
  std::vector<ThreadWaitContext*> free_;
};

class ContextHolder {
 public:
  // A reused context starts clean. Nobody else reads these fields any more: its last
  // owner had left every wait and its thread object before giving it back.
  ContextHolder() : context_(ContextPool::Instance().Take()) {
    context_->blocked = false;
    context_->terminating = false;
    context_->exit_code = 0;
  }
  ~ContextHolder() { ContextPool::Instance().Give(context_); }
  ContextHolder(const ContextHolder&) = delete;
  ContextHolder& operator=(const ContextHolder&) = delete;

  ThreadWaitContext& context() { return *context_; }

 private:
  ThreadWaitContext* context_;
};

}  // namespace

DispatcherGuard::DispatcherGuard() { Lock(); }

DispatcherGuard::~DispatcherGuard() {
  if (locked_) Unlock();
}

void DispatcherGuard::Lock() {
  DispatcherMutex().lock();
  locked_ = true;
  t_guard = this;
}

void DispatcherGuard::Unlock() {
  t_guard = nullptr;
  locked_ = false;
  DispatcherMutex().unlock();
  Flush();
}

void DispatcherGuard::WakeLater(ThreadWaitContext& context) { pending_.push_back(&context); }

DispatcherGuard& DispatcherGuard::Current() { return *t_guard; }

void DispatcherGuard::Flush() {
  for (ThreadWaitContext* context : pending_) {
    if (context->sleeping.load()) FutexWake(context->wakes);
  }
  pending_.clear();
}

void WakeThread(ThreadWaitContext& context) {
  context.wakes.fetch_add(1);
  DispatcherGuard::Current().WakeLater(context);
}

void HandOverResult(ThreadWaitContext& context, std::atomic<bool>& done) {
  context.blocked = false;
  done.store(true, std::memory_order_release);
  WakeThread(context);
}

ThreadWaitContext& CurrentWaitContext() {
  thread_local ContextHolder holder;
  return holder.context();
}

bool TerminationPending(const ThreadWaitContext& context) {
  // A second exception during unwinding would end the process; the thread finishes its
  // clean-up first and meets the request at its next wait.
  return context.terminating && std::uncaught_exceptions() == 0;
}

void ThrowIfTerminating(const ThreadWaitContext& context) {
  if (TerminationPending(context)) throw ThreadTerminated{context.exit_code};
}

bool SleepCurrentThread(DispatcherGuard& guard, std::optional<MonotonicClock::time_point> until,
                        const std::atomic<bool>& done) {
  ThreadWaitContext& context = CurrentWaitContext();
  context.blocked = true;
  const uint32_t seen = context.wakes.load();  // every later wake-up needs the lock we hold
  guard.Unlock();
  while (!done.load(std::memory_order_acquire) && context.wakes.load() == seen) {
    if (until && MonotonicClock::now() >= *until) break;
    // Announced before the last look at the counter: a waker either sees us asleep or we
    // see its bump (both sides use sequentially consistent operations).
    context.sleeping.store(true);
    if (context.wakes.load() == seen && !done.load(std::memory_order_acquire)) FutexWait(context.wakes, seen, until);
    context.sleeping.store(false);
  }
  if (done.load(std::memory_order_acquire)) return true;  // the hander cleared `blocked`
  guard.Lock();
  context.blocked = false;
  return false;
}

std::shared_ptr<WaitableObject> LookupWaitable(HANDLE handle) {
  if (handle == GetCurrentThread()) return CurrentThreadObject();
  return LookupHandleAs<WaitableObject>(handle);
}

// One thread's wait on up to MAXIMUM_WAIT_OBJECTS objects.
struct Waiter {
  WaitableObject* const* objects;
  DWORD count;
  bool waitAll;
  DWORD threadId;
  ThreadWaitContext* context;
  std::atomic<bool> done{false};  // set last, after `result`
  DWORD result = WAIT_TIMEOUT;
};

class WaitOperation {
 public:
  // Satisfies `waiter` when its objects allow it now: acquires them and sets its result.
  static bool TrySatisfy(Waiter& waiter) {
    return waiter.waitAll ? TrySatisfyAll(waiter) : TrySatisfyAny(waiter);
  }

  static void Enqueue(Waiter& waiter) {
    for (DWORD i = 0; i < waiter.count; ++i) waiter.objects[i]->waiters_.push_back(&waiter);
  }

  static void Dequeue(Waiter& waiter) {
    for (DWORD i = 0; i < waiter.count; ++i) {
      auto& list = waiter.objects[i]->waiters_;
      list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
    }
  }

  static void Dispatch(WaitableObject& object) {
    auto& list = object.waiters_;
    for (size_t i = 0; i < list.size();) {
      Waiter& waiter = *list[i];
      if (!TrySatisfy(waiter)) {
        ++i;
        continue;
      }
      Dequeue(waiter);  // removes list[i]; the next waiter moves into place i
      HandOverResult(*waiter.context, waiter.done);
    }
  }

  static void WakeAll(WaitableObject& object) {
    for (Waiter* waiter : object.waiters_) WakeThread(*waiter->context);
  }

 private:
  static bool TrySatisfyAny(Waiter& waiter) {
    for (DWORD i = 0; i < waiter.count; ++i) {
      WaitableObject& object = *waiter.objects[i];
      if (!object.IsSignalledFor(waiter.threadId)) continue;
      const bool abandoned = object.AcquireFor(waiter.threadId);
      waiter.result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
      return true;
    }
    return false;
  }

  static bool TrySatisfyAll(Waiter& waiter) {
    for (DWORD i = 0; i < waiter.count; ++i) {
      if (!waiter.objects[i]->IsSignalledFor(waiter.threadId)) return false;
    }
    std::optional<DWORD> abandoned;
    for (DWORD i = 0; i < waiter.count; ++i) {
      if (waiter.objects[i]->AcquireFor(waiter.threadId) && !abandoned) abandoned = i;
    }
    waiter.result = abandoned ? WAIT_ABANDONED_0 + *abandoned : WAIT_OBJECT_0;
    return true;
  }
};

void WaitableObject::Dispatch() { WaitOperation::Dispatch(*this); }

void WaitableObject::WakeWaitersToRecheck() { WaitOperation::WakeAll(*this); }

namespace {

// Brings every timer of the wait up to date (handing fired ones out) and returns the
// earliest moment one of them changes again.
std::optional<MonotonicClock::time_point> AdvanceAll(const Waiter& waiter,
                                                     MonotonicClock::time_point now) {
  std::optional<MonotonicClock::time_point> next;
  for (DWORD i = 0; i < waiter.count; ++i) {
    const auto due = waiter.objects[i]->Advance(now);
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

void NoteAcquired(const Waiter& waiter) {
  if (waiter.waitAll) {
    for (DWORD i = 0; i < waiter.count; ++i) waiter.objects[i]->AfterAcquiredByCurrentThread();
    return;
  }
  const DWORD index = waiter.result >= WAIT_ABANDONED_0 ? waiter.result - WAIT_ABANDONED_0
                                                         : waiter.result - WAIT_OBJECT_0;
  waiter.objects[index]->AfterAcquiredByCurrentThread();
}

DWORD WaitOn(WaitableObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds) {
  const auto start = MonotonicClock::now();
  std::optional<MonotonicClock::time_point> deadline;
  if (milliseconds != INFINITE) deadline = start + std::chrono::milliseconds(milliseconds);

  Waiter waiter{objects, count, waitAll, GetCurrentThreadId(), &CurrentWaitContext()};
  DispatcherGuard guard;
  ThrowIfTerminating(*waiter.context);
  bool enqueued = false;
  for (;;) {
    const auto now = MonotonicClock::now();
    const auto nextDue = AdvanceAll(waiter, now);   // may hand a fired timer to this waiter
    if (!enqueued && WaitOperation::TrySatisfy(waiter)) waiter.done = true;
    if (waiter.done) break;
    if (deadline && now >= *deadline) {
      if (enqueued) WaitOperation::Dequeue(waiter);
      return WAIT_TIMEOUT;
    }
    if (TerminationPending(*waiter.context)) {
      if (enqueued) WaitOperation::Dequeue(waiter);
      ThrowIfTerminating(*waiter.context);
    }
    if (!enqueued) {
      WaitOperation::Enqueue(waiter);
      enqueued = true;
    }
    auto wake = deadline;
    if (nextDue && (!wake || *nextDue < *wake)) wake = nextDue;
    if (SleepCurrentThread(guard, wake, waiter.done)) break;
  }
  // Only this thread touches what it was handed now, so the lock is not needed.
  NoteAcquired(waiter);
  return waiter.result;
}

DWORD WaitFailed(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace
}  // namespace quorvel::platform

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  using namespace quorvel::platform;
  const auto object = LookupWaitable(hHandle);
  if (!object) return WaitFailed(ERROR_INVALID_HANDLE);
  WaitableObject* const objects[] = {object.get()};
  return WaitOn(objects, 1, false, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
  using namespace quorvel::platform;
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
    return WaitFailed(ERROR_INVALID_PARAMETER);
  }
  std::array<std::shared_ptr<WaitableObject>, MAXIMUM_WAIT_OBJECTS> held;
  std::array<WaitableObject*, MAXIMUM_WAIT_OBJECTS> objects{};
  for (DWORD i = 0; i < nCount; ++i) {
    held[i] = LookupWaitable(lpHandles[i]);
    if (!held[i]) return WaitFailed(ERROR_INVALID_HANDLE);
    objects[i] = held[i].get();
  }
  if (bWaitAll) {
    // Taking one object twice in an all-or-nothing wait has no meaning.
    auto sorted = objects;
    std::sort(sorted.begin(), sorted.begin() + nCount);
    if (std::adjacent_find(sorted.begin(), sorted.begin() + nCount) != sorted.begin() + nCount) {
      return WaitFailed(ERROR_INVALID_PARAMETER);
    }
  }
  return WaitOn(objects.data(), nCount, bWaitAll != FALSE, dwMilliseconds);
}
