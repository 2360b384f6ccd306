// extension_startup.inl: start-up and shut-down of CIsapiExtension (GetExtensionVersion,
// TerminateExtension). Included at the end of isapi_extension.h only.
#pragma once
#include "isapi/extension_startup.h"
#include "isapi/resources/extension_strings.h"

namespace quorvel {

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
  if (services_.InitLock() != S_OK) return AbandonStartup(StartupStage::kWorkerThread, IDS_CRITICAL_SECTION_FAILED);
  if (threadPool_.Start(static_cast<IIsapiExtension*>(this), PoolThreadCount(), PoolThreadStackSize(),
                        PoolPortHandle()) != S_OK) {
    return AbandonStartup(StartupStage::kLock, IDS_THREAD_POOL_FAILED);
  }
  if (FAILED(dllCache_.Start(&workerThread_, DllCacheSweepPeriod()))) {
    return AbandonStartup(StartupStage::kThreadPool, IDS_DLL_CACHE_FAILED);
  }
  if (FAILED(pageCache_.Start(&workerThread_))) return AbandonStartup(StartupStage::kDllCache, IDS_PAGE_CACHE_FAILED);
  pageCache_.SetEntryLimit(PageCacheEntryLimit());
  pageCache_.SetSizeLimit(PageCacheSizeLimit());
  if (stencilCache_.Start(&workerThread_, StencilCacheCullPeriod(), StencilEntryLifespan(),
                          static_cast<IServiceProvider*>(this)) != S_OK) {
    return AbandonStartup(StartupStage::kPageCache, IDS_STENCIL_CACHE_FAILED);
  }
  FillVersionInfo(info, Description());
  return TRUE;
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::AbandonStartup(StartupStage reached, DWORD id) {
  // The worker thread goes first: no cache timer may fire into a half-stopped cache.
  workerThread_.Stop();
  if (reached >= StartupStage::kThreadPool) threadPool_.Stop();
  if (reached >= StartupStage::kDllCache) dllCache_.Stop();
  if (reached >= StartupStage::kPageCache) pageCache_.Stop();
  if (reached >= StartupStage::kLock) services_.TermLock();
  return ReportStartupFailure(id);
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ReportStartupFailure(DWORD id) {
  // Set first: from here on every request gets the server-error page, logged or not.
  criticalError_ = id;
  WriteStartupFailureEvent(ExtensionResourceModule(), id);
  return TRUE;
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::TerminateExtension(DWORD /*flags*/) {
  services_.ReleaseAll(dllCache_);
  // The pool stops before any cache so that no request runs against a stopped one, and the
  // worker thread after all caches, whose timers it runs.
  threadPool_.Stop();
  stencilCache_.Stop();
  dllCache_.Stop();
  pageCache_.Stop();
  const HRESULT stopped = workerThread_.Stop();
  services_.TermLock();
  if (requestHeap_ != nullptr && requestHeap_ != GetProcessHeap()) HeapDestroy(requestHeap_);
  requestHeap_ = nullptr;
  if (threadWorkerSlot_ != TLS_OUT_OF_INDEXES) TlsFree(threadWorkerSlot_);
  threadWorkerSlot_ = TLS_OUT_OF_INDEXES;
  return SUCCEEDED(stopped);
}

}  // namespace quorvel
