// counting_stat_class.h: CCountingStatClass, the statistics policy of a memory cache that
// counts its hits, misses, entries and their total size (current and peak), so that the
// cache's size and entry limits evict by real usage. The engine updates the counters under
// its lock; the getters may read them from any thread.
#pragma once
#include <atomic>

#include "platform/win32/types.h"

namespace quorvel {

class CCountingStatClass {
 public:
  void Hit() { Bump(hits_, 1); }
  void Miss() { Bump(misses_, 1); }
  void Added(DWORD size) {
    Raise(bytes_, peakBytes_, size);
    Raise(entries_, peakEntries_, 1);
  }
  void Removed(DWORD size) {
    bytes_.fetch_sub(size, std::memory_order_relaxed);
    entries_.fetch_sub(1, std::memory_order_relaxed);
  }
  DWORD CurrentBytes() const { return bytes_.load(std::memory_order_relaxed); }
  DWORD CurrentEntries() const { return entries_.load(std::memory_order_relaxed); }

  // The operations of IMemoryCacheStats; a reset keeps the current usage as the new peaks.
  HRESULT ResetCounters() {
    hits_.store(0, std::memory_order_relaxed);
    misses_.store(0, std::memory_order_relaxed);
    peakBytes_.store(CurrentBytes(), std::memory_order_relaxed);
    peakEntries_.store(CurrentEntries(), std::memory_order_relaxed);
    return S_OK;
  }
  HRESULT GetHits(DWORD* out) const { return Read(hits_, out); }
  HRESULT GetMisses(DWORD* out) const { return Read(misses_, out); }
  HRESULT GetAllocatedBytes(DWORD* out) const { return Read(bytes_, out); }
  HRESULT GetPeakAllocatedBytes(DWORD* out) const { return Read(peakBytes_, out); }
  HRESULT GetEntryCount(DWORD* out) const { return Read(entries_, out); }
  HRESULT GetPeakEntryCount(DWORD* out) const { return Read(peakEntries_, out); }

 private:
  using Counter = std::atomic<DWORD>;

  static void Bump(Counter& counter, DWORD delta) { counter.fetch_add(delta, std::memory_order_relaxed); }
  static void Raise(Counter& counter, Counter& peak, DWORD delta) {
    const DWORD now = counter.fetch_add(delta, std::memory_order_relaxed) + delta;
    if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
  }
  static HRESULT Read(const Counter& counter, DWORD* out) {
    if (!out) return E_POINTER;
    *out = counter.load(std::memory_order_relaxed);
    return S_OK;
  }

  Counter hits_{0};
  Counter misses_{0};
  Counter bytes_{0};
  Counter peakBytes_{0};
  Counter entries_{0};
  Counter peakEntries_{0};
};

}  // namespace quorvel
