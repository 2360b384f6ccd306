// no_stat_class.h: CNoStatClass, the statistics policy of the memory caches that counts
// nothing: every getter reports 0, so limits never evict by usage.
#pragma once
#include "platform/win32/types.h"

namespace quorvel {

class CNoStatClass {
 public:
  // Hooks the engine calls; nothing is counted.
  void Hit() {}
  void Miss() {}
  void Added(DWORD /*size*/) {}
  void Removed(DWORD /*size*/) {}
  DWORD CurrentBytes() const { return 0; }
  DWORD CurrentEntries() const { return 0; }

  // The operations of IMemoryCacheStats.
  HRESULT ResetCounters() { return S_OK; }
  HRESULT GetHits(DWORD* out) const { return Zero(out); }
  HRESULT GetMisses(DWORD* out) const { return Zero(out); }
  HRESULT GetAllocatedBytes(DWORD* out) const { return Zero(out); }
  HRESULT GetPeakAllocatedBytes(DWORD* out) const { return Zero(out); }
  HRESULT GetEntryCount(DWORD* out) const { return Zero(out); }
  HRESULT GetPeakEntryCount(DWORD* out) const { return Zero(out); }

 private:
  static HRESULT Zero(DWORD* out) {
    if (!out) return E_POINTER;
    *out = 0;
    return S_OK;
  }
};

}  // namespace quorvel
