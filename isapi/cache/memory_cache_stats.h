// memory_cache_stats.h: IMemoryCacheStats, the usage counters a memory cache reports.
#pragma once
#include "platform/com/unknown.h"

namespace quorvel {

// Reports hits, misses, and current and peak usage through DWORD pointers, leaving the HRESULT
// free for status. The protected destructor prevents deletion through this interface, so a holder
// ends its use with Release.
class IMemoryCacheStats : public IUnknown {
 public:
  virtual HRESULT ResetCounters() = 0;
  virtual HRESULT GetHits(DWORD* hits) = 0;
  virtual HRESULT GetMisses(DWORD* misses) = 0;
  virtual HRESULT GetAllocatedBytes(DWORD* bytes) = 0;
  virtual HRESULT GetPeakAllocatedBytes(DWORD* bytes) = 0;
  virtual HRESULT GetEntryCount(DWORD* count) = 0;
  virtual HRESULT GetPeakEntryCount(DWORD* count) = 0;

 protected:
  ~IMemoryCacheStats() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IMemoryCacheStats, "{D4B6DF2D-4BC0-4734-8ACE-B73A0B975956}");
