// mem_mgr.h: IMemMgr, the block allocator the host hands out as its memory-manager service.
#pragma once
#include "platform/com/guid.h"
#include "platform/win32/types.h"

namespace quorvel {

// A plain interface (no counting part): the host's allocator lives as long as the library.
// Callable from any thread at once; calls do not block beyond the heap's own lock. Blocks
// belong to the caller until released, and are released only through this allocator.
class IMemMgr {
 public:
  virtual void* AllocateBlock(size_t bytes) = 0;  // NULL when out of memory
  virtual void ReleaseBlock(void* block) = 0;     // NULL is ignored
  // The block moved or grown; NULL when out of memory (then `block` stays as it was).
  virtual void* ResizeBlock(void* block, size_t bytes) = 0;
  virtual size_t BlockSize(void* block) = 0;

 protected:
  ~IMemMgr() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IMemMgr, "{654F7EF5-CFDF-4DF9-A450-6C6A13C622C0}");
