// thread_pool_test.cpp
#include "isapi/threads/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "isapi/testing/test_extension.h"
#include "isapi/testing/test_thread_traits.h"
#include "isapi/threads/isapi_worker.h"
#include "platform/sax/sax.h"
#include "platform/testing/thread_helpers.h"

namespace quorvel {
namespace {

using platform::testing::Eventually;
using testing::CTestExtension;
using testing::NoThreadTraits;
using Clock = std::chrono::steady_clock;
using TestPool = CThreadPool<CIsapiWorker>;

// The failure code for WAIT_TIMEOUT: 0x102 in the low word, the Win32 facility 7 above it and the
// failure bit set.
constexpr HRESULT kWaitTimeout = static_cast<HRESULT>(0x80070102u);
// Upper bound for waits on a condition. They end as soon as the condition holds, so the full ten
// seconds pass only when something failed.
constexpr auto kPatience = std::chrono::seconds(10);

// Holds requests on their pool threads until it opens; every wait is bounded.
class Gate {
 public:
  // Counts the caller before it blocks, so WaitForInside sees threads that are already held. The
  // result of the wait is ignored: after kPatience the request returns even if nobody opened the
  // gate, and its pool thread can still be stopped.
  void Enter() {
    std::unique_lock<std::mutex> hold(mutex_);
    ++inside_;
    changed_.notify_all();
    changed_.wait_for(hold, kPatience, [&] { return open_; });
  }
  // The count of entries never goes down, so this waits for the number of requests that have ever
  // entered, not for those still held.
  bool WaitForInside(int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kPatience, [&] { return inside_ >= count; });
  }
  // The gate never closes again; a request that enters afterwards passes straight through.
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  bool open_ = false;
};

// Reads the same figure as SetThreadCount does, so the expected counts hold whatever machine the
// tests run on.
DWORD ProcessorCount() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

class ThreadPoolTest : public ::testing::Test {
 protected:
  // The limit is set first because Start already waits that long for each new thread to report
  // ready. Setting it needs no running pool.
  HRESULT Start(int count, DWORD waitLimit = 10000) {
    pool_.SetWaitLimit(waitLimit);
    return pool_.Start(&extension_, count, 0, INVALID_HANDLE_VALUE);
  }
  // Starts from -1 so that a call that wrote nothing is not mistaken for an empty pool.
  int Listed() {
    int count = -1;
    EXPECT_EQ(pool_.GetThreadCount(&count), S_OK);
    return count;
  }
  // The pool carries only the raw pointer as the packet's key. Each request is allocated on its
  // own, so its address stays valid when the vector grows.
  HostRequest* Request(DWORD_PTR tag) {
    requests_.push_back(std::make_unique<HostRequest>());
    requests_.back()->userData = tag;
    return requests_.back().get();
  }

