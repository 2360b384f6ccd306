// crt_heap.h: the memory manager on the C run-time heap, and its one process-wide instance.
#pragma once
#include "client/soap/memory_manager.h"

namespace quorvel {

class CCRTHeap final : public IMemoryManager {
 public:
  void* Allocate(size_t bytes) override;
  void Free(void* block) override;
  void* Reallocate(void* block, size_t bytes) override;
  size_t GetSize(void* block) override;
};

// The instance every engine starts with.
CCRTHeap& GlobalCrtHeap();

}  // namespace quorvel
