// completion_port.cpp: completion ports on the dispatcher lock and the per-thread wake-up
// of wait.h (so a thread blocked on a port is a safe point for TerminateThread, too).
#include "platform/win32/completion_port.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/system_info.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

struct Packet {
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED overlapped;
};

struct PortWaiter {
  ThreadWaitContext* context;
  std::atomic<bool> done{false};  // woken; set last, after `abandoned`
  bool abandoned = false;
};

class CompletionPortObject;

// The port the current thread counts as running on; the count drops when the thread
// asks for its next packet or ends.
class PortAssociation {
 public:
  ~PortAssociation();
  std::weak_ptr<CompletionPortObject> port;
};

thread_local PortAssociation t_association;

// How long a thread may go on taking queued packets before it lets another thread run on its
// processor: under the slice the scheduler would give it otherwise (1.4 ms on two processors,
// 2.8 ms on eight and more), and no shorter than it has to be, since each yield also hands the
// processor to whatever else waits for it (at 250 us, closing connections were slower).
constexpr auto kRunWithoutRest = std::chrono::milliseconds(1);

// When the calling thread last slept on a port, yielded, or came to this port from elsewhere.
thread_local MonotonicClock::time_point t_restedAt;

class CompletionPortObject final : public KernelObject {
 public:
  explicit CompletionPortObject(DWORD concurrency) : concurrency_(concurrency) {}

  // Dispatcher lock held for every member below.
  bool closed() const { return closed_; }
  bool hasQueued() const { return !queue_.empty(); }

  void Post(const Packet& packet) {
    queue_.push_back(packet);
    ReleaseWaiters();
  }

  // A packet for the calling thread when it may run now.
  bool TryTake(Packet& packet) {
    if (queue_.empty() || running_ >= concurrency_) return false;
    packet = queue_.front();
    queue_.pop_front();
    ++running_;
    return true;
  }

  void LeaveRunning() {
    LeaveRunningQuietly();
    ReleaseWaiters();
  }

  // For a thread that asks this port for its next packet: it takes what is queued itself.
  void LeaveRunningQuietly() {
    if (running_ > 0) --running_;
  }

  void AddWaiter(PortWaiter& waiter) { waiters_.push_back(&waiter); }

  // A woken waiter is back on the port: it takes a packet like any other thread, or waits again.
  void ArriveWoken() { --waking_; }

  void RemoveWaiter(PortWaiter& waiter) { std::erase(waiters_, &waiter); }

  void OnLastHandleClosed() override {
    DispatcherGuard guard;
    closed_ = true;
    queue_.clear();
    for (PortWaiter* waiter : waiters_) {
      waiter->abandoned = true;
      HandOverResult(*waiter->context, waiter->done);
    }
    waiters_.clear();
  }

 private:
  // Wakes a waiter for each queued packet that no woken thread is on its way to yet, while the
  // concurrency allows; the most recent waiter first, its stack and caches being the warmest.
  // The packet stays queued: whichever thread of the port comes first takes it, so no packet
  // waits for a woken thread that the scheduler has not run yet while another is at hand.
  void ReleaseWaiters() {
    while (!waiters_.empty() && queue_.size() > waking_ && running_ + waking_ < concurrency_) {
      PortWaiter* waiter = waiters_.back();
      waiters_.pop_back();
      ++waking_;
      HandOverResult(*waiter->context, waiter->done);
    }
  }

  const DWORD concurrency_;
  DWORD running_ = 0;
  size_t waking_ = 0;  // waiters woken and not yet back
  bool closed_ = false;
  std::deque<Packet> queue_;
  std::vector<PortWaiter*> waiters_;
};

PortAssociation::~PortAssociation() {
  const auto previous = port.lock();
  if (!previous) return;
  DispatcherGuard guard;
  previous->LeaveRunning();
}

// A thread that keeps finding packets queued never sleeps, and another thread the scheduler put
// on its processor (one it woke there while all were busy, counted as running by the port too)
// would wait for the kernel's tick, with the packet it holds. So after a while without rest the
// thread yields once, still counted as running: no sleeper is woken into its place meanwhile.
void YieldAfterLongRun(const CompletionPortObject& port, DispatcherGuard& guard) {
  if (!port.hasQueued() || MonotonicClock::now() - t_restedAt < kRunWithoutRest) return;
  guard.Unlock();
  sched_yield();
  guard.Lock();
  t_restedAt = MonotonicClock::now();
}

