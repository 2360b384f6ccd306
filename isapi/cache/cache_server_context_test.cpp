// cache_server_context_test.cpp: recording a response into the page cache through a real
// request context over a recording control block, with TMPDIR pointing at a test folder
// so that every body file can be counted.
#include "isapi/cache/cache_server_context.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "isapi/cache/file_cache.h"
#include "isapi/cache/file_time.h"
#include "isapi/context/server_context.h"
#include "isapi/testing/fake_control_block.h"
#include "isapi/testing/test_folder.h"
#include "platform/win32/win32.h"
#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

using testing::FakeControlBlock;
using testing::TemporaryFolderOverride;
using testing::TestFolder;
namespace fs = std::filesystem;

void NoCompletion(EXTENSION_CONTROL_BLOCK*, PVOID, DWORD, DWORD) {}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(worker_.Start(), S_OK);
    ASSERT_EQ(cache_.Start(&worker_), S_OK);
    heap_ = HeapCreate(0, 0, 0);
    ASSERT_EQ(CServerContext::CreateHeapContext(heap_, &inner_), S_OK);
    inner_->AddRef();
    inner_->Attach(block_.Block());
  }
  void TearDown() override {
    inner_->Release();
    HeapDestroy(heap_);
    EXPECT_EQ(cache_.Stop(), S_OK);
    EXPECT_EQ(worker_.Stop(), S_OK);
    // Once the entries are gone no body file, and no folder of the cache, may be left behind.
    EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), ""), 0u);
  }

  // A recorder over the request's context, holding one reference.
  CCacheServerContext* Recorder() {
    CCacheServerContext* recorder = CCacheServerContext::Create();
    recorder->AddRef();
    return recorder;
  }
  // The body files in the cache's own folder, which exists from the first recording on.
  size_t BodyFiles(CFileCache* cache = nullptr) {
    std::string folder;
    if (!platform::Utf16ToUtf8((cache ? cache : &cache_)->BodyFolder(), &folder) || folder.empty()) return 0;
    return TestFolder::CountFiles(folder, "TFR");
  }
  std::string CachedBody(const char* key, CPageCachePeer::PeerInfo* peerOut = nullptr, DWORD* size = nullptr) {
    HCACHEITEM entry = nullptr;
    if (FAILED(cache_.FindFile(key, &entry))) return "<absent>";
    LPCSTR name = nullptr;
    CPageCachePeer::PeerInfo* peer = nullptr;
    cache_.FileOf(entry, &name, &peer);
    if (peerOut) *peerOut = *peer;
    if (size) *size = static_cast<CPageCacheEntry*>(entry)->size;
    const std::string body = TestFolder::ReadFile(name);
    cache_.DropFileRef(entry);
    return body;
  }

  TestFolder folder_;
  TemporaryFolderOverride temporary_{folder_.Path()};
  CWorkerThread<> worker_;
  CFileCache cache_;
  HANDLE heap_ = nullptr;
  CServerContext* inner_ = nullptr;
  FakeControlBlock block_{"GET", "a=1", "/page", "/site/app.dll"};
};

TEST_F(RecordingTest, RecordsTheBodyAndHeadersAndStoresThemAtTheEnd) {
  CCacheServerContext* recorder = Recorder();
  ASSERT_TRUE(recorder->Begin(inner_, &cache_));
  EXPECT_STREQ(recorder->CacheKey(), "/page?a=1");
  EXPECT_TRUE(recorder->IsRecording());

  EXPECT_TRUE(recorder->SendHeaders("Content-Type: text/plain\r\n\r\n", "200 OK", FALSE));
  DWORD n = 5;
  EXPECT_TRUE(recorder->Write("hello", &n));
  n = 6;
  EXPECT_TRUE(recorder->Write(" world", &n));
  EXPECT_EQ(block_.Written(), "hello world");  // the client gets every write too
  EXPECT_EQ(block_.CountOf(HSE_REQ_SEND_RESPONSE_HEADER_EX), 1u);
  EXPECT_STREQ(recorder->GetMethod(), "GET");  // reads go to the request's context

  EXPECT_EQ(CachedBody("/page?a=1"), "<absent>");
  EXPECT_EQ(cache_.BodyFilesMade(), 0u);  // a small page waits in memory for its end
  EXPECT_TRUE(recorder->EndSession(200));
  EXPECT_EQ(cache_.BodyFilesMade(), 1u);
  EXPECT_EQ(block_.Last(HSE_REQ_DONE_WITH_SESSION)->word, static_cast<DWORD>(HSE_STATUS_SUCCESS));
  CPageCachePeer::PeerInfo peer;
  EXPECT_EQ(CachedBody("/page?a=1", &peer), "hello world");
  EXPECT_EQ(peer.strHeader, "Content-Type: text/plain\r\n\r\n");
  EXPECT_EQ(peer.strStatus, "200 OK");
  recorder->Release();
  EXPECT_EQ(BodyFiles(), 1u);  // the entry owns it now
}

