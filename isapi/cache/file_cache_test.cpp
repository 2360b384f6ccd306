// file_cache_test.cpp: the page cache over real body files in a temporary folder and a
// real background worker thread.
#include "isapi/cache/file_cache.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

#include "isapi/cache/file_time.h"
#include "isapi/testing/test_folder.h"
#include "platform/win32/win32.h"
#include "shared/dll_cache.h"

namespace quorvel {
namespace {

using testing::TemporaryFolderOverride;
using testing::TestFolder;
namespace fs = std::filesystem;

// Checks when cached pages can be found and when their files leave the disk, by looking at the
// files as well as at return codes. The fixture starts a worker and then a cache on it, and its
// helpers make a body file, store it under a key and ask which file a key now leads to. A handle
// got from a store or a lookup carries a reference; until it is given back, the page's file
// outlives its place in the cache. Some tests build a second cache, for states that the fixture's
// running one cannot show.
constexpr DWORD kNoLimit = 0xFFFFFFFFu;

// A handle is the entry's own address, which lets the tests read size and expiry directly. Use it
// only while a reference keeps the entry alive.
CPageCacheEntry* EntryOf(HCACHEITEM item) { return static_cast<CPageCacheEntry*>(item); }

// Members are destroyed in reverse order of declaration: the cache goes first, then the worker its
// timer runs on, and last the folder that holds the body files.
class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(worker_.Start(), S_OK);
    ASSERT_EQ(cache_.Start(&worker_), S_OK);
  }
  void TearDown() override {
    // The cache must stop before the worker, because its culling timer is registered there.
    EXPECT_EQ(cache_.Stop(), S_OK);
    EXPECT_EQ(worker_.Stop(), S_OK);
  }

  // Writes `bytes` filler characters and returns the full path. Folders named inside `name` are
  // created too, which the long path and limit tests depend on.
  std::string MakeFile(const std::string& name, size_t bytes) {
    const fs::path path = folder_.Path() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'b');
    return path.string();
  }
  // Without `expiry` the entry never expires. When `out` is given, the caller receives a reference
  // and has to drop it or remove the entry.
  HRESULT Store(const char* key, const std::string& file, FILETIME* expiry = nullptr, HCACHEITEM* out = nullptr) {
    // This local is gone when Store returns, yet a later FileOf must still deliver both strings,
    // so the entry cannot merely point at it.
    CPageCachePeer::PeerInfo peer{"Content-Type: text/html\r\n\r\n", "200 OK"};
    return cache_.StoreFile(key, file.c_str(), expiry, &peer, out);
  }
  // Returns the file a key leads to, or an empty string on a miss. The lookup counts in the hit
  // and miss statistics, and its reference is dropped again, so the helper never keeps a replaced
  // or culled file alive.
  std::string FileFor(const char* key) {
    HCACHEITEM entry = nullptr;
    if (FAILED(cache_.FindFile(key, &entry))) return "";
    LPCSTR name = nullptr;
    EXPECT_EQ(cache_.FileOf(entry, &name, nullptr), S_OK);
    // The name belongs to the entry, so it is copied before the reference that protects it is
    // dropped.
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
  // 5000 / 1024 is 4.88, which is kept as 4.
  EXPECT_EQ(EntryOf(entry)->size, 4u);  // kilobytes, rounded down
  EXPECT_EQ(EntryOf(entry)->expiry, 0u);
  // The result is the number of references callers still hold. Zero does not remove an entry that
  // is still in the key map; it only leaves it free to be destroyed once it is taken out.
  EXPECT_EQ(cache_.DropFileRef(entry), 0);
  EXPECT_EQ(cache_.FindFile("/page?a=2", nullptr), E_FAIL);
}

