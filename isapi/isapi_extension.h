// isapi_extension.h: CIsapiExtension, the one extension object of the library. It owns the
// background worker thread, the request pool, the caches, the error provider, the heaps
// and the service table; it starts them up and shuts them down, takes each request from
// the web server, resolves its handler and drives it to the end of the request.
#pragma once
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "isapi/cache/cache_server_context.h"
#include "isapi/cache/dll_cache.h"
#include "isapi/cache/file_cache.h"
#include "isapi/cache/global_object.h"
#include "isapi/cache/no_stat_class.h"
#include "isapi/cache/stencil_cache.h"
#include "isapi/context/critical_section.h"
#include "isapi/context/path_rules.h"
#include "isapi/context/server_context.h"
#include "isapi/context/transfer_server_context.h"
#include "isapi/error_provider.h"
#include "isapi/handler_resolution.h"
#include "isapi/request_stats.h"
#include "isapi/resources/extension_strings.h"
#include "isapi/threads/isapi_worker.h"
#include "isapi/threads/thread_pool.h"
#include "isapi/threads/win32_heap.h"
#include "isapi/threads/worker_thread.h"
#include "platform/com/com.h"
#include "platform/sax/sax.h"
#include "platform/win32/win32.h"
#include "shared/hresult_exception.h"
#include "shared/http_server_context.h"
#include "shared/isapi_extension.h"
#include "shared/packed_status.h"
#include "shared/page_cache_control.h"
#include "shared/stencil_record.h"
#include "shared/web_request_handler.h"

namespace quorvel {

// One row of the service table: a service a handler library registered.
struct ServiceEntry {
  HINSTANCE module;  // one DLL-cache reference is held for it
  IUnknown* service;  // one reference held
  GUID serviceId;
  IID interfaceId;
};

// Runs the handler's ServeRequest: the processing entry of every request record.
inline DWORD ServeWithHandler(IWebRequestHandler* handler, HostRequest* request, IServiceProvider* provider) {
  if (handler == nullptr) ThrowHResult(E_FAIL);
  return handler->ServeRequest(request, provider);
}

// The process must never go on under a client's identity: when the revert fails, it ends.
class CImpersonationScope {
 public:
  CImpersonationScope() = default;
  ~CImpersonationScope() {
    if (!RevertToSelf()) std::abort();
  }
  CImpersonationScope(const CImpersonationScope&) = delete;
  CImpersonationScope& operator=(const CImpersonationScope&) = delete;
};

// What the host keeps in the record block behind the shared fields: whether a pass is
// running, so that a completion that arrives before the pass has recorded the request's
// state is carried out by the pass instead of racing with it.
struct PassGuard {
  int phase;  // kPassIdle, kPassRunning or kPassCompleted
  DWORD bytes;
  DWORD error;
};
constexpr int kPassIdle = 0;
constexpr int kPassRunning = 1;
constexpr int kPassCompleted = 2;
constexpr size_t kPassGuardOffset = (sizeof(HostRequest) + alignof(PassGuard) - 1) / alignof(PassGuard) * alignof(PassGuard);
static_assert(kPassGuardOffset + sizeof(PassGuard) <= kRequestBlockSize);
inline PassGuard* GuardOf(HostRequest* request) {
  return reinterpret_cast<PassGuard*>(reinterpret_cast<char*>(request) + kPassGuardOffset);
}

// Milliseconds a pass or a completion waits for the per-request mutex.
constexpr DWORD kMutexWait = 10000;
// A page-cache key (extra path, "?", query) and its NUL fit in this many characters.
constexpr size_t kCacheKeySize = 2084;

template <class ThreadPool = CThreadPool<CIsapiWorker, CRTThreadTraits, Win32WaitTraits>,
          class RequestStats = CNoRequestStats, class ErrorProvider = CDefaultErrorProvider,
          class WorkerThreadTraits = CRTThreadTraits, class CacheStats = CNoStatClass>
class CIsapiExtension : public IServiceProvider, public IIsapiExtension, public IRequestStats {
 public:
  using WorkerThread = CWorkerThread<WorkerThreadTraits>;
  using DllCache = CDllCache<WorkerThread>;
  using StencilCache = CGlobalObject<CStencilCache<WorkerThread, CacheStats>>;

  CIsapiExtension() = default;
  CIsapiExtension(const CIsapiExtension&) = delete;
  CIsapiExtension& operator=(const CIsapiExtension&) = delete;
  virtual ~CIsapiExtension() = default;

