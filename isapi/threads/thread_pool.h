// thread_pool.h: CThreadPool, the request pool: one I/O completion port and a set of threads
// that block on it, each keeping one worker object for its whole life. The pool is resized,
// and its wait limit changed, at run time through IThreadPoolConfig.
#pragma once
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "isapi/base/critical_section.h"
#include "isapi/threads/thread_traits.h"
#include "platform/win32/win32.h"
#include "shared/thread_pool_config.h"

namespace quorvel {

// The number of threads a thread count asks for: count itself when positive, otherwise
// -count threads per processor, with 0 taken as -2. 0 when the product does not fit an int.
constexpr int PoolThreadTarget(int count, DWORD processors) {
  if (count > 0) return count;
  const int64_t perProcessor = count == 0 ? 2 : -static_cast<int64_t>(count);
  const int64_t target = perProcessor * processors;
  return target > INT32_MAX ? 0 : static_cast<int>(target);
}

// Worker: constructed on each pool thread's stack; needs the types RequestType (a pointer
// carried as the packet's completion key) and InitParam, and AttachThread(InitParam) -> BOOL,
// DetachThread(InitParam), RunRequest(RequestType, InitParam).
template <class Worker, class ThreadTraits = CRTThreadTraits, class WaitTraits = Win32WaitTraits>
class CThreadPool : public IThreadPoolConfig {
 public:
  using RequestType = typename Worker::RequestType;
  using InitParam = typename Worker::InitParam;

  static constexpr DWORD kDefaultWaitLimit = 36000;
  // How long a resize waits for the handle of a thread that acknowledged its quit request.
  static constexpr DWORD kQuitThreadWait = 60000;

  CThreadPool() = default;
  CThreadPool(const CThreadPool&) = delete;
  CThreadPool& operator=(const CThreadPool&) = delete;
  virtual ~CThreadPool() { Stop(); }

  // `count` as for SetThreadCount; `file` INVALID_HANDLE_VALUE makes a port bound to no file.
  HRESULT Start(InitParam param, int count, DWORD stackSize, HANDLE file);
  // Asks every thread to quit, terminates the ones that do not, and closes the port.
  void Stop();
  // Queues one request packet; TRUE when posted.
  BOOL PostRequest(RequestType request);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetThreadCount(int count) override;
  HRESULT STDMETHODCALLTYPE GetThreadCount(int* count) override;
  HRESULT STDMETHODCALLTYPE SetWaitLimit(DWORD milliseconds) override;
  HRESULT STDMETHODCALLTYPE GetWaitLimit(DWORD* milliseconds) override;

 protected:
  HRESULT ResizePool(int target, DWORD wait);

 private:
  struct ListedThread {
    DWORD id;
    HANDLE handle;
  };

  static OVERLAPPED* QuitPacket() { return reinterpret_cast<OVERLAPPED*>(~uintptr_t{0}); }
  // The port's concurrency: the count itself, or one running thread per processor.
  static DWORD PortConcurrency(int count) { return count > 0 ? static_cast<DWORD>(count) : 0; }

  HRESULT Shrink(int by, DWORD wait);
  HRESULT Grow(int by, DWORD wait);
  void List(DWORD id, HANDLE handle);
  void Unlist(size_t index);
  void AbandonFailedStart();

  static unsigned WINAPI WorkerThreadMain(void* pool) {
    return static_cast<CThreadPool*>(pool)->ServeThread();
  }
  DWORD ServeThread();
  void ServePackets(Worker& worker, HANDLE port, InitParam param);