TEST_F(RecordingTest, AnEmptyBodyIsAZeroByteFileOfSizeOne) {
  CCacheServerContext* recorder = Recorder();
  ASSERT_TRUE(recorder->Begin(inner_, &cache_));
  EXPECT_TRUE(recorder->SendHeaders(nullptr, nullptr, FALSE));
  recorder->EndSession(204);
  recorder->Release();
  CPageCachePeer::PeerInfo peer{"x", "y"};
  DWORD size = 0;
  EXPECT_EQ(CachedBody("/page?a=1", &peer, &size), "");
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(peer.strHeader, "");
  EXPECT_EQ(peer.strStatus, "");
}

TEST_F(RecordingTest, ThePageIsStoredWhateverTheStatus) {
  CCacheServerContext* recorder = Recorder();
  ASSERT_TRUE(recorder->Begin(inner_, &cache_));
  recorder->EndSession(500);
  recorder->Release();
  EXPECT_EQ(block_.Last(HSE_REQ_DONE_WITH_SESSION)->word, static_cast<DWORD>(HSE_STATUS_ERROR));
  EXPECT_EQ(CachedBody("/page?a=1"), "");
}

// A page the handler will not let the cache keep costs no file while it fits in memory; a
// larger one goes to its file as it is written and the file goes at the end.
TEST_F(RecordingTest, RecordingSwitchedOffStoresNothingAndASmallPageMakesNoFile) {
  for (const size_t size : {size_t{4}, CCacheServerContext::kMemoryBound + 1}) {
    const size_t madeBefore = cache_.BodyFilesMade();
    CCacheServerContext* recorder = Recorder();
    ASSERT_TRUE(recorder->Begin(inner_, &cache_));
    EXPECT_TRUE(recorder->SetRecording(FALSE));  // the previous value
    EXPECT_FALSE(recorder->SetRecording(FALSE));
    const std::string page(size, 'b');
    DWORD n = static_cast<DWORD>(page.size());
    EXPECT_TRUE(recorder->Write(page.data(), &n));
    EXPECT_EQ(BodyFiles(), size > CCacheServerContext::kMemoryBound ? 1u : 0u) << size;
    EXPECT_TRUE(recorder->EndSession(200));
    EXPECT_EQ(BodyFiles(), 0u);
    EXPECT_EQ(cache_.BodyFilesMade() - madeBefore, size > CCacheServerContext::kMemoryBound ? 1u : 0u) << size;
    EXPECT_EQ(CachedBody("/page?a=1"), "<absent>");
    EXPECT_TRUE(recorder->EndSession(200));  // a second end stores nothing
    EXPECT_EQ(CachedBody("/page?a=1"), "<absent>");
    recorder->Release();
    block_.writes.clear();
  }
}

// Switched off and on again before the end: the copy went on meanwhile, so the page is whole.
TEST_F(RecordingTest, RecordingSwitchedBackOnStoresTheWholePage) {
  for (const size_t size : {size_t{6}, CCacheServerContext::kMemoryBound * 2}) {
    CCacheServerContext* recorder = Recorder();
    ASSERT_TRUE(recorder->Begin(inner_, &cache_));
    const std::string first(size / 2, 'x'), second(size - size / 2, 'y');
    DWORD n = static_cast<DWORD>(first.size());
    recorder->Write(first.data(), &n);
    recorder->SetRecording(FALSE);
    n = static_cast<DWORD>(second.size());
    recorder->Write(second.data(), &n);
    recorder->SetRecording(TRUE);
    recorder->EndSession(200);
    recorder->Release();
    EXPECT_EQ(CachedBody("/page?a=1"), first + second) << size;
  }
}

