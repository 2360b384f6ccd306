// dll_cache_test.cpp: the handler-library cache with real libraries loaded from copies in
// a temporary folder; each library logs its export calls into a file.
#include "isapi/cache/dll_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "isapi/testing/test_folder.h"
#include "isapi/threads/worker_thread.h"

namespace quorvel {
namespace {

using testing::TestFolder;
using Cache = CDllCache<CWorkerThread<>>;

// Gives a path another spelling that the cache's ASCII-only, case-blind compare must take for the
// same library.
std::string ToUpperAscii(std::string text) {
  for (char& c : text) c = AsciiToUpper(c);
  return text;
}

// Log lines that begin with `what` ("init" counts both forms of the initialise call).
size_t Occurrences(const std::string& log, const std::string& what) {
  size_t count = 0;
  // Matches only at line starts, so "uninit" is not counted as "init". In "init a\nuninit a\n" the
  // starts are 0 and 7, and the loop ends at 16, the size of the text.
  for (size_t line = 0; line < log.size(); line = log.find('\n', line) + 1) {
    if (log.compare(line, what.size(), what) == 0) ++count;
    // A last line without a newline has to end the loop here: npos + 1 wraps to 0 and would start
    // the scan again.
    if (log.find('\n', line) == std::string::npos) break;
  }
  return count;
}

class DllCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = (folder_.Path() / "calls.log").string();
    // Set before any library is loaded, so that even the first initialise call can be logged.
    setenv("QUORVEL_TEST_HANDLER_LOG", log_.c_str(), 1);
    full_ = folder_.Copy(QUORVEL_TEST_FULL_LIBRARY, "full.dll");
    minimal_ = folder_.Copy(QUORVEL_TEST_MINIMAL_LIBRARY, "minimal.dll");
    broken_ = folder_.Copy(QUORVEL_TEST_BROKEN_LIBRARY, "broken.dll");
  }
  void TearDown() override {
    // The cache's destructor does not free the libraries it holds; Stop does, while the copied
    // files still exist.
    cache_.Stop();
    unsetenv("QUORVEL_TEST_HANDLER_LOG");
  }

  std::string Log() const { return TestFolder::ReadFile(log_); }
  DWORD Count() {
    DWORD n = 0;
    EXPECT_EQ(cache_.ListModules(0, nullptr, &n), S_OK);
    return n;
  }
  std::vector<DllCacheEntry> Entries() {
    // ListModules cuts its answer at the capacity without an error, so a test that reads entries
    // this way must hold no more than 16.
    std::vector<DllCacheEntry> entries(16);
    DWORD n = 0;
    EXPECT_EQ(cache_.ListModules(16, entries.data(), &n), S_OK);
    entries.resize(n);
    return entries;
  }
  // For tests that do not look at the record. One must be passed all the same, because the peer
  // refuses a load without it; here its extension and context are null.
  HINSTANCE Load(const std::string& path) {
    DllCachePeerInfo info{};
    return cache_.LoadModule(path.c_str(), &info);
  }

  // Declared before the cache and so destroyed after it: the folder outlives the libraries loaded
  // from it.
  TestFolder folder_;
  std::string log_, full_, minimal_, broken_;
  Cache cache_;
};

TEST_F(DllCacheTest, OtherLetterCaseIsTheSameEntryAnotherPathFormIsNot) {
  // Marker addresses, not real objects: the cache and its peer store them and pass them on without
  // dereferencing them.
  auto* const extension = reinterpret_cast<IIsapiExtension*>(0x1000);
  auto* const context = reinterpret_cast<IHttpServerContext*>(0x2000);
  DllCachePeerInfo first{nullptr, nullptr, nullptr, extension, context};
  HINSTANCE module = cache_.LoadModule(full_.c_str(), &first);
  ASSERT_NE(module, nullptr);
  EXPECT_NE(first.GetHandlerProc, nullptr);
  EXPECT_NE(first.InitializeProc, nullptr);
  EXPECT_NE(first.UninitializeProc, nullptr);
  EXPECT_EQ(first.ServerContext, nullptr);  // cleared after the initialise call
  EXPECT_EQ(Occurrences(Log(), "init-with-context"), 1u);

  // A hit hands back the stored record, whatever the caller put in.
  DllCachePeerInfo second{nullptr, nullptr, nullptr, reinterpret_cast<IIsapiExtension*>(0x3000), context};
  EXPECT_EQ(cache_.LoadModule(ToUpperAscii(full_).c_str(), &second), module);
  EXPECT_EQ(second.Extension, extension);
  // The record was stored after the initialise call had cleared its context, so a hit overwrites
  // the caller's context with null.
  EXPECT_EQ(second.ServerContext, nullptr);
  EXPECT_EQ(second.GetHandlerProc, first.GetHandlerProc);
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  // One reference from the load and one from the hit; each needs its own release.
  EXPECT_EQ(entries[0].references, 2u);
  EXPECT_STREQ(entries[0].path, full_.c_str());
  EXPECT_EQ(Occurrences(Log(), "init"), 1u);  // not initialised again

  // The same file under a path that differs as text. The compare does not resolve ".", so a second
  // entry is made, and initialisation runs once per entry, whichever module the loader returns.
  const std::string otherForm = (folder_.Path() / "." / "full.dll").string();
  EXPECT_NE(Load(otherForm), nullptr);
  entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].references, 1u);
  EXPECT_STREQ(entries[1].path, otherForm.c_str());
  EXPECT_EQ(Occurrences(Log(), "init"), 2u);
}

