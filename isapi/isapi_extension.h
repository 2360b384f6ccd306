// isapi_extension.h: CIsapiExtension, the one extension object of the library. It owns the
// background worker thread, the request pool, the caches, the error provider, the heaps
// and the service table. Its work is defined in one implementation file per responsibility,
// included at the end and never including this header back: start-up and shut-down
// (extension_startup.inl), the path of a request (request_dispatch.inl), and handler
// resolution and forwarding (handler_acquisition.inl).
#pragma once
#include "isapi/cache/cache_server_context.h"
#include "isapi/cache/dll_cache.h"
#include "isapi/cache/file_cache.h"
#include "isapi/cache/global_object.h"
#include "isapi/cache/no_stat_class.h"
#include "isapi/cache/stencil_cache.h"
#include "isapi/context/path_rules.h"
#include "isapi/context/server_context.h"
#include "isapi/context/transfer_server_context.h"
#include "isapi/error_provider.h"
#include "isapi/request_stats.h"
#include "isapi/resources/extension_strings.h"
#include "isapi/service_table.h"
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
  // Every distinct query of a cacheable page is a file kept until it expires, so the cache
  // needs a bound that a client cannot push. 1000 pages cover any real set of cacheable URLs
  // (a service has a handful of documents) many times over; 64 MiB (in kilobytes) keeps the
  // temporary folder, often a RAM-backed tmpfs, far from full even with large pages.
  virtual DWORD PageCacheEntryLimit() { return 1000; }
  virtual DWORD PageCacheSizeLimit() { return 64 * 1024; }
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
  HRESULT RegisterService(REFGUID serviceId, REFIID interfaceId, IUnknown* service, HINSTANCE module) override {
    return services_.Register(serviceId, interfaceId, service, module, dllCache_);
  }
  HRESULT UnregisterService(REFGUID serviceId, REFIID interfaceId) override {
    return services_.Unregister(serviceId, interfaceId, dllCache_);
  }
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
  // Records the failure, writes it to the event log and always answers TRUE: the web server
  // keeps the library, whose requests all get the server-error page from then on.
  BOOL ReportStartupFailure(DWORD id);

  // The module whose lock count the stencil cache's references hold; set before start-up.
  void SetModuleLock(IModuleLock* module) { stencilCache_.SetModule(module); }

  DWORD CriticalError() const { return criticalError_; }
  DllCache& HandlerLibraries() { return dllCache_; }
  CFileCache& PageCache() { return pageCache_; }
  size_t ServiceCount() const { return services_.Count(); }

 private:
  // Start-up (extension_startup.inl). The start-up steps in their order; a failed step undoes those before it.
  enum class StartupStage { kWorkerThread, kLock, kThreadPool, kDllCache, kPageCache };
  BOOL AbandonStartup(StartupStage reached, DWORD id);

  // The path of a request (request_dispatch.inl). The host's completion callback as the web
  // server calls it.
  static void WINAPI OnIoCompletion(EXTENSION_CONTROL_BLOCK* ecb, PVOID context, DWORD bytes, DWORD error) {
    auto* request = static_cast<HostRequest*>(context);
    if (request == nullptr || request->extension == nullptr) ThrowHResult(E_FAIL);
    static_cast<CIsapiExtension*>(request->extension)->OnIoComplete(ecb, request, bytes, error);
  }

  // Who has the request when a pass ends: still the pass, nobody (finished), or an I/O
  // completion. An exception is only caught by the pass while the request is still its own.
  enum class PassEnd { kRunning, kFinished, kHandedOff };
  BOOL ServePass(HostRequest* request, PassEnd* end);
  // Steps of a first pass: the handler from the script path, then its flags, recording,
  // completion callback and mutex. Each answers a packed status, 0 to go on.
  DWORD ResolveScript(LPCSTR path, HostRequest* request);
  DWORD PrepareHandler(HostRequest* request, BOOL cacheable);
  // Runs the handler and either finishes the request or leaves it to its I/O completion.
  void RunHandler(HostRequest* request, DWORD status, PassEnd* end);
  void RunCompletion(HostRequest* request, DWORD bytes, DWORD error, HANDLE mutex);
  // Transmits the cached page of `entry`; false (and the entry's reference given back) when
  // it cannot be opened or sent.
  bool SendCachedPage(HostRequest* request, HCACHEITEM entry);

  // Forwarding (handler_acquisition.inl).
  DWORD RunChild(CTransferServerContext& transferContext, IServiceProvider* provider, void* lookup,
                 WORD codePage, TransferState* transfer);
  // Runs the child to its status; `child` shows the record while it exists.
  DWORD DriveChild(CTransferServerContext& transferContext, IIsapiExtension* host, IDllCache* cache,
                   IServiceProvider* provider, void* lookup, WORD codePage, TransferState* transfer,
                   HostRequest** child);
  // A new child with its handler bound and initialised, ready for its first run; on a
  // status other than 0 it is released again.
  DWORD StartChild(CTransferServerContext& transferContext, IIsapiExtension* host, IDllCache* cache,
                   IServiceProvider* provider, void* lookup, WORD codePage, TransferState* transfer,
                   HostRequest** child);
  DWORD BindChildHandler(CTransferServerContext& transferContext, IIsapiExtension* host, WORD codePage,
                         HostRequest* child);
  DWORD SetUpChildHandler(CTransferServerContext& transferContext, IServiceProvider* provider, void* lookup,
                          HostRequest* child);
  void ReleaseChild(HostRequest* child, CTransferServerContext& transferContext);
  void DropChild(HostRequest** child, CTransferServerContext& transferContext) {
    HostRequest* released = *child;
    *child = nullptr;  // released once, even if the release throws
    ReleaseChild(released, transferContext);
  }

  // Handler resolution (handler_acquisition.inl).
  // True when the handler came from the cached stencil of `entry`, with its status; false
  // when the entry could not be used (its reference is then given back).
  bool PrepareCachedStencilRequest(HCACHEITEM entry, LPCSTR stencilPath, HostRequest* request, DWORD* status);
  // False when the cached stencil's file changed since it was parsed; the entry is then gone.
  bool StencilStillCurrent(HCACHEITEM entry, StencilRecord* record, LPCSTR path);

  DWORD criticalError_ = 0;
  DWORD threadWorkerSlot_ = TLS_OUT_OF_INDEXES;
  WorkerThread workerThread_;
  ThreadPool threadPool_;
  DllCache dllCache_;
  CFileCache pageCache_;
  StencilCache stencilCache_;
  ErrorProvider errorProvider_;
  HANDLE requestHeap_ = nullptr;
  CServiceTable services_;  // with the extension's lock that guards it
  CWin32Heap memMgrHeap_;
  RequestStats stats_;
};

template <class TP, class RS, class EP, class WT, class CS>
HRESULT CIsapiExtension<TP, RS, EP, WT, CS>::QueryService(REFGUID serviceId, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  // The host's own services come first: a library cannot register one under their ids.
  if (serviceId == com::IidOf<IDllCache>()) return dllCache_.QueryInterface(riid, out);
  if (serviceId == com::IidOf<IStencilCache>()) return stencilCache_.QueryInterface(riid, out);
  if (serviceId == com::IidOf<IThreadPoolConfig>()) return threadPool_.QueryInterface(riid, out);
  if (serviceId == com::IidOf<IMemMgr>()) {
    // The heap lives as long as the library: no reference is taken, whatever `riid` asks.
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
  return services_.Query(serviceId, riid, out);
}

}  // namespace quorvel

#include "isapi/extension_startup.inl"
#include "isapi/handler_acquisition.inl"
#include "isapi/request_dispatch.inl"
