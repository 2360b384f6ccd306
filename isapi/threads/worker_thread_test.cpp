// worker_thread_test.cpp
#include "isapi/threads/worker_thread.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "isapi/testing/test_thread_traits.h"
#include "platform/testing/thread_helpers.h"

namespace quorvel {
namespace {

using platform::testing::Eventually;
using testing::NoThreadTraits;

using Clock = std::chrono::steady_clock;
using Worker = CWorkerThread<>;

// Drives CWorkerThread with events and timers and checks what its clients see. A typical test
// starts a worker, or binds it to another, adds handles for a recording client, signals them and
// polls the client's counter until the background thread has called back. Callbacks run on that
// thread while the test body reads the same client, so the records sit behind a mutex and the
// counter is atomic. Clients are declared before their workers, so they are still alive when a
// worker's destructor stops the thread and hands handles back.
constexpr auto kPatience = std::chrono::seconds(10);

// Auto-reset and initially unsignalled: the worker's wait consumes the signal, so one SetEvent
// gives one callback and counts can be compared exactly.
HANDLE NewEvent() { return CreateEventW(nullptr, FALSE, FALSE, nullptr); }

// Records its calls; closes handles handed back unless told to refuse them.
class RecordingClient : public IWorkerThreadClient {
 public:
  HRESULT releaseResult = S_OK;
  bool throwOnSignal = false;

  HRESULT OnSignalled(DWORD_PTR param, HANDLE handle) override {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ticks_.push_back(Clock::now());
      lastParam_ = param;
      lastHandle_ = handle;
    }
    // Raised after the records are written and the mutex is released, so a test that has seen the
    // count can rely on the param and handle of that call.
    ++signals_;
    // Thrown only after the call is recorded; the exception reaches the catch in Serve, which
    // returns and so ends the thread.
    if (throwOnSignal) throw std::runtime_error("client failure");
    return S_OK;
  }
  HRESULT ReleaseHandle(HANDLE handle) override {
    std::lock_guard<std::mutex> hold(mutex_);
    released_.push_back(handle);
    if (SUCCEEDED(releaseResult)) CloseHandle(handle);
    return releaseResult;
  }

  int Signals() const { return signals_; }
  std::vector<Clock::time_point> Ticks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ticks_;
  }
  std::vector<HANDLE> Released() {
    std::lock_guard<std::mutex> hold(mutex_);
    return released_;
  }
  DWORD_PTR LastParam() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lastParam_;
  }
  HANDLE LastHandle() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lastHandle_;
  }

 private:
  std::mutex mutex_;
  std::atomic<int> signals_{0};
  std::vector<Clock::time_point> ticks_;
  std::vector<HANDLE> released_;
  DWORD_PTR lastParam_ = 0;
  HANDLE lastHandle_ = nullptr;
};

TEST(WorkerThread, StartWatchesTheControlEventsOnly) {
  RecordingClient client;
  Worker worker;
  ASSERT_EQ(worker.Start(), S_OK);
  EXPECT_EQ(worker.WatchedCount(), 2u);

  HANDLE event = NewEvent();
  ASSERT_EQ(worker.WatchHandle(event, &client, 42), S_OK);
  EXPECT_EQ(worker.WatchedCount(), 3u);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(Eventually([&] { return client.Signals() == 1; }, kPatience));
  EXPECT_EQ(client.LastParam(), 42u);
  EXPECT_EQ(client.LastHandle(), event);
  EXPECT_EQ(worker.Stop(), S_OK);
  // Stop hands back only the client's event; the two control events have a null client, so the
  // worker closes them itself.
  EXPECT_EQ(client.Released(), std::vector<HANDLE>{event});
}

TEST(WorkerThread, SixtyFifthHandleIsRefused) {
  RecordingClient client;
  Worker worker;
  ASSERT_EQ(worker.Start(), S_OK);
  std::vector<HANDLE> events;
  // 62 client handles and the 2 control events fill the 64 places of MAXIMUM_WAIT_OBJECTS.
  for (int i = 0; i < 62; ++i) {
    events.push_back(NewEvent());
    ASSERT_EQ(worker.WatchHandle(events.back(), &client, static_cast<DWORD_PTR>(i)), S_OK) << i;
  }
  HANDLE extra = NewEvent();
  // 0x80070057 is ERROR_INVALID_PARAMETER (87) as an HRESULT. The refusal comes before the lists
  // change, so the handle stays with the test, which closes it below.
  EXPECT_EQ(worker.WatchHandle(extra, &client, 99), static_cast<HRESULT>(0x80070057u));
  EXPECT_EQ(worker.WatchedCount(), 64u);
  EXPECT_EQ(worker.UnwatchHandle(extra), E_FAIL);  // it never entered the wait set
  CloseHandle(extra);

  ASSERT_TRUE(SetEvent(events.back()));  // the last place of the wait is served too
  ASSERT_TRUE(Eventually([&] { return client.Signals() == 1; }, kPatience));
  EXPECT_EQ(client.LastParam(), 61u);
  EXPECT_EQ(worker.Stop(), S_OK);
  EXPECT_EQ(client.Released(), events);  // handed back in list order
}