TEST_F(FileCacheTest, AnEmptyBodyCountsAsOneKilobyte) {
  HCACHEITEM entry = nullptr;
  ASSERT_EQ(Store("/empty?", MakeFile("empty.tmp", 0), nullptr, &entry), S_OK);
  // 0 / 1024 would give 0, so the size is raised to 1; otherwise empty pages would weigh nothing
  // against the size limit.
  EXPECT_EQ(EntryOf(entry)->size, 1u);
  cache_.DropFileRef(entry);
}

// The three keys differ only in the case of one letter, in the path or in the query, and must not
// replace one another.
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
  // Replacing takes the old entry out of the key map at once, so new lookups get the new file,
  // while `reading` keeps the old entry and its file alive.
  ASSERT_EQ(Store("/k?", newFile), S_OK);
  EXPECT_EQ(FileFor("/k?"), newFile);
  EXPECT_TRUE(fs::exists(oldFile));  // still being sent
  // This was the last reference to an entry no longer in the map, so dropping it destroys the
  // entry and deletes the file.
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
  // RemoveEntry uses up the caller's reference as well: the file is gone without a DropFileRef,
  // and the handle must not be used afterwards.
  EXPECT_EQ(cache_.RemoveEntry(entry), S_OK);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(cache_.FindFile("/held?", nullptr), E_FAIL);
}

