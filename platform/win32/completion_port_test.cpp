// completion_port_test.cpp: packet order, the concurrency value, time-outs and closing.
#include "platform/win32/completion_port.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "platform/win32/event.h"
#include "platform/testing/thread_helpers.h"
#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace quorvel::platform {
namespace {

using testing::Eventually;

struct Dequeued {
  BOOL ok;
  DWORD error;
  DWORD bytes;
  ULONG_PTR key;
  LPOVERLAPPED overlapped;
};

Dequeued Get(HANDLE port, DWORD milliseconds) {
  Dequeued d{};
  d.overlapped = reinterpret_cast<LPOVERLAPPED>(uintptr_t{1});
  SetLastError(0);
  d.ok = GetQueuedCompletionStatus(port, &d.bytes, &d.key, &d.overlapped, milliseconds);
  d.error = GetLastError();
  return d;
}

// The first `count` processors of `all`, which holds at least that many.
cpu_set_t FirstProcessors(const cpu_set_t& all, int count) {
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0; CPU_COUNT(&some) < count; ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some);
  }
  return some;
}

HANDLE NewPort(DWORD concurrency) {
  return CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, concurrency);
}

TEST(CompletionPort, PacketsComeOutInPostedOrder) {
  HANDLE port = NewPort(0);
  ASSERT_NE(port, nullptr);
  OVERLAPPED overlapped[3]{};
  for (ULONG_PTR i = 1; i <= 100; ++i) {
    ASSERT_TRUE(PostQueuedCompletionStatus(port, static_cast<DWORD>(i * 10), i, &overlapped[i % 3]));
  }
  for (ULONG_PTR i = 1; i <= 100; ++i) {
    const Dequeued d = Get(port, 1000);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.key, i);
    EXPECT_EQ(d.bytes, i * 10);
    EXPECT_EQ(d.overlapped, &overlapped[i % 3]);
  }
  CloseHandle(port);
}

TEST(CompletionPort, TimeOutLeavesNoPacket) {
  HANDLE port = NewPort(1);
  for (DWORD wait : {0u, 30u}) {
    const Dequeued d = Get(port, wait);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, WAIT_TIMEOUT);
    EXPECT_EQ(d.overlapped, nullptr);
  }
  CloseHandle(port);
}