  std::vector<ListedThread> threads_;       // in creation order
  std::atomic<int> listed_{0};              // threads_.size(), readable without the lock
  std::atomic<DWORD> lastQuitThreadId_{0};  // written by the thread that last quit
  CCriticalSection lock_;
  DWORD stackSize_ = 0;
  std::atomic<DWORD> waitLimit_{kDefaultWaitLimit};
  InitParam param_{};
  std::atomic<LONG> quit_{0};  // 1 while a quit request is posted and not yet taken
  HANDLE threadEvent_ = nullptr;
  std::atomic<HANDLE> port_{nullptr};
};

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::Start(InitParam param, int count,
                                                             DWORD stackSize, HANDLE file) {
  if (port_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  HRESULT hr = lock_.Init();
  if (FAILED(hr)) return hr;
  threadEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!threadEvent_) {
    hr = HResultFromLastError();
    lock_.Term();
    return hr;
  }
  HANDLE port = CreateIoCompletionPort(file, nullptr, 0, PortConcurrency(count));
  if (!port) {
    hr = HResultFromLastError();
    lock_.Term();
    CloseHandle(threadEvent_);
    threadEvent_ = nullptr;
    return hr;
  }
  port_ = port;
  param_ = param;
  stackSize_ = stackSize;
  hr = SetThreadCount(count);
  if (FAILED(hr)) {
    AbandonFailedStart();
    return hr;
  }
  return S_OK;
}

// Closing the port ends the threads the failed resize had started; they are waited for so
// that none of them still uses the pool once Start has returned.
template <class Worker, class ThreadTraits, class WaitTraits>
void CThreadPool<Worker, ThreadTraits, WaitTraits>::AbandonFailedStart() {
  CloseHandle(port_.exchange(nullptr));
  for (const ListedThread& thread : threads_) {
    WaitTraits::WaitForSingleObject(thread.handle, kQuitThreadWait);
    CloseHandle(thread.handle);
  }
  threads_.clear();
  listed_ = 0;
  lock_.Term();
  CloseHandle(threadEvent_);
  threadEvent_ = nullptr;
}

template <class Worker, class ThreadTraits, class WaitTraits>
void CThreadPool<Worker, ThreadTraits, WaitTraits>::Stop() {
  if (!port_) return;
  {
    CLockHolder<CCriticalSection> hold(lock_);
    ResizePool(0, waitLimit_);
    for (size_t i = threads_.size(); i-- > 0;) {
      DWORD code = 0;
      if (GetExitCodeThread(threads_[i].handle, &code) && code == STILL_ACTIVE) {
        TerminateThread(threads_[i].handle, 0);
      }
      CloseHandle(threads_[i].handle);
    }
    // The handles are closed: keeping them listed would let a later start reuse them.
    threads_.clear();
    listed_ = 0;
    CloseHandle(port_.exchange(nullptr));
  }
  lock_.Term();
  CloseHandle(threadEvent_);
  threadEvent_ = nullptr;
}

template <class Worker, class ThreadTraits, class WaitTraits>
BOOL CThreadPool<Worker, ThreadTraits, WaitTraits>::PostRequest(RequestType request) {
  // Key 0 is the quit packet's; a request is never NULL.
  if (!request) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return PostQueuedCompletionStatus(port_, 0, reinterpret_cast<ULONG_PTR>(request), nullptr);
}

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IThreadPoolConfig>()) {
    *out = static_cast<IThreadPoolConfig*>(this);
    return S_OK;
  }
  return E_NOINTERFACE;
}

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::SetThreadCount(int count) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const int target = PoolThreadTarget(count, info.dwNumberOfProcessors);
  if (target <= 0) return E_INVALIDARG;
  return ResizePool(target, waitLimit_);
}

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::GetThreadCount(int* count) {
  if (!count) return E_POINTER;
  *count = listed_;
  return S_OK;
}

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::SetWaitLimit(DWORD milliseconds) {
  waitLimit_ = milliseconds;
  return S_OK;
}

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::GetWaitLimit(DWORD* milliseconds) {
  if (!milliseconds) return E_POINTER;
  *milliseconds = waitLimit_;
  return S_OK;
}

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::ResizePool(int target, DWORD wait) {
  if (!port_) return E_FAIL;
  CLockHolder<CCriticalSection> hold(lock_);
  if (!port_) return E_FAIL;  // stopped while this call waited for the lock
  const int count = static_cast<int>(threads_.size());
  if (target == count) return S_OK;
  return target < count ? Shrink(count - target, wait) : Grow(target - count, wait);
}

