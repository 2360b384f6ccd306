// win32_heap.h: CWin32Heap, IMemMgr over one Win32 heap, which it may own.
#pragma once
#include "platform/win32/types.h"
#include "shared/mem_mgr.h"

namespace quorvel {

class CWin32Heap : public IMemMgr {
 public:
  CWin32Heap() = default;
  // `owns`: the heap is destroyed with this object.
  CWin32Heap(HANDLE heap, bool owns) : heap_(heap), owns_(owns) {}
  CWin32Heap(const CWin32Heap&) = delete;
  CWin32Heap& operator=(const CWin32Heap&) = delete;
  virtual ~CWin32Heap();

  // Takes `heap` in place of the current one (destroying the current one when owned).
  void Attach(HANDLE heap, bool owns);
  HANDLE Heap() const { return heap_; }
  bool OwnsHeap() const { return owns_; }

  void* AllocateBlock(size_t bytes) override;
  void ReleaseBlock(void* block) override;
  void* ResizeBlock(void* block, size_t bytes) override;
  size_t BlockSize(void* block) override;

 private:
  void DestroyOwnedHeap();

  HANDLE heap_ = nullptr;
  bool owns_ = false;
};

}  // namespace quorvel
