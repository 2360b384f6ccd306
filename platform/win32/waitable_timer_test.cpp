// waitable_timer_test.cpp: one-shot and periodic timers, relative and absolute due times.
#include "platform/win32/waitable_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/event.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A negative due time counts from the moment the timer is set, in units of 100 ns, so 30 ms
// becomes -300000.
LARGE_INTEGER Relative(milliseconds delay) {
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(delay.count()) * 10000;
  return due;
}

// A positive due time is a point on the system clock, in 100 ns units since the FILETIME epoch.
// Microseconds since the Unix epoch are multiplied by 10 and shifted by the distance between the
// two epochs. An offset of -1000 ms lowers the result by 10,000,000 and so gives a time already
// past.
LARGE_INTEGER AbsoluteFromNow(milliseconds offset) {
  constexpr LONGLONG kUnixEpochAsFileTime = 116444736000000000;
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch() + offset;
  LARGE_INTEGER due;
  due.QuadPart = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count() * 10 +
                 kUnixEpochAsFileTime;
  return due;
}

// A manual-reset timer stays signaled after a wait, so the second wait succeeds too. An auto-reset
// timer is reset by the wait it satisfies, and with a period of 0 nothing signals it again.
TEST(WaitableTimer, OneShotKinds) {
  struct Case {
    BOOL manual;
    DWORD secondWait;
  } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
  for (const auto& c : cases) {
    HANDLE timer = CreateWaitableTimerW(nullptr, c.manual, nullptr);
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);  // not set yet
    const LARGE_INTEGER due = Relative(milliseconds(30));
    ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    // Taken after the timer is set, so the measured wait can come out a little under 30 ms; the 25
    // ms bound leaves room for that.
    const auto start = steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
    EXPECT_GE(steady_clock::now() - start, milliseconds(25));
    EXPECT_EQ(WaitForSingleObject(timer, 50), c.secondWait) << c.manual;
    CloseHandle(timer);
  }
}

// An absolute time already past must signal at once, and the same timer can then be set again for
// a time still to come.
TEST(WaitableTimer, AbsoluteDueTimes) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  const LARGE_INTEGER past = AbsoluteFromNow(milliseconds(-1000));
  ASSERT_TRUE(SetWaitableTimer(timer, &past, 0, nullptr, nullptr, FALSE));
  // This wait also uses up the auto-reset signal, so the checks below see only the second setting.
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);

  const LARGE_INTEGER soon = AbsoluteFromNow(milliseconds(50));
  ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
  // Holds only while less than 50 ms have passed since `soon` was computed.
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
  CloseHandle(timer);
}

// The due time is in 100 ns units but the period is in milliseconds. The first signal comes from
// the due time and the second from the period, so both are measured.
TEST(WaitableTimer, PeriodicTimerFiresAboutOnceASecond) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  const LARGE_INTEGER due = Relative(milliseconds(1000));
  const auto start = steady_clock::now();
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 1000, nullptr, nullptr, FALSE));
  // The wait resets the timer, so the next one needs a second firing. ASSERT is used because the
  // times taken afterwards mean nothing if a wait failed.
  ASSERT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
  const auto first = steady_clock::now();
  ASSERT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);
  const auto second = steady_clock::now();
  // Loose bounds: the point is "once per period", not precise timing.
  EXPECT_GE(first - start, milliseconds(900));
  EXPECT_LT(first - start, milliseconds(3000));
  // Looser than the first lower bound, because a late wake-up from the first wait shortens this
  // gap: waking 300 ms late leaves only about 700 ms to the next period.
  EXPECT_GE(second - first, milliseconds(500));
  EXPECT_LT(second - first, milliseconds(3000));
  CloseHandle(timer);
}

