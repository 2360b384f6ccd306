// tls_test.cpp: TLS slots per thread, reuse of freed indexes and exhaustion.
#include "platform/win32/tls.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32/event.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace {

// Only the addresses are used, as three distinct values that are not null.
int g_a, g_b, g_c;

TEST(Tls, ValuesArePerThread) {
  const DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  EXPECT_TRUE(TlsSetValue(index, &g_a));
  // Starts non-null, so the null expected later must have come from TlsGetValue.
  void* seenBefore = &g_c;
  void* seenAfter = nullptr;
  std::thread other([&] {
    seenBefore = TlsGetValue(index);
    TlsSetValue(index, &g_b);
    seenAfter = TlsGetValue(index);
  });
  other.join();
  EXPECT_EQ(seenBefore, nullptr);
  EXPECT_EQ(seenAfter, &g_b);
  EXPECT_EQ(TlsGetValue(index), &g_a);
  EXPECT_TRUE(TlsFree(index));
}

TEST(Tls, AReusedIndexStartsEmptyOnEveryThread) {
  const DWORD index = TlsAlloc();
  HANDLE stored = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The two events fix the order: the other thread stores, this one frees and allocates again,
  // then the other thread reads.
  HANDLE reallocated = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  void* seen = &g_c;
  std::thread other([&] {
    TlsSetValue(index, &g_b);
    SetEvent(stored);
    WaitForSingleObject(reallocated, 10000);
    // The old pointer is still in this thread's storage, but it was stored under the earlier
    // generation. The new TlsAlloc raised the generation, so the two no longer match and the slot
    // reads as null.
    seen = TlsGetValue(index);
  });
  TlsSetValue(index, &g_a);
  ASSERT_EQ(WaitForSingleObject(stored, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(TlsFree(index));
  const DWORD again = TlsAlloc();  // the lowest free index: the one just freed
  ASSERT_EQ(again, index);
  SetEvent(reallocated);
  other.join();
  EXPECT_EQ(seen, nullptr);
  // A stale error is planted to show that a successful read resets it.
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(TlsGetValue(index), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a NULL that is a value, not a failure
  TlsFree(index);
  CloseHandle(stored);
  CloseHandle(reallocated);
}

TEST(Tls, Exhaustion) {
  std::vector<DWORD> taken;
  for (;;) {
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    taken.push_back(index);
    // Ends the loop if exhaustion is never reported; the table holds 1088 slots, so the limit is
    // not reached otherwise.
    ASSERT_LT(taken.size(), 5000u);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_GE(taken.size(), TLS_MINIMUM_AVAILABLE);
  // Slots are shared by the whole process, so they are given back for later tests.
  for (DWORD index : taken) EXPECT_TRUE(TlsFree(index));
}

TEST(Tls, InvalidIndexes) {
  const DWORD freed = TlsAlloc();
  TlsFree(freed);
  // The freed index is within the table but not allocated; the other two lie beyond its 1088
  // slots.
  for (DWORD bad : {freed, 5000u, TLS_OUT_OF_INDEXES}) {
    SetLastError(0);
    EXPECT_EQ(TlsGetValue(bad), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(TlsSetValue(bad, &g_a));
    EXPECT_FALSE(TlsFree(bad));
  }
}

}  // namespace