  // IUnknown, shared by the three interfaces; the object lives as long as the library.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IServiceProvider>()) {
      *out = static_cast<IServiceProvider*>(this);
    } else if (riid == com::IidOf<IIsapiExtension>()) {
      *out = static_cast<IIsapiExtension*>(this);
    } else if (riid == com::IidOf<IRequestStats>()) {
      *out = static_cast<IRequestStats*>(this);
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE QueryService(REFGUID serviceId, REFIID riid, void** out) override;

  // The configuration of the host: these defaults are its settings.
  virtual LPCSTR Description() { return "Quorvel Server Classes"; }
  virtual int PoolThreadCount() { return 0; }
  virtual DWORD PoolThreadStackSize() { return 0; }
  virtual HANDLE PoolPortHandle() { return INVALID_HANDLE_VALUE; }
  virtual DWORD DllCacheSweepPeriod() { return 600000; }
  virtual DWORD StencilCacheCullPeriod() { return 5000; }
  virtual ULONGLONG StencilEntryLifespan() { return 36000000000ull; }
  virtual BOOL CreateRecordingContext(HostRequest* request, IFileCache* fileCache, IHttpServerContext** out);
  virtual BOOL ServeCachedPage(HostRequest* request, BOOL* cacheable);

  // The three entry points of the library.
  BOOL GetExtensionVersion(HSE_VERSION_INFO* info);
  DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
  BOOL TerminateExtension(DWORD flags);

  // IIsapiExtension
  BOOL ProcessRequest(HostRequest* request) override;
  void FinishRequest(HostRequest* request, DWORD status, DWORD subCode) override;
  BOOL OnThreadStart() override { return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  void OnThreadEnd() override { CoUninitialize(); }
  BOOL EnqueueRequest(HostRequest* request) override { return threadPool_.PostRequest(request); }
  CIsapiWorker* FetchThreadWorker() override { return static_cast<CIsapiWorker*>(TlsGetValue(threadWorkerSlot_)); }
  BOOL StoreThreadWorker(CIsapiWorker* worker) override { return TlsSetValue(threadWorkerSlot_, worker); }
  DWORD AcquireHandler(LPCSTR libraryPath, LPCSTR handlerName, IHttpServerContext* context, HINSTANCE* module,
                       IWebRequestHandler** handler) override;
  HRESULT RegisterService(REFGUID serviceId, REFIID interfaceId, IUnknown* service, HINSTANCE module) override;
  HRESULT UnregisterService(REFGUID serviceId, REFIID interfaceId) override;
  DWORD PrepareStencilRequest(LPCSTR stencilPath, HostRequest* request) override;
  HostRequest* AllocRequest() override;
  void ReleaseRequest(HostRequest* request) override;
  DWORD ForwardRequest(HostRequest* parent, IServiceProvider* provider, IOutputStream* stream, void* lookup,
                       LPCSTR url, WORD codePage, bool continueAfter, TransferState* transfer) override;

  // IRequestStats
  LONG GetTotalRequests() override { return stats_.TotalRequests(); }
  LONG GetFailedRequests() override { return stats_.FailedRequests(); }
  LONG GetAverageResponseTime() override { return stats_.AverageResponseTime(); }
  LONG GetCurrentWaiting() override { return stats_.CurrentWaiting(); }
  LONG GetMaxWaiting() override { return stats_.MaxWaiting(); }
  LONG GetActiveThreads() override { return stats_.ActiveThreads(); }

  DWORD PrepareLibraryRequest(LPCSTR scriptPath, HostRequest* request);
  BOOL WritePendingData(HostRequest* request);
  void OnIoComplete(EXTENSION_CONTROL_BLOCK* ecb, HostRequest* request, DWORD bytes, DWORD error);
  // Records the failure, writes it to the event log and always answers TRUE.
  BOOL ReportStartupFailure(DWORD id);

  // The module whose lock count the stencil cache's references hold; set before start-up.
  void SetModuleLock(IModuleLock* module) { stencilCache_.SetModule(module); }

  DWORD CriticalError() const { return criticalError_; }
  DllCache& HandlerLibraries() { return dllCache_; }
  CFileCache& PageCache() { return pageCache_; }
  size_t ServiceCount() {
    CLockHolder<CCriticalSection> hold(lock_);
    return services_.size();
  }

 protected:
  ThreadPool& Pool() { return threadPool_; }

 private:
  // The host's completion callback as the web server calls it.
  static void WINAPI OnIoCompletion(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error) {
    auto* request = static_cast<HostRequest*>(context);
    if (request == nullptr || request->extension == nullptr) ThrowHResult(E_FAIL);
    static_cast<CIsapiExtension*>(request->extension)->OnIoComplete(ecb, request, bytes, error);
  }
  // Keeps the response out of the page cache when the context is a recording one.
  static void StopRecording(IHttpServerContext* context) {
    IPageCacheControl* control = nullptr;
    if (SUCCEEDED(context->QueryInterface(IID_PPV_ARGS(&control))) && control) {
      control->SetRecording(FALSE);
      control->Release();
    }
  }
  static bool Acquired(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }
  static void Finish(HostRequest* request, DWORD status) {
    request->extension->FinishRequest(request, HttpPart(status), SubPart(status));
  }

  // The parts of one pass; see ProcessRequest.
  enum class PassEnd { kRunning, kFinished, kHandedOff };
  BOOL ServePass(HostRequest* request, PassEnd* end);
  // Steps of a first pass: the handler from the script path, then its flags, recording,
  // completion callback and mutex. Each answers a packed status, 0 to go on.
  DWORD ResolveScript(LPCSTR path, HostRequest* request);
  DWORD PrepareHandler(HostRequest* request, BOOL cacheable);
  // Runs the handler and either finishes the request or leaves it to its I/O completion.
  void RunHandler(HostRequest* request, DWORD status, PassEnd* end);
  void RunCompletion(HostRequest* request, DWORD bytes, DWORD error, HANDLE mutex);
  DWORD RunChild(CTransferServerContext& transferContext, IServiceProvider* provider, void* lookup,
                 WORD codePage, TransferState* transfer);
  // Runs the child to its status; `child` shows the record while it exists.
  DWORD DriveChild(CTransferServerContext& transferContext, IIsapiExtension* host, IDllCache* cache,
                   IServiceProvider* provider, void* lookup, WORD codePage, TransferState* transfer,
                   HostRequest** child);
  void ReleaseChild(HostRequest* child, CTransferServerContext& transferContext);
  void DropChild(HostRequest** child, CTransferServerContext& transferContext) {
    HostRequest* released = *child;
    *child = nullptr;  // released once, even if the release throws
    ReleaseChild(released, transferContext);
  }
  // FALSE when the cached stencil's file changed since it was parsed; the entry is then gone.
  bool StencilStillCurrent(HCACHEITEM entry, StencilRecord* record, LPCSTR path);
  void StopCaches();

  DWORD criticalError_ = 0;
  DWORD threadWorkerSlot_ = TLS_OUT_OF_INDEXES;
  WorkerThread workerThread_;
  ThreadPool threadPool_;
  DllCache dllCache_;
  CFileCache pageCache_;
  StencilCache stencilCache_;
  ErrorProvider errorProvider_;
  HANDLE requestHeap_ = nullptr;
  CCriticalSection lock_;
  std::vector<ServiceEntry> services_;
  CWin32Heap memMgrHeap_;
  RequestStats stats_;
};

// ---------------------------------------------------------------------------------------
// Start-up and shut-down

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::GetExtensionVersion(HSE_VERSION_INFO* info) {
  if (info == nullptr) return FALSE;
  threadWorkerSlot_ = TlsAlloc();

  requestHeap_ = HeapCreate(0, 0, 0);
  if (requestHeap_ == nullptr) requestHeap_ = GetProcessHeap();
  if (requestHeap_ == nullptr) return ReportStartupFailure(IDS_REQUEST_HEAP_FAILED);

  if (HANDLE heap = HeapCreate(0, 0, 0)) {
    memMgrHeap_.Attach(heap, true);
  } else {
    memMgrHeap_.Attach(GetProcessHeap(), false);
  }

  if (workerThread_.Start() != S_OK) return ReportStartupFailure(IDS_WORKER_THREAD_FAILED);
  if (lock_.Init() != S_OK) {
    workerThread_.Stop();
    return ReportStartupFailure(IDS_CRITICAL_SECTION_FAILED);
  }
  if (threadPool_.Start(static_cast<IIsapiExtension*>(this), PoolThreadCount(), PoolThreadStackSize(),
                        PoolPortHandle()) != S_OK) {
    workerThread_.Stop();
    lock_.Term();
    return ReportStartupFailure(IDS_THREAD_POOL_FAILED);
  }
  if (FAILED(dllCache_.Start(&workerThread_, DllCacheSweepPeriod()))) {
    workerThread_.Stop();
    threadPool_.Stop();
    lock_.Term();
    return ReportStartupFailure(IDS_DLL_CACHE_FAILED);
  }
  if (FAILED(pageCache_.Start(&workerThread_))) {
    workerThread_.Stop();
    threadPool_.Stop();
    dllCache_.Stop();
    lock_.Term();
    return ReportStartupFailure(IDS_PAGE_CACHE_FAILED);
  }
  if (stencilCache_.Start(&workerThread_, StencilCacheCullPeriod(), StencilEntryLifespan(),
                          static_cast<IServiceProvider*>(this)) != S_OK) {
    workerThread_.Stop();
    threadPool_.Stop();
    dllCache_.Stop();
    pageCache_.Stop();
    lock_.Term();
    return ReportStartupFailure(IDS_STENCIL_CACHE_FAILED);
  }

  info->dwExtensionVersion = 0x60000;
  std::strncpy(info->lpszExtensionDesc, Description(), HSE_MAX_EXT_DLL_NAME_LEN);
  info->lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN - 1] = '\0';
  return TRUE;
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ReportStartupFailure(DWORD id) {
  criticalError_ = id;
  try {
    const HINSTANCE module = ExtensionResourceModule();
    char text[512] = {};
    if (LoadStringA(module, id, text, sizeof(text)) <= 0) {
      std::snprintf(text, sizeof(text), "Unknown Error %d", static_cast<int>(id));
    }
    char format[512] = {};
    if (LoadStringA(module, IDS_STARTUP_FAILURE_FORMAT, format, sizeof(format)) <= 0) {
      std::strcpy(format, "A critical error has occurred initializing the ISAPI extension: %s");
    }
    std::string message(std::strlen(format) + std::strlen(text) + 1, '\0');
    const int length = std::snprintf(message.data(), message.size(), format, text);
    message.resize(length > 0 ? static_cast<size_t>(length) : 0);

    WCHAR source[MAX_PATH] = {};
    GetModuleFileNameW(module, source, MAX_PATH);
    PathStripPathW(source);
    if (HANDLE log = RegisterEventSourceW(nullptr, source)) {
      LPCSTR strings[1] = {message.c_str()};
      ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
      DeregisterEventSource(log);
    }
  } catch (...) {
    // The failure is recorded already; the log entry is lost.
  }
  return TRUE;
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::TerminateExtension(DWORD /*flags*/) {
  {
    CLockHolder<CCriticalSection> hold(lock_);
    for (ServiceEntry& entry : services_) {
      entry.service->Release();
      dllCache_.DropModuleRef(entry.module);
    }
  }
  threadPool_.Stop();
  stencilCache_.Stop();
  dllCache_.Stop();
  pageCache_.Stop();
  const HRESULT stopped = workerThread_.Stop();
  lock_.Term();
  if (requestHeap_ != nullptr && requestHeap_ != GetProcessHeap()) HeapDestroy(requestHeap_);
  requestHeap_ = nullptr;
  if (threadWorkerSlot_ != TLS_OUT_OF_INDEXES) TlsFree(threadWorkerSlot_);
  threadWorkerSlot_ = TLS_OUT_OF_INDEXES;
  return SUCCEEDED(stopped);
}

// ---------------------------------------------------------------------------------------
// Services

template <class TP, class RS, class EP, class WT, class CS>
HRESULT CIsapiExtension<TP, RS, EP, WT, CS>::QueryService(REFGUID serviceId, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (serviceId == com::IidOf<IDllCache>()) return dllCache_.QueryInterface(riid, out);
  if (serviceId == com::IidOf<IStencilCache>()) return stencilCache_.QueryInterface(riid, out);
  if (serviceId == com::IidOf<IThreadPoolConfig>()) return threadPool_.QueryInterface(riid, out);
  if (serviceId == com::IidOf<IMemMgr>()) {
    *out = static_cast<IMemMgr*>(&memMgrHeap_);
    return S_OK;
  }
  if (serviceId == com::IidOf<ISAXXMLReader>()) {
    CIsapiWorker* worker = FetchThreadWorker();
    if (worker == nullptr) ThrowHResult(E_FAIL);
    // A pool thread whose reader could not be created has none to hand out.
    if (worker->XmlReader == nullptr) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return worker->XmlReader->QueryInterface(riid, out);
  }
  *out = nullptr;
  CLockHolder<CCriticalSection> hold(lock_);
  for (const ServiceEntry& entry : services_) {
    if (entry.serviceId == serviceId && entry.interfaceId == riid) return entry.service->QueryInterface(riid, out);
  }
  return E_NOINTERFACE;
}

template <class TP, class RS, class EP, class WT, class CS>
HRESULT CIsapiExtension<TP, RS, EP, WT, CS>::RegisterService(REFGUID serviceId, REFIID interfaceId,
                                                              IUnknown* service, HINSTANCE module) {
  if (service == nullptr) return E_INVALIDARG;
  if (!dllCache_.AddModuleRef(module)) return E_FAIL;
  CLockHolder<CCriticalSection> hold(lock_);
  for (const ServiceEntry& entry : services_) {
    if (entry.serviceId == serviceId && entry.interfaceId == interfaceId) {
      dllCache_.DropModuleRef(module);
      return S_FALSE;
    }
  }
  try {
    if (services_.size() == services_.capacity()) services_.reserve(services_.empty() ? 1 : services_.size() * 2);
    services_.push_back({module, service, serviceId, interfaceId});
  } catch (const std::bad_alloc&) {
    dllCache_.DropModuleRef(module);
    return E_OUTOFMEMORY;
  }
  service->AddRef();
  return S_OK;
}

template <class TP, class RS, class EP, class WT, class CS>
HRESULT CIsapiExtension<TP, RS, EP, WT, CS>::UnregisterService(REFGUID serviceId, REFIID interfaceId) {
  CLockHolder<CCriticalSection> hold(lock_);
  for (size_t i = 0; i < services_.size(); ++i) {
    if (services_[i].serviceId != serviceId || services_[i].interfaceId != interfaceId) continue;
    const ServiceEntry entry = services_[i];
    entry.service->Release();
    services_.erase(services_.begin() + static_cast<std::ptrdiff_t>(i));
    return dllCache_.DropModuleRef(entry.module) ? S_OK : S_FALSE;
  }
  return S_FALSE;
}

// ---------------------------------------------------------------------------------------
// Request intake and dispatch

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  if (criticalError_ != 0) return SendServerErrorResponse(ecb, ExtensionResourceModule());
  HostRequest* request = nullptr;
  try {
    request = AllocRequest();
    if (request == nullptr) return HSE_STATUS_ERROR;
    CServerContext* context = nullptr;
    if (FAILED(CServerContext::CreateHeapContext(requestHeap_, &context)) || context == nullptr) {
      ReleaseRequest(request);
      return HSE_STATUS_ERROR;
    }
    // The record owns the context before anything can fail, so one release frees both.
    context->AddRef();
    request->serverContext = context;
    context->Attach(ecb);
    request->kind = KIND_UNSET;
    request->state = RS_NEW;
    request->extension = this;
    request->dllCache = &dllCache_;
    request->startTicks = timeGetTime();
    request->ecb = ecb;
    if (EnqueueRequest(request)) return HSE_STATUS_PENDING;
    ReleaseRequest(request);
    return HSE_STATUS_ERROR;
  } catch (...) {
    if (request != nullptr) ReleaseRequest(request);
    return HSE_STATUS_ERROR;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
HostRequest* CIsapiExtension<TP, RS, EP, WT, CS>::AllocRequest() {
  auto* request = static_cast<HostRequest*>(HeapAlloc(requestHeap_, HEAP_ZERO_MEMORY, kRequestBlockSize));
  if (request != nullptr) request->size = sizeof(HostRequest);
  return request;
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::ReleaseRequest(HostRequest* request) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  if (request->handler) request->handler->Release();
  if (request->serverContext) request->serverContext->Release();
  if (request->dllCache && request->module) request->dllCache->DropModuleRef(request->module);
  if (request->mutex) CloseHandle(request->mutex);
  HeapFree(requestHeap_, 0, request);
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ProcessRequest(HostRequest* request) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  bool impersonating = false;
  try {
    HANDLE token = nullptr;
    impersonating = request->serverContext && request->serverContext->GetClientToken(&token) &&
                    SetThreadToken(nullptr, token);
  } catch (...) {
    impersonating = false;
  }
  if (!impersonating) {
    FinishRequest(request, 500, SUBERR_IMPERSONATION_FAILED);
    return FALSE;
  }
  PassEnd end = PassEnd::kRunning;
  {
    CImpersonationScope revert;
    try {
      return ServePass(request, &end);
    } catch (...) {
      if (end != PassEnd::kRunning) throw;
    }
  }
  // Handler code threw while the request was still in this pass's hands: it is ended here,
  // after the revert, rather than left open with its connection hanging.
  FinishRequest(request, 500, SUBERR_UNEXPECTED);
  return FALSE;
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ServePass(HostRequest* request, PassEnd* end) {
  auto finish = [&](DWORD status) {
    *end = PassEnd::kFinished;
    FinishRequest(request, HttpPart(status), SubPart(status));
  };
  if (request->mutex && !Acquired(WaitForSingleObject(request->mutex, kMutexWait))) {
    finish(PackStatus(500, SUBERR_UNEXPECTED));
    return FALSE;
  }
  DWORD status = 0;
  if (request->state == RS_NEW) {
    BOOL cacheable = TRUE;
    if (ServeCachedPage(request, &cacheable)) {
      *end = PassEnd::kHandedOff;
      return TRUE;
    }
    LPCSTR path = request->serverContext->GetScriptFile();
    if (path == nullptr) {
      finish(PackStatus(500, SUBERR_UNEXPECTED));
      return FALSE;
    }
    status = ResolveScript(path, request);
    if (status != 0) {
      finish(status);
      return TRUE;
    }
    status = PrepareHandler(request, cacheable);
    if (status != 0) {
      finish(status);
      return FALSE;
    }
    std::atomic_ref<int>(GuardOf(request)->phase).store(kPassRunning);
    status = request->handler->InitRequest(request, this);
  }
  RunHandler(request, status, end);
  return TRUE;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::ResolveScript(LPCSTR path, HostRequest* request) {
  if (HasScriptExtension(path, ".srf")) {
    request->kind = KIND_STENCIL;
    return PrepareStencilRequest(path, request);
  }
  if (HasScriptExtension(path, ".dll")) {
    request->kind = KIND_LIBRARY;
    return PrepareLibraryRequest(path, request);
  }
  return HTTP_FAIL;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::PrepareHandler(HostRequest* request, BOOL cacheable) {
  request->processProc = &ServeWithHandler;
  DWORD flags = 0;
  const DWORD status = request->handler->GetHandlerFlags(&flags);
  if (status != 0) return status;
  LPCSTR method = request->serverContext->GetMethod();
  if (cacheable && (flags & HF_USE_CACHE) && method && std::strcmp(method, "GET") == 0) {
    IHttpServerContext* recorder = nullptr;
    if (!CreateRecordingContext(request, static_cast<IFileCache*>(&pageCache_), &recorder) || !recorder) {
      if (recorder) recorder->Release();
      return PackStatus(500, SUBERR_OUTOFMEM);
    }
    request->serverContext->Release();
    request->serverContext = recorder;
  }
  if ((flags & (HF_ASYNC | HF_ASYNC_SERIAL)) &&
      !request->serverContext->SetCompletionCallback(&OnIoCompletion, request)) {
    return HTTP_FAIL;
  }
  if (flags & HF_ASYNC_SERIAL) {
    request->mutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (request->mutex == nullptr) return PackStatus(500, SUBERR_SYSOBJ_FAILED);
    if (!Acquired(WaitForSingleObject(request->mutex, kMutexWait))) return PackStatus(500, SUBERR_UNEXPECTED);
  }
  return 0;
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::RunHandler(HostRequest* request, DWORD status, PassEnd* end) {
  if (request->processProc == nullptr) ThrowHResult(E_FAIL);
  // Read now: once an asynchronous write is started, the record belongs to its completion
  // unless the mutex keeps the completion waiting.
  const HANDLE mutex = request->mutex;
  std::atomic_ref<int>(GuardOf(request)->phase).store(kPassRunning);
  if (status == 0) status = request->processProc(request->handler, request, this);
  if (status == HTTP_SUCCESS_NO_CACHE) StopRecording(request->serverContext);

  if (!IsAsyncStatus(status)) {
    *end = PassEnd::kFinished;
    FinishRequest(request, HttpPart(status), SubPart(status));
    return;
  }
  request->state = IsAsyncDoneStatus(status) ? RS_FINISHING : RS_WAITING;
  if (IsAsyncFlushStatus(status) && !WritePendingData(request)) {
    // No write was started, so no completion will come: the record is still ours.
    *end = PassEnd::kFinished;
    FinishRequest(request, 500, SUBERR_NONE);
    return;
  }
  *end = PassEnd::kHandedOff;
  PassGuard* guard = GuardOf(request);
  if (std::atomic_ref<int>(guard->phase).exchange(kPassIdle) == kPassCompleted) {
    // The I/O completed while this pass ran (only without the mutex): finish its work here.
    RunCompletion(request, guard->bytes, guard->error, nullptr);
    return;
  }
  if (mutex) ReleaseMutex(mutex);
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::WritePendingData(HostRequest* request) {
  if (request == nullptr || request->pendingData == nullptr || request->pendingLength == 0) return FALSE;
  try {
    return request->serverContext->WriteAsync(request->pendingData, &request->pendingLength);
  } catch (...) {
    return FALSE;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::OnIoComplete(EXTENSION_CONTROL_BLOCK* /*ecb*/, HostRequest* request,
                                                       DWORD bytes, DWORD error) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  const HANDLE mutex = request->mutex;
  if (mutex && !Acquired(WaitForSingleObject(mutex, kMutexWait))) {
    request->extension->FinishRequest(request, 500, SUBERR_UNEXPECTED);
    return;
  }
  PassGuard* guard = GuardOf(request);
  guard->bytes = bytes;
  guard->error = error;
  int running = kPassRunning;
  if (std::atomic_ref<int>(guard->phase).compare_exchange_strong(running, kPassCompleted)) return;
  RunCompletion(request, bytes, error, mutex);
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::RunCompletion(HostRequest* request, DWORD bytes, DWORD error,
                                                        HANDLE mutex) {
  if (request->asyncCompleteProc) {
    try {
      request->asyncCompleteProc(request, bytes, error);
    } catch (...) {
    }
  }
  switch (request->state) {
    case RS_FINISHING:
      FinishRequest(request, 0, 0);
      return;
    case RS_SENDING_CACHED:
      CloseHandle(request->cachedFile);
      request->cachedFile = nullptr;
      request->fileCache->DropFileRef(request->cacheEntry);
      request->cacheEntry = nullptr;
      FinishRequest(request, 0, 0);
      return;
    default:
      if (!EnqueueRequest(request)) {
        // Nobody would ever run the next pass: end the request instead of leaving it open.
        FinishRequest(request, 500, SUBERR_UNEXPECTED);
        return;
      }
      if (mutex) ReleaseMutex(mutex);
      return;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::FinishRequest(HostRequest* request, DWORD status, DWORD subCode) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  if (request->handler) request->handler->EndRequest();
  IHttpServerContext* context = request->serverContext;
  if (status >= 400 && context) StopRecording(context);
  if (status == 0) {
    status = 200;
  } else if (status >= 400 && subCode != SUBERR_NO_PROCESS && context) {
    errorProvider_.SendErrorPage(context, status, subCode);
  }
  if (context == nullptr) {
    ReleaseRequest(request);
    return;
  }
  context->AddRef();
  ReleaseRequest(request);
  context->EndSession(status);
  context->Release();
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ServeCachedPage(HostRequest* request, BOOL* cacheable) {
  if (request == nullptr || cacheable == nullptr) ThrowHResult(E_FAIL);
  *cacheable = TRUE;
  try {
    IHttpServerContext* context = request->serverContext;
    LPCSTR method = context->GetMethod();
    if (method == nullptr || std::strcmp(method, "GET") != 0) return FALSE;
    LPCSTR extra = context->GetExtraPath();
    LPCSTR query = context->GetQuery();
    char key[kCacheKeySize];
    size_t length = 0;
    auto append = [&](LPCSTR text) {
      for (; text && *text; ++text) {
        if (length + 1 >= kCacheKeySize) return false;
        key[length++] = *text;
      }
      return true;
    };
    if (!append(extra) || !append("?") || !append(query)) return FALSE;
    key[length] = '\0';

    HCACHEITEM entry = nullptr;
    if (FAILED(pageCache_.FindFile(key, &entry)) || entry == nullptr) return FALSE;
    LPCSTR fileName = nullptr;
    CPageCachePeer::PeerInfo* stored = nullptr;
    pageCache_.FileOf(entry, &fileName, &stored);
    if (stored == nullptr) {
      pageCache_.DropFileRef(entry);
      ThrowHResult(E_FAIL);
    }
    std::u16string wideName;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (fileName && platform::Utf8ToUtf16(fileName, &wideName)) {
      file = CreateFileW(wideName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    }
    const bool opened = file != INVALID_HANDLE_VALUE && file != nullptr;
    if (!opened || GetFileType(file) != FILE_TYPE_DISK) {
      pageCache_.DropFileRef(entry);
      if (opened) CloseHandle(file);
      *cacheable = FALSE;
      return FALSE;
    }
    context->SendHeaders(stored->strHeader.c_str(), stored->strStatus.c_str(), FALSE);
    request->cacheEntry = entry;
    request->fileCache = &pageCache_;
    request->state = RS_SENDING_CACHED;
    request->cachedFile = file;
    if (context->SendFile(file, &OnIoCompletion, request, stored->strStatus.c_str(), 0, 0, nullptr, 0, nullptr, 0,
                          HSE_IO_ASYNC | HSE_IO_DISCONNECT_AFTER_SEND | HSE_IO_NODELAY)) {
      return TRUE;
    }
    request->cacheEntry = nullptr;
    request->fileCache = nullptr;
    request->state = RS_NEW;
    request->cachedFile = nullptr;
    pageCache_.DropFileRef(entry);
    CloseHandle(file);
    *cacheable = FALSE;
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::CreateRecordingContext(HostRequest* request, IFileCache* fileCache,
                                                                 IHttpServerContext** out) {
  if (out == nullptr) ThrowHResult(E_FAIL);
  *out = nullptr;
  CCacheServerContext* recorder = CCacheServerContext::Create();
  if (recorder == nullptr) return FALSE;
  recorder->AddRef();  // held for this call; the last Release destroys it
  if (!recorder->Begin(request->serverContext, fileCache)) {
    recorder->Release();
    return FALSE;
  }
  const HRESULT hr = recorder->QueryInterface(com::IidOf<IHttpServerContext>(), reinterpret_cast<void**>(out));
  recorder->Release();
  return SUCCEEDED(hr) && *out != nullptr;
}

// ---------------------------------------------------------------------------------------
// Handler resolution

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::PrepareLibraryRequest(LPCSTR scriptPath, HostRequest* request) {
  try {
    char name[kHandlerNameSize];
    const DWORD status = HandlerNameFromQuery(request->serverContext->GetQuery(), name);
    if (status != 0) return status;
    if (scriptPath == nullptr || std::strlen(scriptPath) >= kScriptPathSize) return PackStatus(500, SUBERR_UNEXPECTED);
    char path[kScriptPathSize];
    std::strcpy(path, scriptPath);
    return AcquireHandler(path, name, request->serverContext, &request->module, &request->handler);
  } catch (...) {
    return PackStatus(500, SUBERR_UNEXPECTED);
  }
}

template <class TP, class RS, class EP, class WT, class CS>
bool CIsapiExtension<TP, RS, EP, WT, CS>::StencilStillCurrent(HCACHEITEM entry, StencilRecord* record, LPCSTR path) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  if (platform::FileTimeToUInt64(record->lastChecked) + 10000000ull >= platform::FileTimeToUInt64(now)) return true;
  // A stencil parsed without a file time is never checked again.
  if (platform::FileTimeToUInt64(record->fileTime) == 0) return true;
  record->lastChecked = now;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  const bool changed = !GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
                       CompareFileTime(&record->fileTime, &data.ftLastWriteTime) < 0;
  if (!changed) return true;
  IStencilCacheControl* control = nullptr;
  if (FAILED(stencilCache_.QueryInterface(IID_PPV_ARGS(&control))) || control == nullptr) return true;
  control->RemoveEntry(entry);  // gives back the reference FindStencil took
  control->Release();
  return false;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::PrepareStencilRequest(LPCSTR stencilPath, HostRequest* request) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  request->handler = nullptr;
  request->module = nullptr;
  HCACHEITEM entry = nullptr;
  if (SUCCEEDED(stencilCache_.FindStencil(stencilPath, &entry)) && entry) {
    void* data = nullptr;
    stencilCache_.StencilOf(entry, &data);
    auto* record = static_cast<StencilRecord*>(data);
    if (record == nullptr) {
      stencilCache_.DropStencilRef(entry);
    } else {
      char libraryPath[kLibraryPathSize];
      char handlerName[kHandlerNameSize];
      std::memcpy(libraryPath, record->dllPath, sizeof(libraryPath));
      libraryPath[kLibraryPathSize - 1] = '\0';
      std::memcpy(handlerName, record->handlerName, sizeof(handlerName));
      handlerName[kHandlerNameSize - 1] = '\0';
      if (StencilStillCurrent(entry, record, stencilPath)) {
        stencilCache_.DropStencilRef(entry);
        return AcquireHandler(libraryPath, handlerName, request->serverContext, &request->module,
                              &request->handler);
      }
    }
  }
  char tag[kHandlerTagSize];
  const DWORD status = ReadHandlerTag(stencilPath, tag);
  if (status != 0) return status;
  char libraryPath[kLibraryPathSize];
  char handlerName[kHandlerNameSize];
  DWORD libraryCapacity = kLibraryPathSize;
  DWORD handlerCapacity = kHandlerNameSize;
  if (!SplitHandlerTag(tag, libraryPath, &libraryCapacity, handlerName, &handlerCapacity) || handlerName[0] == '\0') {
    return PackStatus(500, SUBERR_HANDLER_NOT_FOUND);
  }
  return AcquireHandler(libraryPath, handlerName, request->serverContext, &request->module, &request->handler);
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::AcquireHandler(LPCSTR libraryPath, LPCSTR handlerName,
                                                          IHttpServerContext* context, HINSTANCE* module,
                                                          IWebRequestHandler** handler) {
  if (module == nullptr || handler == nullptr) ThrowHResult(E_FAIL);
  *module = nullptr;
  *handler = nullptr;
  char resolved[kLibraryPathSize];
  LPCSTR path = libraryPath;
  if (!IsAbsolutePath(libraryPath)) {
    if (!ResolveLibraryPath(context, libraryPath, resolved)) return HTTP_FAIL;
    path = resolved;
  }
  DllCachePeerInfo info{};
  info.Extension = this;
  info.ServerContext = context;
  const HINSTANCE loaded = dllCache_.LoadModule(path, &info);
  if (loaded == nullptr) return PackStatus(500, SUBERR_LOADLIB_FAILED);
  *module = loaded;
  IUnknown* object = nullptr;
  if (info.GetHandlerProc && info.GetHandlerProc(handlerName, this, &object) && object) {
    if (SUCCEEDED(object->QueryInterface(com::IidOf<IWebRequestHandler>(), reinterpret_cast<void**>(handler))) &&
        *handler) {
      object->Release();
      return 0;
    }
  }
  *handler = nullptr;
  dllCache_.FreeModule(loaded);
  *module = nullptr;
  if (object) object->Release();
  return PackStatus(500, SUBERR_HANDLER_NOT_FOUND);
}

// ---------------------------------------------------------------------------------------
// Forwarding

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::ForwardRequest(HostRequest* parent, IServiceProvider* provider,
                                                          IOutputStream* stream, void* lookup, LPCSTR url,
                                                          WORD codePage, bool continueAfter,
                                                          TransferState* transfer) {
  try {
    if (parent == nullptr || provider == nullptr || url == nullptr) return HTTP_FAIL;
    CTransferServerContext transferContext;
    if (!transferContext.InitTransfer(parent->serverContext, url, stream)) return HTTP_FAIL;
    const DWORD status = RunChild(transferContext, provider, lookup, codePage, transfer);
    return status == 0 && continueAfter ? 0 : HTTP_SUCCESS_NO_PROCESS;
  } catch (...) {
    return HTTP_FAIL;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::ReleaseChild(HostRequest* child, CTransferServerContext& transferContext) {
  // The stack context is not counted: the child must not release it.
  if (child->serverContext == &transferContext) child->serverContext = nullptr;
  child->extension->ReleaseRequest(child);
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::RunChild(CTransferServerContext& transferContext,
                                                    IServiceProvider* provider, void* lookup, WORD codePage,
                                                    TransferState* transfer) {
  IIsapiExtension* host = nullptr;
  IDllCache* cache = nullptr;
  provider->QueryInterface(IID_PPV_ARGS(&host));
  provider->QueryService(com::IidOf<IDllCache>(), com::IidOf<IDllCache>(), reinterpret_cast<void**>(&cache));
  struct Releaser {
    IIsapiExtension*& host;
    IDllCache*& cache;
    ~Releaser() {
      if (host) host->Release();
      if (cache) cache->Release();
    }
  } releaser{host, cache};
  if (host == nullptr || cache == nullptr) return PackStatus(500, SUBERR_UNEXPECTED);

  HostRequest* child = nullptr;
  try {
    return DriveChild(transferContext, host, cache, provider, lookup, codePage, transfer, &child);
  } catch (...) {
    // Whatever threw, the child must not outlive the stack context it may still use.
    if (child != nullptr && !(transfer && transfer->pendingChild == child)) {
      try {
        if (child->handler) child->handler->EndRequest();
      } catch (...) {
      }
      ReleaseChild(child, transferContext);
    }
    return HTTP_FAIL;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::DriveChild(CTransferServerContext& transferContext, IIsapiExtension* host,
                                                      IDllCache* cache, IServiceProvider* provider, void* lookup,
                                                      WORD codePage, TransferState* transfer, HostRequest** out) {
  HostRequest*& child = *out;
  DWORD status = 0;
  if (transfer && transfer->pendingChild) {
    child = transfer->pendingChild;
    transfer->pendingChild = nullptr;
  } else {
    child = host->AllocRequest();
    if (child == nullptr) return PackStatus(500, SUBERR_OUTOFMEM);
    child->state = RS_NEW;
    child->kind = KIND_STENCIL;
    child->dllCache = cache;
    child->extension = host;
    child->serverContext = &transferContext;
    if (transfer && transfer->parentRequest) child->userData = transfer->parentRequest->userData;

    LPCSTR path = transferContext.GetScriptFile();
    LPCSTR dot = nullptr;
    for (LPCSTR p = path; *p;) {
      if (*p == '.') dot = p;
      LPCSTR next = CharNextExA(codePage, p, 0);
      if (next <= p) {
        DropChild(&child, transferContext);
        return HTTP_FAIL;
      }
      p = next;
    }
    const bool stencil = dot && HasScriptExtension(dot, ".srf") && std::strlen(dot) == 4;
    const bool library = dot && HasScriptExtension(dot, ".dll") && std::strlen(dot) == 4;
    if (!stencil && !library) {
      DropChild(&child, transferContext);
      return PackStatus(500, SUBERR_UNEXPECTED);
    }
    if (stencil) {
      status = host->PrepareStencilRequest(path, child);
    } else {
      char name[kHandlerNameSize];
      if (ForwardHandlerName(transferContext.GetQuery(), name) != 0) {
        DropChild(&child, transferContext);
        return HTTP_FAIL;
      }
      child->kind = KIND_LIBRARY;
      status = host->AcquireHandler(path, name, child->serverContext, &child->module, &child->handler);
    }
    if (status != 0) {
      DropChild(&child, transferContext);
      return status;
    }
    DWORD flags = 0;
    status = child->handler->GetHandlerFlags(&flags);
    if (status != 0) {
      child->handler->EndRequest();
      DropChild(&child, transferContext);
      return status;
    }
    if (flags & (HF_ASYNC | HF_ASYNC_SERIAL)) {
      CAllocTransferAsyncContext allocator(&transferContext);
      IHttpServerContext* copy = nullptr;
      status = allocator.AllocContext(&copy);
      if (status != 0 || copy == nullptr) {
        child->handler->EndRequest();
        DropChild(&child, transferContext);
        return status != 0 ? status : HTTP_FAIL;
      }
      child->serverContext = copy;
    }
    status = child->handler->InitChildRequest(child, provider, lookup);
    if (status != 0) {
      child->handler->EndRequest();
      DropChild(&child, transferContext);
      return status;
    }
    child->processProc = &ServeWithHandler;
  }

  status = child->processProc(child->handler, child, provider);
  const DWORD sub = SubPart(status);
  const bool suspends = IsAsyncStatus(status) && (sub == SUBERR_ASYNC || sub == SUBERR_ASYNC_NOFLUSH);
  // A child can stay suspended only where a later call can find it, and only with a context
  // of its own: the stack context dies with this call.
  if (suspends && transfer && child->serverContext != &transferContext) {
    child->state = RS_WAITING;
    transfer->pendingChild = child;
    return status;
  }
  child->handler->EndRequest();
  DropChild(&child, transferContext);
  return suspends ? HTTP_FAIL : status;
}

}  // namespace quorvel