TEST_F(FileCacheTest, InvalidHandles) {
  // All bits set is the value of INVALID_HANDLE_VALUE. Like null, it has to be refused before the
  // handle is followed as an address.
  const auto allOnes = reinterpret_cast<HCACHEITEM>(~uintptr_t{0});
  EXPECT_EQ(cache_.FileOf(nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(cache_.FileOf(allOnes, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(cache_.RemoveEntry(nullptr), E_INVALIDARG);
  // DropFileRef returns a count rather than an HRESULT, so -1 marks a bad handle, a value no real
  // count can have.
  EXPECT_EQ(cache_.DropFileRef(nullptr), -1);
  EXPECT_EQ(cache_.DropFileRef(allOnes), -1);
}

TEST_F(FileCacheTest, FailedStoresLeaveTheFileWithTheCaller) {
  EXPECT_EQ(Store("/missing?", (folder_.Path() / "missing.tmp").string()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Short folder names are added until the path has at least 260 characters, so with the file name
  // it passes kMaxFileName (259). The file does exist, so the store fails for the length of its
  // name and not because the file is missing.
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
  // One FILETIME unit is 100 nanoseconds, so this expiry has just passed. The store still accepts
  // it, as expiry is acted on by a culling pass.
  FILETIME past = platform::FileTimeFromUInt64(CurrentFileTime() - 1);
  ASSERT_EQ(Store("/expired?", expired, &past), S_OK);
  ASSERT_EQ(Store("/lasting?", lasting), S_OK);
  // The 1000 ms timer culls it; wait at most 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polling ends as soon as the file is gone; the long deadline only matters on a slow machine,
  // since the timer's period is one second.
  while (fs::exists(expired) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(expired));
  EXPECT_EQ(cache_.FindFile("/expired?", nullptr), E_FAIL);
  // FlushCache runs a culling pass and does not empty the cache, so the entry without an expiry
  // must survive it.
  EXPECT_EQ(cache_.FlushCache(), S_OK);
  EXPECT_EQ(FileFor("/lasting?"), lasting);  // no expiry: never culled
}

// A hit sends from the body the entry holds open; a transfer that started before the entry
// was culled keeps it, whole, until its reference goes, while new requests already miss.
TEST_F(FileCacheTest, ACulledEntryKeepsItsOpenBodyUntilTheLastTransferLetsGo) {
  const std::string file = MakeFile("culled.tmp", 3000);
  // Opening with `in` as well keeps the stream from truncating the file: the five letters
  // overwrite its start and the length stays 3000. The distinct start shows below that the body is
  // read from its first byte.
  std::ofstream(file, std::ios::binary | std::ios::in) << "first";
  FILETIME past = platform::FileTimeFromUInt64(CurrentFileTime() - 1);
  ASSERT_EQ(Store("/culled?", file, &past), S_OK);
  HCACHEITEM sending = nullptr;
  ASSERT_EQ(cache_.FindFile("/culled?", &sending), S_OK);
  HANDLE body = nullptr;
  ULONGLONG bytes = 0;
  ASSERT_EQ(cache_.BodyOf(sending, &body, &bytes), S_OK);
  EXPECT_EQ(bytes, 3000u);

  EXPECT_EQ(cache_.FlushCache(), S_OK);  // the culling pass, run now
  EXPECT_EQ(cache_.FindFile("/culled?", nullptr), E_FAIL);
  EXPECT_EQ(cache_.CachedEntryCount(), 0u);
  EXPECT_TRUE(fs::exists(file));
  std::string sent(3000, '\0');
  // The read names its own offset, so it neither depends on nor moves the position of the handle
  // that transfers of this page share.
  ASSERT_EQ(pread(FileDescriptorOf(body), sent.data(), sent.size(), 0), 3000);
  // Five characters of "first" plus 2995 filler characters make up the 3000 bytes.
  EXPECT_EQ(sent, "first" + std::string(2995, 'b'));

  EXPECT_EQ(cache_.DropFileRef(sending), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(FileDescriptorOf(body), -1);  // closed with the entry
}

// Two references to one entry must yield the same handle, which shows that a hit does not open the
// file again.
TEST_F(FileCacheTest, BodiesAreOpenedOnceAtTheStore) {
  const std::string file = MakeFile("once.tmp", 10);
  HCACHEITEM stored = nullptr;
  ASSERT_EQ(Store("/once?", file, nullptr, &stored), S_OK);
  HCACHEITEM found = nullptr;
  ASSERT_EQ(cache_.FindFile("/once?", &found), S_OK);
  HANDLE atStore = nullptr, atHit = nullptr;
  ULONGLONG bytes = 0;
  ASSERT_EQ(cache_.BodyOf(stored, &atStore, &bytes), S_OK);
  ASSERT_EQ(cache_.BodyOf(found, &atHit, &bytes), S_OK);
  EXPECT_EQ(atStore, atHit);
  EXPECT_EQ(bytes, 10u);
  EXPECT_EQ(cache_.BodyOf(nullptr, &atHit, &bytes), E_INVALIDARG);
  EXPECT_EQ(cache_.BodyOf(found, nullptr, &bytes), E_INVALIDARG);
  cache_.DropFileRef(found);
  cache_.DropFileRef(stored);

  const std::string folder = folder_.Path().string();  // no regular file: nothing stored
  // A folder can exist under the given name and still be no body file; the store reports access
  // denied and adds no entry, so the count stays at the one page stored above.
  EXPECT_EQ(Store("/folder?", folder), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(cache_.CachedEntryCount(), 1u);
}

TEST_F(FileCacheTest, StopEmptiesTheCacheAndDeletesEveryFile) {
  // The names start with TFR so that CountFiles can pick them out by prefix. They lie outside the
  // cache's own folder, so it is the destruction of the entries that deletes them, not the removal
  // of that folder.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Store(("/p" + std::to_string(i) + "?").c_str(), MakeFile("TFRx" + std::to_string(i), 1)), S_OK);
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), "TFR"), 5u);
  EXPECT_EQ(cache_.Stop(), S_OK);
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), "TFR"), 0u);
  EXPECT_EQ(worker_.WatchedCount(), 2u);  // the culling timer is gone
  ASSERT_EQ(cache_.Start(&worker_), S_OK);  // startable again after a stop
}

TEST_F(FileCacheTest, StartChecksItsState) {
  EXPECT_EQ(cache_.Start(&worker_), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  // The same code spelled out: ERROR_ALREADY_INITIALIZED is 1247, or 0x4DF, placed in the low word
  // of 0x80070000.
  EXPECT_EQ(cache_.Start(&worker_), static_cast<HRESULT>(0x800704DF));
  CFileCache other;
  EXPECT_EQ(other.Start(nullptr), E_INVALIDARG);
  // Stopping a cache that never started is not an error, so cleanup code need not know whether
  // Start succeeded.
  EXPECT_EQ(other.Stop(), S_OK);
}

TEST_F(FileCacheTest, InterfacesLimitsAndStatistics) {
  void* out = nullptr;
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IFileCache>(), &out), S_OK);
  // The cache has several bases that each derive from IUnknown, at different addresses. Comparing
  // with the cast shows that QueryInterface hands out the pointer of the interface asked for, not
  // just the object's address.
  EXPECT_EQ(out, static_cast<IFileCache*>(&cache_));
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IUnknown>(), &out), S_OK);
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IMemoryCacheControl>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IMemoryCacheControl*>(&cache_));
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IMemoryCacheStats>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IMemoryCacheStats*>(&cache_));
  EXPECT_EQ(cache_.QueryInterface(com::IidOf<IDllCache>(), &out), E_NOINTERFACE);
  // Both calls return a fixed 1, so the pointers obtained above need no matching Release.
  EXPECT_EQ(cache_.AddRef(), 1u);
  EXPECT_EQ(cache_.Release(), 1u);

  // A starting value that no getter should return exposes one that reports success without writing
  // its result.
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
  // With no worker bound, a limit of one refuses even the first page, and the file stays with the
  // caller. Lifting the limit lets the same file be stored below.
  EXPECT_EQ(idle.StoreFile("/b?", file.c_str(), nullptr, &peer, nullptr), E_OUTOFMEMORY);
  EXPECT_TRUE(fs::exists(file));
  idle.SetEntryLimit(0xFFFFFFFFu);
  EXPECT_EQ(idle.StoreFile("/b?", file.c_str(), nullptr, &peer, nullptr), S_OK);
  EXPECT_EQ(idle.EmptyCache(), S_OK);
  EXPECT_FALSE(fs::exists(file));
}

