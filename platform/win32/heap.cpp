// heap.cpp: heaps as lists of malloc'd blocks, each behind a header naming its heap.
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
#include <limits>
#include <mutex>
#include <new>
#include <memory>
#include <vector>

#include "platform/win32/last_error.h"

namespace quorvel::platform {
namespace {

class Heap;

struct alignas(16) BlockHeader {
  BlockHeader* previous;
  BlockHeader* next;
  Heap* heap;
  SIZE_T size;
};
static_assert(sizeof(BlockHeader) == 32);

BlockHeader* HeaderOf(LPCVOID block) {
  return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block))) - 1;
}

void* BodyOf(BlockHeader* header) { return header + 1; }

class Heap {
 public:
  Heap(bool serialized, SIZE_T maximum) : serialized_(serialized), maximum_(maximum) {}
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  ~Heap() {
    while (first_ != nullptr) {
      BlockHeader* next = first_->next;
      std::free(first_);
      first_ = next;
    }
  }

  HANDLE handle() const { return handle_; }
  void set_handle(HANDLE handle) { handle_ = handle; }

  // The lock a call takes: none for an unserialised heap or a HEAP_NO_SERIALIZE call.
  std::unique_lock<std::mutex> Lock(DWORD flags) {
    if (!serialized_ || (flags & HEAP_NO_SERIALIZE) != 0) return {};
    return std::unique_lock(mutex_);
  }

  void* Allocate(SIZE_T bytes, bool zero) {
    if (!Fits(0, bytes)) return nullptr;
    void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + bytes) : std::malloc(sizeof(BlockHeader) + bytes);
    if (raw == nullptr) return nullptr;
    auto* header = static_cast<BlockHeader*>(raw);
    header->heap = this;
    header->size = bytes;
    Link(header);
    used_ += bytes;
    return BodyOf(header);
  }

  void* Reallocate(BlockHeader* header, SIZE_T bytes, bool zero, bool in_place_only) {
    const SIZE_T old_size = header->size;
    if (!Fits(old_size, bytes)) return nullptr;
    if (bytes <= old_size) {  // shrinking keeps the block where it is
      header->size = bytes;
      used_ -= old_size - bytes;
      return BodyOf(header);
    }
    if (in_place_only) return nullptr;
    Unlink(header);
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + bytes));
    if (moved == nullptr) {
      Link(header);
      return nullptr;
    }
    if (zero) std::memset(static_cast<char*>(BodyOf(moved)) + old_size, 0, bytes - old_size);
    moved->size = bytes;
    Link(moved);
    used_ += bytes - old_size;
    return BodyOf(moved);
  }

  void Free(BlockHeader* header) {
    used_ -= header->size;
    Unlink(header);
    std::free(header);
  }

 private:
  bool Fits(SIZE_T old_size, SIZE_T new_size) const {
    if (new_size > std::numeric_limits<SIZE_T>::max() - sizeof(BlockHeader)) return false;
    return maximum_ == 0 || used_ - old_size + new_size <= maximum_;
  }

  void Link(BlockHeader* header) {
    header->previous = nullptr;
    header->next = first_;
    if (first_ != nullptr) first_->previous = header;
    first_ = header;
  }

  void Unlink(BlockHeader* header) {
    if (header->previous != nullptr) header->previous->next = header->next;
    else first_ = header->next;
    if (header->next != nullptr) header->next->previous = header->previous;
  }

  HANDLE handle_ = nullptr;
  const bool serialized_;
  const SIZE_T maximum_;  // 0: growable
  std::mutex mutex_;
  BlockHeader* first_ = nullptr;
  SIZE_T used_ = 0;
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
    } else if (next_unused_ < kMaxHeaps) {
      index = next_unused_++;
    } else {
      return false;
    }
    heap->set_handle(reinterpret_cast<HANDLE>(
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
  uint32_t next_unused_ = 0;
  std::array<uint32_t, kMaxHeaps> generation_{};
  std::array<std::atomic<Heap*>, kMaxHeaps> slots_{};
};

Heap* HeapFrom(HANDLE handle) { return HeapTable::Instance().Find(handle); }

// The header of `block` when it belongs to `heap`.
BlockHeader* BlockOf(Heap* heap, LPCVOID block) {
  if (block == nullptr) return nullptr;
  BlockHeader* header = HeaderOf(block);
  return header->heap == heap ? header : nullptr;
}

Heap& ProcessHeap() {
  static Heap* heap = [] {
    auto* process_heap = new Heap(true, 0);  // never destroyed: blocks outlive statics
    HeapTable::Instance().Add(process_heap);
    return process_heap;
  }();
  return *heap;
}

}  // namespace
}  // namespace quorvel::platform

using quorvel::platform::BlockOf;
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
  const auto lock = heap->Lock(dwFlags);
  void* block = heap->Allocate(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
  if (block == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  auto* heap = HeapFrom(hHeap);
  if (heap == nullptr) return nullptr;
  const auto lock = heap->Lock(dwFlags);
  auto* header = BlockOf(heap, lpMem);
  if (header == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = heap->Reallocate(header, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0,
                                 (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) != 0);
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
  const auto lock = heap->Lock(dwFlags);
  auto* header = BlockOf(heap, lpMem);
  if (header == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->Free(header);
  return TRUE;
}

SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
  constexpr SIZE_T kFailed = static_cast<SIZE_T>(-1);
  auto* heap = HeapFrom(hHeap);
  if (heap == nullptr) return kFailed;
  const auto lock = heap->Lock(dwFlags);
  const auto* header = BlockOf(heap, lpMem);
  return header != nullptr ? header->size : kFailed;
}