  // Declared before the pool, so they outlive the threads that use them until it stops.
  CTestExtension extension_;
  std::vector<std::unique_ptr<HostRequest>> requests_;
  TestPool pool_;
};

// Zero on 4 processors counts as -2 and gives 2 * 4 = 8. INT32_MIN on 4 is widened before it is
// negated, and the product 8589934592 does not fit an int, so the answer is 0, which
// SetThreadCount turns into E_INVALIDARG.
TEST(PoolThreadTarget, CountRule) {
  struct Case {
    int count;
    DWORD processors;
    int threads;
  } cases[] = {{0, 4, 8}, {-3, 4, 12}, {5, 4, 5}, {-1, 4, 4}, {1, 4, 1}, {0, 1, 2},
               {-2, 3, 6}, {INT32_MIN, 4, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(PoolThreadTarget(c.count, c.processors), c.threads) << c.count << " on " << c.processors;
  }
}

TEST_F(ThreadPoolTest, ThreadCountRuleOnThisMachine) {
  const int processors = static_cast<int>(ProcessorCount());
  // Each resize starts or ends the difference; which one depends on the processor count.
  int listed = 0, starts = 0, ends = 0;
  // With 4 processors the sizes run 5, 8, 12, 5: 5 + 3 + 4 = 12 starts and 7 ends. With 2 they run
  // 5, 4, 6, 5: 7 starts and 2 ends.
  const auto resize_to = [&](int count) {
    starts += std::max(0, count - listed);
    ends += std::max(0, listed - count);
    listed = count;
  };
  ASSERT_EQ(Start(5), S_OK);
  resize_to(5);
  EXPECT_EQ(Listed(), 5);
  ASSERT_EQ(pool_.SetThreadCount(0), S_OK);
  resize_to(2 * processors);
  EXPECT_EQ(Listed(), 2 * processors);
  ASSERT_EQ(pool_.SetThreadCount(-3), S_OK);
  resize_to(3 * processors);
  EXPECT_EQ(Listed(), 3 * processors);
  ASSERT_EQ(pool_.SetThreadCount(5), S_OK);
  resize_to(5);
  EXPECT_EQ(Listed(), 5);
  EXPECT_EQ(extension_.starts, starts);
  // Can be read without polling: a shrinking resize waits on each quitting thread's handle, and
  // DetachThread has run by then.
  EXPECT_EQ(extension_.ends, ends);
}

TEST_F(ThreadPoolTest, NegativeStartCountGivesThreadsPerProcessor) {
  ASSERT_EQ(Start(-1), S_OK);
  EXPECT_EQ(Listed(), static_cast<int>(ProcessorCount()));
  ASSERT_TRUE(pool_.PostRequest(Request(0)));
  EXPECT_TRUE(Eventually([&] { return extension_.processed == 1; }, kPatience));
}

TEST_F(ThreadPoolTest, ResizesUpAndDown) {
  ASSERT_EQ(Start(2), S_OK);
  EXPECT_EQ(Listed(), 2);
  ASSERT_EQ(pool_.SetThreadCount(6), S_OK);
  EXPECT_EQ(Listed(), 6);
  EXPECT_EQ(extension_.starts, 6);

  ASSERT_EQ(pool_.SetThreadCount(6), S_OK);  // the same count starts nothing
  EXPECT_EQ(extension_.starts, 6);

  // Going from 6 to 1 posts five quit requests, each one only after the thread that took the
  // previous one has ended.
  ASSERT_EQ(pool_.SetThreadCount(1), S_OK);
  EXPECT_EQ(Listed(), 1);
  EXPECT_EQ(extension_.ends, 5);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool_.PostRequest(Request(0)));
  ASSERT_TRUE(Eventually([&] { return extension_.processed == 3; }, kPatience));
  EXPECT_EQ(extension_.ServingThreads().size(), 1u);

  pool_.Stop();
  // The count comes from an atomic and not from the locked list, so it can be read after Stop has
  // torn down the lock.
  EXPECT_EQ(Listed(), 0);
  EXPECT_EQ(extension_.ends, 6);
}

TEST_F(ThreadPoolTest, ThreadWhoseStartUpFailsTimesOutAfterTheWaitLimit) {
  ASSERT_EQ(Start(2), S_OK);
  pool_.SetWaitLimit(200);
  // Calls 1 and 2 were made by Start, so the first of the two extra threads fails. Growth stops
  // there, which leaves 3 start calls and not 4. AttachThread returns before DetachThread in this
  // case, so no end is counted.
  extension_.failStartFromCall = 3;
  const auto before = Clock::now();
  EXPECT_EQ(pool_.SetThreadCount(4), kWaitTimeout);
  // Leaves 50 ms below the limit of 200, since a timed wait can end slightly early when measured
  // by another clock.
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(150));
  EXPECT_EQ(Listed(), 2);  // the threads made before the failing one stay
  EXPECT_EQ(extension_.starts, 3);
  EXPECT_EQ(extension_.ends, 0);

  extension_.failStartFromCall = 0;
  EXPECT_EQ(pool_.SetThreadCount(3), S_OK);
  EXPECT_EQ(Listed(), 3);
}

