// memory_manager.h: the allocator interface through which the SOAP engine takes and frees
// byte blocks and arrays that reading a response produces.
#pragma once
#include <cstddef>

namespace quorvel {

class IMemoryManager {
 public:
  virtual void* Allocate(size_t bytes) = 0;
  virtual void Free(void* block) = 0;
  virtual void* Reallocate(void* block, size_t bytes) = 0;
  virtual size_t GetSize(void* block) = 0;

 protected:
  ~IMemoryManager() = default;
};

}  // namespace quorvel
