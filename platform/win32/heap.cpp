// heap.cpp: heaps as lists of malloc'd blocks, each behind a header naming its heap's stripe.
//
// Heap handles come from a small table of their own (not the kernel handle table: heaps
// are not closed with CloseHandle), read without a lock on the hot paths. A handle holds
// its slot and a generation, so a wrong or destroyed heap handle fails instead of
// reaching another heap or freed memory.
#include "platform/win32/heap.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <memory>
#include <vector>

#include "platform/win32/last_error.h"

namespace quorvel::platform {
namespace {

class Heap;
struct HeapStripe;

struct alignas(16) BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  HeapStripe* stripe;
  SIZE_T size;
};
static_assert(sizeof(BlockHeader) == 32);

BlockHeader* HeaderOf(LPCVOID block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block))) - 1;
}

void* BodyOf(BlockHeader* header) { return header + 1; }

// One lock and one list of blocks. A thread allocates in the stripe of its own, so threads
// that share a heap (one allocating, another freeing) rarely wait for each other.
struct HeapStripe {
  std::mutex mutex;
  BlockHeader* first = nullptr;

  void Link(BlockHeader* header) {
    header->stripe = this;
    header->previous = nullptr;
    header->next = first;
    if (first != nullptr) first->previous = header;
    first = header;
  }

  void Unlink(BlockHeader* header) {
    if (header->previous != nullptr) header->previous->next = header->next;
    else first = header->next;
    if (header->next != nullptr) header->next->previous = header->previous;
  }
};

class Heap {
 public:
  Heap(bool serialized, SIZE_T maximum) : serialized_(serialized), maximum_(maximum) {}
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  ~Heap() {
    for (HeapStripe& stripe : stripes_) {
      while (stripe.first != nullptr) {
        BlockHeader* next = stripe.first->next;
        std::free(stripe.first);
        stripe.first = next;
      }
    }
  }

  HANDLE handle() const { return handle_; }
  void setHandle(HANDLE handle) { handle_ = handle; }

  // The header of `block` when it belongs to this heap; its stripe pointer is compared, never
  // followed, so a stray pointer fails instead of reaching memory that is not a block.
  BlockHeader* BlockOf(LPCVOID block) {
    if (block == nullptr) return nullptr;
    BlockHeader* header = HeaderOf(block);
    const HeapStripe* stripe = header->stripe;
    const bool ours = std::less_equal<const HeapStripe*>()(stripes_.data(), stripe) &&
                      std::less<const HeapStripe*>()(stripe, stripes_.data() + stripes_.size());
    return ours ? header : nullptr;
  }

  // The lock a call on `stripe` takes: none for an unserialised heap or a HEAP_NO_SERIALIZE call.
  std::unique_lock<std::mutex> Lock(HeapStripe& stripe, DWORD flags) {
    if (!serialized_ || (flags & HEAP_NO_SERIALIZE) != 0) return {};
    return std::unique_lock(stripe.mutex);
  }

  void* Allocate(SIZE_T bytes, bool zero, DWORD flags) {
    if (!Reserve(0, bytes)) return nullptr;
    void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
    if (raw == nullptr) {
      Release(bytes);
      return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(raw);
    header->size = bytes;
    HeapStripe& stripe = StripeOfThisThread();
    const auto lock = Lock(stripe, flags);
    stripe.Link(header);
    return BodyOf(header);
  }

  void* Reallocate(BlockHeader* header, SIZE_T bytes, bool zero, bool inPlaceOnly, DWORD flags) {
    HeapStripe& stripe = *header->stripe;
    const auto lock = Lock(stripe, flags);
    const SIZE_T oldSize = header->size;
    if (bytes <= oldSize) {   // shrinking keeps the block where it is
      header->size = bytes;
      Release(oldSize - bytes);
      return BodyOf(header);
    }
    if (inPlaceOnly || !Reserve(oldSize, bytes)) return nullptr;
    stripe.Unlink(header);
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + bytes));
    if (moved == nullptr) {
      stripe.Link(header);
      Release(bytes - oldSize);
      return nullptr;
    }
    if (zero) std::memset(static_cast<char*>(BodyOf(moved)) + oldSize, 0, bytes - oldSize);
    moved->size = bytes;
    stripe.Link(moved);
    return BodyOf(moved);
  }

  void Free(BlockHeader* header, DWORD flags) {
    HeapStripe& stripe = *header->stripe;
    {
      const auto lock = Lock(stripe, flags);
      stripe.Unlink(header);
    }
    Release(header->size);
    std::free(header);
  }

  SIZE_T SizeOf(BlockHeader* header, DWORD flags) {
    const auto lock = Lock(*header->stripe, flags);
    return header->size;
  }

 private:
  static constexpr size_t kStripes = 16;

  HeapStripe& StripeOfThisThread() {
    static std::atomic<size_t> nextThread{0};
    thread_local const size_t index = nextThread.fetch_add(1, std::memory_order_relaxed);
    return stripes_[index % kStripes];
  }

  // Counts a block growing from `oldSize` to `newSize` bytes against the maximum.
  bool Reserve(SIZE_T oldSize, SIZE_T newSize) {
    if (newSize > std::numeric_limits<SIZE_T>::max() - sizeof(BlockHeader)) return false;
    const SIZE_T growth = newSize - oldSize;
    SIZE_T used = used_.load(std::memory_order_relaxed);
    do {
      if (maximum_ != 0 && (used > maximum_ || growth > maximum_ - used)) return false;
    } while (!used_.compare_exchange_weak(used, used + growth, std::memory_order_relaxed));
    return true;
  }

  void Release(SIZE_T bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  HANDLE handle_ = nullptr;
  const bool serialized_;
  const SIZE_T maximum_;  // 0: growable
  std::array<HeapStripe, kStripes> stripes_;
  std::atomic<SIZE_T> used_{0};
};

