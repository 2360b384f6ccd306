// sync_test.cpp: critical sections and interlocked operations.
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

namespace {

// A critical section that lives for one test, the way callers embed it.
class Section {
 public:
  // The mutex is initialised in place and used by address, so the object must stay where it is
  // until the destructor runs.
  Section() { InitializeCriticalSection(&section_); }
  ~Section() { DeleteCriticalSection(&section_); }
  CRITICAL_SECTION* get() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Tells whether the section is free. The question needs a second thread, since the owner of a
// recursive lock would simply get in again. A successful try is undone at once, so the section is
// left as it was found.
BOOL TryFromOtherThread(CRITICAL_SECTION* section) {
  BOOL entered = FALSE;
  std::thread other([&] {
    entered = TryEnterCriticalSection(section);
    if (entered) LeaveCriticalSection(section);
  });
  // The join must come before the return, as the thread writes to a local variable.
  other.join();
  return entered;
}

TEST(CriticalSection, RecursiveAndExclusive) {
  Section section;
  EnterCriticalSection(section.get());
  EXPECT_TRUE(TryEnterCriticalSection(section.get()));  // the owner enters again
  EXPECT_FALSE(TryFromOtherThread(section.get()));
  // Two entries need two leaves; this one only lowers the count from 2 to 1.
  LeaveCriticalSection(section.get());
  EXPECT_FALSE(TryFromOtherThread(section.get()));  // still held once
  LeaveCriticalSection(section.get());
  EXPECT_TRUE(TryFromOtherThread(section.get()));
}

TEST(CriticalSection, GuardsSharedData) {
  CRITICAL_SECTION section;
  // A contended entry tries the lock up to 4000 times before it blocks, so this test runs the spin
  // path that a count of 0 skips.
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&section);
        // A plain int, so the section alone keeps the four threads from losing updates: 4 x 10000
        // = 40000.
        ++counter;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&section);
}

TEST(Interlocked, ResultsAndStoredValues) {
  struct Case {
    const char* name;
    LONG start;
    // Lambdas without captures convert to this plain function pointer, which lets one table hold
    // different operations.
    LONG (*operation)(LONG volatile*);
    // What the call returns, as opposed to what the target holds afterwards. Increment and
    // decrement return the new value, the others the old one: exchange-add of -4 to 10 returns 10
    // and stores 6.
    LONG result;
    LONG stored;
  } cases[] = {
      {"increment", 5, [](LONG volatile* v) { return InterlockedIncrement(v); }, 6, 6},
      {"increment wraps", INT_MAX, [](LONG volatile* v) { return InterlockedIncrement(v); }, INT_MIN, INT_MIN},
      {"decrement", 0, [](LONG volatile* v) { return InterlockedDecrement(v); }, -1, -1},
      {"exchange", 3, [](LONG volatile* v) { return InterlockedExchange(v, 9); }, 3, 9},
      {"exchange-add", 10, [](LONG volatile* v) { return InterlockedExchangeAdd(v, -4); }, 10, 6},
      {"compare-exchange hit", 1, [](LONG volatile* v) { return InterlockedCompareExchange(v, 8, 1); }, 1, 8},
      {"compare-exchange miss", 2, [](LONG volatile* v) { return InterlockedCompareExchange(v, 8, 1); }, 2, 2},
  };
  for (const auto& c : cases) {
    LONG volatile value = c.start;
    EXPECT_EQ(c.operation(&value), c.result) << c.name;
    EXPECT_EQ(value, c.stored) << c.name;
  }
  // The wrap from INT_MAX to INT_MIN in the table relies on a 32-bit LONG.
  static_assert(sizeof(LONG) == 4);
}

TEST(Interlocked, PointerAndWideForms) {
  int a = 0, b = 0;
  // The pointer itself is volatile, not the int it points to, which is the type the functions
  // take.
  PVOID volatile target = &a;
  EXPECT_EQ(InterlockedExchangePointer(&target, &b), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&target, &a, &a), &b);  // miss
  EXPECT_EQ(target, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&target, &a, &b), &b);  // hit
  EXPECT_EQ(target, &a);

  // A value above 32 bits would expose an operation that truncates to LONG.
  LONGLONG volatile wide = LONGLONG{1} << 40;
  EXPECT_EQ(InterlockedIncrement64(&wide), (LONGLONG{1} << 40) + 1);
  EXPECT_EQ(InterlockedExchangeAdd64(&wide, 9), (LONGLONG{1} << 40) + 1);
  // The comparand is the start value plus 1 plus 9, so the exchange succeeds and stores 0.
  EXPECT_EQ(InterlockedCompareExchange64(&wide, 0, (LONGLONG{1} << 40) + 10), (LONGLONG{1} << 40) + 10);
  EXPECT_EQ(wide, 0);
}

TEST(Interlocked, ConcurrentIncrementsAllCount) {
  LONG volatile counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // No lock is taken here: 4 x 20000 increments add up only if each one is atomic.
      for (int i = 0; i < 20000; ++i) InterlockedIncrement(&counter);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