// One quit request at a time: the thread that takes it sets the thread event when done.
template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::Shrink(int by, DWORD wait) {
  for (int i = 0; i < by; ++i) {
    ResetEvent(threadEvent_);
    quit_.exchange(1);
    PostQueuedCompletionStatus(port_, 0, 0, QuitPacket());
    const DWORD result = WaitTraits::WaitForSingleObject(threadEvent_, wait);
    if (result == WAIT_TIMEOUT) {
      // Taking the request back: a thread that dequeues the packet later ignores it.
      if (quit_.exchange(0) != 0) return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
    } else if (result != WAIT_OBJECT_0) {
      return HResultFromLastError();
    }
    const DWORD quitId = lastQuitThreadId_;
    for (size_t index = 0; index < threads_.size(); ++index) {
      if (threads_[index].id != quitId) continue;
      if (WaitTraits::WaitForSingleObject(threads_[index].handle, kQuitThreadWait) != WAIT_OBJECT_0) {
        return E_FAIL;
      }
      CloseHandle(threads_[index].handle);
      Unlist(index);
      break;
    }
  }
  return S_OK;
}

template <class Worker, class ThreadTraits, class WaitTraits>
HRESULT CThreadPool<Worker, ThreadTraits, WaitTraits>::Grow(int by, DWORD wait) {
  for (int i = 0; i < by; ++i) {
    ResetEvent(threadEvent_);
    DWORD id = 0;
    HANDLE thread = ThreadTraits::CreateThread(nullptr, stackSize_, WorkerThreadMain, this, 0, &id);
    if (!thread) return HResultFromLastError();
    // A thread whose set-up failed never sets the event: it shows here as a time-out.
    const DWORD result = WaitTraits::WaitForSingleObject(threadEvent_, wait);
    if (result != WAIT_OBJECT_0) {
      const HRESULT hr = result == WAIT_TIMEOUT ? HRESULT_FROM_WIN32(WAIT_TIMEOUT) : HResultFromLastError();
      CloseHandle(thread);
      return hr;
    }
    List(id, thread);
  }
  return S_OK;
}

template <class Worker, class ThreadTraits, class WaitTraits>
void CThreadPool<Worker, ThreadTraits, WaitTraits>::List(DWORD id, HANDLE handle) {
  try {
    threads_.push_back({id, handle});
  } catch (const std::bad_alloc&) {
    CloseHandle(handle);  // the thread keeps running unlisted
    return;
  }
  listed_ = static_cast<int>(threads_.size());
}

template <class Worker, class ThreadTraits, class WaitTraits>
void CThreadPool<Worker, ThreadTraits, WaitTraits>::Unlist(size_t index) {
  threads_.erase(threads_.begin() + static_cast<std::ptrdiff_t>(index));
  listed_ = static_cast<int>(threads_.size());
}

template <class Worker, class ThreadTraits, class WaitTraits>
DWORD CThreadPool<Worker, ThreadTraits, WaitTraits>::ServeThread() {
  const InitParam param = param_;
  const HANDLE port = port_;
  {
    Worker worker;
    if (!worker.AttachThread(param)) return 1;
    SetEvent(threadEvent_);
    ServePackets(worker, port, param);
    worker.DetachThread(param);
  }
  lastQuitThreadId_ = GetCurrentThreadId();
  SetEvent(threadEvent_);
  return 0;
}

template <class Worker, class ThreadTraits, class WaitTraits>
void CThreadPool<Worker, ThreadTraits, WaitTraits>::ServePackets(Worker& worker, HANDLE port,
                                                                 InitParam param) {
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  // A FALSE return means the port was closed.
  while (GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE)) {
    if (overlapped != QuitPacket()) {
      worker.RunRequest(reinterpret_cast<RequestType>(key), param);
      continue;
    }
    if (quit_.exchange(0) != 0) return;
  }
}

}  // namespace quorvel