// Many distinct pages, as a client with a new query each time makes them: whatever the limit,
// the cache never holds more, gives up the oldest first and deletes their files.
TEST_F(FileCacheTest, TheLimitsHoldAtEveryStoreWhileTheCullingThreadRuns) {
  // `kept` is what the tighter limit allows. In the second case 12 KB / 4 KB gives 3 pages; in the
  // third, four pages of 2 KB use only 8 of 100 KB, so the entry limit decides; in the last, one
  // empty page fits.
  struct Case {
    DWORD entryLimit;
    DWORD sizeLimit;  // kilobytes
    size_t fileBytes;
    size_t kept;
  } cases[] = {
      {5, kNoLimit, 10, 5},
      {kNoLimit, 12, 4096, 3},  // 4 KB pages under a 12 KB limit
      {4, 100, 2048, 4},
      {1, kNoLimit, 0, 1},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.entryLimit) + "/" + std::to_string(c.sizeLimit);
    // The cases reuse the same keys, so pages of the previous case must go before the new limits
    // are set, or they would be counted and replaced here.
    cache_.EmptyCache();
    cache_.SetEntryLimit(c.entryLimit);
    cache_.SetSizeLimit(c.sizeLimit);
    // The case's index in the array names its folder. This works because `c` is a reference into
    // `cases`, not a copy.
    const fs::path folder = folder_.Path() / ("limits" + std::to_string(&c - cases));
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
      files.push_back(MakeFile(folder.filename().string() + "/TFR" + std::to_string(i), c.fileBytes));
      ASSERT_EQ(Store(("/page?q=" + std::to_string(i)).c_str(), files.back()), S_OK) << label << " " << i;
      // Checked right after each store, so room has to be made within the store itself and not by
      // a later timer pass.
      ASSERT_LE(TestFolder::CountFiles(folder, "TFR"), c.kept) << label << " " << i;
      ASSERT_LE(cache_.CachedEntryCount(), c.kept) << label;
    }
    EXPECT_EQ(cache_.CachedEntryCount(), c.kept) << label;
    for (size_t i = 0; i < files.size(); ++i) {
      // With 40 files and 5 kept, indexes 35 to 39 must remain and 0 to 34 must be gone, both from
      // disk and from the key map.
      const bool newest = i >= files.size() - c.kept;
      EXPECT_EQ(fs::exists(files[i]), newest) << label << " " << i;
      EXPECT_EQ(FileFor(("/page?q=" + std::to_string(i)).c_str()).empty(), !newest) << label << " " << i;
    }
  }
}