// The first thread gets ready and is listed; the second never sets the event, so growth times out.
// Start then closes the port, which wakes the first thread out of its wait for packets, and waits
// for it to end before returning.
TEST_F(ThreadPoolTest, FailedStartEndsTheThreadsItMade) {
  extension_.failStartFromCall = 2;
  EXPECT_EQ(Start(2, 500), kWaitTimeout);  // time enough for the first thread to get ready
  EXPECT_EQ(Listed(), 0);
  EXPECT_EQ(extension_.starts, 2);
  EXPECT_EQ(extension_.ends, 1);  // the first thread saw its port close and ended
  EXPECT_FALSE(pool_.PostRequest(Request(0)));

  extension_.failStartFromCall = 0;  // the pool is not left half-started
  ASSERT_EQ(Start(1), S_OK);
  EXPECT_EQ(Listed(), 1);
}

TEST_F(ThreadPoolTest, FailedWorkerStoreUndoesTheThreadSetUp) {
  extension_.failStore = true;
  // The thread starts, creates its heap and is refused at the store step, so it detaches and exits
  // without setting the event. It was never listed, so Start does not wait for it, and its end has
  // to be polled for.
  EXPECT_EQ(Start(1, 100), kWaitTimeout);
  EXPECT_EQ(extension_.stores, 1);
  // The thread leaves the apartment it entered.
  EXPECT_TRUE(Eventually([&] { return extension_.ends == 1; }, kPatience));
}

// Throwing and ordinary requests alternate on a single thread, so each ordinary one is served by a
// thread that has just caught an exception.
TEST_F(ThreadPoolTest, ThrowingRequestLeavesItsThreadServing) {
  extension_.onRequest = [](HostRequest* request) {
    if (request->userData == 1) throw std::runtime_error("handler failure");
  };
  ASSERT_EQ(Start(1), S_OK);
  ASSERT_TRUE(pool_.PostRequest(Request(1)));
  ASSERT_TRUE(pool_.PostRequest(Request(0)));
  ASSERT_TRUE(pool_.PostRequest(Request(1)));
  ASSERT_TRUE(pool_.PostRequest(Request(0)));
  ASSERT_TRUE(Eventually([&] { return extension_.processed == 4; }, kPatience));
  EXPECT_EQ(extension_.ServingThreads().size(), 1u);
  EXPECT_EQ(Listed(), 1);
  EXPECT_EQ(extension_.ends, 0);
}

// Both threads are held in requests while a resize posts a quit packet and times out. The packet
// stays queued in the port, and the thread that dequeues it later must find the request withdrawn
// and keep serving.
TEST_F(ThreadPoolTest, QuitPacketAfterItsResizeGaveUpIsIgnored) {
  Gate busy;
  std::mutex pairMutex;
  std::condition_variable pairChanged;
  int paired = 0;
  std::atomic<int> pairsMet{0};
  extension_.onRequest = [&](HostRequest* request) {
    if (request->userData == 1) return busy.Enter();
    // Both requests of the pair must be in progress at once: two threads serve.
    std::unique_lock<std::mutex> hold(pairMutex);
    ++paired;
    pairChanged.notify_all();
    // Had one thread quit, the first request would time out alone with paired at 1. The second
    // would then raise it to 2 and succeed, so pairsMet would stop at 1 and never reach 2.
    if (pairChanged.wait_for(hold, kPatience, [&] { return paired >= 2; })) ++pairsMet;
  };
  ASSERT_EQ(Start(2), S_OK);
  ASSERT_TRUE(pool_.PostRequest(Request(1)));
  ASSERT_TRUE(pool_.PostRequest(Request(1)));
  ASSERT_TRUE(busy.WaitForInside(2));

  pool_.SetWaitLimit(100);
  EXPECT_EQ(pool_.SetThreadCount(1), kWaitTimeout);  // nobody took the quit request
  EXPECT_EQ(Listed(), 2);

  busy.Open();  // the quit packet is dequeued before the pair below
  ASSERT_TRUE(pool_.PostRequest(Request(2)));
  ASSERT_TRUE(pool_.PostRequest(Request(2)));
  EXPECT_TRUE(Eventually([&] { return pairsMet == 2; }, kPatience));
  EXPECT_EQ(extension_.ends, 0);

  pool_.SetWaitLimit(10000);
  // The stale packet is gone by now, so this resize posts its own and exactly one thread ends.
  EXPECT_EQ(pool_.SetThreadCount(1), S_OK);
  EXPECT_EQ(extension_.ends, 1);
}

