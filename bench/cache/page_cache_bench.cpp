// page_cache_bench.cpp: page-cache lookups (find, file name, release) and stores (a new
// temporary body file replacing an entry) from 1 to 8 threads, with the culling timer
// running on a real background thread. Body files live in a fresh folder under $TMPDIR.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "isapi/cache/file_cache.h"
#include "platform/win32/win32.h"

namespace quorvel {
namespace {

constexpr int kEntries = 1024;

std::string KeyOf(int i) { return "/bin/app.dll?Handler=Default&page=" + std::to_string(i); }
std::string NewBodyFile();

// One page cache of kEntries pages on a running background thread, made on first use and
// removed with its folder when the program ends.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-page-cache-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    setenv("TMPDIR", pattern.c_str(), 1);
    if (worker_.Start() != S_OK || cache_.Start(&worker_) != S_OK) std::abort();
    CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
    for (int i = 0; i < kEntries; ++i) {
      keys_.push_back(KeyOf(i));
      cache_.StoreFile(keys_.back().c_str(), NewBodyFile().c_str(), nullptr, &peer, nullptr);
    }
  }
  ~BenchEnvironment() {
    cache_.Stop();
    worker_.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  CFileCache& Cache() { return cache_; }
  const std::string& Key(int i) const { return keys_[static_cast<size_t>(i % kEntries)]; }

 private:
  std::filesystem::path folder_;
  CWorkerThread<> worker_;
  CFileCache cache_;
  std::vector<std::string> keys_;
};

BenchEnvironment& Environment() {
  static BenchEnvironment environment;
  return environment;
}

// A new empty body file, as a recording creates one.
std::string NewBodyFile() {
  char16_t folder[MAX_PATH];
  char16_t name[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  GetTempFileNameW(folder, u"TFR", 0, name);
  char narrow[MAX_PATH * 4];
  WideCharToMultiByte(CP_ACP, 0, name, -1, narrow, sizeof(narrow), nullptr, nullptr);
  return narrow;
}

void BM_Lookup(benchmark::State& state) {
  BenchEnvironment& env = Environment();
  CFileCache& cache = env.Cache();
  int i = static_cast<int>(state.thread_index()) * 131;
  for (auto _ : state) {
    const std::string& key = env.Key(i++);
    HCACHEITEM entry = nullptr;
    if (SUCCEEDED(cache.FindFile(key.c_str(), &entry))) {
      LPCSTR name = nullptr;
      CPageCachePeer::PeerInfo* peer = nullptr;
      cache.FileOf(entry, &name, &peer);
      benchmark::DoNotOptimize(name);
      cache.DropFileRef(entry);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->ThreadRange(1, 8)->UseRealTime();

void BM_Miss(benchmark::State& state) {
  BenchEnvironment& env = Environment();
  CFileCache& cache = env.Cache();
  const std::string key = "/bin/app.dll?Handler=Absent";
  for (auto _ : state) benchmark::DoNotOptimize(cache.FindFile(key.c_str(), nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Miss)->ThreadRange(1, 8)->UseRealTime();

// Each store creates its body file and replaces an entry, whose old file is deleted.
void BM_Store(benchmark::State& state) {
  BenchEnvironment& env = Environment();
  CFileCache& cache = env.Cache();
  CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
  int i = static_cast<int>(state.thread_index()) * 257;
  for (auto _ : state) {
    const std::string file = NewBodyFile();
    const std::string& key = env.Key(i++);
    cache.StoreFile(key.c_str(), file.c_str(), nullptr, &peer, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Store)->ThreadRange(1, 8)->UseRealTime();

// The file work of a store without the cache: create a body file and delete one.
void BM_BodyFileAlone(benchmark::State& state) {
  Environment();
  for (auto _ : state) DeleteFileA(NewBodyFile().c_str());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BodyFileAlone)->ThreadRange(1, 8)->UseRealTime();

// Nineteen lookups for every store.
void BM_Mixed(benchmark::State& state) {
  BenchEnvironment& env = Environment();
  CFileCache& cache = env.Cache();
  CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
  int i = static_cast<int>(state.thread_index()) * 61;
  for (auto _ : state) {
    const std::string& key = env.Key(i);
    if (++i % 20 == 0) {
      cache.StoreFile(key.c_str(), NewBodyFile().c_str(), nullptr, &peer, nullptr);
      continue;
    }
    HCACHEITEM entry = nullptr;
    if (SUCCEEDED(cache.FindFile(key.c_str(), &entry))) cache.DropFileRef(entry);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mixed)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