TEST_F(FileCacheTest, APageLargerThanTheSizeLimitIsNotStored) {
  cache_.SetSizeLimit(2);
  const std::string kept = MakeFile("kept.tmp", 1024);
  ASSERT_EQ(Store("/kept?", kept), S_OK);
  const std::string large = MakeFile("large.tmp", 3 * 1024);
  // A 3 KB page exceeds the 2 KB limit by itself, so giving up older entries could not make room
  // for it.
  EXPECT_EQ(Store("/large?", large), E_OUTOFMEMORY);
  EXPECT_TRUE(fs::exists(large));  // still the caller's
  EXPECT_EQ(cache_.FindFile("/large?", nullptr), E_FAIL);
}

TEST_F(FileCacheTest, StatisticsCountEntriesSizesHitsAndMisses) {
  // This page counts as 3 KB and the next, of 10 bytes, as 1 KB: the peak is 4, and 1 is left once
  // the first is removed. Storing new keys counts no misses, so the only miss is the lookup of
  // "/c?".
  ASSERT_EQ(Store("/a?", MakeFile("a.tmp", 3 * 1024)), S_OK);
  ASSERT_EQ(Store("/b?", MakeFile("b.tmp", 10)), S_OK);
  EXPECT_EQ(cache_.FindFile("/a?", nullptr), S_OK);
  EXPECT_EQ(cache_.FindFile("/c?", nullptr), E_FAIL);
  ASSERT_EQ(cache_.RemoveNamed("/a?"), S_OK);
  struct Case {
    HRESULT (CFileCache::*get)(DWORD*);
    DWORD expected;
    const char* name;
  } cases[] = {{&CFileCache::GetEntryCount, 1, "entries"},   {&CFileCache::GetPeakEntryCount, 2, "peak entries"},
               {&CFileCache::GetAllocatedBytes, 1, "size"},  {&CFileCache::GetPeakAllocatedBytes, 4, "peak size"},
               {&CFileCache::GetHits, 2, "hits"},            {&CFileCache::GetMisses, 1, "misses"}};
  for (const Case& c : cases) {
    DWORD value = 99;
    EXPECT_EQ((cache_.*c.get)(&value), S_OK) << c.name;
    EXPECT_EQ(value, c.expected) << c.name;  // RemoveNamed looks its key up: a hit
  }
}

