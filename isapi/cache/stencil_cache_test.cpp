// stencil_cache_test.cpp: the stencil cache over a real handler-library cache (with a real
// test library loaded) and a real background worker thread.
#include "isapi/cache/stencil_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "isapi/cache/dll_cache.h"
#include "isapi/testing/test_folder.h"
#include "isapi/threads/worker_thread.h"

namespace quorvel {
namespace {

using testing::TestFolder;
using DllCache = CDllCache<CWorkerThread<>>;
using StencilCache = CGlobalObject<CStencilCache<CWorkerThread<>>>;

// Stands in for the module that the cache object keeps loaded. The new count is returned because
// the cache's own Release() passes it on, which the interface test relies on.
class CountingModule : public IModuleLock {
 public:
  LONG Lock() override { return ++count; }
  LONG Unlock() override { return --count; }
  LONG count = 0;
};

// The host's service lookup, reduced to the DLL cache.
class FakeHost : public IServiceProvider {
 public:
  // The pointer is borrowed; a null one makes a host without a DLL cache, for the failing Start.
  explicit FakeHost(IDllCache* dllCache) : dllCache_(dllCache) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT QueryService(REFGUID service, REFIID riid, void** out) override {
    // Any other service is refused, so a Start that asked for the wrong one would fail in SetUp.
    if (!dllCache_ || service != com::IidOf<IDllCache>()) return E_NOINTERFACE;
    return dllCache_->QueryInterface(riid, out);
  }

 private:
  IDllCache* dllCache_;
};

// Records the stencils it is asked to release (on the culling thread too).
class RecordingOwner : public IStencilCacheOwner {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  HRESULT ReleaseCachedData(void** data) override {
    std::lock_guard<std::mutex> hold(mutex_);
    released_.push_back(*data);
    return E_FAIL;  // not looked at
  }
  // Returns a copy made under the lock, so a test can compare it while the culling thread is still
  // adding to the list.
  std::vector<void*> Released() {
    std::lock_guard<std::mutex> hold(mutex_);
    return released_;
  }
  std::atomic<ULONG> references = 0;

 private:
  std::mutex mutex_;
  std::vector<void*> released_;
};

// Distinct addresses that are compared but never read through: Stencil(1) is 0x1001, Stencil(2) is
// 0x1002.
void* Stencil(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + n)); }

class StencilCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: both caches run their timers on the worker, and the stencil cache fetches
    // the DLL cache from the host while it starts.
    ASSERT_EQ(worker_.Start(), S_OK);
    ASSERT_EQ(dllCache_.Start(&worker_, 600000), S_OK);
    ASSERT_EQ(cache_.Start(&worker_, 50, StencilCache::kDefaultLifespan, &host_), S_OK);
    const std::string library = folder_.Copy(QUORVEL_TEST_MINIMAL_LIBRARY, "stencils.dll");
    DllCachePeerInfo info{};
    // This load holds the one library reference that the tests below count from.
    module_ = dllCache_.LoadModule(library.c_str(), &info);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // Stopped in reverse order: the stencil cache gives module references back to the DLL cache
    // while clearing its entries, and both must take their timers off the worker before it ends.
    EXPECT_EQ(cache_.Stop(), S_OK);
    EXPECT_EQ(dllCache_.Stop(), S_OK);
    EXPECT_EQ(worker_.Stop(), S_OK);
    EXPECT_EQ(owner_.references, 0u);  // the cache never counts on the owner
  }

  // The list has room for one module, the fixture's library; 0 means that none was reported.
  DWORD ModuleReferences() {
    DllCacheEntry entry{};
    DWORD n = 0;
    dllCache_.ListModules(1, &entry, &n);
    return n == 1 ? entry.references : 0;
  }
  // Passing no handle makes the lookup drop its own reference again. It still re-arms the entry,
  // so every call prolongs the life of what it checks.
  bool Cached(const char* name) { return cache_.FindStencil(name, nullptr) == S_OK; }

  TestFolder folder_;
  CWorkerThread<> worker_;
  DllCache dllCache_;
  // host_ is built from the address of dllCache_ and cache_ from that of moduleLock_, so those two
  // are declared first and outlive their users.
  FakeHost host_{&dllCache_};
  CountingModule moduleLock_;
  StencilCache cache_{&moduleLock_};
  RecordingOwner owner_;
  HINSTANCE module_ = nullptr;
};

