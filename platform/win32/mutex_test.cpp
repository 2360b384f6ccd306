// mutex_test.cpp: ownership, recursion, exclusion and abandonment of mutexes.
#include "platform/win32/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/event.h"
#include "platform/testing/thread_helpers.h"
#include "platform/win32/last_error.h"
#include "platform/win32/thread.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

using testing::StartThread;

// Exercises mutexes through the public calls, using further threads wherever ownership matters,
// since a wait by the owner succeeds at once. The probe here waits on a new thread, releases the
// mutex if it got it, and joins before returning the wait result, so it never leaves the mutex
// owned. A timeout therefore means that another thread holds it. The abandonment tests let a
// thread end while owning a mutex and then check what the next wait returns.
DWORD WaitFromOtherThread(HANDLE object, DWORD milliseconds) {
  DWORD result = WAIT_FAILED;
  std::thread other([&] {
    result = WaitForSingleObject(object, milliseconds);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(object);
  });
  other.join();
  return result;
}

// The count goes from 1 at creation to 2 by the wait, then to 1 and 0 by the two releases; the
// third release has nothing left to give back.
TEST(Mutex, RecursiveOwnershipAndRelease) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner re-enters
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Cleared so that ERROR_NOT_OWNER can only come from the release that follows.
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(WaitFromOtherThread(mutex, 0), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST(Mutex, OnlyTheOwnerReleases) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  BOOL released = TRUE;
  DWORD error = 0;
  std::thread other([&] {
    released = ReleaseMutex(mutex);
    // The last error is per thread, so it has to be read on the thread whose release failed.
    error = GetLastError();
  });
  other.join();
  EXPECT_FALSE(released);
  EXPECT_EQ(error, ERROR_NOT_OWNER);
  // The refused release left the count at 1, so the owner's own release still succeeds.
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(Mutex, ExcludesOtherThreads) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  int counter = 0;  // guarded by the mutex only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        // A thread whose wait fails stops early, so a timeout as well as a lost increment leaves
        // the total below 4 * 500 = 2000.
        if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return;
        ++counter;
        ReleaseMutex(mutex);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 2000);
  CloseHandle(mutex);
}

TEST(Mutex, AbandonedWhenTheOwnerThreadEnds) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // Ends without releasing; the exit code 0 tells that it really owned the mutex by then.
  HANDLE owner = StartThread([&] { return WaitForSingleObject(mutex, 1000) == WAIT_OBJECT_0 ? 0u : 1u; });
  ASSERT_EQ(WaitForSingleObject(owner, 10000), WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(owner, &code);
  ASSERT_EQ(code, 0u);

  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));  // the abandoned mutex was acquired as usual
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // and the abandonment reported once
  ReleaseMutex(mutex);
  CloseHandle(owner);
  CloseHandle(mutex);
}

TEST(Mutex, BlockedWaiterGetsAbandonedMutexAtIndex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // Never set, so only the mutex at index 1 can end the wait for either object.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // A thread the layer did not start: its end is seen through its thread-local clean-up.
  std::thread owner([&] {
    // The result is not checked here; the loop below goes on only once a probe times out, which
    // shows that the mutex is held.
    WaitForSingleObject(mutex, 1000);
    WaitForSingleObject(go, 10000);
  });
  while (WaitFromOtherThread(mutex, 0) != WAIT_TIMEOUT) std::this_thread::yield();

  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    const HANDLE handles[] = {event, mutex};
    result = WaitForMultipleObjects(2, handles, FALSE, 10000);
    if (result == WAIT_ABANDONED_0 + 1) ReleaseMutex(mutex);
  });
  // Gives the waiter time to block. If it starts later, it finds the mutex already abandoned and
  // the expected result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetEvent(go);
  owner.join();
  waiter.join();
  EXPECT_EQ(result, WAIT_ABANDONED_0 + 1);
  for (HANDLE handle : {mutex, event, go}) CloseHandle(handle);
}

TEST(Mutex, WaitAllReportsTheAbandonedMutex) {
  // Manual-reset and signalled from the start, so the wait for both depends on the mutex alone.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE owner = StartThread([&] { return WaitForSingleObject(mutex, 1000); });
  ASSERT_EQ(WaitForSingleObject(owner, 10000), WAIT_OBJECT_0);
  const HANDLE both[] = {event, mutex};
  // The result carries the index of the abandoned mutex, 1, instead of plain WAIT_OBJECT_0, and
  // the mutex is acquired all the same.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  for (HANDLE handle : {event, mutex, owner}) CloseHandle(handle);
}

// Covers list entries whose handle was closed before the owner let go: the clean-up at thread end
// has to cope with a mutex that may no longer exist.
TEST(Mutex, ClosedWhileOwnedIsHarmless) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_TRUE(CloseHandle(mutex));
  HANDLE thread = StartThread([] {
    HANDLE inner = CreateMutexW(nullptr, TRUE, nullptr);
    CloseHandle(inner);  // the thread then ends owning a mutex nobody can name
    return 0u;
  });
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

}  // namespace
}  // namespace quorvel::platform
