// cache_entry.h: the part of a cache entry that the memory cache engine itself uses: its
// places in the flusher list and the culling order, its times, data, size and counters.
// Concrete entries put their own part first and derive from CCacheEntryCore<Self, Data>.
#pragma once
#include <cstdint>

#include "platform/win32/types.h"

namespace quorvel {

template <class Entry, class Data>
struct CCacheEntryCore {
  // Flusher list: insertion order, oldest first.
  Entry* flushNext = nullptr;
  Entry* flushPrev = nullptr;
  // Culling order: earliest expiry first, never-expiring entries last.
  Entry* cullNext = nullptr;
  Entry* cullPrev = nullptr;
  bool inCullOrder = false;
  ULONGLONG lifespan = 0;  // 100-ns units; 0 = none
  ULONGLONG expiry = 0;    // FILETIME value; 0 = never
  Data data{};
  const void* mapNode = nullptr;  // the key map's node; NULL once detached from the cache
  DWORD size = 0;
  DWORD references = 0;
};

// Entry handles are entry addresses; these two values never name an entry.
inline bool IsValidEntryHandle(const void* entry) {
  return entry != nullptr && reinterpret_cast<uintptr_t>(entry) != UINTPTR_MAX;
}

}  // namespace quorvel
