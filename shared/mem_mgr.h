// mem_mgr.h: IMemMgr, the block allocator the host hands out as its memory-manager service.
#pragma once
#include "platform/com/guid.h"
#include "platform/win32/types.h"

namespace quorvel {

// A plain interface (no counting part): the host's allocator lives as long as the library.
class IMemMgr {
 public:
  virtual void* AllocateBlock(size_t bytes) = 0;
  virtual void ReleaseBlock(void* block) = 0;
  virtual void* ResizeBlock(void* block, size_t bytes) = 0;
  virtual size_t BlockSize(void* block) = 0;

 protected:
  ~IMemMgr() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IMemMgr, "{654F7EF5-CFDF-4DF9-A450-6C6A13C622C0}");