// At the bound the page is still in memory; one byte more and it is in its file before the end.
// Either way the page stored is every byte written, in order.
TEST_F(RecordingTest, APageLargerThanTheMemoryBoundIsStoredWhole) {
  constexpr size_t kBound = CCacheServerContext::kMemoryBound;
  struct Case {
    size_t size;
    size_t chunk;
    size_t filesBeforeEnd;
  } cases[] = {{kBound, 1000, 0}, {kBound + 1, 1000, 1}, {kBound + 1, kBound + 1, 1}, {5 * kBound + 17, 7000, 1}};
  for (const Case& c : cases) {
    std::string page(c.size, '\0');
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    CCacheServerContext* recorder = Recorder();
    ASSERT_TRUE(recorder->Begin(inner_, &cache_));
    for (size_t at = 0; at < page.size(); at += c.chunk) {
      DWORD n = static_cast<DWORD>(std::min(c.chunk, page.size() - at));
      EXPECT_TRUE(recorder->Write(page.data() + at, &n));
    }
    // The entry of the previous case is replaced only at this page's end.
    EXPECT_EQ(BodyFiles(), (&c == cases ? 0u : 1u) + c.filesBeforeEnd) << c.size << "/" << c.chunk;
    recorder->EndSession(200);
    recorder->Release();
    EXPECT_EQ(block_.Written(), page);
    EXPECT_TRUE(CachedBody("/page?a=1") == page) << c.size << "/" << c.chunk;
    EXPECT_EQ(BodyFiles(), 1u);
    block_.writes.clear();
  }
}

TEST_F(RecordingTest, OperationsThatCannotBeRecordedFail) {
  CCacheServerContext* recorder = Recorder();
  ASSERT_TRUE(recorder->Begin(inner_, &cache_));
  char buffer[8];
  DWORD n = 4;
  EXPECT_FALSE(recorder->WriteAsync("abcd", &n));
  EXPECT_FALSE(recorder->Read(buffer, &n));
  EXPECT_FALSE(recorder->ReadAsync(buffer, &n));
  EXPECT_FALSE(recorder->Redirect("http://elsewhere/"));
  EXPECT_FALSE(recorder->SetCompletionCallback(&NoCompletion, nullptr));
  EXPECT_FALSE(recorder->SendFile(nullptr, &NoCompletion, nullptr, "200 OK", 0, 0, nullptr, 0, nullptr, 0, 0));
  EXPECT_TRUE(block_.writes.empty());
  EXPECT_TRUE(block_.supportCalls.empty());
  EXPECT_THROW(recorder->Write(nullptr, &n), CHResultException);
  EXPECT_THROW(recorder->Write("x", nullptr), CHResultException);
  recorder->Release();  // released without an end: the open file is deleted
  EXPECT_EQ(BodyFiles(), 0u);
}

