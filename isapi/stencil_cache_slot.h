// stencil_cache_slot.h: the extension's stencil cache member until the stencil cache of
// isapi/cache is available: it caches nothing, so every stencil request scans its file.
#pragma once
#include "isapi/threads/worker_thread.h"
#include "platform/com/unknown.h"
#include "shared/host_request.h"

namespace quorvel {

inline constexpr GUID kStencilCacheServiceId = com::ParseGuid("{8702269B-707D-49CC-AEF8-5FFCB3D6891B}");

class CEmptyStencilCache {
 public:
  HRESULT Start(CWorkerThread<>*, DWORD, ULONGLONG) { return S_OK; }
  HRESULT Stop() { return S_OK; }
  HRESULT QueryInterface(REFIID, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT FindStencil(LPCSTR, HCACHEITEM* entry) {
    if (entry) *entry = nullptr;
    return E_FAIL;
  }
  HRESULT StencilOf(HCACHEITEM, void** data) {
    if (data) *data = nullptr;
    return E_INVALIDARG;
  }
  LONG DropStencilRef(HCACHEITEM) { return -1; }
  // Removes a stale entry; FALSE when the cache offers no control part.
  BOOL RemoveStale(HCACHEITEM) { return FALSE; }
};

}  // namespace quorvel
