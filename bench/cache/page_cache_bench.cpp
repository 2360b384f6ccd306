// page_cache_bench.cpp: page-cache lookups (find, file name, release) and stores (a new
// temporary body file replacing an entry) from 1 to 8 threads, with the culling timer
// running on a real background thread. Body files live in a fresh folder under $TMPDIR.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "isapi/cache/file_cache.h"
#include "platform/win32/win32.h"

namespace quorvel {
namespace {

constexpr int kEntries = 1024;

struct BenchEnvironment {
  std::filesystem::path folder;
  CWorkerThread<> worker;
  CFileCache cache;
  std::vector<std::string> keys;
};

BenchEnvironment* environment = nullptr;

std::string KeyOf(int i) { return "/bin/app.dll?Handler=Default&page=" + std::to_string(i); }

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
  CFileCache& cache = environment->cache;
  int i = static_cast<int>(state.thread_index()) * 131;
  for (auto _ : state) {
    const std::string& key = environment->keys[static_cast<size_t>(i++ % kEntries)];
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
  CFileCache& cache = environment->cache;
  const std::string key = "/bin/app.dll?Handler=Absent";
  for (auto _ : state) benchmark::DoNotOptimize(cache.FindFile(key.c_str(), nullptr));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Miss)->ThreadRange(1, 8)->UseRealTime();

// Each store creates its body file and replaces an entry, whose old file is deleted.
void BM_Store(benchmark::State& state) {
  CFileCache& cache = environment->cache;
  CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
  int i = static_cast<int>(state.thread_index()) * 257;
  for (auto _ : state) {
    const std::string file = NewBodyFile();
    const std::string& key = environment->keys[static_cast<size_t>(i++ % kEntries)];
    cache.StoreFile(key.c_str(), file.c_str(), nullptr, &peer, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Store)->ThreadRange(1, 8)->UseRealTime();

// Nineteen lookups for every store.
void BM_Mixed(benchmark::State& state) {
  CFileCache& cache = environment->cache;
  CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
  int i = static_cast<int>(state.thread_index()) * 61;
  for (auto _ : state) {
    const std::string& key = environment->keys[static_cast<size_t>(i % kEntries)];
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

int main(int argc, char** argv) {
  using namespace quorvel;
  benchmark::Initialize(&argc, argv);
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quorvel-page-cache-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  setenv("TMPDIR", pattern.c_str(), 1);

  auto owned = std::make_unique<BenchEnvironment>();
  BenchEnvironment* env = owned.get();
  env->folder = pattern;
  environment = env;
  if (env->worker.Start() != S_OK || env->cache.Start(&env->worker) != S_OK) return 1;
  CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
  for (int i = 0; i < kEntries; ++i) {
    env->keys.push_back(KeyOf(i));
    env->cache.StoreFile(env->keys.back().c_str(), NewBodyFile().c_str(), nullptr, &peer, nullptr);
  }

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  env->cache.Stop();
  env->worker.Stop();
  std::error_code ignored;
  std::filesystem::remove_all(env->folder, ignored);
  return 0;
}