class HeapTable {
 public:
  static HeapTable& Instance() {
    static HeapTable* table = new HeapTable;  // never destroyed: blocks outlive statics
    return *table;
  }

  // Enters `heap` and gives it its handle; false when the table is full.
  bool Add(Heap* heap) {
    std::lock_guard lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else if (nextUnused_ < kMaxHeaps) {
      index = nextUnused_++;
    } else {
      return false;
    }
    heap->setHandle(reinterpret_cast<HANDLE>(
        kHandleBase + ((uintptr_t{++generation_[index]} << kIndexBits) | index) * kHandleStep));
    slots_[index].store(heap, std::memory_order_release);
    return true;
  }

  void Remove(Heap* heap) {
    std::lock_guard lock(mutex_);
    const uint32_t index = IndexOf(heap->handle());
    slots_[index].store(nullptr, std::memory_order_release);
    free_.push_back(index);
  }

  Heap* Find(HANDLE handle) const {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kHandleBase || (value - kHandleBase) % kHandleStep != 0) return nullptr;
    const uint32_t index = IndexOf(handle);
    if (index >= kMaxHeaps) return nullptr;
    Heap* heap = slots_[index].load(std::memory_order_acquire);
    return heap != nullptr && heap->handle() == handle ? heap : nullptr;
  }

 private:
  static constexpr uint32_t kIndexBits = 14;
  static constexpr uint32_t kMaxHeaps = uint32_t{1} << kIndexBits;
  // Far above the kernel handle values, so the two kinds never look alike.
  static constexpr uintptr_t kHandleBase = uintptr_t{0x4845} << 32;
  static constexpr uintptr_t kHandleStep = 16;

  static uint32_t IndexOf(HANDLE handle) {
    const uintptr_t value = (reinterpret_cast<uintptr_t>(handle) - kHandleBase) / kHandleStep;
    return static_cast<uint32_t>(value & (kMaxHeaps - 1));
  }

  std::mutex mutex_;
  std::vector<uint32_t> free_;
  uint32_t nextUnused_ = 0;
  std::array<uint32_t, kMaxHeaps> generation_{};
  std::array<std::atomic<Heap*>, kMaxHeaps> slots_{};
};

Heap* HeapFrom(HANDLE handle) { return HeapTable::Instance().Find(handle); }

Heap& ProcessHeap() {
  static Heap* heap = [] {
    auto* processHeap = new Heap(true, 0);   // never destroyed: blocks outlive statics
    HeapTable::Instance().Add(processHeap);
    return processHeap;
  }();
  return *heap;
}

}  // namespace
}  // namespace quorvel::platform

using quorvel::platform::HeapTable;
using quorvel::platform::HeapFrom;

HANDLE GetProcessHeap() { return quorvel::platform::ProcessHeap().handle(); }

HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
  // A maximum below the initial size grows to it, as the platform does.
  const SIZE_T maximum = dwMaximumSize != 0 && dwMaximumSize < dwInitialSize ? dwInitialSize : dwMaximumSize;
  auto heap = std::unique_ptr<quorvel::platform::Heap>(
      new (std::nothrow) quorvel::platform::Heap((flOptions & HEAP_NO_SERIALIZE) == 0, maximum));
  if (heap == nullptr || !HeapTable::Instance().Add(heap.get())) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return heap.release()->handle();
}

BOOL HeapDestroy(HANDLE hHeap) {
  auto* heap = HeapFrom(hHeap);
  if (heap == nullptr || heap == &quorvel::platform::ProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  HeapTable::Instance().Remove(heap);
  delete heap;
  return TRUE;
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  auto* heap = HeapFrom(hHeap);
  if (heap == nullptr) return nullptr;
  void* block = heap->Allocate(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0, dwFlags);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  auto* heap = HeapFrom(hHeap);
  if (heap == nullptr) return nullptr;
  auto* header = heap->BlockOf(lpMem);
  if (header == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = heap->Reallocate(header, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0,
                                 (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) != 0, dwFlags);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  auto* heap = HeapFrom(hHeap);
  if (heap == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (lpMem == nullptr) return TRUE;
  auto* header = heap->BlockOf(lpMem);
  if (header == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->Free(header, dwFlags);
  return TRUE;
}

SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  constexpr SIZE_T kFailed = static_cast<SIZE_T>(-1);
  auto* heap = HeapFrom(hHeap);
  if (heap == nullptr) return kFailed;
  auto* header = heap->BlockOf(lpMem);
  return header != nullptr ? heap->SizeOf(header, dwFlags) : kFailed;
}
