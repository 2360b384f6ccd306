// dll_cache.h: CDllCache, the cache of loaded handler libraries. It loads a library on
// first use, counts references to it and unloads it at the first sweep that finds it
// unreferenced and not released since the previous sweep. The sweep runs on a timer of the
// host's background thread.
#pragma once
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "isapi/base/ascii_case.h"
#include "isapi/base/critical_section.h"
#include "isapi/cache/dll_cache_peer.h"
#include "isapi/threads/worker_thread_client.h"
#include "platform/win32/win32.h"
#include "shared/dll_cache.h"

namespace quorvel {

template <class WorkerThread, class Peer = CDllCachePeer>
class CDllCache : public IDllCache, public IWorkerThreadClient {
 public:
  CDllCache() = default;
  CDllCache(const CDllCache&) = delete;
  CDllCache& operator=(const CDllCache&) = delete;
  ~CDllCache() = default;

  // Binds to the host's worker and starts the sweep timer; the first sweep comes one
  // period after the start.
  HRESULT Start(WorkerThread* worker, DWORD sweepPeriod) {
    HRESULT hr = lock_.Init();
    if (FAILED(hr)) return hr;
    if (worker == nullptr) return E_INVALIDARG;
    hr = worker_.ShareThreadOf(worker);
    if (FAILED(hr)) return hr;
    return worker_.StartTimer(sweepPeriod, static_cast<IWorkerThreadClient*>(this), 0, &sweepTimer_);
  }

  // Removes the timer and frees every library without its uninitialise call.
  HRESULT Stop() {
    HRESULT result = S_OK;
    if (sweepTimer_) {
      const HRESULT hr = worker_.UnwatchHandle(sweepTimer_);
      if (FAILED(hr)) result = hr;
      sweepTimer_ = nullptr;
    }
    worker_.Stop();
    {
      CLockHolder<CCriticalSection> hold(lock_);
      for (const DllCacheEntry& entry : entries_) {
        if (!FreeLibrary(entry.module) && SUCCEEDED(result)) result = HResultFromLastError();
      }
      entries_.clear();
      peers_.clear();
    }
    lock_.Term();
    return result;
  }

  // IUnknown: a fixed part of the extension object, never counted.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IDllCache>()) {
      *out = static_cast<IDllCache*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  // The lock is held across LoadLibraryA and the library's initialise export, so a
  // library's initialisation never overlaps another cache operation.
  HINSTANCE LoadModule(LPCSTR path, DllCachePeerInfo* info) override {
    if (path == nullptr) return nullptr;
    CLockHolder<CCriticalSection> hold(lock_);
    // Letter case is ignored (ASCII only); no other normalisation of the path.
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (CompareIgnoringAsciiCase(path, entries_[i].path) != 0) continue;
      ++entries_[i].references;
      if (info) *info = peers_[i];
      return entries_[i].module;
    }

    HINSTANCE module = LoadLibraryA(path);
    if (module == nullptr) return nullptr;
    const size_t length = std::strlen(path);
    if (length >= sizeof(DllCacheEntry::path)) {
      FreeLibrary(module);
      return nullptr;
    }
    DllCacheEntry entry{};
    entry.module = module;
    entry.references = 1;
    entry.used = TRUE;
    std::memcpy(entry.path, path, length + 1);
    if (!Append(entries_, entry)) {
      FreeLibrary(module);
      return nullptr;
    }
    if (!Peer::OnModuleLoaded(module, info) || !Append(peers_, *info)) {
      FreeLibrary(module);
      entries_.pop_back();
      return nullptr;
    }
    return module;
  }

  BOOL FreeModule(HINSTANCE module) override {
    {
      CLockHolder<CCriticalSection> hold(lock_);
      if (DllCacheEntry* entry = Find(module)) {
        --entry->references;
        entry->used = TRUE;
        return TRUE;
      }
    }
    return FreeLibrary(module);
  }

  BOOL AddModuleRef(HINSTANCE module) override {
    CLockHolder<CCriticalSection> hold(lock_);
    DllCacheEntry* entry = Find(module);
    if (entry == nullptr) return FALSE;
    ++entry->references;
    return TRUE;
  }

  BOOL DropModuleRef(HINSTANCE module) override {
    CLockHolder<CCriticalSection> hold(lock_);
    DllCacheEntry* entry = Find(module);
    if (entry == nullptr) return FALSE;
    --entry->references;
    entry->used = TRUE;
    return TRUE;
  }

  HRESULT ListModules(DWORD maximum, DllCacheEntry* entries, DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    CLockHolder<CCriticalSection> hold(lock_);
    if (maximum != 0 && entries != nullptr) {
      const DWORD copied = std::min<DWORD>(maximum, static_cast<DWORD>(entries_.size()));
      std::copy_n(entries_.begin(), copied, entries);
      *count = copied;
    } else {
      *count = static_cast<DWORD>(entries_.size());
    }
    return S_OK;
  }

  // Unloads every library with no references that was not loaded or released since the
  // previous sweep; the others survive with their mark cleared.
  HRESULT Sweep() override {
    CLockHolder<CCriticalSection> hold(lock_);
    size_t i = 0;
    while (i < entries_.size()) {
      if (entries_[i].references == 0 && !entries_[i].used) {
        Peer::OnModuleUnloading(&peers_[i]);
        FreeLibrary(entries_[i].module);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;  // the entry that moved down is examined next
      }
      entries_[i].used = FALSE;
      ++i;
    }
    return S_OK;
  }

  // IWorkerThreadClient: the sweep timer.
  HRESULT OnSignalled(DWORD_PTR /*param*/, HANDLE /*handle*/) override { return Sweep(); }
  HRESULT ReleaseHandle(HANDLE handle) override {
    sweepTimer_ = nullptr;
    CloseHandle(handle);
    return S_OK;
  }

 private:
  template <class T>
  static bool Append(std::vector<T>& table, const T& value) {
    try {
      table.push_back(value);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  DllCacheEntry* Find(HINSTANCE module) {
    for (DllCacheEntry& entry : entries_) {
      if (entry.module == module) return &entry;
    }
    return nullptr;
  }

  CCriticalSection lock_;
  std::vector<DllCacheEntry> entries_;
  std::vector<DllCachePeerInfo> peers_;
  WorkerThread worker_;
  HANDLE sweepTimer_ = nullptr;
};

}  // namespace quorvel