TEST_F(ThreadPoolTest, RequestsFromManyThreadsAreAllServed) {
  ASSERT_EQ(Start(4), S_OK);
  constexpr int kPosters = 4;
  constexpr int kEach = 500;
  // Sized once and never grown, so the posted addresses stay valid. Poster p fills its own range:
  // poster 1 uses records 500 to 999.
  std::vector<HostRequest> records(kPosters * kEach);
  std::vector<std::thread> posters;
  std::atomic<int> refused{0};
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        if (!pool_.PostRequest(&records[static_cast<size_t>(p * kEach + i)])) ++refused;
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(Eventually([&] { return extension_.processed == kPosters * kEach; }, kPatience));
}

TEST_F(ThreadPoolTest, StopOnAPoolThatNeverStartedDoesNothing) {
  pool_.Stop();
  pool_.Stop();
  EXPECT_EQ(Listed(), 0);
  // A count of 2 passes the range check, so the failure comes from the missing port, which is
  // tested before the lock is touched.
  EXPECT_EQ(pool_.SetThreadCount(2), E_FAIL);  // resizing needs a running pool
  EXPECT_FALSE(pool_.PostRequest(Request(0)));
  EXPECT_EQ(extension_.starts, 0);
}

TEST_F(ThreadPoolTest, SecondStartFails) {
  ASSERT_EQ(Start(1), S_OK);
  // ERROR_ALREADY_INITIALIZED (0x4DF) as an HRESULT. The check comes before anything is created,
  // so the running pool keeps its thread and settings.
  EXPECT_EQ(pool_.Start(&extension_, 3, 0, INVALID_HANDLE_VALUE), static_cast<HRESULT>(0x800704DFu));
  EXPECT_EQ(Listed(), 1);
  EXPECT_EQ(extension_.starts, 1);
}

// Stop empties the thread list and clears the port, so the second Start passes its check and grows
// from zero to three new threads.
TEST_F(ThreadPoolTest, StoppedPoolStartsAgain) {
  ASSERT_EQ(Start(2), S_OK);
  pool_.Stop();
  EXPECT_EQ(extension_.ends, 2);
  ASSERT_EQ(Start(3), S_OK);
  EXPECT_EQ(Listed(), 3);
  ASSERT_TRUE(pool_.PostRequest(Request(0)));
  EXPECT_TRUE(Eventually([&] { return extension_.processed == 1; }, kPatience));
}

