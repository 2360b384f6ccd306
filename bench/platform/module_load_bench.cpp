// module_load_bench.cpp: what a handler library's load and unload cost through LoadLibraryA,
// which checks the file and maps a sealed private copy of it, against dlopen of the file
// itself. Libraries are loaded on first use and after an idle unload, so this is paid rarely.
// Arguments after the benchmark flags name the libraries (default: the service and the
// extension of this build).
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/module.h"

namespace {

void CopiedLoad(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
      state.SkipWithError(quorvel::platform::LastLoadFailureText().c_str());
      return;
    }
    FreeLibrary(module);
  }
}

void DirectLoad(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      state.SkipWithError(dlerror());
      return;
    }
    dlclose(handle);
  }
}

std::vector<std::string> Libraries(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (!paths.empty()) return paths;
  std::istringstream list(QUORVEL_BENCH_LIBRARIES);
  for (std::string path; std::getline(list, path, ':');) paths.push_back(path);
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const std::string& path : Libraries(argc, argv)) {
    benchmark::RegisterBenchmark(("LoadLibraryA/" + path).c_str(), CopiedLoad, path)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("dlopen/" + path).c_str(), DirectLoad, path)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