TEST_F(StencilCacheTest, NamesInOtherLetterCaseFindTheSameEntry) {
  HCACHEITEM stored = nullptr;
  ASSERT_EQ(cache_.StoreStencil("/site/Pages/Index.SRF", Stencil(1), 10, &stored, nullptr, &owner_), S_OK);
  HCACHEITEM found = nullptr;
  ASSERT_EQ(cache_.FindStencil("/SITE/pages/index.srf", &found), S_OK);
  EXPECT_EQ(found, stored);
  void* stencil = nullptr;
  EXPECT_EQ(cache_.StencilOf(found, &stencil), S_OK);
  EXPECT_EQ(stencil, Stencil(1));
  // The store and the lookup each handed out a reference, so the drops leave 1 and then 0. Zero
  // alone does not destroy an entry that is still in the key map.
  EXPECT_EQ(cache_.DropStencilRef(found), 1);
  EXPECT_EQ(cache_.DropStencilRef(stored), 0);
  EXPECT_TRUE(owner_.Released().empty());  // still cached
  // Starts as a non-null value to show that a miss clears the caller's handle.
  HCACHEITEM missing = reinterpret_cast<HCACHEITEM>(0x1);
  EXPECT_EQ(cache_.FindStencil("/site/other.srf", &missing), E_FAIL);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(StencilCacheTest, StoredWithoutAHandleTheEntryIsUnreferencedButCached) {
  ASSERT_EQ(cache_.StoreStencil("a.srf", Stencil(1), 1, nullptr, nullptr, &owner_), S_OK);
  EXPECT_TRUE(Cached("A.SRF"));
  // RemoveNamed looks the entry up, which takes a reference, and RemoveEntry gives that one back;
  // with no other reader the stencil is released at once.
  EXPECT_EQ(cache_.RemoveNamed("a.srf"), S_OK);
  EXPECT_EQ(owner_.Released(), std::vector<void*>{Stencil(1)});
  EXPECT_EQ(cache_.RemoveNamed("a.srf"), E_FAIL);
}

TEST_F(StencilCacheTest, AStencilKeepsItsLibraryReferencedUntilItIsDestroyed) {
  EXPECT_EQ(ModuleReferences(), 1u);
  HCACHEITEM reader = nullptr;
  ASSERT_EQ(cache_.StoreStencil("p.srf", Stencil(1), 1, &reader, module_, &owner_), S_OK);
  EXPECT_EQ(ModuleReferences(), 2u);
  // Replaced while read: the old stencil and its library reference go with the last reader.
  ASSERT_EQ(cache_.StoreStencil("P.srf", Stencil(2), 1, nullptr, module_, &owner_), S_OK);
  // Three references: the fixture's load, the replaced stencil that is still being read, and the
  // new one.
  EXPECT_EQ(ModuleReferences(), 3u);
  EXPECT_TRUE(owner_.Released().empty());
  // The replaced entry is out of the key map already, so here the last reference does destroy it.
  EXPECT_EQ(cache_.DropStencilRef(reader), 0);
  EXPECT_EQ(owner_.Released(), std::vector<void*>{Stencil(1)});
  EXPECT_EQ(ModuleReferences(), 2u);
  EXPECT_EQ(cache_.RemoveEverything(), S_OK);
  EXPECT_EQ(owner_.Released(), (std::vector<void*>{Stencil(1), Stencil(2)}));
  EXPECT_EQ(ModuleReferences(), 1u);
}

TEST_F(StencilCacheTest, WithoutModuleOrOwnerNothingIsReferencedOrReleased) {
  ASSERT_EQ(cache_.StoreStencil("plain.srf", Stencil(1), 1, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(ModuleReferences(), 1u);
  // A module the DLL cache does not hold takes no reference and gives none back.
  auto* foreign = reinterpret_cast<HINSTANCE>(0x4242);
  // AddModuleRef answers FALSE for this module, so the entry does not note a reference and its
  // destruction skips DropModuleRef.
  ASSERT_EQ(cache_.StoreStencil("foreign.srf", Stencil(2), 1, nullptr, foreign, nullptr), S_OK);
  EXPECT_EQ(cache_.RemoveEverything(), S_OK);
  EXPECT_EQ(ModuleReferences(), 1u);
}

TEST_F(StencilCacheTest, RemoveEntryReleasesTheCallersReference) {
  HCACHEITEM entry = nullptr;
  ASSERT_EQ(cache_.StoreStencil("r.srf", Stencil(1), 1, &entry, nullptr, &owner_), S_OK);
  // One reference from the store plus this one makes 2.
  EXPECT_EQ(cache_.AddStencilRef(entry), 2);
  // Takes the entry out of the map and uses up one of the two references; the handle stays valid
  // for the other, whose drop below releases the stencil.
  EXPECT_EQ(cache_.RemoveEntry(entry), S_OK);
  EXPECT_FALSE(Cached("r.srf"));
  EXPECT_TRUE(owner_.Released().empty());
  EXPECT_EQ(cache_.DropStencilRef(entry), 0);
  EXPECT_EQ(owner_.Released().size(), 1u);
}

TEST_F(StencilCacheTest, InvalidHandles) {
  const auto allOnes = reinterpret_cast<HCACHEITEM>(~uintptr_t{0});
  void* stencil = nullptr;
  EXPECT_EQ(cache_.StencilOf(nullptr, &stencil), E_INVALIDARG);
  EXPECT_EQ(cache_.StencilOf(allOnes, &stencil), E_INVALIDARG);
  EXPECT_EQ(cache_.AddStencilRef(nullptr), -1);
  EXPECT_EQ(cache_.AddStencilRef(allOnes), -1);
  // DropStencilRef makes no check of its own; the -1 comes from the cache engine underneath.
  EXPECT_EQ(cache_.DropStencilRef(nullptr), -1);
  EXPECT_EQ(cache_.RemoveEntry(allOnes), E_INVALIDARG);
}

TEST_F(StencilCacheTest, LookupsKeepAStencilAliveAndIdleOnesAreCulled) {
  // Lifespan of 600 ms, culled every 50 ms.
  ASSERT_EQ(cache_.SetLifespan(6'000'000), S_OK);
  ASSERT_EQ(cache_.StoreStencil("used.srf", Stencil(1), 1, nullptr, nullptr, &owner_), S_OK);
  ASSERT_EQ(cache_.StoreStencil("idle.srf", Stencil(2), 1, nullptr, nullptr, &owner_), S_OK);
  const auto start = std::chrono::steady_clock::now();
  // 1500 ms is two and a half lifespans. The lookup every 30 ms keeps moving the expiry of
  // used.srf ahead, while idle.srf runs out after about 600 ms.
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    ASSERT_TRUE(Cached("used.srf"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_FALSE(Cached("idle.srf"));
  EXPECT_EQ(owner_.Released(), std::vector<void*>{Stencil(2)});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits on the owner's list and not on Cached(), whose lookup would re-arm the entry and keep it
  // from ever expiring. The ten seconds only bound the wait.
  while (owner_.Released().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(Cached("used.srf"));
}

TEST_F(StencilCacheTest, LifespanZeroAppliesToLaterStoresOnly) {
  ASSERT_EQ(cache_.SetLifespan(1), S_OK);  // 100 ns
  ASSERT_EQ(cache_.StoreStencil("short.srf", Stencil(1), 1, nullptr, nullptr, &owner_), S_OK);
  // Each entry copies the lifespan when it is stored, so short.srf keeps its 100 ns.
  ASSERT_EQ(cache_.SetLifespan(0), S_OK);
  HCACHEITEM forever = nullptr;
  ASSERT_EQ(cache_.StoreStencil("forever.srf", Stencil(2), 1, &forever, nullptr, &owner_), S_OK);
  // Read while the handle still holds a reference. An expiry of 0 means no expiry: the entry
  // outlasts the culling that removes short.srf.
  EXPECT_EQ(static_cast<CCacheDataEx*>(forever)->expiry, 0u);
  cache_.DropStencilRef(forever);
  ULONGLONG lifespan = 7;
  EXPECT_EQ(cache_.GetLifespan(&lifespan), S_OK);
  EXPECT_EQ(lifespan, 0u);
  EXPECT_EQ(cache_.GetLifespan(nullptr), E_POINTER);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (owner_.Released().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(owner_.Released(), std::vector<void*>{Stencil(1)});
  EXPECT_TRUE(Cached("forever.srf"));
}

TEST_F(StencilCacheTest, InterfacesLockTheModuleInsteadOfCounting) {
  void* out = nullptr;
  ASSERT_EQ(cache_.QueryInterface(com::IidOf<IStencilCacheControl>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IStencilCacheControl*>(&cache_));
  // QueryInterface adds its reference through the cache object, which locks the module.
  EXPECT_EQ(moduleLock_.count, 1);
  static_cast<IStencilCacheControl*>(out)->Release();
  EXPECT_EQ(moduleLock_.count, 0);
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IUnknown>(), &out), S_OK);
  // The cache inherits IUnknown along several bases; COM identity requires that every query for it
  // gives the same pointer.
  EXPECT_EQ(out, static_cast<IStencilCache*>(&cache_));
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IMemoryCacheStats>(), &out), S_OK);
  // Two queries are outstanding here, IUnknown and the statistics, so the releases return 1 and 0.
  EXPECT_EQ(cache_.Release(), 1u);
  EXPECT_EQ(cache_.Release(), 0u);
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IDllCache>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(moduleLock_.count, 0);
}

TEST_F(StencilCacheTest, StartChecksItsState) {
  // The code is ERROR_ALREADY_INITIALIZED (1247, 0x4DF) as an HRESULT; the lock made ready in
  // SetUp is what marks the cache as started.
  EXPECT_EQ(cache_.Start(&worker_, 50, 1, &host_), static_cast<HRESULT>(0x800704DF));
  FakeHost noDllCache{nullptr};
  StencilCache other;
  // This Start fails after it has made the lock ready, so Stop is still called to end the lock.
  EXPECT_EQ(other.Start(&worker_, 50, 1, &noDllCache), E_NOINTERFACE);
  EXPECT_EQ(other.Stop(), S_OK);
  StencilCache noWorker;
  // The worker is checked after the DLL cache has been taken, and Stop lets go of that reference.
  EXPECT_EQ(noWorker.Start(nullptr, 50, 1, &host_), E_INVALIDARG);
  EXPECT_EQ(noWorker.Stop(), S_OK);
  ULONGLONG lifespan = 0;
  EXPECT_EQ(noWorker.GetLifespan(&lifespan), S_OK);
  EXPECT_EQ(lifespan, 1u);  // stored before anything else
}

}  // namespace
}  // namespace quorvel
