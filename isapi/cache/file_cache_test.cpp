// file_cache_test.cpp: the page cache over real body files in a temporary folder and a
// real background worker thread.
#include "isapi/cache/file_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "isapi/cache/cache_test_folder.h"
#include "isapi/cache/dll_cache_interface.h"
#include "isapi/cache/file_time.h"
#include "platform/win32/win32.h"

namespace quorvel {
namespace {

using testing::TestFolder;
namespace fs = std::filesystem;

CPageCacheEntry* EntryOf(HCACHEITEM item) { return static_cast<CPageCacheEntry*>(item); }

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(worker_.Start(), S_OK);
    ASSERT_EQ(cache_.Start(&worker_), S_OK);
  }
  void TearDown() override {
    EXPECT_EQ(cache_.Stop(), S_OK);
    EXPECT_EQ(worker_.Stop(), S_OK);
  }

  std::string MakeFile(const std::string& name, size_t bytes) {
    const fs::path path = folder_.Path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'b');
    return path.string();
  }
  HRESULT Store(const char* key, const std::string& file, FILETIME* expiry = nullptr, HCACHEITEM* out = nullptr) {
    CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
    return cache_.StoreFile(key, file.c_str(), expiry, &peer, out);
  }
  std::string FileFor(const char* key) {
    HCACHEITEM entry = nullptr;
    if (FAILED(cache_.FindFile(key, &entry))) return "";
    LPCSTR name = nullptr;
    EXPECT_EQ(cache_.FileOf(entry, &name, nullptr), S_OK);
    const std::string result = name;
    cache_.DropFileRef(entry);
    return result;
  }

  TestFolder folder_;
  CWorkerThread<> worker_;
  CFileCache cache_;
};

TEST_F(FileCacheTest, StoresFindsAndHandsOutTheRecordedHeaders) {
  const std::string file = MakeFile("page.tmp", 5000);
  ASSERT_EQ(Store("/page?a=1", file), S_OK);
  HCACHEITEM entry = nullptr;
  ASSERT_EQ(cache_.FindFile("/page?a=1", &entry), S_OK);
  LPCSTR name = nullptr;
  CPageCachePeer::PeerInfo* peer = nullptr;
  ASSERT_EQ(cache_.FileOf(entry, &name, &peer), S_OK);
  EXPECT_EQ(std::string(name), file);
  EXPECT_EQ(peer->strHeader, "Content-Type: text/html\r\n\r\n");
  EXPECT_EQ(peer->strStatus, "200 OK");
  EXPECT_EQ(EntryOf(entry)->size, 4u);  // kilobytes, rounded down
  EXPECT_EQ(EntryOf(entry)->expiry, 0u);
  EXPECT_EQ(cache_.DropFileRef(entry), 0);
  EXPECT_EQ(cache_.FindFile("/page?a=2", nullptr), E_FAIL);
}

TEST_F(FileCacheTest, AnEmptyBodyCountsAsOneKilobyte) {
  HCACHEITEM entry = nullptr;
  ASSERT_EQ(Store("/empty?", MakeFile("empty.tmp", 0), nullptr, &entry), S_OK);
  EXPECT_EQ(EntryOf(entry)->size, 1u);
  cache_.DropFileRef(entry);
}

TEST_F(FileCacheTest, KeysAreCaseSensitiveAndIncludeTheQuery) {
  ASSERT_EQ(Store("/a?x", MakeFile("1.tmp", 1)), S_OK);
  ASSERT_EQ(Store("/A?x", MakeFile("2.tmp", 1)), S_OK);
  ASSERT_EQ(Store("/a?X", MakeFile("3.tmp", 1)), S_OK);
  EXPECT_EQ(cache_.CachedEntryCount(), 3u);
  EXPECT_EQ(FileFor("/A?x"), (folder_.Path() / "2.tmp").string());
}

TEST_F(FileCacheTest, AReplacedFileStaysUntilItsReaderLetsGo) {
  const std::string oldFile = MakeFile("old.tmp", 10);
  const std::string newFile = MakeFile("new.tmp", 10);
  ASSERT_EQ(Store("/k?", oldFile), S_OK);
  HCACHEITEM reading = nullptr;
  ASSERT_EQ(cache_.FindFile("/k?", &reading), S_OK);
  ASSERT_EQ(Store("/k?", newFile), S_OK);
  EXPECT_EQ(FileFor("/k?"), newFile);
  EXPECT_TRUE(fs::exists(oldFile));  // still being sent
  EXPECT_EQ(cache_.DropFileRef(reading), 0);
  EXPECT_FALSE(fs::exists(oldFile));
  EXPECT_TRUE(fs::exists(newFile));

  ASSERT_EQ(Store("/k?", MakeFile("newest.tmp", 10)), S_OK);  // unreferenced: deleted at once
  EXPECT_FALSE(fs::exists(newFile));
}

TEST_F(FileCacheTest, RemovingAnEntryDeletesItsFile) {
  const std::string named = MakeFile("named.tmp", 1);
  ASSERT_EQ(Store("/named?", named), S_OK);
  EXPECT_EQ(cache_.RemoveNamed("/named?"), S_OK);
  EXPECT_FALSE(fs::exists(named));
  EXPECT_EQ(cache_.RemoveNamed("/named?"), E_FAIL);

  const std::string held = MakeFile("held.tmp", 1);
  HCACHEITEM entry = nullptr;
  ASSERT_EQ(Store("/held?", held, nullptr, &entry), S_OK);
  EXPECT_EQ(cache_.RemoveEntry(entry), S_OK);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(cache_.FindFile("/held?", nullptr), E_FAIL);
}