// Ends the calling thread's running count on whatever port it last took a packet from, before
// it asks `next` for a packet. Back on the same port it releases no waiter: handing a queued
// packet to a sleeping thread would cost a wake-up and leave this one to sleep in its place.
void LeaveCurrentPort(CompletionPortObject& next, DispatcherGuard& guard) {
  const auto previous = t_association.port.lock();
  if (previous.get() == &next) {
    YieldAfterLongRun(next, guard);
    t_association.port.reset();
    return previous->LeaveRunningQuietly();
  }
  t_association.port.reset();
  t_restedAt = MonotonicClock::now();
  if (previous) previous->LeaveRunning();
}

// The processors this process may run on, as the thread pools count them.
DWORD DefaultConcurrency() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

// Sleeps until a post wakes `waiter` (true, with the lock held again) or the deadline passes
// (false, the waiter withdrawn). A pending termination throws, the waiter withdrawn.
bool SleepUntilWoken(CompletionPortObject& port, DispatcherGuard& guard, PortWaiter& waiter,
                     std::optional<MonotonicClock::time_point> deadline) {
  while (!waiter.done) {
    if (deadline && MonotonicClock::now() >= *deadline) {
      port.RemoveWaiter(waiter);
      return false;
    }
    if (TerminationPending(*waiter.context)) {
      port.RemoveWaiter(waiter);
      ThrowIfTerminating(*waiter.context);
    }
    if (SleepCurrentThread(guard, deadline, waiter.done)) {
      guard.Lock();
      break;
    }
  }
  return true;
}

BOOL Deliver(const Packet& packet, LPDWORD bytes, PULONG_PTR key, LPOVERLAPPED* overlapped) {
  if (bytes != nullptr) *bytes = packet.bytes;
  if (key != nullptr) *key = packet.key;
  if (overlapped != nullptr) *overlapped = packet.overlapped;
  return TRUE;
}

BOOL NoPacket(DWORD error, LPOVERLAPPED* overlapped) {
  if (overlapped != nullptr) *overlapped = nullptr;
  SetLastError(error);
  return FALSE;
}

}  // namespace

void LeaveCompletionPortOfCurrentThread() {
  std::shared_ptr<CompletionPortObject> previous;  // released after the lock
  DispatcherGuard guard;
  previous = t_association.port.lock();
  t_association.port.reset();
  if (previous) previous->LeaveRunning();
}

}  // namespace quorvel::platform

HANDLE CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort, ULONG_PTR,
                              DWORD NumberOfConcurrentThreads) {
  using namespace quorvel::platform;
  if (FileHandle != INVALID_HANDLE_VALUE || ExistingCompletionPort != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const DWORD concurrency =
      NumberOfConcurrentThreads != 0 ? NumberOfConcurrentThreads : DefaultConcurrency();
  return RegisterHandle(std::make_shared<CompletionPortObject>(concurrency));
}

BOOL PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped) {
  using namespace quorvel::platform;
  const auto port = LookupHandleAs<CompletionPortObject>(CompletionPort);
  if (!port) return FALSE;
  DispatcherGuard guard;
  if (port->closed()) {
    SetLastErrorInvalidHandle();
    return FALSE;
  }
  port->Post(Packet{dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped});
  return TRUE;
}

BOOL GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                               PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                               DWORD dwMilliseconds) {
  using namespace quorvel::platform;
  const auto port = LookupHandleAs<CompletionPortObject>(CompletionPort);
  if (!port) return NoPacket(ERROR_INVALID_HANDLE, lpOverlapped);
  std::optional<MonotonicClock::time_point> deadline;
  if (dwMilliseconds != INFINITE) {
    deadline = MonotonicClock::now() + std::chrono::milliseconds(dwMilliseconds);
  }

  ThreadWaitContext& context = CurrentWaitContext();
  DispatcherGuard guard;
  ThrowIfTerminating(context);
  LeaveCurrentPort(*port, guard);
  for (;;) {
    if (port->closed()) return NoPacket(ERROR_ABANDONED_WAIT_0, lpOverlapped);
    Packet packet;
    if (port->TryTake(packet)) {
      t_association.port = port;
      return Deliver(packet, lpNumberOfBytesTransferred, lpCompletionKey, lpOverlapped);
    }
    if (deadline && MonotonicClock::now() >= *deadline) return NoPacket(WAIT_TIMEOUT, lpOverlapped);

    PortWaiter waiter{&context};
    port->AddWaiter(waiter);
    if (!SleepUntilWoken(*port, guard, waiter, deadline)) return NoPacket(WAIT_TIMEOUT, lpOverlapped);
    if (waiter.abandoned) return NoPacket(ERROR_ABANDONED_WAIT_0, lpOverlapped);
    t_restedAt = MonotonicClock::now();
    port->ArriveWoken();  // and on to the queue, where a thread quicker than this one may have been
  }
}