TEST_F(ThreadPoolTest, NullRequestIsRefused) {
  ASSERT_EQ(Start(1), S_OK);
  EXPECT_FALSE(pool_.PostRequest(nullptr));
  // Read directly after the refusal, because a later API call may overwrite the last error.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ThreadPoolTest, ConfigurationInterface) {
  DWORD limit = 0;
  ASSERT_EQ(pool_.GetWaitLimit(&limit), S_OK);
  EXPECT_EQ(limit, 36000u);
  // This value is INFINITE for the Win32 waits; the limit is stored as given, without a range
  // check.
  EXPECT_EQ(pool_.SetWaitLimit(0xFFFFFFFFu), S_OK);
  ASSERT_EQ(pool_.GetWaitLimit(&limit), S_OK);
  EXPECT_EQ(limit, 0xFFFFFFFFu);
  EXPECT_EQ(pool_.GetWaitLimit(nullptr), E_POINTER);
  EXPECT_EQ(pool_.GetThreadCount(nullptr), E_POINTER);
  // The reference count is fixed at 1: callers do not control the pool's lifetime, its owner does.
  EXPECT_EQ(pool_.AddRef(), 1u);
  EXPECT_EQ(pool_.Release(), 1u);

  IThreadPoolConfig* config = &pool_;
  void* out = &limit;
  EXPECT_EQ(config->QueryInterface(com::IidOf<IUnknown>(), &out), S_OK);
  EXPECT_EQ(out, config);
  out = &limit;
  EXPECT_EQ(config->QueryInterface(com::IidOf<IThreadPoolConfig>(), &out), S_OK);
  EXPECT_EQ(out, config);
  // Preset to a non-null value, so the NULL checked below can only have been written by
  // QueryInterface.
  out = &limit;
  EXPECT_EQ(config->QueryInterface(com::IidOf<ISAXXMLReader>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(config->QueryInterface(com::IidOf<IUnknown>(), nullptr), E_POINTER);
}

TEST(ThreadPoolPolicies, ThreadCreationFailureGivesTheLastError) {
  CTestExtension extension;
  CThreadPool<CIsapiWorker, NoThreadTraits> pool;
  // ERROR_NOT_ENOUGH_MEMORY (8) as an HRESULT. Grow converts the last error at once, before the
  // clean-up makes further API calls that could change it.
  EXPECT_EQ(pool.Start(&extension, 2, 0, INVALID_HANDLE_VALUE), static_cast<HRESULT>(0x80070008u));
  int count = -1;
  pool.GetThreadCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(pool.SetThreadCount(1), E_FAIL);  // not running
}

// What a request sees of its thread's worker.
struct WorkerView {
  bool found = false;
  bool heapUsable = false;
  bool hasReader = false;
};

// Runs one request on a one-thread pool and copies out what it saw. The worker lives on the pool
// thread's stack and is gone once the pool has stopped, so only plain flags leave the handler.
WorkerView ViewWorkerOnPoolThread(bool enterApartment) {
  CTestExtension extension;
  extension.enterApartment = enterApartment;
  WorkerView view;
  std::atomic<bool> seen{false};
  extension.onRequest = [&](HostRequest*) {
    CIsapiWorker* worker = extension.FetchThreadWorker();
    view.found = worker != nullptr;
    if (worker) {
      // The heap is created without serialisation, so the block is allocated and freed on the
      // thread that owns it.
      void* block = HeapAlloc(worker->PrivateHeap, 0, 100);
      view.heapUsable = block && HeapFree(worker->PrivateHeap, 0, block);
      view.hasReader = worker->XmlReader != nullptr;
    }
    // Set last: the atomic store makes the plain fields of view visible to the test thread that
    // polls for it.
    seen = true;
  };
  TestPool pool;
  HostRequest request{};
  EXPECT_EQ(pool.Start(&extension, 1, 0, INVALID_HANDLE_VALUE), S_OK);
  EXPECT_TRUE(pool.PostRequest(&request));
  EXPECT_TRUE(Eventually([&] { return seen.load(); }, kPatience));
  pool.Stop();
  return view;
}

TEST(IsapiWorker, PoolThreadHasAPrivateHeapAndAReader) {
  // The reader exists when its class is registered in this process.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ISAXXMLReader* probe = nullptr;
  const bool readerRegistered =
      SUCCEEDED(CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&probe)));
  // The reader must be released while the apartment is still entered, so this comes before
  // CoUninitialize.
  if (probe) probe->Release();
  CoUninitialize();

  const WorkerView view = ViewWorkerOnPoolThread(true);
  EXPECT_TRUE(view.found);
  EXPECT_TRUE(view.heapUsable);
  EXPECT_EQ(view.hasReader, readerRegistered);
}

// AttachThread ignores a failed reader creation and goes on to store the worker, so the thread
// reports ready with a heap and a NULL reader.
TEST(IsapiWorker, ThreadWithoutAReaderStillServes) {
  const WorkerView view = ViewWorkerOnPoolThread(false);  // no apartment: no reader
  EXPECT_TRUE(view.found);
  EXPECT_TRUE(view.heapUsable);
  EXPECT_FALSE(view.hasReader);
}

TEST(IsapiWorker, GetThreadDataAnswersFalse) {
  CIsapiWorker worker;
  // Points at a known object, so an unchanged value shows that the call wrote nothing.
  void* data = &worker;
  EXPECT_FALSE(worker.GetThreadData(1, &data));
  EXPECT_EQ(data, &worker);
}

}  // namespace
}  // namespace quorvel