TEST_F(DllCacheTest, LibraryWithoutLookupCannotBeLoaded) {
  EXPECT_EQ(Load(broken_), nullptr);
  // The entry is appended before the exports are checked, so a zero count shows that the refused
  // load took it out again.
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Log(), "");  // refused before its initialise export runs
  EXPECT_EQ(Load((folder_.Path() / "absent.dll").string()), nullptr);
  EXPECT_EQ(cache_.LoadModule(full_.c_str(), nullptr), nullptr);  // no record to fill
  EXPECT_EQ(Count(), 0u);
}

TEST_F(DllCacheTest, LibraryWithoutOptionalExportsIsNeitherInitialisedNorUninitialised) {
  auto* const context = reinterpret_cast<IHttpServerContext*>(0x2000);
  DllCachePeerInfo info{nullptr, nullptr, nullptr, nullptr, context};
  HINSTANCE module = cache_.LoadModule(minimal_.c_str(), &info);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(info.InitializeProc, nullptr);
  EXPECT_EQ(info.UninitializeProc, nullptr);
  // The context is cleared only after an initialise call, and this library has no such export.
  EXPECT_EQ(info.ServerContext, context);
  EXPECT_TRUE(cache_.FreeModule(module));
  // Two sweeps are needed: the first clears the mark set by the release, the second finds the
  // library unmarked and unloads it.
  cache_.Sweep();
  cache_.Sweep();
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Log(), "");
}

TEST_F(DllCacheTest, UnloadedAtTheSecondSweepAfterItsLastRelease) {
  HINSTANCE module = Load(full_);
  ASSERT_NE(module, nullptr);
  // Clears the mark set by the load; the reference alone keeps the library now.
  cache_.Sweep();  // still referenced
  EXPECT_EQ(Count(), 1u);
  // Takes the references from 1 to 0 and sets the mark again, which buys the library one more
  // sweep.
  EXPECT_TRUE(cache_.FreeModule(module));
  cache_.Sweep();  // released since the previous sweep: survives
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(Occurrences(Log(), "uninit"), 0u);
  cache_.Sweep();
  EXPECT_EQ(Count(), 0u);
  EXPECT_EQ(Occurrences(Log(), "uninit"), 1u);

  // Loaded again after its unload: a new entry, initialised again.
  EXPECT_NE(Load(full_), nullptr);
  EXPECT_EQ(Occurrences(Log(), "init"), 2u);
}

TEST_F(DllCacheTest, OfTwoAdjacentIdleLibrariesOnlyTheUnreleasedOneIsUnloaded) {
  const std::string a = folder_.Copy(QUORVEL_TEST_FULL_LIBRARY, "a.dll");
  const std::string b = folder_.Copy(QUORVEL_TEST_FULL_LIBRARY, "b.dll");
  HINSTANCE ma = Load(a);
  HINSTANCE mb = Load(b);
  ASSERT_NE(ma, nullptr);
  ASSERT_NE(mb, nullptr);
  // Entries are found by module, so the test needs two files that load as distinct modules.
  ASSERT_NE(ma, mb);
  cache_.FreeModule(ma);
  cache_.FreeModule(mb);
  // Both survive with no references and no mark; without a further release the next sweep would
  // unload both.
  cache_.Sweep();
  EXPECT_TRUE(cache_.AddModuleRef(mb));
  EXPECT_TRUE(cache_.DropModuleRef(mb));  // b released since the last sweep
  // Erasing a at index 0 moves b down to index 0, and the sweep must look at that index again. The
  // cleared mark checked below proves that b was visited and not skipped.
  cache_.Sweep();
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].module, mb);
  EXPECT_FALSE(entries[0].used);
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "uninit " + a), 1u);
  EXPECT_EQ(Occurrences(log, "uninit " + b), 0u);
}

