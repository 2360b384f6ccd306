// win32_heap_test.cpp
#include "isapi/threads/win32_heap.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/win32/heap.h"

namespace quorvel {
namespace {

// Runs CWin32Heap over private heaps and the process heap, checking its null and zero-size cases,
// kept contents, ownership and use through IMemMgr.
TEST(Win32Heap, ResizeOfNullAllocatesAndResizeToZeroFrees) {
  CWin32Heap heap(HeapCreate(0, 0, 0), true);
  ASSERT_NE(heap.Heap(), nullptr);
  void* block = heap.ResizeBlock(nullptr, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(heap.BlockSize(block), 64u);
  std::memset(block, 0x5A, 64);
  EXPECT_EQ(heap.ResizeBlock(block, 0), nullptr);
}

TEST(Win32Heap, ResizeKeepsTheContents) {
  CWin32Heap heap(HeapCreate(0, 0, 0), true);
  auto* block = static_cast<char*>(heap.AllocateBlock(16));
  ASSERT_NE(block, nullptr);
  // The text has 15 characters, so 16 bytes take in its NUL and EXPECT_STREQ can read it after the
  // resize.
  std::memcpy(block, "fifteen letters", 16);
  auto* grown = static_cast<char*>(heap.ResizeBlock(block, 4096));
  ASSERT_NE(grown, nullptr);
  EXPECT_STREQ(grown, "fifteen letters");
  EXPECT_EQ(heap.BlockSize(grown), 4096u);
  heap.ReleaseBlock(grown);
  heap.ReleaseBlock(nullptr);  // nothing to free
}

TEST(Win32Heap, ProcessHeapIsNotDestroyed) {
  {
    CWin32Heap heap;
    // Attached without ownership, so the destructor at the end of this scope only forgets the
    // handle.
    heap.Attach(GetProcessHeap(), false);
    EXPECT_FALSE(heap.OwnsHeap());
    heap.ReleaseBlock(heap.AllocateBlock(8));
  }
  // The process heap must still serve requests after the wrapper is gone.
  void* block = HeapAlloc(GetProcessHeap(), 0, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(HeapFree(GetProcessHeap(), 0, block));
}

TEST(Win32Heap, ServesThroughTheInterface) {
  CWin32Heap heap(HeapCreate(0, 0, 0), true);
  IMemMgr* memory = &heap;
  void* block = memory->AllocateBlock(10);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory->BlockSize(block), 10u);
  memory->ReleaseBlock(block);
}

}  // namespace
}  // namespace quorvel
