// thread_test.cpp: thread handles, exit codes, ids and TerminateThread at safe points.
#include "platform/win32/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <set>

#include "platform/win32/completion_port.h"
#include "platform/win32/event.h"
#include "platform/testing/thread_helpers.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

using testing::Eventually;
using testing::StartThread;

// The code starts at 0, which differs from STILL_ACTIVE, so a failed query is not taken for a
// running thread.
DWORD ExitCodeOf(HANDLE thread) {
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  return code;
}

TEST(Thread, HandleIsSignalledWhenTheRoutineReturns) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD innerId = 0;
  unsigned id = 0;
  HANDLE thread = StartThread(
      [&] {
        innerId = GetCurrentThreadId();
        // The routine is held here so that the test can see the handle unsignalled and the code
        // STILL_ACTIVE. The time limit lets the thread end even if the event is never set.
        WaitForSingleObject(go, 10000);
        return 42u;
      },
      &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ExitCodeOf(thread), STILL_ACTIVE);

  SetEvent(go);
  // This wait also orders the thread's write to innerId before the read below.
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread), 42u);
  EXPECT_EQ(innerId, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  CloseHandle(thread);
  CloseHandle(go);
}

TEST(Thread, ArgumentAndStackSize) {
  struct Arguments {
    int value;
    size_t stack;
  } arguments{7, 0};
  unsigned id = 0;
  // The routine is a plain function pointer, so the lambda cannot capture and its data travels
  // through arglist. The structure lives on this test's stack, so the thread has to end before the
  // test returns.
  const uintptr_t handle = _beginthreadex(
      nullptr, 4u << 20,
      [](void* raw) -> unsigned {
        auto* args = static_cast<Arguments*>(raw);
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &args->stack);
        pthread_attr_destroy(&attributes);
        return static_cast<unsigned>(args->value);
      },
      &arguments, 0, &id);
  ASSERT_NE(handle, 0u);
  HANDLE thread = reinterpret_cast<HANDLE>(handle);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread), 7u);
  // 4 << 20 is 4194304 bytes, already a multiple of the usual page sizes, so rounding up to whole
  // pages leaves it unchanged.
  EXPECT_GE(arguments.stack, size_t{4} << 20);
  CloseHandle(thread);
}

TEST(Thread, RefusesWhatItDoesNotOffer) {
  errno = 0;
  // A non-zero initflag is refused before a thread object or handle is made, so there is nothing
  // to close.
  EXPECT_EQ(_beginthreadex(nullptr, 0, [](void*) -> unsigned { return 0; }, nullptr, CREATE_SUSPENDED,
                           nullptr),
            0u);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
}

TEST(Thread, IdsAreDistinctAndNonZero) {
  std::set<unsigned> ids{GetCurrentThreadId()};
  for (int i = 0; i < 8; ++i) {
    unsigned id = 0;
    // Each thread has ended and its handle is closed before the next one starts, which would
    // expose an id that is handed out again.
    HANDLE thread = StartThread([] { return 0u; }, &id);
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
    EXPECT_NE(id, 0u);
    ids.insert(id);
  }
  // Eight started threads plus the calling one; a repeated id would make the set smaller.
  EXPECT_EQ(ids.size(), 9u);
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

TEST(Thread, CurrentThreadPseudoHandle) {
  // The test's thread was not started by _beginthreadex, so its object is made on this first use
  // and nothing marks it as ended. A timeout of 0 makes the wait a mere poll.
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);  // never ends while asking
  EXPECT_EQ(ExitCodeOf(GetCurrentThread()), STILL_ACTIVE);
}

TEST(Thread, TerminateAtASafePointUnwindsTheThread) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> cleanedUp{false};
  std::atomic<bool> waiting{false};
  HANDLE thread = StartThread([&] {
    // The destructor shows that the stack was unwound. It would run on a normal return as well, so
    // the exit code 77 instead of 1 is what proves the termination.
    struct Cleanup {
      std::atomic<bool>& flag;
      ~Cleanup() { flag = true; }
    } cleanup{cleanedUp};
    waiting = true;
    // Nothing sets this event, so within the time limit only the termination can end the wait.
    WaitForSingleObject(never, 10000);
    return 1u;
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  // The thread may not be inside the wait yet; it is a safe point only once it is.
  ASSERT_TRUE(Eventually([&] { return TerminateThread(thread, 77) == TRUE; }));
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread), 77u);
  EXPECT_TRUE(cleanedUp);
  CloseHandle(thread);
  CloseHandle(never);
}

TEST(Thread, TerminateOfARunningThreadAbandonsIt) {
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  HANDLE thread = StartThread([&] {
    running = true;
    // The loop enters no wait of the platform layer, so the thread offers no safe point while it
    // spins.
    while (!stop) {
    }
    return 5u;
  });
  ASSERT_TRUE(Eventually([&] { return running.load(); }));
  // Cleared first, so that ERROR_BUSY can only come from the call below.
  SetLastError(0);
  EXPECT_FALSE(TerminateThread(thread, 99));
  EXPECT_EQ(GetLastError(), ERROR_BUSY);
  stop = true;
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  // The refused request was not kept for later: the code is the routine's own 5 and not 99.
  EXPECT_EQ(ExitCodeOf(thread), 5u);  // it finished on its own terms
  // Success here means only that the thread has ended; the exit code already recorded is not
  // overwritten.
  EXPECT_TRUE(TerminateThread(thread, 99));  // an ended thread: nothing to do
  EXPECT_EQ(ExitCodeOf(thread), 5u);
  CloseHandle(thread);
}

TEST(Thread, TerminateReachesAThreadBlockedOnAPort) {
  // INVALID_HANDLE_VALUE asks for a new port that is tied to no file.
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  std::atomic<bool> started{false};
  HANDLE thread = StartThread([&] {
    started = true;
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED overlapped;
    // No packet is posted to the port, so the thread stays blocked here until it is terminated.
    // The exit code 3 instead of 1 shows that the call did not return normally.
    GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 10000);
    return 1u;
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  ASSERT_TRUE(Eventually([&] { return TerminateThread(thread, 3) == TRUE; }));
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread), 3u);
  CloseHandle(thread);
  CloseHandle(port);
}

TEST(Thread, BadHandles) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD code = 0;
  // The event is a valid handle of another kind, so the lookup must check the type of the object
  // as well as its presence. INVALID_HANDLE_VALUE is -1 and must not be confused with the
  // current-thread pseudo-handle, which is -2.
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event}) {
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(bad, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateThread(bad, 0));
  }
  CloseHandle(event);
}

}  // namespace
}  // namespace quorvel::platform