TEST_F(DllCacheTest, ListModulesCopiesAtMostTheMaximum) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(folder_.Copy(QUORVEL_TEST_MINIMAL_LIBRARY, "lib" + std::to_string(i) + ".dll"));
    ASSERT_NE(Load(paths.back()), nullptr);
  }
  EXPECT_EQ(Count(), 5u);
  // One element more than the maximum passed below; the third must stay zero.
  DllCacheEntry two[3] = {};
  DWORD n = 0;
  EXPECT_EQ(cache_.ListModules(2, two, &n), S_OK);
  EXPECT_EQ(n, 2u);
  EXPECT_STREQ(two[0].path, paths[0].c_str());
  EXPECT_STREQ(two[1].path, paths[1].c_str());
  EXPECT_EQ(two[2].module, nullptr);
  // Without an array the maximum is ignored and the full count comes back: 5, not 2.
  EXPECT_EQ(cache_.ListModules(2, nullptr, &n), S_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(cache_.ListModules(2, two, nullptr), E_POINTER);
}

TEST_F(DllCacheTest, ModulesTheCacheDoesNotHold) {
  // Loaded past the cache, so the test owns this loader reference and gives it back through
  // FreeModule.
  HINSTANCE outside = LoadLibraryA(minimal_.c_str());
  ASSERT_NE(outside, nullptr);
  EXPECT_FALSE(cache_.AddModuleRef(outside));
  EXPECT_FALSE(cache_.DropModuleRef(outside));
  EXPECT_TRUE(cache_.FreeModule(outside));  // handed to FreeLibrary
  EXPECT_EQ(Count(), 0u);
}

TEST_F(DllCacheTest, PathsOfMoreThan259CharactersAreRefused) {
  std::string longName;
  while ((folder_.Path() / longName).string().size() < 250) longName += "deep/";
  // The loop stops at 250 characters or more, and the file name adds 13, so the path has at least
  // 263. Short folder names keep each single component small.
  const std::string path = folder_.Copy(QUORVEL_TEST_FULL_LIBRARY, longName + "long-name.dll");
  ASSERT_GT(path.size(), 259u);
  EXPECT_EQ(Load(path), nullptr);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(DllCacheTest, AnswersOnlyItsOwnInterfacesAndIsNotCounted) {
  // A non-null marker shows whether the call wrote to the pointer.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IDllCache>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IDllCache*>(&cache_));
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IServiceProvider>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));  // left untouched
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IDllCache>(), nullptr), E_POINTER);
  EXPECT_EQ(cache_.AddRef(), 1u);
  EXPECT_EQ(cache_.Release(), 1u);
}

TEST_F(DllCacheTest, TheTimerSweepsAndStopFreesWithoutUninitialising) {
  CWorkerThread<> worker;
  ASSERT_EQ(worker.Start(), S_OK);
  EXPECT_EQ(cache_.Start(nullptr, 50), E_INVALIDARG);
  ASSERT_EQ(cache_.Start(&worker, 50), S_OK);
  // One of the three is the sweep timer; the count drops to two once the cache stops.
  EXPECT_EQ(worker.WatchedCount(), 3u);

  HINSTANCE idle = Load(full_);
  ASSERT_NE(idle, nullptr);
  cache_.FreeModule(idle);
  // Two periods of 50 ms after the release normally suffice. Polling up to a generous deadline
  // keeps a slow machine from failing the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Count(), 0u);
  // The uninitialise call and the erase happen under one hold of the lock, so a count of zero
  // means the log line is already written.
  EXPECT_EQ(Occurrences(Log(), "uninit"), 1u);

  // Kept referenced, so that no sweep can unload it before Stop does; the "uninit" count must then
  // stay at 1.
  ASSERT_NE(Load(full_), nullptr);
  // Comes before the worker's own stop, because the timer is removed through the worker's thread.
  EXPECT_EQ(cache_.Stop(), S_OK);
  EXPECT_EQ(worker.WatchedCount(), 2u);  // the timer is gone
  EXPECT_EQ(Occurrences(Log(), "uninit"), 1u);
  EXPECT_EQ(worker.Stop(), S_OK);
}

}  // namespace
}  // namespace quorvel
