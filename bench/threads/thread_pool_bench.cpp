// thread_pool_bench.cpp: requests per second through the request pool, for an empty request
// (post to the port, dequeue on a pool thread, run, count), with 1, 2 and two threads per
// processor. Each iteration posts a batch and waits until the whole batch has run.
// The argument is the thread count given to Start: 0 is the host's own setting (two threads
// per processor, port concurrency one per processor); 2 x processors asks for the same
// threads with a port concurrency equal to the thread count.
#include <atomic>

#include <benchmark/benchmark.h>

#include "isapi/testing/test_extension.h"
#include "isapi/threads/isapi_worker.h"
#include "isapi/threads/thread_pool.h"

namespace quorvel {
namespace {

constexpr int kBatch = 1000;

// Does nothing per request but count, and signals when a batch is complete.
class EmptyRequestHost : public testing::CTestExtension {
 public:
  EmptyRequestHost() : batchDone_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~EmptyRequestHost() { CloseHandle(batchDone_); }

  BOOL ProcessRequest(HostRequest*) override {
    if (++served_ == kBatch) SetEvent(batchDone_);
    return TRUE;
  }
  void BeginBatch() { served_ = 0; }
  bool WaitForBatch() { return WaitForSingleObject(batchDone_, 10000) == WAIT_OBJECT_0; }

 private:
  HANDLE batchDone_;
  std::atomic<int> served_{0};
};

void BM_EmptyRequest(benchmark::State& state) {
  EmptyRequestHost host;
  CThreadPool<CIsapiWorker> pool;
  if (FAILED(pool.Start(&host, static_cast<int>(state.range(0)), 0, INVALID_HANDLE_VALUE))) {
    state.SkipWithError("pool did not start");
    return;
  }
  HostRequest request{};
  for (auto _ : state) {
    host.BeginBatch();
    for (int i = 0; i < kBatch; ++i) pool.PostRequest(&request);
    if (!host.WaitForBatch()) {
      state.SkipWithError("batch did not finish");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  pool.Stop();
}

void ThreadCounts(benchmark::internal::Benchmark* bench) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  bench->Arg(1)->Arg(2)->Arg(0)->Arg(2 * static_cast<int>(info.dwNumberOfProcessors));
}

BENCHMARK(BM_EmptyRequest)->Apply(ThreadCounts)->ArgName("count")->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