TEST(WorkerThread, TimerTicksAboutOnceASecondAndIsHandedBack) {
  RecordingClient client;
  Worker worker;
  ASSERT_EQ(worker.Start(), S_OK);
  HANDLE timer = nullptr;
  // Taken before StartTimer, so the first gap covers the whole 1000 ms period; the bounds leave
  // room for scheduling delay.
  const auto started = Clock::now();
  ASSERT_EQ(worker.StartTimer(1000, &client, 7, &timer), S_OK);
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(Eventually([&] { return client.Signals() >= 3; }, kPatience));
  const std::vector<Clock::time_point> ticks = client.Ticks();
  EXPECT_GE(ticks[0] - started, std::chrono::milliseconds(900));
  EXPECT_LE(ticks[0] - started, std::chrono::milliseconds(2500));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(ticks[i] - ticks[i - 1], std::chrono::milliseconds(500)) << i;
    EXPECT_LE(ticks[i] - ticks[i - 1], std::chrono::milliseconds(2500)) << i;
  }
  EXPECT_EQ(client.LastParam(), 7u);

  // UnwatchHandle returns after the thread has copied the shortened list, and ReleaseHandle runs
  // on the calling thread, so the results can be checked at once.
  EXPECT_EQ(worker.UnwatchHandle(timer), S_OK);
  EXPECT_EQ(client.Released(), std::vector<HANDLE>{timer});
  EXPECT_EQ(worker.WatchedCount(), 2u);
  EXPECT_FALSE(CloseHandle(timer));  // the client closed it
  EXPECT_EQ(worker.Stop(), S_OK);
}

TEST(WorkerThread, HandleRefusedByItsClientIsClosedByTheWorker) {
  RecordingClient client;
  client.releaseResult = E_FAIL;
  Worker worker;
  ASSERT_EQ(worker.Start(), S_OK);
  HANDLE event = NewEvent();
  ASSERT_EQ(worker.WatchHandle(event, &client, 0), S_OK);
  // The client's refusal does not reach the caller: HandBack closes the handle and UnwatchHandle
  // still answers S_OK.
  EXPECT_EQ(worker.UnwatchHandle(event), S_OK);
  EXPECT_EQ(client.Released(), std::vector<HANDLE>{event});
  EXPECT_FALSE(CloseHandle(event));
  EXPECT_EQ(worker.UnwatchHandle(event), E_FAIL);
  EXPECT_EQ(worker.Stop(), S_OK);
}

TEST(WorkerThread, ThrowingClientStopsAllLaterTicks) {
  RecordingClient thrower;
  thrower.throwOnSignal = true;
  RecordingClient bystander;
  Worker worker;
  ASSERT_EQ(worker.Start(), S_OK);
  HANDLE bystanderTimer = nullptr;
  HANDLE throwerTimer = nullptr;
  ASSERT_EQ(worker.StartTimer(20, &bystander, 0, &bystanderTimer), S_OK);
  // Shows that the bystander was being served before the thrower joins; otherwise a standstill
  // later would prove nothing.
  ASSERT_TRUE(Eventually([&] { return bystander.Signals() >= 2; }, kPatience));
  ASSERT_EQ(worker.StartTimer(20, &thrower, 0, &throwerTimer), S_OK);
  ASSERT_TRUE(Eventually([&] { return thrower.Signals() == 1; }, kPatience));

  // The thrower counts its call before it throws, so this pause gives the thread time to end
  // before the count is frozen.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int frozen = bystander.Signals();
  // 300 ms is 15 periods of the 20 ms timer, so a living thread would have raised the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(bystander.Signals(), frozen);
  EXPECT_EQ(thrower.Signals(), 1);

  // Changes no longer wait for the ended thread: a new handle is refused and stays ours,
  // a watched one still leaves and is handed back.
  HANDLE event = NewEvent();
  // Refresh waits on the thread handle as well as on refreshDone_; the ended thread yields
  // kThreadEnded, and WatchOnRunner takes the new entry out again.
  EXPECT_EQ(worker.WatchHandle(event, &bystander, 0), E_UNEXPECTED);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(worker.UnwatchHandle(bystanderTimer), S_OK);
  EXPECT_EQ(bystander.Released(), std::vector<HANDLE>{bystanderTimer});

  EXPECT_EQ(worker.Stop(), S_OK);
  EXPECT_EQ(thrower.Released(), std::vector<HANDLE>{throwerTimer});
}

