// worker_thread.h: CWorkerThread, the background thread that waits on up to 62 client
// handles at once (timers included) and calls each handle's client when it is signalled.
// An object either runs the thread itself or is bound to another object's thread, so that
// several users share one thread.
#pragma once
#include <new>
#include <vector>

#include "isapi/base/critical_section.h"
#include "isapi/threads/thread_traits.h"
#include "isapi/threads/worker_thread_client.h"
#include "platform/win32/win32.h"

namespace quorvel {

template <class ThreadTraits = CRTThreadTraits>
class CWorkerThread {
 public:
  // Milliseconds Stop waits for the thread to end.
  static constexpr DWORD kStopWait = 10000;
  // The answer of a change that needs the thread once the thread has ended (a client threw).
  static constexpr HRESULT kThreadEnded = E_UNEXPECTED;

  CWorkerThread() = default;
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;
  ~CWorkerThread() {
    Stop();
    if (lock_.IsReady()) lock_.Term();
  }

  // Creates the control events and the thread; returns once the thread is waiting.
  HRESULT Start();
  // Binds this object to `owner`'s thread; every later call is carried out by the owner.
  HRESULT ShareThreadOf(CWorkerThread* owner);
  // Ends the thread (waiting up to kStopWait) and hands back every watched handle.
  HRESULT Stop();
  HRESULT WatchHandle(HANDLE handle, IWorkerThreadClient* client, DWORD_PTR param);
  // Watches a new periodic timer whose first tick comes one period after the call; the
  // client owns `*timer` from then on and gets it back through ReleaseHandle.
  HRESULT StartTimer(DWORD period, IWorkerThreadClient* client, DWORD_PTR param, HANDLE* timer);
  // Removes `handle` from the wait set and hands it back to its client.
  HRESULT UnwatchHandle(HANDLE handle);

  // The number of handles in the wait set, the two control events included.
  size_t WatchedCount() const;
  // True while the thread at the end of the ShareThreadOf chain exists and has not ended
  // (a client that throws ends it). Start and Stop of that object must not run meanwhile.
  bool IsThreadRunning() const;

 private:
  struct ClientEntry {
    IWorkerThreadClient* client;
    DWORD_PTR param;
  };
  static constexpr size_t kStopEvent = 0;
  static constexpr size_t kRefreshEvent = 1;
  static constexpr size_t kControlEvents = 2;

  CWorkerThread* Runner() {
    CWorkerThread* runner = this;
    while (runner->owner_) runner = runner->owner_;
    return runner;
  }
  const CWorkerThread* Runner() const {
    const CWorkerThread* runner = this;
    while (runner->owner_) runner = runner->owner_;
    return runner;
  }
  bool OnOwnThread() const { return thread_ && GetCurrentThreadId() == threadId_; }
  HRESULT WatchOnRunner(HANDLE handle, IWorkerThreadClient* client, DWORD_PTR param);
  HRESULT UnwatchOnRunner(HANDLE handle);
  HRESULT AddControlEvent();
  HRESULT Refresh();
  void HandBackAll();
  void CloseRefreshDone();
  static void HandBack(HANDLE handle, IWorkerThreadClient* client);