// Workers on a port that hold each packet they take ("work", any key but 0) until `Proceed`
// lets one of them go on; at the end they stop holding and end at key 0.
class HoldingWorkers {
 public:
  HoldingWorkers(HANDLE port, int count)
      : port_(port),
        events_{CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)} {
    for (int i = 0; i < count; ++i) {
      workers_.emplace_back([this] {
        for (;;) {
          const Dequeued d = Get(port_, 10000);
          if (!d.ok || d.key == 0) return;
          ++taken_;
          WaitForMultipleObjects(2, events_, FALSE, 10000);
        }
      });
    }
  }
  ~HoldingWorkers() {
    SetEvent(events_[1]);
    for (size_t i = 0; i < workers_.size(); ++i) PostQueuedCompletionStatus(port_, 0, 0, nullptr);
    for (auto& worker : workers_) worker.join();
    for (HANDLE event : events_) CloseHandle(event);
  }

  // Packets taken so far, once `expected` were and a while has shown that no more follow.
  int TakenSettlingAt(int expected) {
    EXPECT_TRUE(Eventually([&] { return taken_ >= expected; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return taken_;
  }
  void Proceed() { SetEvent(events_[0]); }

 private:
  HANDLE port_;
  HANDLE events_[2];  // one worker goes on; all of them stop holding
  std::atomic<int> taken_{0};
  std::vector<std::thread> workers_;
};

TEST(CompletionPort, ConcurrencyLimitsThreadsRunningAtOnce) {
  HANDLE port = NewPort(2);
  {
    HoldingWorkers workers(port, 4);
    for (int i = 0; i < 4; ++i) PostQueuedCompletionStatus(port, 0, 1, nullptr);
    EXPECT_EQ(workers.TakenSettlingAt(2), 2);  // two packets wait although two threads are idle

    // A running thread that asks for its next packet frees its place for one more.
    workers.Proceed();
    EXPECT_EQ(workers.TakenSettlingAt(3), 3);
    workers.Proceed();
    EXPECT_EQ(workers.TakenSettlingAt(4), 4);
  }
  CloseHandle(port);
}

TEST(CompletionPort, DefaultConcurrencyIsTheProcessorsTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
  const cpu_set_t two = FirstProcessors(all, 2);
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  HANDLE port = NewPort(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  {
    HoldingWorkers workers(port, 4);
    for (int i = 0; i < 4; ++i) PostQueuedCompletionStatus(port, 0, 1, nullptr);
    EXPECT_EQ(workers.TakenSettlingAt(2), 2);
  }
  CloseHandle(port);
}

TEST(CompletionPort, ThreadBackForItsNextPacketTakesTheQueuedOneItself) {
  HANDLE port = NewPort(1);
  std::atomic<ULONG_PTR> sleeperGot{0};
  std::thread sleeper;  // a second thread, asleep on the port while the first one runs
  PostQueuedCompletionStatus(port, 0, 1, nullptr);
  ASSERT_EQ(Get(port, 1000).key, 1u);
  sleeper = std::thread([&] { sleeperGot = Get(port, 10000).key; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  PostQueuedCompletionStatus(port, 0, 2, nullptr);  // queued: the port's one place is taken
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sleeperGot, 0u);

  EXPECT_EQ(Get(port, 1000).key, 2u);  // not handed to the sleeper on the way in
  EXPECT_EQ(sleeperGot, 0u);
  LeaveCompletionPortOfCurrentThread();
  PostQueuedCompletionStatus(port, 0, 3, nullptr);
  sleeper.join();
  EXPECT_EQ(sleeperGot, 3u);
  CloseHandle(port);
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Two threads of a port on one processor always find a packet queued, so neither ever sleeps;
// still they must take turns about every millisecond, not at the end of the scheduler's slice
// (2.8 ms on eight processors and more). A run is measured in the thread's own processor time,
// which other load does not lengthen; other threads on the processor can still take a yield's
// turn, so it is the typical run, the median, that must be short.
TEST(CompletionPort, ThreadsThatNeverSleepShareTheirProcessor) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const cpu_set_t one = FirstProcessors(all, 1);
  HANDLE port = NewPort(2);
  for (int i = 0; i < 4; ++i) PostQueuedCompletionStatus(port, 0, 1, nullptr);
  std::latch bothPinned(2);
  std::atomic<int> lastTaker{-1};
  std::atomic<bool> stop{false};
  std::vector<std::chrono::nanoseconds> runs[2];
  auto work = [&](int me) {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    bothPinned.arrive_and_wait();
    std::chrono::nanoseconds runStart{}, last{};
    while (!stop && Get(port, 1000).ok) {
      const auto now = ThreadCpuTime();
      if (lastTaker.exchange(me) != me) {
        if (runStart.count() != 0) runs[me].push_back(last - runStart);
        runStart = now;
      }
      last = now;
      PostQueuedCompletionStatus(port, 0, 1, nullptr);
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  stop = true;
  first.join();
  second.join();
  std::vector<std::chrono::nanoseconds> allRuns = runs[0];
  allRuns.insert(allRuns.end(), runs[1].begin(), runs[1].end());
  ASSERT_GE(allRuns.size(), 20u) << "the threads hardly took turns";
  std::nth_element(allRuns.begin(), allRuns.begin() + allRuns.size() / 2, allRuns.end());
  EXPECT_LT(allRuns[allRuns.size() / 2], std::chrono::microseconds(1500)) << "over " << allRuns.size() << " runs";
  CloseHandle(port);
}

// A post wakes the sleeping waiter while this thread asks the port at once: whichever of the two
// is first takes the packet, and the waiter, woken for nothing or not, gets the next packet.
TEST(CompletionPort, WaiterWokenForAPacketAnotherThreadTookGetsTheNextOne) {
  HANDLE port = NewPort(1);
  std::atomic<int> waiterTook{0};
  std::thread waiter([&] {
    for (;;) {
      const Dequeued d = Get(port, 10000);
      if (!d.ok || d.key == 0) return;
      ++waiterTook;
    }
  });
  constexpr int kRounds = 50;
  int mineTook = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the waiter back asleep
    PostQueuedCompletionStatus(port, 0, 1, nullptr);
    if (Get(port, 0).ok) ++mineTook;
    LeaveCompletionPortOfCurrentThread();
    const int before = waiterTook;
    PostQueuedCompletionStatus(port, 0, 2, nullptr);
    if (!Eventually([&] { return waiterTook > before; })) {
      ADD_FAILURE() << "round " << round << ": the waiter was not woken for the next packet";
      break;  // the waiter ends at its own time-out
    }
  }
  PostQueuedCompletionStatus(port, 0, 0, nullptr);
  waiter.join();
  EXPECT_EQ(mineTook + waiterTook, 2 * kRounds);
  EXPECT_GT(mineTook, 0) << "this thread never came first: the race was not run";
  CloseHandle(port);
}

TEST(CompletionPort, EndedThreadGivesBackItsPlace) {
  HANDLE port = NewPort(1);
  PostQueuedCompletionStatus(port, 0, 1, nullptr);
  PostQueuedCompletionStatus(port, 0, 2, nullptr);
  std::thread first([&] { EXPECT_EQ(Get(port, 1000).key, 1u); });  // ends while counted
  first.join();
  EXPECT_EQ(Get(port, 1000).key, 2u);
  CloseHandle(port);
}

TEST(CompletionPort, ClosingReleasesEveryWaiter) {
  HANDLE port = NewPort(0);
  constexpr int kWaiters = 3;
  std::vector<Dequeued> results(kWaiters);
  std::atomic<int> started{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      ++started;
      results[i] = Get(port, 10000);
    });
  }
  ASSERT_TRUE(Eventually([&] { return started == kWaiters; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(CloseHandle(port));
  for (auto& waiter : waiters) waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  for (const Dequeued& d : results) {
    EXPECT_FALSE(d.ok);
    // A waiter that had not yet looked the handle up finds it closed instead.
    EXPECT_TRUE(d.error == ERROR_ABANDONED_WAIT_0 || d.error == ERROR_INVALID_HANDLE) << d.error;
    EXPECT_EQ(d.overlapped, nullptr);
  }
  const Dequeued after = Get(port, 0);
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.error, ERROR_INVALID_HANDLE);
  EXPECT_FALSE(PostQueuedCompletionStatus(port, 0, 1, nullptr));
}

TEST(CompletionPort, ManyProducersAndConsumersLoseNothing) {
  HANDLE port = NewPort(0);
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  std::atomic<long long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 4; ++c) {
    threads.emplace_back([&] {
      for (;;) {
        const Dequeued d = Get(port, 10000);
        if (!d.ok || d.key == 0) return;
        sum += static_cast<long long>(d.key);
        ++count;
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&] {
      for (ULONG_PTR i = 1; i <= kPerProducer; ++i) PostQueuedCompletionStatus(port, 0, i, nullptr);
    });
  }
  for (int p = 0; p < kProducers; ++p) threads[4 + p].join();
  for (int c = 0; c < 4; ++c) PostQueuedCompletionStatus(port, 0, 0, nullptr);
  for (int c = 0; c < 4; ++c) threads[c].join();
  EXPECT_EQ(count, kProducers * kPerProducer);
  EXPECT_EQ(sum, static_cast<long long>(kProducers) * kPerProducer * (kPerProducer + 1) / 2);
  CloseHandle(port);
}

// Each packet is posted while the other side waits for it: mostly handed over while the waiter
// still spins, sometimes after it went to sleep (the pauses). None may be lost or doubled.
TEST(CompletionPort, PingPongHandsEveryPacketOver) {
  HANDLE ping = NewPort(0), pong = NewPort(0);
  constexpr ULONG_PTR kRounds = 20000;
  std::thread echo([&] {
    for (;;) {
      const Dequeued d = Get(ping, 10000);
      if (!d.ok || d.key == 0) return;
      if (d.key % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      PostQueuedCompletionStatus(pong, 0, d.key, nullptr);
    }
  });
  ULONG_PTR answered = 0;
  for (ULONG_PTR i = 1; i <= kRounds; ++i) {
    ASSERT_TRUE(PostQueuedCompletionStatus(ping, 0, i, nullptr));
    const Dequeued d = Get(pong, 10000);
    ASSERT_TRUE(d.ok) << i;
    ASSERT_EQ(d.key, i);
    ++answered;
  }
  EXPECT_EQ(Get(pong, 0).error, static_cast<DWORD>(WAIT_TIMEOUT));  // nothing doubled
  PostQueuedCompletionStatus(ping, 0, 0, nullptr);
  echo.join();
  EXPECT_EQ(answered, kRounds);
  CloseHandle(ping);
  CloseHandle(pong);
}

// Waiters with a short time-out each: every wait ends with a packet or WAIT_TIMEOUT, and every
// packet is taken once.
TEST(CompletionPort, SleepingAndTimedOutWaitersShareThePackets) {
  HANDLE port = NewPort(0);
  constexpr int kPackets = 20000;
  std::atomic<int> taken{0}, timeouts{0};
  std::atomic<bool> posting{true};
  std::vector<std::thread> waiters;
  for (int w = 0; w < 6; ++w) {
    waiters.emplace_back([&] {
      while (posting.load() || taken.load() < kPackets) {
        const Dequeued d = Get(port, 1);
        if (d.ok) {
          ++taken;
        } else if (d.error == WAIT_TIMEOUT) {
          ++timeouts;
        } else {
          ADD_FAILURE() << "error " << d.error;
          return;
        }
      }
    });
  }
  for (int i = 0; i < kPackets; ++i) {
    PostQueuedCompletionStatus(port, 0, 1, nullptr);
    if (i % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  posting = false;
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(taken.load(), kPackets);
  EXPECT_GT(timeouts.load(), 0);
  CloseHandle(port);
}

TEST(CompletionPort, UnsupportedAndBadHandles) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateIoCompletionPort(event, nullptr, 1, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, event}) {
    const Dequeued d = Get(bad, 0);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(PostQueuedCompletionStatus(bad, 0, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(event);
}

}  // namespace
}  // namespace quorvel::platform
