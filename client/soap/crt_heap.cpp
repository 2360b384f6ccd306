// crt_heap.cpp: malloc, free, realloc and the usable size of a block.
#include "client/soap/crt_heap.h"

#include <malloc.h>

#include <cstdlib>

namespace quorvel {

void* CCRTHeap::Allocate(size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
void CCRTHeap::Free(void* block) { std::free(block); }
void* CCRTHeap::Reallocate(void* block, size_t bytes) { return std::realloc(block, bytes == 0 ? 1 : bytes); }
size_t CCRTHeap::GetSize(void* block) { return block == nullptr ? 0 : malloc_usable_size(block); }

CCRTHeap& GlobalCrtHeap() {
  static CCRTHeap heap;
  return heap;
}

}  // namespace quorvel
