// stencil_cache.h: CStencilCache, the cache of parsed stencils keyed by file name (letter
// case ignored). An entry lives for a fixed span after its last use (a sliding lifetime)
// and keeps the handler library it came from loaded through the handler-library cache.
// The host's one instance is wrapped in CGlobalObject; culling runs on the host's
// background thread.
#pragma once
#include <atomic>

#include "isapi/base/critical_section.h"
#include "isapi/base/fixed_string.h"
#include "isapi/cache/cache_cullers.h"
#include "isapi/cache/cache_key_traits.h"
#include "isapi/cache/global_object.h"
#include "isapi/cache/memory_cache_base.h"
#include "isapi/cache/memory_cache_stats.h"
#include "isapi/cache/no_stat_class.h"
#include "isapi/cache/old_flusher.h"
#include "isapi/threads/worker_thread_client.h"
#include "platform/com/service_provider.h"
#include "platform/win32/win32.h"
#include "shared/dll_cache.h"
#include "shared/stencil_cache.h"

namespace quorvel {

// A stencil entry's own part: where the stencil came from and who frees it.
struct CStencilEntryPart {
  HINSTANCE module = nullptr;
  IStencilCacheOwner* owner = nullptr;
  bool holdsModuleRef = false;  // the DLL cache accepted the reference taken for the module
};

struct CCacheDataEx : CStencilEntryPart, CCacheEntryCore<CCacheDataEx, void*> {};

template <class WorkerThread, class Stats = CNoStatClass, class Lock = CCriticalSection,
          template <class> class Flusher = COldFlusher, template <class> class Culler = CLifetimeCuller>
class CStencilCache;

template <class WorkerThread, class Stats, class Lock, template <class> class Flusher,
          template <class> class Culler>
using CStencilCacheEngine =
    CMemoryCacheBase<CStencilCache<WorkerThread, Stats, Lock, Flusher, Culler>, void*, CCacheDataEx,
                     CFixedStringT<128>, CStringElementTraitsI<CDefaultCharTraits>, Flusher<CCacheDataEx>,
                     Culler<CCacheDataEx>, Lock, Stats>;

template <class WorkerThread, class Stats, class Lock, template <class> class Flusher,
          template <class> class Culler>
class CStencilCache : public IStencilCache,
                      public IStencilCacheControl,
                      public IMemoryCacheStats,
                      public IWorkerThreadClient,
                      private CStencilCacheEngine<WorkerThread, Stats, Lock, Flusher, Culler> {
  using Engine = CStencilCacheEngine<WorkerThread, Stats, Lock, Flusher, Culler>;

 public:
  static constexpr ULONGLONG kDefaultLifespan = 36'000'000'000ull;  // one hour in 100-ns units

  CStencilCache() = default;
  ~CStencilCache() {
    // Entries still present are not destroyed here: their owners may be gone already.
    if (dllCache_) dllCache_->Release();
  }

  // Takes the DLL cache from `host`, binds to the host's worker and starts the culling timer.
  HRESULT Start(WorkerThread* worker, DWORD cullPeriod, ULONGLONG lifespan, IServiceProvider* host) {
    defaultLifespan_ = lifespan;
    if (this->IsLockReady()) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    HRESULT hr = this->InitLock();
    if (FAILED(hr)) return hr;
    if (host == nullptr) return E_POINTER;
    IDllCache* dllCache = nullptr;
    hr = host->QueryService(com::IidOf<IDllCache>(), com::IidOf<IDllCache>(), reinterpret_cast<void**>(&dllCache));
    if (FAILED(hr)) return hr;
    if (dllCache_) dllCache_->Release();
    dllCache_ = dllCache;
    if (worker == nullptr) return E_INVALIDARG;
    hr = worker_.ShareThreadOf(worker);
    if (FAILED(hr)) return hr;
    return worker_.StartTimer(cullPeriod, static_cast<IWorkerThreadClient*>(this), reinterpret_cast<DWORD_PTR>(this),
                              &cullTimer_);
  }

  // Removes the timer and every entry (owners release their stencils, module references
  // are given back), then lets go of the DLL cache.
  HRESULT Stop() {
    HRESULT result = S_OK;
    if (cullTimer_) {
      result = worker_.UnwatchHandle(cullTimer_);
      cullTimer_ = nullptr;
    }
    worker_.Stop();
    {
      CLockHolder<Lock> hold(this->CacheLock());
      RemoveEverything();
    }
    this->TermLock();
    // The DLL cache is stopped right after this cache; nothing may reach it from here on.
    if (dllCache_) {
      dllCache_->Release();
      dllCache_ = nullptr;
    }
    return FAILED(result) ? result : S_OK;
  }

  // IUnknown (AddRef and Release come from CGlobalObject).
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IStencilCache>()) {
      *out = static_cast<IStencilCache*>(this);
    } else if (riid == com::IidOf<IStencilCacheControl>()) {
      *out = static_cast<IStencilCacheControl*>(this);
    } else if (riid == com::IidOf<IMemoryCacheStats>()) {
      *out = static_cast<IMemoryCacheStats*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    static_cast<IStencilCache*>(this)->AddRef();
    return S_OK;
  }