TEST(WorkerThread, IsThreadRunningFollowsTheOwnerChain) {
  Worker owner, middle, bound;
  ASSERT_EQ(middle.ShareThreadOf(&owner), S_OK);
  ASSERT_EQ(bound.ShareThreadOf(&middle), S_OK);
  EXPECT_FALSE(bound.IsThreadRunning());  // nobody has started the thread yet

  ASSERT_EQ(owner.Start(), S_OK);
  for (const Worker* w : {&owner, &middle, &bound}) EXPECT_TRUE(w->IsThreadRunning());
  EXPECT_EQ(bound.Stop(), S_OK);  // a bound object's Stop leaves the thread alone
  EXPECT_TRUE(bound.IsThreadRunning());

  ASSERT_EQ(owner.Stop(), S_OK);
  for (const Worker* w : {&owner, &middle, &bound}) EXPECT_FALSE(w->IsThreadRunning());
}

TEST(WorkerThread, IsThreadRunningTurnsFalseWhenAClientEndsTheThread) {
  RecordingClient thrower;
  thrower.throwOnSignal = true;
  Worker owner, bound;
  ASSERT_EQ(bound.ShareThreadOf(&owner), S_OK);
  ASSERT_EQ(owner.Start(), S_OK);
  HANDLE event = NewEvent();
  ASSERT_EQ(bound.WatchHandle(event, &thrower, 0), S_OK);
  ASSERT_TRUE(bound.IsThreadRunning());

  ASSERT_TRUE(SetEvent(event));
  EXPECT_TRUE(Eventually([&] { return !bound.IsThreadRunning(); }, kPatience));
  EXPECT_FALSE(owner.IsThreadRunning());
  EXPECT_EQ(owner.WatchedCount(), 3u);  // the handle is still held, so a count cannot tell
  EXPECT_EQ(owner.Stop(), S_OK);
  EXPECT_EQ(thrower.Released(), std::vector<HANDLE>{event});
}

TEST(WorkerThread, StopOnAnObjectThatNeverStarted) {
  RecordingClient client;
  Worker worker;
  EXPECT_EQ(worker.Stop(), S_OK);
  EXPECT_TRUE(client.Released().empty());
  HANDLE event = NewEvent();
  // Without Start the lock is not ready: watching gives E_UNEXPECTED, while unwatching gives
  // E_FAIL, as for a handle that is not in the list.
  EXPECT_EQ(worker.WatchHandle(event, &client, 0), E_UNEXPECTED);
  EXPECT_EQ(worker.UnwatchHandle(event), E_FAIL);
  CloseHandle(event);
  EXPECT_EQ(worker.WatchedCount(), 0u);
}

TEST(WorkerThread, StopOnABoundObjectLeavesTheOwnerRunning) {
  RecordingClient client;
  Worker owner;
  Worker bound;
  ASSERT_EQ(owner.Start(), S_OK);
  ASSERT_EQ(bound.ShareThreadOf(&owner), S_OK);
  EXPECT_EQ(bound.Start(), E_UNEXPECTED);

  HANDLE event = NewEvent();
  ASSERT_EQ(bound.WatchHandle(event, &client, 5), S_OK);
  EXPECT_EQ(owner.WatchedCount(), 3u);
  EXPECT_EQ(bound.Stop(), S_OK);
  EXPECT_TRUE(client.Released().empty());

  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(Eventually([&] { return client.Signals() == 1; }, kPatience));
  EXPECT_EQ(client.LastParam(), 5u);

  HANDLE timer = nullptr;  // timers started through the bound object run on the owner
  ASSERT_EQ(bound.StartTimer(10, &client, 6, &timer), S_OK);
  // Waits on the param rather than the count, which the event has already raised to 1; a 6 can
  // come only from the timer.
  ASSERT_TRUE(Eventually([&] { return client.LastParam() == 6u; }, kPatience));
  EXPECT_EQ(bound.UnwatchHandle(timer), S_OK);

  EXPECT_EQ(owner.Stop(), S_OK);
  // The timer went back at UnwatchHandle, the event only at the owner's Stop, hence this order.
  EXPECT_EQ(client.Released(), (std::vector<HANDLE>{timer, event}));
}

