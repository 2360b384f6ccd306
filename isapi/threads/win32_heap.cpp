// win32_heap.cpp: CWin32Heap.
#include "isapi/threads/win32_heap.h"

#include "platform/win32/heap.h"

namespace quorvel {

// Forwards block requests to one Win32 heap and destroys that heap, on replacement or destruction,
// only when the object owns it.
CWin32Heap::~CWin32Heap() { DestroyOwnedHeap(); }

void CWin32Heap::Attach(HANDLE heap, bool owns) {
  DestroyOwnedHeap();
  heap_ = heap;
  owns_ = owns;
}

void CWin32Heap::DestroyOwnedHeap() {
  if (owns_ && heap_) HeapDestroy(heap_);
  heap_ = nullptr;
  owns_ = false;
}

void* CWin32Heap::AllocateBlock(size_t bytes) { return HeapAlloc(heap_, 0, bytes); }

void CWin32Heap::ReleaseBlock(void* block) {
  if (block) HeapFree(heap_, 0, block);
}

void* CWin32Heap::ResizeBlock(void* block, size_t bytes) {
  if (!block) return AllocateBlock(bytes);
  if (bytes == 0) {
    ReleaseBlock(block);
    return nullptr;
  }
  // On failure HeapReAlloc returns null and leaves the old block valid, so the caller must keep
  // its pointer until it has checked the result.
  return HeapReAlloc(heap_, 0, block, bytes);
}

size_t CWin32Heap::BlockSize(void* block) { return HeapSize(heap_, 0, block); }

}  // namespace quorvel
