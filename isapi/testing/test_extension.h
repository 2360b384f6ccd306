// test_extension.h: CTestExtension, a stand-in host for the pool's tests and benchmark. It
// records the thread calls the pool makes, fails OnThreadStart or StoreThreadWorker on
// demand, and runs a caller-given action for each request.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "isapi/threads/isapi_worker.h"
#include "platform/com/com_runtime.h"
#include "platform/win32/win32.h"
#include "shared/isapi_extension.h"

namespace quorvel::testing {

class CTestExtension : public IIsapiExtension {
 public:
  // Set before the pool starts; run on the pool thread for every request.
  std::function<void(HostRequest*)> onRequest;
  // OnThreadStart answers FALSE from this call on (1 = the first call).
  std::atomic<int> failStartFromCall{0};
  std::atomic<bool> failStore{false};
  // Whether OnThreadStart enters a single-threaded apartment, as the host does.
  bool enterApartment = true;

  std::atomic<int> starts{0};
  std::atomic<int> ends{0};
  std::atomic<int> stores{0};
  std::atomic<int> processed{0};

  // Ids of the threads that ran requests.
  std::set<DWORD> ServingThreads() {
    std::lock_guard<std::mutex> hold(mutex_);
    return servingThreads_;
  }

  // The worker stored by the calling pool thread, as the host's thread-local slot holds it.
  CIsapiWorker* FetchThreadWorker() override { return threadWorker_; }
  BOOL StoreThreadWorker(CIsapiWorker* worker) override {
    ++stores;
    if (failStore) return FALSE;
    threadWorker_ = worker;
    return TRUE;
  }

  BOOL OnThreadStart() override {
    const int call = ++starts;
    const int failFrom = failStartFromCall;
    if (failFrom > 0 && call >= failFrom) return FALSE;
    if (enterApartment) return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    return TRUE;
  }
  void OnThreadEnd() override {
    ++ends;
    threadWorker_ = nullptr;
    if (enterApartment) CoUninitialize();
  }

  BOOL ProcessRequest(HostRequest* request) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      servingThreads_.insert(GetCurrentThreadId());
    }
    ++processed;  // counted first: an action may throw
    if (onRequest) onRequest(request);
    return TRUE;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  void FinishRequest(HostRequest*, DWORD, DWORD) override {}
  BOOL EnqueueRequest(HostRequest*) override { return FALSE; }
  DWORD AcquireHandler(LPCSTR, LPCSTR, IHttpServerContext*, HINSTANCE*, IWebRequestHandler**) override {
    return 500;
  }
  HRESULT RegisterService(REFGUID, REFIID, IUnknown*, HINSTANCE) override { return E_NOTIMPL; }
  HRESULT UnregisterService(REFGUID, REFIID) override { return E_NOTIMPL; }
  DWORD PrepareStencilRequest(LPCSTR, HostRequest*) override { return 500; }
  HostRequest* AllocRequest() override { return nullptr; }
  void ReleaseRequest(HostRequest*) override {}
  DWORD ForwardRequest(HostRequest*, IServiceProvider*, IOutputStream*, void*, LPCSTR, WORD, bool,
                       TransferState*) override {
    return 500;
  }

 private:
  static inline thread_local CIsapiWorker* threadWorker_ = nullptr;
  std::mutex mutex_;
  std::set<DWORD> servingThreads_;
};

}  // namespace quorvel::testing
