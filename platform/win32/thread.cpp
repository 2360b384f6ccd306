// thread.cpp: thread objects on pthreads.
#include "platform/win32/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/win32/completion_port.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/mutex.h"

namespace quorvel::platform {
namespace {

constexpr DWORD kIdStep = 4;

DWORD NewThreadId() {
  static std::atomic<DWORD> next{kIdStep};
  return next.fetch_add(kIdStep, std::memory_order_relaxed);
}

thread_local DWORD t_thread_id = 0;

class ThreadObject final : public WaitableObject {
 public:
  explicit ThreadObject(DWORD id) : id_(id) {}

  bool IsSignalledFor(DWORD) const override { return ended_; }

  DWORD id() const { return id_; }

  // Dispatcher lock held for the following.
  void AttachContext(ThreadWaitContext* context) { context_ = context; }

  void Finish(DWORD exit_code) {
    exitCode_ = exit_code;
    ended_ = true;
    context_ = nullptr;
    Dispatch();
  }

  DWORD exit_code() const { return ended_ ? exitCode_ : STILL_ACTIVE; }

  // A thread this layer started, still running its routine.
  bool runningRoutine() const { return context_ != nullptr; }

  // Delivers a termination when the thread is at a safe point.
  bool TryTerminate(DWORD exit_code) {
    if (ended_) return true;
    if (context_ == nullptr || !context_->blocked) return false;
    context_->terminating = true;
    context_->exit_code = exit_code;
    WakeThread(*context_);
    return true;
  }

 private:
  const DWORD id_;
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  ThreadWaitContext* context_ = nullptr;
};

thread_local std::shared_ptr<ThreadObject> t_thread_object;

struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
  unsigned (*routine)(void*);
  void* argument;
};

void* ThreadMain(void* raw) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(raw));
  t_thread_id = start->thread->id();
  t_thread_object = start->thread;
  ThreadWaitContext& context = CurrentWaitContext();  // before the lock: it may be made now
  {
    DispatcherGuard guard;
    start->thread->AttachContext(&context);
  }
  DWORD exit_code = 0;
  try {
    exit_code = start->routine(start->argument);
  } catch (const ThreadTerminated& terminated) {
    exit_code = terminated.exit_code;
  }
  // Waiters on the thread handle must already see the mutexes it held as abandoned and
  // its place on a completion port free.
  AbandonMutexesOfCurrentThread();
  LeaveCompletionPortOfCurrentThread();
  DispatcherGuard guard;
  start->thread->Finish(exit_code);
  return nullptr;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
  if (handle == GetCurrentThread()) {
    CurrentThreadObject();
    return t_thread_object;
  }
  return LookupHandleAs<ThreadObject>(handle);
}

size_t StackSizeFor(unsigned requested) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t size = requested < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : requested;
  return (size + page - 1) / page * page;
}

uintptr_t FailThreadStart(int err) {
  errno = err;
  SetLastError(Win32ErrorFromErrno(err));
  return 0;
}

}  // namespace

std::shared_ptr<WaitableObject> CurrentThreadObject() {
  // A thread this layer did not start gets its object on first use; nobody else can hold
  // a handle to it, so it is never signalled.
  if (!t_thread_object) t_thread_object = std::make_shared<ThreadObject>(GetCurrentThreadId());
  return t_thread_object;
}

}  // namespace quorvel::platform

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*startAddress)(void*),
                         void* arglist, unsigned initflag, unsigned* thrdaddr) {
  using namespace quorvel::platform;
  if (startAddress == nullptr || initflag != 0) return FailThreadStart(EINVAL);

  auto thread = std::make_shared<ThreadObject>(NewThreadId());
  HANDLE handle = RegisterHandle(thread);
  if (handle == nullptr) return FailThreadStart(ENOMEM);

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, StackSizeFor(stackSize));
  auto start = std::make_unique<StartBlock>(StartBlock{thread, startAddress, arglist});
  pthread_t posix_thread;
  const int err = pthread_create(&posix_thread, &attributes, ThreadMain, start.get());
  pthread_attr_destroy(&attributes);
  if (err != 0) {
    UnregisterHandle(handle);
    return FailThreadStart(err);
  }
  start.release();  // owned by the new thread now
  if (thrdaddr != nullptr) *thrdaddr = thread->id();
  return reinterpret_cast<uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  using namespace quorvel::platform;
  const auto thread = LookupThread(hThread);
  if (!thread) return FALSE;
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DispatcherGuard guard;
  *lpExitCode = thread->exit_code();
  return TRUE;
}

DWORD GetCurrentThreadId() {
  using namespace quorvel::platform;
  if (t_thread_id == 0) t_thread_id = NewThreadId();
  return t_thread_id;
}

HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  using namespace quorvel::platform;
  const auto thread = LookupThread(hThread);
  if (!thread) return FALSE;
  {
    DispatcherGuard guard;
    if (thread == t_thread_object && thread->runningRoutine()) {
      throw ThreadTerminated{dwExitCode};  // ending itself: this call is its safe point
    }
    if (thread->TryTerminate(dwExitCode)) return TRUE;
  }
  std::fprintf(stderr,
               "TerminateThread: thread %u is running outside any wait; it is left to finish\n",
               static_cast<unsigned>(thread->id()));
  SetLastError(ERROR_BUSY);
  return FALSE;
}