// The server's log gets one line when body files stop being possible, not one per page.
TEST_F(FileCacheTest, BodyFilesThatCannotBeMadeAreReportedOncePerRunOfFailures) {
  // A regular file used as the temporary folder makes creating a folder beneath it fail, whatever
  // rights the test runs with.
  std::ofstream(folder_.Path() / "plain") << "x";
  char16_t name[MAX_PATH];
  // Tries to make `times` body files with `temporary` as the temporary folder, and returns how
  // many succeeded along with what was logged meanwhile. `name` keeps the last file made for later
  // use.
  auto attempt = [&](const fs::path& temporary, int times) {
    const TemporaryFolderOverride scope(temporary);
    ::testing::internal::CaptureStderr();
    int made = 0;
    for (int i = 0; i < times; ++i) made += cache_.NewBodyFile(name, MAX_PATH) ? 1 : 0;
    const std::string log = ::testing::internal::GetCapturedStderr();
    return std::pair{made, log};
  };
  auto warnings = [](const std::string& log) {
    size_t count = 0;
    for (size_t at = log.find("QuorvelIsapi: warning: the page cache"); at != std::string::npos;
         at = log.find("QuorvelIsapi: warning: the page cache", at + 1)) {
      ++count;
    }
    return count;
  };
  auto [made, log] = attempt(folder_.Path() / "plain", 5);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(warnings(log), 1u) << log;
  EXPECT_NE(log.find("plain/ (Not a directory); pages are served without it"), std::string::npos) << log;
  // The reason differs but no page has been stored since the first failure, so nothing more is
  // logged.
  std::tie(made, log) = attempt(folder_.Path() / "missing", 3);  // the same run of failures
  EXPECT_EQ(warnings(log), 0u) << log;

  std::tie(made, log) = attempt(folder_.Path(), 2);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(log, "");
  std::string folder;
  ASSERT_TRUE(platform::Utf16ToUtf8(cache_.BodyFolder(), &folder));
  EXPECT_EQ(TestFolder::CountFiles(folder, "TFR"), 2u);
  // The cache's folder exists by now, so the unusable temporary folder is not consulted.
  std::tie(made, log) = attempt(folder_.Path() / "plain", 1);  // files again, but no page stored yet
  EXPECT_EQ(made, 1);  // the folder is made already
  std::string last;
  ASSERT_TRUE(platform::Utf16ToUtf8(name, &last));
  // Storing the file, not making it, ends the run of failures. Without this step the failure
  // provoked below would stay silent.
  ASSERT_EQ(Store("/stored?", last), S_OK);  // a page stored ends the run

  // Its folder removed under it, the cache reports a new run and makes a new folder.
  fs::remove_all(folder);
  std::tie(made, log) = attempt(folder_.Path(), 3);
  // The first of three attempts finds the folder gone, fails and is logged; the second makes a new
  // folder, and the third uses it too.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(warnings(log), 1u) << log;
  std::string renewed;
  ASSERT_TRUE(platform::Utf16ToUtf8(cache_.BodyFolder(), &renewed));
  EXPECT_NE(renewed, folder);
  EXPECT_EQ(TestFolder::CountFiles(renewed, "TFR"), 2u);
}

// A server killed with its pages on disk leaves them; the next cache to start removes them.
TEST_F(FileCacheTest, StartRemovesTheFoldersOfEndedServersAndStopRemovesItsOwn) {
  // Both processes must use the test's own temporary folder, so that Start looks for leftover
  // folders there and the counts see no others.
  const TemporaryFolderOverride scope(folder_.Path());
  // The child has its own copy of the fixture but must not run its teardown, so it leaves only
  // through _exit or the signal.
  const pid_t child = fork();
  if (child == 0) {
    CFileCache killed;
    char16_t name[MAX_PATH];
    // A normal exit makes WIFSIGNALED false in the parent, so a child that could not make its file
    // fails the test.
    if (!killed.NewBodyFile(name, MAX_PATH)) _exit(1);
    kill(getpid(), SIGKILL);  // no clean stop
  }
  int status = 0;
  // Waiting ensures that the child has ended and been reaped before the next cache starts and
  // judges its folder.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), "quorvel-cache-" + std::to_string(child) + "-"), 1u);

  CWorkerThread<> worker;
  ASSERT_EQ(worker.Start(), S_OK);
  CFileCache next;
  ASSERT_EQ(next.Start(&worker), S_OK);
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), "quorvel-cache-"), 0u);
  char16_t name[MAX_PATH];
  ASSERT_TRUE(next.NewBodyFile(name, MAX_PATH));
  // The folder name carries the process id, and the folder appears only with the first body file.
  // The fixture's cache has made none, so this one belongs to `next`.
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), "quorvel-cache-" + std::to_string(getpid()) + "-"), 1u);
  EXPECT_EQ(next.Stop(), S_OK);
  EXPECT_EQ(worker.Stop(), S_OK);
  // An empty prefix matches any name, so nothing at all may be left, neither the killed child's
  // folder nor this cache's own.
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), ""), 0u);
}

}  // namespace
}  // namespace quorvel
