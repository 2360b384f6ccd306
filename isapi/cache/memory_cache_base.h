// memory_cache_base.h: CMemoryCacheBase, the keyed, reference-counted, thread-safe cache
// engine under the page cache and the stencil cache. Entries removed while referenced are
// detached and destroyed on their last release; the concrete cache disposes of an entry's
// data in DestroyEntryData, which runs under the cache's lock.
#pragma once
#include <atomic>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "isapi/base/critical_section.h"
#include "isapi/cache/cache_entry.h"
#include "isapi/cache/file_time.h"
#include "platform/win32/types.h"

namespace quorvel {

template <class Derived, class Data, class Entry, class Key, class KeyTraits, class Flusher,
          class Culler, class Lock, class Stats>
class CMemoryCacheBase {
 public:
  static constexpr DWORD kNoLimit = 0xFFFFFFFFu;

  CMemoryCacheBase() = default;
  CMemoryCacheBase(const CMemoryCacheBase&) = delete;
  CMemoryCacheBase& operator=(const CMemoryCacheBase&) = delete;

  // Creates an entry under `key`, replacing an entry with an equal key. With `out` the caller
  // holds one reference and activates the entry after setting its times; without, the entry
  // is activated at once and never expires.
  HRESULT InsertEntry(std::string_view key, Data data, DWORD size, Entry** out) {
    std::unique_ptr<Entry> entry(new (std::nothrow) Entry());
    if (!entry) return E_OUTOFMEMORY;
    entry->data = data;
    entry->size = size;
    if (out) entry->references = 1;
    try {
      CLockHolder<Lock> hold(lock_);
      auto found = map_.find(key);
      if (found != map_.end()) {
        Unlink(found->second, /*removeNode=*/false);
        found->second = entry.get();
      } else {
        found = map_.emplace(Key(key), entry.get()).first;
      }
      entry->mapNode = &*found;
      flusher_.Add(entry.get());
      stats_.Added(size);
      Entry* inserted = entry.release();
      if (out) {
        *out = inserted;
      } else {
        culler_.Activate(inserted);
      }
    } catch (...) {
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT ActivateEntry(Entry* entry) {
    if (!IsValidEntryHandle(entry)) return E_INVALIDARG;
    CLockHolder<Lock> hold(lock_);
    // An entry replaced before its activation has left the cache: it must not be culled.
    if (entry->mapNode != nullptr && !entry->inCullOrder) culler_.Activate(entry);
    return S_OK;
  }

  // Expired entries are found too, until a culling pass removes them.
  HRESULT FindEntry(std::string_view key, Entry** out) {
    CLockHolder<Lock> hold(lock_);
    auto found = map_.find(key);
    if (found == map_.end()) {
      stats_.Miss();
      if (out) *out = nullptr;
      return E_FAIL;
    }
    stats_.Hit();
    if (out) {
      ++found->second->references;
      *out = found->second;
    }
    return S_OK;
  }

  // The entry's new reference count; -1 for an invalid handle.
  LONG DropEntryRef(Entry* entry) {
    if (!IsValidEntryHandle(entry)) return -1;
    CLockHolder<Lock> hold(lock_);
    const LONG count = static_cast<LONG>(--entry->references);
    if (entry->mapNode == nullptr && count == 0) Destroy(entry);
    return count;
  }

  // Gives up the caller's reference and takes the entry out of the cache.
  HRESULT DiscardEntry(Entry* entry) {
    if (!IsValidEntryHandle(entry)) return E_INVALIDARG;
    try {
      CLockHolder<Lock> hold(lock_);
      --entry->references;
      if (entry->mapNode != nullptr) {
        Unlink(entry, /*removeNode=*/true);
      } else if (entry->references == 0) {
        Destroy(entry);
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  HRESULT ClearEntries() {
    CLockHolder<Lock> hold(lock_);
    for (auto it = map_.begin(); it != map_.end();) {
      Entry* entry = it->second;
      it = map_.erase(it);  // erasing never rehashes
      entry->mapNode = nullptr;
      Unlink(entry, /*removeNode=*/false);
    }
    return S_OK;
  }

  HRESULT CullExpired() { return CullExpiredAt(CurrentFileTime()); }

  // One culling pass as of `now` (a FILETIME value): the order is sorted, so the pass
  // stops at the first entry that has not expired.
  HRESULT CullExpiredAt(ULONGLONG now) {
    try {
      CLockHolder<Lock> hold(lock_);
      culler_.SetNow(now);
      while (Entry* head = culler_.Head()) {
        if (!culler_.IsExpired(head)) break;
        Unlink(head, /*removeNode=*/true);
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Culls, then gives up the oldest entries while the statistics report usage over a limit.
  HRESULT TrimCache() {
    const HRESULT hr = CullExpired();
    if (FAILED(hr)) return hr;
    CLockHolder<Lock> hold(lock_);
    while (Entry* oldest = flusher_.Oldest()) {
      if (!OverLimits()) break;
      Unlink(oldest, /*removeNode=*/true);
    }
    return S_OK;
  }

  // Gives up the oldest entries until one more entry of `size` keeps the cache within both
  // limits; false when it cannot (the size alone is over the limit, or what is left over the
  // limits is held by readers).
  bool MakeRoomFor(DWORD size) {
    CLockHolder<Lock> hold(lock_);
    while (!RoomFor(size)) {
      Entry* oldest = flusher_.Oldest();
      if (oldest == nullptr) return false;
      Unlink(oldest, /*removeNode=*/true);
    }
    return true;
  }

  bool WithinLimits(DWORD size) const {
    const DWORD sizeLimit = sizeLimit_;
    const DWORD entryLimit = entryLimit_;
    const bool sizeFits = sizeLimit == kNoLimit || ULONGLONG{stats_.CurrentBytes()} + size < sizeLimit;
    const bool countFits = entryLimit == kNoLimit || ULONGLONG{stats_.CurrentEntries()} + 1 < entryLimit;
    return sizeFits && countFits;
  }

  // Sliding lifetimes only: a fresh expiry time of now + the entry's lifespan.
  void RearmEntry(Entry* entry)
    requires requires(Culler c, Entry* e) { c.Rearm(e); }
  {
    CLockHolder<Lock> hold(lock_);
    if (entry->mapNode != nullptr) culler_.Rearm(entry);
  }

  void SetSizeLimit(DWORD limit) { sizeLimit_ = limit; }
  DWORD GetSizeLimit() const { return sizeLimit_; }
  void SetEntryLimit(DWORD limit) { entryLimit_ = limit; }
  DWORD GetEntryLimit() const { return entryLimit_; }

  HRESULT InitLock() {
    const HRESULT hr = lock_.Init();
    if (SUCCEEDED(hr)) lockReady_ = true;
    return hr;
  }
  void TermLock() {
    if (!lockReady_) return;
    lock_.Term();
    lockReady_ = false;
  }
  bool IsLockReady() const { return lockReady_; }
  Lock& CacheLock() { return lock_; }

  // Number of entries in the key map (detached entries not counted).
  size_t EntryCount() const {
    CLockHolder<Lock> hold(lock_);
    return map_.size();
  }

 protected:
  ~CMemoryCacheBase() = default;

  // Disposes of the entry's data; called under the lock right before the entry is freed.
  virtual void DestroyEntryData(Entry* entry) = 0;

  Stats stats_;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return KeyTraits::Hash(key); }
    size_t operator()(const Key& key) const { return KeyTraits::Hash(key.View()); }
  };
  struct KeyEqual {
    using is_transparent = void;
    static std::string_view ViewOf(std::string_view key) { return key; }
    static std::string_view ViewOf(const Key& key) { return key.View(); }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return KeyTraits::CompareElements(ViewOf(a), ViewOf(b));
    }
  };
  using KeyMap = std::unordered_map<Key, Entry*, KeyHash, KeyEqual>;

  bool RoomFor(DWORD size) const {
    const DWORD sizeLimit = sizeLimit_;
    const DWORD entryLimit = entryLimit_;
    return (sizeLimit == kNoLimit || ULONGLONG{stats_.CurrentBytes()} + size <= sizeLimit) &&
           (entryLimit == kNoLimit || ULONGLONG{stats_.CurrentEntries()} + 1 <= entryLimit);
  }

  bool OverLimits() const {
    const DWORD sizeLimit = sizeLimit_;
    const DWORD entryLimit = entryLimit_;
    return (sizeLimit != kNoLimit && stats_.CurrentBytes() > sizeLimit) ||
           (entryLimit != kNoLimit && stats_.CurrentEntries() > entryLimit);
  }

  // Takes the entry out of both lists (and out of the key map when asked); an unreferenced
  // entry is destroyed now, a referenced one is detached and dies on its last release.
  void Unlink(Entry* entry, bool removeNode) {
    flusher_.Remove(entry);
    culler_.Remove(entry);
    if (removeNode && entry->mapNode != nullptr) {
      const auto* node = static_cast<const typename KeyMap::value_type*>(entry->mapNode);
      map_.erase(map_.find(node->first.View()));
    }
    if (entry->references == 0) {
      Destroy(entry);
    } else {
      entry->mapNode = nullptr;
    }
  }

  void Destroy(Entry* entry) {
    flusher_.Remove(entry);
    culler_.Remove(entry);
    stats_.Removed(entry->size);
    DestroyEntryData(entry);
    delete entry;
  }

  mutable Lock lock_;
  Flusher flusher_;
  Culler culler_;
  // Limits are set from any thread without the lock.
  std::atomic<DWORD> sizeLimit_ = kNoLimit;
  std::atomic<DWORD> entryLimit_ = kNoLimit;
  bool lockReady_ = false;
  KeyMap map_;
};

}  // namespace quorvel
