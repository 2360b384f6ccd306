// old_flusher.h: COldFlusher, the list of a memory cache's entries in insertion order;
// when the cache is over its limits it gives up the oldest entries first.
#pragma once

namespace quorvel {

template <class Entry>
class COldFlusher {
 public:
  void Add(Entry* entry) {
    entry->flushPrev = tail_;
    entry->flushNext = nullptr;
    (tail_ ? tail_->flushNext : head_) = entry;
    tail_ = entry;
  }

  void Remove(Entry* entry) {
    if (entry->flushPrev == nullptr && head_ != entry) return;  // not in the list
    (entry->flushPrev ? entry->flushPrev->flushNext : head_) = entry->flushNext;
    (entry->flushNext ? entry->flushNext->flushPrev : tail_) = entry->flushPrev;
    entry->flushNext = entry->flushPrev = nullptr;
  }

  // The entry to give up next.
  Entry* Oldest() const { return head_; }

 private:
  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
};

}  // namespace quorvel