// The timer fires at about 1, 201, 401 and 601 ms, and next at 801. The signal is a state and not
// a count, so those firings leave a single one to collect at 700 ms.
TEST(WaitableTimer, MissedPeriodsDoNotPileUp) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  const LARGE_INTEGER due = Relative(milliseconds(1));
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 200, nullptr, nullptr, FALSE));
  // Three periods go by unobserved. The two looks come about 100 ms before the next period, so
  // only a stall that long between them could let it in.
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(timer, 5000), WAIT_OBJECT_0);  // the next period still comes
  CloseHandle(timer);
}

// The 100 ms wait covers the 30 ms due time and several 10 ms periods. With manual reset, a firing
// at any point in it would stay visible.
TEST(WaitableTimer, CancelStopsIt) {
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  const LARGE_INTEGER due = Relative(milliseconds(30));
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 10, nullptr, nullptr, FALSE));
  ASSERT_TRUE(CancelWaitableTimer(timer));
  EXPECT_EQ(WaitForSingleObject(timer, 100), WAIT_TIMEOUT);
  CloseHandle(timer);
}

TEST(WaitableTimer, SettingItWakesAThreadAlreadyWaiting) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  // Starts as a value the test doesn't expect, so a result that was never stored can't pass.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(timer, 10000); });
  // Gives the thread time to enter its wait while the timer is still unset.
  std::this_thread::sleep_for(milliseconds(30));
  const LARGE_INTEGER due = Relative(milliseconds(20));
  const auto start = steady_clock::now();
  // Not wrapped in ASSERT_TRUE: returning early would destroy a joinable thread, which ends the
  // process. If the call fails, the waiter times out and the checks below report it.
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // Well under the waiter's own 10 second limit, so passing means that the timer ended the wait.
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
  CloseHandle(timer);
}

TEST(WaitableTimer, WaitAnyOverEventsAndATimer) {
  // The background worker's shape: control events first, client timers after them.
  HANDLE handles[] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateEventW(nullptr, FALSE, FALSE, nullptr),
                      CreateWaitableTimerW(nullptr, FALSE, nullptr)};
  const LARGE_INTEGER due = Relative(milliseconds(20));
  SetWaitableTimer(handles[2], &due, 20, nullptr, nullptr, FALSE);
  // Each wait resets the auto-reset timer, so three passes need three firings. The timer has index
  // 2 in the array, hence WAIT_OBJECT_0 + 2.
  for (int tick = 0; tick < 3; ++tick) {
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 5000), WAIT_OBJECT_0 + 2);
  }
  SetEvent(handles[0]);
  // The timer may be signaled again by now. When several handles are ready the lowest index is
  // reported, so the event at index 0 wins.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 5000), WAIT_OBJECT_0);
  for (HANDLE handle : handles) CloseHandle(handle);
}

// Each row spoils one argument of an otherwise valid call: the kind of handle, a null handle, the
// due time, the period or the completion routine.
TEST(WaitableTimer, BadArguments) {
  HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const LARGE_INTEGER due = Relative(milliseconds(10));
  struct Case {
    HANDLE handle;
    const LARGE_INTEGER* due;
    LONG period;
    PTIMERAPCROUTINE routine;
    DWORD error;
  } cases[] = {
      {event, &due, 0, nullptr, ERROR_INVALID_HANDLE},
      {nullptr, &due, 0, nullptr, ERROR_INVALID_HANDLE},
      {timer, nullptr, 0, nullptr, ERROR_INVALID_PARAMETER},
      {timer, &due, -1, nullptr, ERROR_INVALID_PARAMETER},
      {timer, &due, 0, [](LPVOID, DWORD, DWORD) {}, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    // Cleared so that an error left by the row before can't satisfy this one; neighboring rows
    // expect the same code.
    SetLastError(0);
    EXPECT_FALSE(SetWaitableTimer(c.handle, c.due, c.period, c.routine, nullptr, FALSE));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(CancelWaitableTimer(event));
  CloseHandle(timer);
  CloseHandle(event);
}

}  // namespace
}  // namespace quorvel::platform
