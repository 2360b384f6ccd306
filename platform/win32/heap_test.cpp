// heap_test.cpp: private heaps, the process heap, and what HeapDestroy takes with it.
#include "platform/win32/heap.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/event.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace {

bool AllBytesAre(const void* block, SIZE_T size, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (SIZE_T i = 0; i < size; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// Bytes that glibc's malloc has handed out and not taken back.
size_t MallocBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// A sanitizer's allocator is not glibc's: there a block HeapDestroy missed shows as a leak.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMallocIsCounted = false;
#else
constexpr bool kMallocIsCounted = true;
#endif

TEST(Heap, DestroyFreesEveryBlockLeftInIt) {
  constexpr size_t kLeft = 500000;  // about what the blocks left in the heap hold
  EXPECT_TRUE(HeapDestroy(HeapCreate(0, 0, 0)));  // the table of heaps is made once and stays
  for (DWORD options : {0u, HEAP_NO_SERIALIZE}) {
    const size_t before = MallocBytesInUse();
    HANDLE heap = HeapCreate(options, 0x4000, 0);
    ASSERT_NE(heap, nullptr);
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i) blocks.push_back(HeapAlloc(heap, 0, 16 + i * 37));
    for (size_t i = 0; i < blocks.size(); i += 3) EXPECT_TRUE(HeapFree(heap, 0, blocks[i]));
    blocks[1] = HeapReAlloc(heap, 0, blocks[1], 100000);  // moved blocks stay in the heap
    ASSERT_NE(blocks[1], nullptr);
    if (kMallocIsCounted) {
      EXPECT_GT(MallocBytesInUse(), before + kLeft);
    }
    EXPECT_TRUE(HeapDestroy(heap));
    if (kMallocIsCounted) {
      EXPECT_LT(MallocBytesInUse(), before + kLeft / 10) << "left after HeapDestroy";
    }
  }
}

TEST(Heap, ZeroMemoryAndSizes) {
  HANDLE heap = HeapCreate(0, 0, 0);
  auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 344));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllBytesAre(block, 344, 0));
  EXPECT_EQ(HeapSize(heap, 0, block), 344u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);

  std::memset(block, 0xAB, 344);
  block = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 5000));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(AllBytesAre(block, 344, 0xAB));           // contents kept
  EXPECT_TRUE(AllBytesAre(block + 344, 5000 - 344, 0));  // growth zeroed
  EXPECT_EQ(HeapSize(heap, 0, block), 5000u);

  void* same = HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, 100);  // shrinking: in place
  EXPECT_EQ(same, block);
  EXPECT_EQ(HeapSize(heap, 0, block), 100u);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, 1 << 20), nullptr);
  EXPECT_EQ(HeapSize(heap, 0, block), 100u);  // untouched by the refused growth

  void* empty = HeapAlloc(heap, 0, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(HeapSize(heap, 0, empty), 0u);
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(Heap, MaximumSizeMakesItFixed) {
  HANDLE heap = HeapCreate(0, 0, 4096);
  void* first = HeapAlloc(heap, 0, 3000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 2000), nullptr);
  EXPECT_EQ(HeapReAlloc(heap, 0, first, 5000), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, first));
  EXPECT_NE(HeapAlloc(heap, 0, 4000), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST(Heap, ProcessHeap) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap, GetProcessHeap());
  void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, block));
  SetLastError(0);
  EXPECT_FALSE(HeapDestroy(heap));
}

TEST(Heap, WrongHeapsAndHandles) {
  HANDLE one = HeapCreate(0, 0, 0);
  HANDLE other = HeapCreate(0, 0, 0);
  void* block = HeapAlloc(one, 0, 32);
  SetLastError(0);
  EXPECT_FALSE(HeapFree(other, 0, block));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(HeapSize(other, 0, block), static_cast<SIZE_T>(-1));
  EXPECT_EQ(HeapReAlloc(other, 0, block, 64), nullptr);
  EXPECT_EQ(HeapReAlloc(one, 0, nullptr, 64), nullptr);
  EXPECT_TRUE(HeapDestroy(other));

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, other, event}) {
    EXPECT_EQ(HeapAlloc(bad, 0, 16), nullptr);
    EXPECT_FALSE(HeapFree(bad, 0, block));
    EXPECT_EQ(HeapSize(bad, 0, block), static_cast<SIZE_T>(-1));
    EXPECT_FALSE(HeapDestroy(bad));
  }
  CloseHandle(event);
  HANDLE reused = HeapCreate(0, 0, 0);  // may take the destroyed heap's slot
  EXPECT_NE(reused, other);
  EXPECT_EQ(HeapAlloc(other, 0, 16), nullptr);
  EXPECT_TRUE(HeapDestroy(reused));
  EXPECT_TRUE(HeapDestroy(one));
}

TEST(Heap, SerialisedHeapSharedByThreads) {
  HANDLE heap = HeapCreate(0, 0, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([heap, t] {
      std::vector<void*> mine;
      for (int i = 0; i < 500; ++i) {
        auto* block = static_cast<unsigned char*>(HeapAlloc(heap, 0, 24));
        std::memset(block, t, 24);
        mine.push_back(block);
        if (i % 2 == 0) {
          HeapFree(heap, 0, mine.front());
          mine.erase(mine.begin());
        }
      }
      for (void* block : mine) {
        EXPECT_TRUE(AllBytesAre(block, 24, static_cast<unsigned char>(t)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(HeapDestroy(heap));
}

// Blocks made on one thread and freed, grown or left behind on others: each thread keeps a
// list of its own, and the heap still answers for every block and frees the rest when destroyed.
TEST(Heap, BlocksCrossThreadsAndDestroyTakesThemAll) {
  HANDLE heap = HeapCreate(0, 0, 1 << 20);
  constexpr int kThreads = 6, kBlocks = 300;
  std::vector<std::vector<void*>> made(kThreads);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t) {
    makers.emplace_back([heap, &made, t] {
      for (int i = 0; i < kBlocks; ++i) made[t].push_back(HeapAlloc(heap, HEAP_ZERO_MEMORY, 40));
    });
  }
  for (auto& thread : makers) thread.join();
  std::vector<std::thread> users;
  for (int t = 0; t < kThreads; ++t) {
    users.emplace_back([heap, &made, t] {
      std::vector<void*>& theirs = made[(t + 1) % kThreads];  // another thread's blocks
      for (size_t i = 0; i < theirs.size(); i += 2) EXPECT_TRUE(HeapFree(heap, 0, theirs[i]));
      for (size_t i = 1; i < theirs.size(); i += 4) {
        theirs[i] = HeapReAlloc(heap, HEAP_ZERO_MEMORY, theirs[i], 400);
        ASSERT_NE(theirs[i], nullptr);
        EXPECT_TRUE(AllBytesAre(theirs[i], 400, 0));
        EXPECT_EQ(HeapSize(heap, 0, theirs[i]), 400u);
      }
    });
  }
  for (auto& thread : users) thread.join();
  // The maximum still counts what every thread holds: 1 MiB does not fit beside it.
  EXPECT_EQ(HeapAlloc(heap, 0, 1 << 20), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));  // under the address sanitizer a missed block is a leak
}

}  // namespace