TEST_F(RecordingTest, TheHandlerSetsTheExpiryOfTheStoredPage) {
  CCacheServerContext* recorder = Recorder();
  ASSERT_TRUE(recorder->Begin(inner_, &cache_));
  IPageCacheControl* control = nullptr;
  ASSERT_EQ(recorder->QueryInterface(com::IidOf<IPageCacheControl>(), reinterpret_cast<void**>(&control)), S_OK);
  FILETIME expiry{1, 1};
  EXPECT_EQ(control->GetExpiry(&expiry), S_OK);
  EXPECT_EQ(platform::FileTimeToUInt64(expiry), 0u);
  EXPECT_EQ(control->GetExpiry(nullptr), E_INVALIDARG);
  // Already past: the culling pass removes the page and its file within about a second.
  EXPECT_EQ(control->SetExpiry(platform::FileTimeFromUInt64(CurrentFileTime() - 1)), S_OK);
  control->Release();
  recorder->EndSession(200);
  recorder->Release();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (BodyFiles() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(BodyFiles(), 0u);
  EXPECT_EQ(CachedBody("/page?a=1"), "<absent>");
}

TEST_F(RecordingTest, AStoreThatFailsLeavesNoFileBehind) {
  CFileCache full;  // not started: its limits are checked, and one entry does not fit
  full.SetEntryLimit(1);
  CCacheServerContext* recorder = Recorder();
  ASSERT_TRUE(recorder->Begin(inner_, &full));
  DWORD n = 3;
  recorder->Write("abc", &n);
  EXPECT_TRUE(recorder->EndSession(200));  // the response went out all the same
  EXPECT_EQ(full.BodyFilesMade(), 1u);
  EXPECT_EQ(BodyFiles(&full), 0u);
  recorder->Release();
}

// A full disk, as a file-size limit shows it: the client still gets every byte, nothing short
// is cached, and the server's log says why. A large page meets the limit while it is written,
// a small one when it is stored at the end.
TEST_F(RecordingTest, ABodyFileThatCannotTakeAWriteEndsTheRecordingNotTheResponse) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;  // room for the captured log line, not for the page
  struct Case {
    size_t size;
    bool limitAtTheEnd;
  } cases[] = {{CCacheServerContext::kMemoryBound + 5000, false}, {5000, true}};
  for (const Case& c : cases) {
    CCacheServerContext* recorder = Recorder();
    ASSERT_TRUE(recorder->Begin(inner_, &cache_));
    ::testing::internal::CaptureStderr();
    if (!c.limitAtTheEnd) {
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const std::string page(c.size, 'p');
    DWORD n = static_cast<DWORD>(page.size());
    const BOOL wrote = recorder->Write(page.data(), &n);
    n = 5;
    const BOOL wroteMore = recorder->Write(" more", &n);
    if (c.limitAtTheEnd) {
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const BOOL ended = recorder->EndSession(200);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(wroteMore);
    EXPECT_TRUE(ended);
    EXPECT_EQ(block_.Written(), page + " more");
    EXPECT_FALSE(recorder->IsRecording()) << c.size;
    EXPECT_EQ(BodyFiles(), 0u);
    EXPECT_NE(log.find("warning: the page cache cannot write a page in "), std::string::npos) << log;
    EXPECT_EQ(CachedBody("/page?a=1"), "<absent>");
    recorder->Release();
    block_.writes.clear();
    // The run of failures ends with the next page stored, so the next case logs again.
    CCacheServerContext* good = Recorder();
    ASSERT_TRUE(good->Begin(inner_, &cache_));
    good->EndSession(200);
    good->Release();
    ASSERT_EQ(cache_.RemoveNamed("/page?a=1"), S_OK);
  }
  signal(SIGXFSZ, savedSignal);
}

// No folder for the body file: the page is served whole all the same, nothing is cached, and
// the server's log says why, whether the file was needed during the page or at its end.
TEST_F(RecordingTest, ARecordingWhoseFileCannotBeMadeStillServesThePage) {
  for (const size_t size : {size_t{10}, CCacheServerContext::kMemoryBound + 10}) {
    const TemporaryFolderOverride missing(folder_.Path() / "missing");
    CFileCache cache;  // its own, so that its folder is made, and fails, in the missing one
    ASSERT_EQ(cache.Start(&worker_), S_OK);
    CCacheServerContext* recorder = Recorder();
    ASSERT_TRUE(recorder->Begin(inner_, &cache));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(recorder->SendHeaders("Content-Type: text/plain\r\n\r\n", "200 OK", FALSE));
    const std::string page(size, 'm');
    DWORD n = static_cast<DWORD>(page.size());
    EXPECT_TRUE(recorder->Write(page.data(), &n));
    EXPECT_TRUE(recorder->EndSession(200));
    const std::string log = ::testing::internal::GetCapturedStderr();
    recorder->Release();
    EXPECT_EQ(block_.Written(), page);
    EXPECT_EQ(block_.Last(HSE_REQ_DONE_WITH_SESSION)->word, static_cast<DWORD>(HSE_STATUS_SUCCESS));
    EXPECT_EQ(cache.CachedEntryCount(), 0u);
    EXPECT_EQ(cache.BodyFilesMade(), 0u);
    EXPECT_NE(log.find("warning: the page cache cannot make its folder in "), std::string::npos) << size << log;
    EXPECT_EQ(cache.Stop(), S_OK);
    block_.writes.clear();
  }
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), ""), 0u);
}

TEST_F(RecordingTest, BeginFailuresLeaveNoFileBehind) {
  CCacheServerContext* recorder = Recorder();
  EXPECT_FALSE(recorder->Begin(nullptr, &cache_));
  EXPECT_FALSE(recorder->Begin(inner_, nullptr));
  recorder->Release();

  const std::string longQuery(2100, 'q');
  FakeControlBlock longBlock{"GET", longQuery.c_str(), "/page", "/site/app.dll"};
  CServerContext* longInner = nullptr;
  ASSERT_EQ(CServerContext::CreateHeapContext(heap_, &longInner), S_OK);
  longInner->AddRef();
  longInner->Attach(longBlock.Block());
  recorder = Recorder();
  EXPECT_FALSE(recorder->Begin(longInner, &cache_));  // key beyond 2083 characters
  recorder->Release();
  longInner->Release();
  EXPECT_EQ(TestFolder::CountFiles(folder_.Path(), ""), 0u);  // not even the cache's folder
}

