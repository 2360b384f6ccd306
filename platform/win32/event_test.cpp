// event_test.cpp: manual and auto-reset events with real waiting threads.
#include "platform/win32/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/testing/thread_helpers.h"
#include "platform/win32/last_error.h"
#include "platform/win32/mutex.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

using testing::Eventually;

// Checks events with real threads blocked in WaitForSingleObject, and polls them with a zero
// timeout to read their state. On an auto-reset event a successful poll also consumes the signal,
// so the order of polls matters. Long timeouts serve only to end a test that has gone wrong, since
// a thread that times out does not count as woken.
TEST(Event, AutoResetReleasedOnceWakesExactlyOneWaiter) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  constexpr int kWaiters = 4;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++woken;
    });
  }
  // If a thread is late, the signal simply stays until the first one arrives, so still only one is
  // woken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let them block
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(Eventually([&] { return woken == 1; }));
  // Gives a second waiter, if one was wrongly released, time to show up in the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed by the one waiter

  // The event holds at most one signal, so this counts on the other three threads being blocked by
  // now, each set releasing one.
  for (int i = 1; i < kWaiters; ++i) SetEvent(event);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, kWaiters);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSignalled) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++woken;
    });
  }
  // No pause is needed before this: the event stays signalled, so a thread that starts to wait
  // later passes as well.
  SetEvent(event);
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Event, StateWithoutWaiters) {
  // `first` and `second` are the results of two polls in a row. They differ only for an auto-reset
  // event that starts signalled, where the first poll takes the signal.
  struct Case {
    BOOL manual;
    BOOL initial;
    DWORD first;
    DWORD second;
  } cases[] = {
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    HANDLE event = CreateEventW(nullptr, c.manual, c.initial, u"ignored name");
    EXPECT_EQ(WaitForSingleObject(event, 0), c.first) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(event, 0), c.second) << c.manual << c.initial;
    CloseHandle(event);
  }
}

TEST(Event, PulseWithoutWaitersLeavesItReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(PulseEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(Event, PingPongLosesNoWakeUp) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  constexpr int kRounds = 5000;
  std::thread partner([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Returning on a timeout lets join() below finish even when a wake-up was lost.
      if (WaitForSingleObject(ping, 5000) != WAIT_OBJECT_0) return;
      SetEvent(pong);
    }
  });
  int completed = 0;
  for (; completed < kRounds; ++completed) {
    // Each side signals again only after the other has answered, so an event never has two signals
    // pending and none can merge.
    SetEvent(ping);
    if (WaitForSingleObject(pong, 5000) != WAIT_OBJECT_0) break;
  }
  partner.join();
  EXPECT_EQ(completed, kRounds);
  CloseHandle(ping);
  CloseHandle(pong);
}

TEST(Event, BadHandles) {
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);  // another kind
  // Even if the closed handle's value were given out again for the mutex, it would still not name
  // an event.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, closed, mutex}) {
    // Clears the code left by the previous handle, so the check sees the one set by this call.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ResetEvent(bad));
  }
  CloseHandle(mutex);
}

}  // namespace
}  // namespace quorvel::platform