TEST_F(FileCacheTest, InvalidHandles) {
  const auto allOnes = reinterpret_cast<HCACHEITEM>(~uintptr_t{0});
  EXPECT_EQ(cache_.FileOf(nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(cache_.FileOf(allOnes, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(cache_.RemoveEntry(nullptr), E_INVALIDARG);
  EXPECT_EQ(cache_.DropFileRef(nullptr), -1);
  EXPECT_EQ(cache_.DropFileRef(allOnes), -1);
}

TEST_F(FileCacheTest, FailedStoresLeaveTheFileWithTheCaller) {
  EXPECT_EQ(Store("/missing?", (folder_.Path() / "missing.tmp").string()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  std::string deep;
  while ((folder_.Path() / deep).string().size() < 260) deep += "deeper/";
  const std::string longName = MakeFile(deep + "long.tmp", 1);
  EXPECT_EQ(Store("/long?", longName), E_FAIL);
  EXPECT_TRUE(fs::exists(longName));
  EXPECT_EQ(cache_.CachedEntryCount(), 0u);
}

TEST_F(FileCacheTest, ExpiredEntriesAreFoundUntilTheNextCullingPass) {
  const std::string expired = MakeFile("expired.tmp", 1);
  const std::string lasting = MakeFile("lasting.tmp", 1);
  FILETIME past = platform::FileTimeFromUInt64(CurrentFileTime() - 1);
  ASSERT_EQ(Store("/expired?", expired, &past), S_OK);
  ASSERT_EQ(Store("/lasting?", lasting), S_OK);
  // The 1000 ms timer culls it; wait at most 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(expired) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(expired));
  EXPECT_EQ(cache_.FindFile("/expired?", nullptr), E_FAIL);
  EXPECT_EQ(cache_.FlushCache(), S_OK);
  EXPECT_EQ(FileFor("/lasting?"), lasting);  // no expiry: never culled
}

TEST_F(FileCacheTest, StopEmptiesTheCacheAndDeletesEveryFile) {
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Store(("/p" + std::to_string(i) + "?").c_str(), MakeFile("TFRx" + std::to_string(i), 1)), S_OK);
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), "TFR"), 5u);
  EXPECT_EQ(cache_.Stop(), S_OK);
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), "TFR"), 0u);
  EXPECT_EQ(worker_.WatchedCount(), 2u);  // the culling timer is gone
  ASSERT_EQ(cache_.Start(&worker_), S_OK);  // startable again after a stop
}

TEST_F(FileCacheTest, StartChecksItsState) {
  EXPECT_EQ(cache_.Start(&worker_), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  EXPECT_EQ(cache_.Start(&worker_), static_cast<HRESULT>(0x800704DF));
  CFileCache other;
  EXPECT_EQ(other.Start(nullptr), E_INVALIDARG);
  EXPECT_EQ(other.Stop(), S_OK);
}

TEST_F(FileCacheTest, InterfacesLimitsAndStatistics) {
  void* out = nullptr;
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IFileCache>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IFileCache*>(&cache_));
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IUnknown>(), &out), S_OK);
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IMemoryCacheControl>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IMemoryCacheControl*>(&cache_));
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IMemoryCacheStats>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IMemoryCacheStats*>(&cache_));
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IDllCache>(), &out), E_NOINTERFACE);
  EXPECT_EQ(cache_.AddRef(), 1u);
  EXPECT_EQ(cache_.Release(), 1u);

  DWORD value = 7;
  EXPECT_EQ(cache_.GetSizeLimit(&value), S_OK);
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(cache_.SetEntryLimit(10), S_OK);
  EXPECT_EQ(cache_.GetEntryLimit(&value), S_OK);
  EXPECT_EQ(value, 10u);
  EXPECT_EQ(cache_.GetSizeLimit(nullptr), E_POINTER);
  EXPECT_EQ(cache_.GetEntryLimit(nullptr), E_POINTER);

  value = 7;
  EXPECT_EQ(cache_.GetHits(&value), S_OK);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(cache_.GetPeakEntryCount(nullptr), E_POINTER);
  EXPECT_EQ(cache_.ResetCounters(), S_OK);
}

TEST_F(FileCacheTest, LimitsApplyOnlyWithoutTheCullingThread) {
  cache_.SetEntryLimit(1);
  EXPECT_EQ(Store("/a?", MakeFile("a.tmp", 1)), S_OK);  // the thread is running: not checked

  CFileCache idle;  // never started: no thread culls it
  idle.SetEntryLimit(1);
  CPageCachePeer::PeerInfo peer;
  const std::string file = MakeFile("b.tmp", 1);
  EXPECT_EQ(idle.StoreFile("/b?", file.c_str(), nullptr, &peer, nullptr), E_OUTOFMEMORY);
  EXPECT_TRUE(fs::exists(file));
  idle.SetEntryLimit(0xFFFFFFFFu);
  EXPECT_EQ(idle.StoreFile("/b?", file.c_str(), nullptr, &peer, nullptr), S_OK);
  EXPECT_EQ(idle.EmptyCache(), S_OK);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace quorvel
