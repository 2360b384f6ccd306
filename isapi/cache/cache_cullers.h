// cache_cullers.h: the culling order of a memory cache, a list sorted by expiry time.
// CExpireCuller keeps the expiry time the cache set; CLifetimeCuller derives it from the
// entry's lifespan at activation and can renew it (a sliding lifetime).
#pragma once
#include "isapi/cache/file_time.h"
#include "platform/win32/types.h"

namespace quorvel {

template <class Entry>
class CExpireCuller {
 public:
  // Never-expiring entries go last; any other goes before the first entry that never
  // expires or expires at the same time or later, so among equal times the newest is first.
  void Add(Entry* entry) {
    Entry* before = nullptr;
    if (entry->expiry != 0) {
      for (Entry* e = head_; e; e = e->cullNext) {
        if (e->expiry == 0 || e->expiry >= entry->expiry) {
          before = e;
          break;
        }
      }
    }
    entry->cullNext = before;
    entry->cullPrev = before ? before->cullPrev : tail_;
    if (entry->cullPrev) {
      entry->cullPrev->cullNext = entry;
    } else {
      head_ = entry;
    }
    if (before) {
      before->cullPrev = entry;
    } else {
      tail_ = entry;
    }
    entry->inCullOrder = true;
  }

  void Remove(Entry* entry) {
    if (!entry->inCullOrder) return;
    (entry->cullPrev ? entry->cullPrev->cullNext : head_) = entry->cullNext;
    (entry->cullNext ? entry->cullNext->cullPrev : tail_) = entry->cullPrev;
    entry->cullNext = entry->cullPrev = nullptr;
    entry->inCullOrder = false;
  }

  void Activate(Entry* entry) { Add(entry); }

  void SetNow(ULONGLONG now) { now_ = now; }
  bool IsExpired(const Entry* entry) const { return entry->expiry != 0 && now_ > entry->expiry; }
  Entry* Head() const { return head_; }

 private:
  ULONGLONG now_ = 0;
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

template <class Entry>
class CLifetimeCuller : public CExpireCuller<Entry> {
 public:
  static constexpr bool kSlidingLifetime = true;

  void Activate(Entry* entry) {
    entry->expiry = entry->lifespan == 0 ? 0 : CurrentFileTime() + entry->lifespan;
    this->Add(entry);
  }

  void Rearm(Entry* entry) {
    this->Remove(entry);
    Activate(entry);
  }
};

}  // namespace quorvel