TEST_F(RecordingTest, KeyOfExactly2083CharactersIsAccepted) {
  const std::string query(2083 - 6, 'q');  // "/page?" + query
  FakeControlBlock block{"GET", query.c_str(), "/page", "/site/app.dll"};
  CServerContext* inner = nullptr;
  ASSERT_EQ(CServerContext::CreateHeapContext(heap_, &inner), S_OK);
  inner->AddRef();
  inner->Attach(block.Block());
  CCacheServerContext* recorder = Recorder();
  EXPECT_TRUE(recorder->Begin(inner, &cache_));
  EXPECT_EQ(std::strlen(recorder->CacheKey()), 2083u);
  recorder->Release();
  inner->Release();
}

TEST_F(RecordingTest, RecordingAgainReplacesAndTheOldFileGoesWithItsLastReader) {
  auto record = [&](const char* body) {
    CCacheServerContext* recorder = Recorder();
    EXPECT_TRUE(recorder->Begin(inner_, &cache_));
    DWORD n = static_cast<DWORD>(std::strlen(body));
    recorder->Write(body, &n);
    recorder->EndSession(200);
    recorder->Release();
  };
  record("first");
  HCACHEITEM sending = nullptr;
  ASSERT_EQ(cache_.FindFile("/page?a=1", &sending), S_OK);
  LPCSTR oldName = nullptr;
  cache_.FileOf(sending, &oldName, nullptr);
  const std::string oldFile = oldName;
  record("second");
  EXPECT_EQ(CachedBody("/page?a=1"), "second");
  EXPECT_EQ(TestFolder::ReadFile(oldFile), "first");
  EXPECT_EQ(BodyFiles(), 2u);
  cache_.DropFileRef(sending);
  EXPECT_FALSE(fs::exists(oldFile));
  EXPECT_EQ(BodyFiles(), 1u);
}

TEST_F(RecordingTest, EverythingElseGoesToTheRequestsContext) {
  block_.variables["SERVER_NAME"] = "localhost";
  CCacheServerContext* recorder = Recorder();
  ASSERT_TRUE(recorder->Begin(inner_, &cache_));
  EXPECT_STREQ(recorder->GetQuery(), "a=1");
  EXPECT_STREQ(recorder->GetScriptFile(), "/site/app.dll");
  char buffer[32];
  DWORD size = sizeof(buffer);
  EXPECT_TRUE(recorder->ReadServerVariable("SERVER_NAME", buffer, &size));
  EXPECT_STREQ(buffer, "localhost");
  HANDLE token = nullptr;
  EXPECT_TRUE(recorder->GetClientToken(&token));
  EXPECT_TRUE(recorder->AppendLog("note", nullptr));
  HSE_URL_MAPEX_INFO info{};
  EXPECT_TRUE(recorder->MapUrl("/x", 0, &info));
  EXPECT_EQ(block_.CountOf(HSE_REQ_GET_IMPERSONATION_TOKEN), 1u);
  EXPECT_EQ(block_.CountOf(HSE_APPEND_LOG_PARAMETER), 1u);
  EXPECT_EQ(block_.CountOf(HSE_REQ_MAP_URL_TO_PATH_EX), 1u);
  recorder->Release();
}

TEST_F(RecordingTest, AnswersItsThreeInterfacesAndCountsReferences) {
  CCacheServerContext* recorder = Recorder();
  void* out = nullptr;
  EXPECT_EQ(recorder->QueryInterface(com::IidOf<IHttpServerContext>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IHttpServerContext*>(recorder));
  EXPECT_EQ(recorder->QueryInterface(com::IidOf<IUnknown>(), &out), S_OK);
  EXPECT_EQ(recorder->QueryInterface(com::IidOf<IFileCache>(), &out), E_NOINTERFACE);
  EXPECT_EQ(recorder->Release(), 2u);
  EXPECT_EQ(recorder->Release(), 1u);
  EXPECT_EQ(recorder->Release(), 0u);
}

}  // namespace
}  // namespace quorvel
