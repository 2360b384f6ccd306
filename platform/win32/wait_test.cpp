// wait_test.cpp: WaitForSingleObject and WaitForMultipleObjects over mixed kinds.
#include "platform/win32/wait.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/completion_port.h"
#include "platform/win32/event.h"
#include "platform/win32/heap.h"
#include "platform/win32/last_error.h"
#include "platform/win32/mutex.h"
#include "platform/win32/waitable_timer.h"

namespace quorvel::platform {
namespace {

// A set of auto-reset events, closed at the end of the test.
class EventSet {
 public:
  // Every event starts unsignalled; `manual` applies to the whole set, and with TRUE a successful
  // wait leaves the events signalled.
  explicit EventSet(size_t count, BOOL manual = FALSE) {
    for (size_t i = 0; i < count; ++i) handles_.push_back(CreateEventW(nullptr, manual, FALSE, nullptr));
  }
  ~EventSet() {
    for (HANDLE handle : handles_) CloseHandle(handle);
  }
  HANDLE operator[](size_t i) const { return handles_[i]; }
  const HANDLE* data() const { return handles_.data(); }
  DWORD size() const { return static_cast<DWORD>(handles_.size()); }

 private:
  std::vector<HANDLE> handles_;
};

TEST(WaitAny, LowestSignalledIndexWins) {
  struct Case {
    std::vector<int> signalled;
    DWORD expected;
  } cases[] = {
      {{3, 1}, WAIT_OBJECT_0 + 1}, {{0, 4}, WAIT_OBJECT_0}, {{4}, WAIT_OBJECT_0 + 4}, {{}, WAIT_TIMEOUT},
  };
  // Each case gets a fresh set, so a signal left unconsumed by one case cannot satisfy the next.
  for (const auto& c : cases) {
    EventSet events(5);
    for (int i : c.signalled) SetEvent(events[i]);
    // A time-out of 0 polls: the objects are checked once and the thread never sleeps, so the
    // empty case returns WAIT_TIMEOUT at once.
    EXPECT_EQ(WaitForMultipleObjects(events.size(), events.data(), FALSE, 0), c.expected);
    // Only the winner was consumed.
    for (int i : c.signalled) {
      const DWORD state = WaitForSingleObject(events[i], 0);
      // The inner comparison is evaluated first. For {3, 1} the wait returned index 1, so event 1
      // must now time out while event 3 must still be signalled.
      EXPECT_EQ(state, WAIT_OBJECT_0 + i == c.expected ? WAIT_TIMEOUT : WAIT_OBJECT_0) << i;
    }
  }
}

TEST(WaitAny, SixtyFourHandlesAndNoMore) {
  // One event more than the limit, so that the array really holds 65 handles when a count of 65 is
  // passed below.
  EventSet events(MAXIMUM_WAIT_OBJECTS + 1);
  SetEvent(events[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.data(), FALSE, 1000), WAIT_OBJECT_0 + 63);

  for (DWORD count : {0u, 65u}) {
    // Cleared first, so the code read afterwards must have been set by this very call and not by
    // the previous round.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(count, events.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(WaitAny, WokenByAnotherThreadOverMixedKinds) {
  HANDLE objects[] = {
      CreateEventW(nullptr, FALSE, FALSE, nullptr),
      CreateWaitableTimerW(nullptr, FALSE, nullptr),
      CreateMutexW(nullptr, TRUE, nullptr),  // owned here, so a wait of another thread blocks
      CreateEventW(nullptr, TRUE, FALSE, nullptr),
  };
  // Starts at a value the test does not expect, so a result that was never stored cannot pass.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(4, objects, FALSE, 10000); });
  // Gives the waiter time to block, so that the hand-over path is exercised. If it starts late it
  // finds the event already signalled, and the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetEvent(objects[3]);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0 + 3);
  // The mutex belongs to the thread that created it, so the release happens here and not in the
  // waiter.
  ReleaseMutex(objects[2]);
  for (HANDLE object : objects) CloseHandle(object);
}

TEST(WaitAll, AcquiresEverythingOrNothing) {
  EventSet events(3);
  SetEvent(events[0]);
  SetEvent(events[2]);
  // Event 1 is still unsignalled, so the wait must run out without taking 0 or 2.
  EXPECT_EQ(WaitForMultipleObjects(3, events.data(), TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);  // not consumed by the failed wait
  // Restores the signal that the check above consumed. Event 2 still has its own, so event 1 is
  // the only one missing when the waiter starts.
  SetEvent(events[0]);

  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForMultipleObjects(3, events.data(), TRUE, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetEvent(events[1]);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // Wait-all must have reset all three auto-reset events, not just the one that completed the set.
  for (DWORD i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(events[i], 0), WAIT_TIMEOUT) << i;
}

TEST(WaitAll, RefusesTheSameHandleTwice) {
  EventSet events(1);
  const HANDLE twice[] = {events[0], events[0]};
  SetLastError(0);
  // Duplicates are found by comparing object pointers, and only for wait-all; the call fails
  // before any object is examined for a signal.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Wait, TimesOutNoSoonerThanTheTimeOut) {
  EventSet events(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(events[0], 50), WAIT_TIMEOUT);
  // Only the lower bound is checked, because a busy scheduler may return the thread arbitrarily
  // late.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(Wait, BadHandlesFail) {
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);  // not waitable
  HANDLE heap = HeapCreate(0, 0, 0);                                         // not a kernel handle
  // Manual-reset, so it stays signalled through every round of the loop.
  EventSet good(1, TRUE);
  SetEvent(good[0]);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, closed, port, heap,
                     reinterpret_cast<HANDLE>(uintptr_t{0xdead0})}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // All handles are looked up before the wait begins, so the bad one fails the call although
    // index 0 could satisfy it.
    const HANDLE mixed[] = {good[0], bad};  // even with a signalled handle before it
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(port);
  HeapDestroy(heap);
}

TEST(Wait, HandleClosedDuringAWaitLeavesTheWaiterSafe) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event, 100); });
  // The waiter must have looked up the handle before it is closed; after that its own reference
  // keeps the event alive.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(CloseHandle(event));
  waiter.join();
  // Closing a handle does not signal the object or wake its waiters, so the wait runs its full 100
  // ms.
  EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST(Wait, ManyThreadsShareAutoResetEventsExactly) {
  // Producers signal an auto-reset event; every signal is consumed by exactly one of the
  // consumers, which wait on it together with a stop event.
  HANDLE item = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The producer waits for this after each item, because setting an auto-reset event that is still
  // signalled would merge two items into one.
  HANDLE consumed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  constexpr int kItems = 2000;
  std::atomic<int> taken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&] {
      // `stop` comes first, so it wins when both are signalled. Any result other than index 1, a
      // time-out included, ends the consumer.
      const HANDLE handles[] = {stop, item};
      while (WaitForMultipleObjects(2, handles, FALSE, 10000) == WAIT_OBJECT_0 + 1) {
        ++taken;
        SetEvent(consumed);
      }
    });
  }
  int produced = 0;
  for (; produced < kItems; ++produced) {
    SetEvent(item);
    // A lost signal ends the loop here with `produced` below kItems instead of hanging the test.
    if (WaitForSingleObject(consumed, 5000) != WAIT_OBJECT_0) break;
  }
  // Manual-reset, so this one signal releases all four consumers.
  SetEvent(stop);
  for (auto& consumer : consumers) consumer.join();
  EXPECT_EQ(produced, kItems);
  EXPECT_EQ(taken, kItems);
  for (HANDLE handle : {item, consumed, stop}) CloseHandle(handle);
}

}  // namespace
}  // namespace quorvel::platform