  static unsigned WINAPI ThreadProc(void* self) { return static_cast<CWorkerThread*>(self)->Serve(); }
  DWORD Serve();

  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  CWorkerThread* owner_ = nullptr;
  std::vector<HANDLE> handles_;
  std::vector<ClientEntry> clients_;
  mutable CCriticalSection lock_;
  HANDLE refreshDone_ = nullptr;
};

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::Start() {
  if (owner_) return E_UNEXPECTED;
  // The host starts its object once; a second start must not orphan the running thread.
  if (thread_ || lock_.IsReady()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  HRESULT hr = lock_.Init();
  if (FAILED(hr)) return hr;
  refreshDone_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!refreshDone_) {
    hr = HResultFromLastError();
    lock_.Term();
    return hr;
  }
  for (size_t i = 0; i < kControlEvents; ++i) {
    hr = AddControlEvent();
    if (FAILED(hr)) {
      Stop();
      return hr;
    }
  }
  thread_ = ThreadTraits::CreateThread(nullptr, 0, ThreadProc, this, 0, &threadId_);
  if (!thread_) {
    hr = HResultFromLastError();
    Stop();
    return hr;
  }
  if (WaitForSingleObject(refreshDone_, INFINITE) != WAIT_OBJECT_0) return HResultFromLastError();
  return S_OK;
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::AddControlEvent() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) return HResultFromLastError();
  const HRESULT hr = WatchHandle(event, nullptr, 0);
  if (FAILED(hr)) CloseHandle(event);
  return hr;
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::ShareThreadOf(CWorkerThread* owner) {
  if (!owner) return E_INVALIDARG;
  if (thread_ || (owner_ && owner_ != owner)) return E_UNEXPECTED;
  // A cycle of owners would leave no object to run the thread.
  for (CWorkerThread* link = owner; link; link = link->owner_) {
    if (link == this) return E_INVALIDARG;
  }
  owner_ = owner;
  return S_OK;
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::Stop() {
  if (owner_) return S_OK;
  if (!thread_) {
    HandBackAll();
    CloseRefreshDone();
    if (lock_.IsReady()) lock_.Term();
    return S_OK;
  }
  SetEvent(handles_[kStopEvent]);
  const DWORD wait = WaitForSingleObject(thread_, kStopWait);
  HandBackAll();
  CloseHandle(thread_);
  thread_ = nullptr;
  threadId_ = 0;
  CloseRefreshDone();
  if (lock_.IsReady()) lock_.Term();
  return wait == WAIT_OBJECT_0 ? S_OK : HRESULT_FROM_WIN32(wait);
}

template <class ThreadTraits>
void CWorkerThread<ThreadTraits>::CloseRefreshDone() {
  if (!refreshDone_) return;
  CloseHandle(refreshDone_);
  refreshDone_ = nullptr;
}

template <class ThreadTraits>
void CWorkerThread<ThreadTraits>::HandBackAll() {
  if (!lock_.IsReady()) return;
  CLockHolder<CCriticalSection> hold(lock_);
  for (size_t i = 0; i < handles_.size(); ++i) HandBack(handles_[i], clients_[i].client);
  handles_.clear();
  clients_.clear();
}

template <class ThreadTraits>
void CWorkerThread<ThreadTraits>::HandBack(HANDLE handle, IWorkerThreadClient* client) {
  if (client && SUCCEEDED(client->ReleaseHandle(handle))) return;
  CloseHandle(handle);
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::WatchHandle(HANDLE handle, IWorkerThreadClient* client,
                                                 DWORD_PTR param) {
  return Runner()->WatchOnRunner(handle, client, param);
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::WatchOnRunner(HANDLE handle, IWorkerThreadClient* client,
                                                   DWORD_PTR param) {
  if (!lock_.IsReady()) return E_UNEXPECTED;  // never started, or stopped
  if (OnOwnThread()) return E_UNEXPECTED;     // the refresh would wait for itself
  CLockHolder<CCriticalSection> hold(lock_);
  if (handles_.size() >= MAXIMUM_WAIT_OBJECTS) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
  const bool clientHandle = handles_.size() >= kControlEvents;
  if (clientHandle && !thread_) return E_UNEXPECTED;
  try {
    handles_.push_back(handle);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  try {
    clients_.push_back({client, param});
  } catch (const std::bad_alloc&) {
    handles_.pop_back();
    return E_OUTOFMEMORY;
  }
  if (!clientHandle) return S_OK;
  const HRESULT hr = Refresh();
  if (hr == kThreadEnded) {
    // Nobody would ever wait on the handle: refuse it and leave it with the caller.
    handles_.pop_back();
    clients_.pop_back();
  }
  return hr;
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::StartTimer(DWORD period, IWorkerThreadClient* client,
                                                DWORD_PTR param, HANDLE* timer) {
  if (owner_) return Runner()->StartTimer(period, client, param, timer);
  if (!timer) return E_FAIL;
  *timer = nullptr;
  HANDLE created = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  if (!created) return HResultFromLastError();
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(period) * 10000;
  if (!SetWaitableTimer(created, &due, static_cast<LONG>(period), nullptr, nullptr, FALSE)) {
    const HRESULT hr = HResultFromLastError();
    CloseHandle(created);
    return hr;
  }
  const HRESULT hr = WatchHandle(created, client, param);
  if (FAILED(hr)) {
    CloseHandle(created);
    return hr;
  }
  *timer = created;
  return S_OK;
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::UnwatchHandle(HANDLE handle) {
  return Runner()->UnwatchOnRunner(handle);
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::UnwatchOnRunner(HANDLE handle) {
  if (!lock_.IsReady()) return E_FAIL;  // nothing is watched
  if (OnOwnThread()) return E_UNEXPECTED;
  CLockHolder<CCriticalSection> hold(lock_);
  size_t index = 0;
  while (index < handles_.size() && handles_[index] != handle) ++index;
  if (index == handles_.size()) return E_FAIL;
  IWorkerThreadClient* const client = clients_[index].client;
  handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(index));
  clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
  HRESULT hr = thread_ ? Refresh() : S_OK;
  // An ended thread waits on nothing, so the handle has left the wait set all the same.
  if (hr == kThreadEnded) hr = S_OK;
  HandBack(handle, client);
  return hr;
}

template <class ThreadTraits>
HRESULT CWorkerThread<ThreadTraits>::Refresh() {
  if (!SetEvent(handles_[kRefreshEvent])) return HResultFromLastError();
  // Waiting on the thread too: a thread that ended after a throwing client never answers.
  const HANDLE waits[2] = {refreshDone_, thread_};
  const DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (wait == WAIT_OBJECT_0) return S_OK;
  if (wait == WAIT_OBJECT_0 + 1) return kThreadEnded;
  return HRESULT_FROM_WIN32(wait);
}

template <class ThreadTraits>
size_t CWorkerThread<ThreadTraits>::WatchedCount() const {
  const CWorkerThread* runner = Runner();
  if (!runner->lock_.IsReady()) return 0;
  CLockHolder<CCriticalSection> hold(runner->lock_);
  return runner->handles_.size();
}

template <class ThreadTraits>
bool CWorkerThread<ThreadTraits>::IsThreadRunning() const {
  const HANDLE thread = Runner()->thread_;
  return thread && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

template <class ThreadTraits>
DWORD CWorkerThread<ThreadTraits>::Serve() {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  ClientEntry clients[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  // The lists are read only while their changer holds the lock and waits for refreshDone_.
  auto copy_lists = [&] {
    count = static_cast<DWORD>(handles_.size());
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
      handles[i] = i < count ? handles_[i] : INVALID_HANDLE_VALUE;
      clients[i] = i < count ? clients_[i] : ClientEntry{nullptr, 0};
    }
    SetEvent(refreshDone_);
  };
  copy_lists();
  for (;;) {
    const DWORD wait = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (wait == WAIT_OBJECT_0 + kStopEvent) return 0;
    if (wait == WAIT_OBJECT_0 + kRefreshEvent) {
      copy_lists();
      continue;
    }
    if (wait < WAIT_OBJECT_0 + kControlEvents || wait >= WAIT_OBJECT_0 + count) return 1;
    const ClientEntry& entry = clients[wait - WAIT_OBJECT_0];
    if (!entry.client) continue;
    try {
      entry.client->OnSignalled(entry.param, handles[wait - WAIT_OBJECT_0]);
    } catch (...) {
      return 1;
    }
  }
}

}  // namespace quorvel
