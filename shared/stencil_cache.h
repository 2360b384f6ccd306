// stencil_cache.h: IStencilCache and IStencilCacheControl, the cache of parsed
// stencils (".srf" templates) that handler libraries fill and the host's dispatch reads,
// and IStencilCacheOwner, implemented by whoever stores a stencil so that it can free it.
#pragma once
#include "platform/com/unknown.h"
#include "shared/host_request.h"

namespace quorvel {

class IStencilCacheOwner : public IUnknown {
 public:
  // Called when the entry holding the stencil is destroyed; `data` is the address of the
  // entry's stencil pointer. The result is not looked at.
  virtual HRESULT ReleaseCachedData(void** data) = 0;

 protected:
  ~IStencilCacheOwner() = default;
};

// Thread-safe: any pool thread may call at once; calls take the cache's lock and do not
// block otherwise. The cache's own reference count is a no-op (it lives as long as the
// host). A stencil's memory is its owner's: the cache calls the owner's ReleaseCachedData
// (on any thread, possibly the background culler) when the entry goes. HRESULTs: S_OK, or
// E_FAIL for an unknown name, E_INVALIDARG for a bad handle or NULL name, E_POINTER.
class IStencilCache : public IUnknown {
 public:
  // Caches `stencil` under the file name `name` (letter case ignored), replacing an entry
  // with the same name. With `entry` the caller keeps one reference. A `module` given is
  // kept loaded for as long as the entry exists.
  virtual HRESULT StoreStencil(LPCSTR name, void* stencil, DWORD size, HCACHEITEM* entry, HINSTANCE module,
                               IStencilCacheOwner* owner) = 0;
  // Finds by name and renews the entry's lifetime.
  virtual HRESULT FindStencil(LPCSTR name, HCACHEITEM* entry) = 0;
  virtual HRESULT StencilOf(HCACHEITEM entry, void** stencil) = 0;
  // The new reference count, -1 for an invalid handle; adding renews the lifetime.
  virtual LONG AddStencilRef(HCACHEITEM entry) = 0;
  virtual LONG DropStencilRef(HCACHEITEM entry) = 0;

 protected:
  ~IStencilCache() = default;
};

class IStencilCacheControl : public IUnknown {
 public:
  virtual HRESULT RemoveEntry(HCACHEITEM entry) = 0;
  virtual HRESULT RemoveNamed(LPCSTR name) = 0;
  virtual HRESULT RemoveEverything() = 0;
  // Lifespan (100-ns units; 0 = never expire) of entries stored from now on.
  virtual HRESULT SetLifespan(ULONGLONG lifespan) = 0;
  virtual HRESULT GetLifespan(ULONGLONG* lifespan) = 0;

 protected:
  ~IStencilCacheControl() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IStencilCache, "{8702269B-707D-49CC-AEF8-5FFCB3D6891B}");
QUORVEL_INTERFACE_ID(quorvel::IStencilCacheControl, "{55DEF119-D7A7-4EB7-A876-33365E1C5E1A}");
