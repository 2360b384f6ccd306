// heap_allocator.h: HeapAllocator, an allocator for Asio handlers whose operation stays
// pending for long.
#pragma once
#include <cstddef>
#include <memory>

namespace quorvel::httpd {

// Takes each block from the heap at its own size. Asio gives a handler without an allocator of
// its own (std::allocator included) a block its thread recycled, which may be far larger than
// the operation: harmless for a read that completes soon, not for a wait an idle connection
// holds for minutes.
template <class T>
struct HeapAllocator {
  using value_type = T;

  HeapAllocator() = default;
  template <class U>
  HeapAllocator(const HeapAllocator<U>&) noexcept {}

  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

  template <class U>
  bool operator==(const HeapAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace quorvel::httpd