TEST(WorkerThread, ShareThreadOfRules) {
  Worker a, b, c;
  EXPECT_EQ(a.ShareThreadOf(nullptr), E_INVALIDARG);
  EXPECT_EQ(a.ShareThreadOf(&a), E_INVALIDARG);
  ASSERT_EQ(a.ShareThreadOf(&b), S_OK);
  EXPECT_EQ(a.ShareThreadOf(&b), S_OK);  // the same owner again
  EXPECT_EQ(a.ShareThreadOf(&c), E_UNEXPECTED);
  // The walk up the chain starts at a and goes on to b, the object being bound, so the link is
  // refused.
  EXPECT_EQ(b.ShareThreadOf(&a), E_INVALIDARG);  // a cycle has no thread

  ASSERT_EQ(c.Start(), S_OK);
  EXPECT_EQ(c.ShareThreadOf(&b), E_UNEXPECTED);  // runs its own thread
  EXPECT_EQ(c.Stop(), S_OK);
}

TEST(WorkerThread, SecondStartIsRefused) {
  Worker worker;
  ASSERT_EQ(worker.Start(), S_OK);
  // 0x800704DF is ERROR_ALREADY_INITIALIZED (1247) as an HRESULT; the running thread and its two
  // events are left as they were.
  EXPECT_EQ(worker.Start(), static_cast<HRESULT>(0x800704DFu));
  EXPECT_EQ(worker.WatchedCount(), 2u);
  EXPECT_EQ(worker.Stop(), S_OK);
  ASSERT_EQ(worker.Start(), S_OK);  // a stopped object starts again
  EXPECT_EQ(worker.Stop(), S_OK);
}

TEST(WorkerThread, TimerNeedsAPlaceForItsHandle) {
  RecordingClient client;
  Worker worker;
  ASSERT_EQ(worker.Start(), S_OK);
  // The null check comes before the timer is created, so nothing is left to close.
  EXPECT_EQ(worker.StartTimer(1000, &client, 0, nullptr), E_FAIL);
  EXPECT_EQ(worker.WatchedCount(), 2u);
}

// A client that changes the wait set from its own callback.
class SelfUnwatchingClient : public RecordingClient {
 public:
  Worker* worker = nullptr;
  std::atomic<HRESULT> result{S_OK};
  HRESULT OnSignalled(DWORD_PTR param, HANDLE handle) override {
    // Runs on the worker's own thread, where a refresh would wait for an answer only this thread
    // can give. The result is stored before the base class counts the signal, so the test can read
    // it once it has seen the count.
    result = worker->UnwatchHandle(handle);
    return RecordingClient::OnSignalled(param, handle);
  }
};

TEST(WorkerThread, ChangeFromACallbackIsRefusedInsteadOfHanging) {
  SelfUnwatchingClient client;
  Worker worker;
  client.worker = &worker;
  ASSERT_EQ(worker.Start(), S_OK);
  HANDLE event = NewEvent();
  ASSERT_EQ(worker.WatchHandle(event, &client, 0), S_OK);
  ASSERT_TRUE(SetEvent(event));
  ASSERT_TRUE(Eventually([&] { return client.Signals() == 1; }, kPatience));
  EXPECT_EQ(client.result, E_UNEXPECTED);
  EXPECT_EQ(worker.WatchedCount(), 3u);
  EXPECT_EQ(worker.Stop(), S_OK);
}

TEST(WorkerThread, ThreadCreationFailureGivesTheLastErrorAndReleasesTheEvents) {
  CWorkerThread<NoThreadTraits> worker;
  // Win32 error 8 as an HRESULT. Start reads the last error before it calls Stop, so the cleanup
  // cannot overwrite it.
  EXPECT_EQ(worker.Start(), static_cast<HRESULT>(0x80070008u));
  EXPECT_EQ(worker.WatchedCount(), 0u);
  EXPECT_EQ(worker.Stop(), S_OK);
}

}  // namespace
}  // namespace quorvel