  // IStencilCache. The whole store runs under the lock, the DLL cache's AddModuleRef included.
  HRESULT StoreStencil(LPCSTR name, void* stencil, DWORD size, HCACHEITEM* out, HINSTANCE module,
                       IStencilCacheOwner* owner) override {
    if (name == nullptr) return E_INVALIDARG;
    try {
      CLockHolder<Lock> hold(this->CacheLock());
      CCacheDataEx* entry = nullptr;
      const HRESULT hr = this->InsertEntry(name, stencil, size, &entry);
      if (FAILED(hr)) return hr;
      entry->module = module;
      entry->owner = owner;
      entry->lifespan = defaultLifespan_;
      if (module && dllCache_) entry->holdsModuleRef = dllCache_->AddModuleRef(module) != FALSE;
      this->ActivateEntry(entry);
      if (out) {
        *out = entry;
      } else {
        this->DropEntryRef(entry);
      }
    } catch (...) {
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT FindStencil(LPCSTR name, HCACHEITEM* out) override {
    if (out) *out = nullptr;
    if (name == nullptr) return E_FAIL;
    CLockHolder<Lock> hold(this->CacheLock());
    CCacheDataEx* entry = nullptr;
    if (FAILED(this->FindEntry(name, &entry))) return E_FAIL;
    this->RearmEntry(entry);
    if (out) {
      *out = entry;
    } else {
      this->DropEntryRef(entry);
    }
    return S_OK;
  }

  HRESULT StencilOf(HCACHEITEM handle, void** stencil) override {
    if (!IsValidEntryHandle(handle)) return E_INVALIDARG;
    if (stencil) *stencil = EntryOf(handle)->data;
    return S_OK;
  }

  LONG AddStencilRef(HCACHEITEM handle) override {
    if (!IsValidEntryHandle(handle)) return -1;
    CLockHolder<Lock> hold(this->CacheLock());
    CCacheDataEx* entry = EntryOf(handle);
    this->RearmEntry(entry);
    return static_cast<LONG>(++entry->references);
  }

  LONG DropStencilRef(HCACHEITEM handle) override { return this->DropEntryRef(EntryOf(handle)); }

  // IStencilCacheControl
  HRESULT RemoveEntry(HCACHEITEM handle) override { return this->DiscardEntry(EntryOf(handle)); }

  HRESULT RemoveNamed(LPCSTR name) override {
    HCACHEITEM entry = nullptr;
    if (FAILED(FindStencil(name, &entry))) return E_FAIL;
    return RemoveEntry(entry);
  }

  HRESULT RemoveEverything() override { return this->ClearEntries(); }

  HRESULT SetLifespan(ULONGLONG lifespan) override {
    defaultLifespan_ = lifespan;
    return S_OK;
  }

  HRESULT GetLifespan(ULONGLONG* lifespan) override {
    if (lifespan == nullptr) return E_POINTER;
    *lifespan = defaultLifespan_;
    return S_OK;
  }

  // IMemoryCacheStats: this build counts nothing.
  HRESULT ResetCounters() override { return this->stats_.ResetCounters(); }
  HRESULT GetHits(DWORD* v) override { return this->stats_.GetHits(v); }
  HRESULT GetMisses(DWORD* v) override { return this->stats_.GetMisses(v); }
  HRESULT GetAllocatedBytes(DWORD* v) override { return this->stats_.GetAllocatedBytes(v); }
  HRESULT GetPeakAllocatedBytes(DWORD* v) override { return this->stats_.GetPeakAllocatedBytes(v); }
  HRESULT GetEntryCount(DWORD* v) override { return this->stats_.GetEntryCount(v); }
  HRESULT GetPeakEntryCount(DWORD* v) override { return this->stats_.GetPeakEntryCount(v); }

  // IWorkerThreadClient: the culling timer; `param` is the cache.
  HRESULT OnSignalled(DWORD_PTR param, HANDLE /*handle*/) override {
    if (param != 0) reinterpret_cast<CStencilCache*>(param)->TrimCache();
    return S_OK;
  }
  HRESULT ReleaseHandle(HANDLE handle) override {
    cullTimer_ = nullptr;
    CloseHandle(handle);
    return S_OK;
  }

  // Entries in the key map, for tests and diagnostics.
  size_t CachedEntryCount() { return this->EntryCount(); }

 private:
  static CCacheDataEx* EntryOf(HCACHEITEM handle) { return static_cast<CCacheDataEx*>(handle); }

  // Runs under the lock: the owner's release and the DLL cache's DropModuleRef are called
  // with this cache's lock held (lock order: stencil cache, then DLL cache).
  void DestroyEntryData(CCacheDataEx* entry) override {
    if (entry->owner) entry->owner->ReleaseCachedData(&entry->data);
    if (entry->holdsModuleRef && dllCache_) dllCache_->DropModuleRef(entry->module);
  }

  std::atomic<ULONGLONG> defaultLifespan_ = kDefaultLifespan;  // set from any thread
  WorkerThread worker_;
  HANDLE cullTimer_ = nullptr;
  IDllCache* dllCache_ = nullptr;
};

}  // namespace quorvel
