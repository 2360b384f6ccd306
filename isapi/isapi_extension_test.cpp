// isapi_extension_test.cpp: the extension object driven through a recording control block
// with the real pool, caches and the test handler library: start-up and its failure, the
// dispatch of synchronous, failing, asynchronous and cached requests, stencils, services,
// forwarding, and a shut-down that leaves nothing behind.
#include "isapi/isapi_extension.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "isapi/quorvel_module.h"
#include "isapi/testing/served_block.h"
#include "isapi/testing/test_folder.h"
#include "platform/win32/kernel_object.h"

namespace quorvel {
namespace {

using testing::ServedBlock;
using testing::TestFolder;
namespace fs = std::filesystem;

// Serves as the translated script path of most requests, and stencils name it in their handler
// tag, so one library answers in both ways.
const std::string kHandlers = std::string(QUORVEL_TEST_HANDLERS_DIR) + "/TestHandlers.dll";

// Expected error pages are read from the extension module's own resources, so the tests follow a
// change of wording. A text that cannot be loaded fails the calling test and names the id.
std::string Page(UINT id) {
  std::string text;
  EXPECT_TRUE(LoadPageText(ExtensionResourceModule(), id, &text)) << id;
  return text;
}

// Counters the test handler library keeps, read through the loader as any caller would.
class HandlerLibraryProbe {
 public:
  // dlopen hands back the image already loaded in the process for the same library and raises its
  // count. The probe therefore reads the very counters the handlers change, and keeps them in
  // memory after other users close the library.
  HandlerLibraryProbe() : handle_(dlopen(kHandlers.c_str(), RTLD_NOW)) {}
  ~HandlerLibraryProbe() {
    if (handle_) dlclose(handle_);
  }
  // Each exported counter takes no argument and returns an int. The result is -1 when the export
  // is not found.
  int Call(const char* name) const {
    auto* function = reinterpret_cast<int (*)()>(dlsym(handle_, name));
    return function ? function() : -1;
  }
  int Live() const { return Call("TestHandlersLiveCount"); }
  int Served() const { return Call("TestHandlersServedCount"); }
  int ServiceReferences() const { return Call("TestServiceReferences"); }

 private:
  void* handle_;
};

// A pool that cannot start, to fail one step of start-up.
class CFailingPool : public CThreadPool<CIsapiWorker> {
 public:
  // The pool type is a template argument of the extension, so this Start is the one its start-up
  // calls. The failure code surfaces as IDS_THREAD_POOL_FAILED.
  HRESULT Start(IIsapiExtension*, int, DWORD, HANDLE) { return E_FAIL; }
};

constexpr GUID kSomeService = com::ParseGuid("{0D3C2B1A-4F5E-4A6B-8C7D-9E0F1A2B3C4D}");

// A service stub that lives on the test's stack: Release only counts down and never deletes. The
// count begins at 0, so it shows the net number of references others still hold.
class CTestServiceObject : public IUnknown {
 public:
  // Answers every interface id with the same pointer and counts it as a reference, as COM requires
  // of a successful query.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    ++references;
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++references); }
  ULONG Release() override { return static_cast<ULONG>(--references); }
  int references = 0;
};

// Runs one request for the test library's `query` on `extension` and waits for its end.
std::unique_ptr<ServedBlock> RunOn(CIsapiExtension<>& extension, const char* method, const std::string& query,
                                   const std::string& translated = kHandlers, const char* pathInfo = "/page") {
  // The block must stay alive until the request has ended, because a pool thread works on it after
  // HttpExtensionProc returns. Waiting here means callers get a finished block whose results no
  // longer change.
  auto block = std::make_unique<ServedBlock>(method, query.c_str(), pathInfo, translated.c_str());
  // Must be set before the request is handed over, since the worker may ask for it at once. The
  // relative targets in ForwardedRequests are relative to this directory.
  block->fake.variables["APPL_PHYSICAL_PATH"] = std::string(QUORVEL_TEST_HANDLERS_DIR) + "/";
  EXPECT_EQ(extension.HttpExtensionProc(block->Block()), static_cast<DWORD>(HSE_STATUS_PENDING));
  EXPECT_TRUE(block->WaitDone()) << query;
  return block;
}

// Gives each test its own started extension, an empty folder and a probe into the handler library.
// A start-up that fails ends the test in SetUp, so test bodies can rely on a working pool and
// caches.
class ExtensionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HSE_VERSION_INFO info{};
    ASSERT_TRUE(extension_.GetExtensionVersion(&info));
    ASSERT_EQ(extension_.CriticalError(), 0u);
  }
  void TearDown() override {
    // A test that shuts the extension down itself sets terminated_, which keeps the shut-down from
    // running a second time here.
    if (!terminated_) extension_.TerminateExtension(0);
  }

  std::unique_ptr<ServedBlock> Run(const char* method, const std::string& query,
                                   const std::string& translated = kHandlers, const char* pathInfo = "/page") {
    return RunOn(extension_, method, query, translated, pathInfo);
  }

  std::string WriteFile(const std::string& name, const std::string& content) {
    const fs::path path = folder_.Path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a request can read it. Binary mode keeps the bytes as given. No folder is created:
    // the parent must exist already.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  CIsapiExtension<> extension_;
  bool terminated_ = false;
  TestFolder folder_;
  HandlerLibraryProbe probe_;
};

TEST(ExtensionStartup, NullVersionStructureIsRefusedWithoutAnEvent) {
  platform::ClearRecordedEvents();
  CIsapiExtension<> extension;
  // The refusal is a plain FALSE with no critical error. That sets it apart from a failed start-up
  // step, which returns TRUE and records one.
  EXPECT_FALSE(extension.GetExtensionVersion(nullptr));
  EXPECT_TRUE(platform::RecordedEvents().empty());
  EXPECT_EQ(extension.CriticalError(), 0u);
}

TEST(ExtensionStartup, SuccessReportsDescriptionAndVersion) {
  CIsapiExtension<> extension;
  HSE_VERSION_INFO info{};
  // Filling the whole buffer leaves no zero in it, so the string comparison below holds only if
  // the call writes the terminator itself.
  std::memset(info.lpszExtensionDesc, 'x', sizeof(info.lpszExtensionDesc));
  ASSERT_TRUE(extension.GetExtensionVersion(&info));
  // The high word is the major version and the low word the minor one: 0x60000 is 6 and 0.
  EXPECT_EQ(info.dwExtensionVersion, 0x60000u);
  EXPECT_STREQ(info.lpszExtensionDesc, "Quorvel Server Classes");
  EXPECT_TRUE(extension.TerminateExtension(0));
}

TEST(ExtensionStartup, FailedStepWritesOneEventAndEveryRequestGetsTheServerError) {
  platform::ClearRecordedEvents();
  CIsapiExtension<CFailingPool> extension;
  HSE_VERSION_INFO info{};
  // A failed step is not shown by the return value: the call still gives TRUE, and CriticalError
  // holds the string id of the step that failed.
  EXPECT_TRUE(extension.GetExtensionVersion(&info));
  EXPECT_EQ(extension.CriticalError(), IDS_THREAD_POOL_FAILED);
  EXPECT_EQ(info.dwExtensionVersion, 0u);  // not filled in

  const auto events = platform::RecordedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].category, 0);
  EXPECT_EQ(events[0].eventId, 0u);
  ASSERT_EQ(events[0].strings.size(), 1u);
  EXPECT_EQ(events[0].strings[0],
            "A critical error has occurred initializing the ISAPI extension: Thread pool initialization failed");
  EXPECT_EQ(events[0].source, "isapi_extension_test");

  // A library, a stencil and a path that is neither all get the same answer, so the start-up error
  // decides before the kind of script matters.
  for (const char* translated : {"/any/where.dll", "/site/page.srf", "/x"}) {
    ServedBlock block("GET", "", "/", translated);
    block.expectSession = false;
    // SUCCESS instead of PENDING means the answer was written within the call. The block can be
    // examined at once, without WaitDone.
    EXPECT_EQ(extension.HttpExtensionProc(block.Block()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
    EXPECT_EQ(block.StatusLines(), std::vector<std::string>{"500 Internal Server Error"});
    EXPECT_EQ(block.Received(), Page(24581));
    // Nothing was queued: the web server ends the session on the result.
    EXPECT_EQ(block.CountOf(HSE_REQ_DONE_WITH_SESSION), 0u);
  }
  extension.TerminateExtension(0);
}

TEST(ExtensionStartup, FailedPageCacheStartIsReportedAndUndone) {
  platform::ClearRecordedEvents();
  CIsapiExtension<> extension;
  // A page cache that was set up once already refuses the start-up's own Start.
  EXPECT_EQ(extension.PageCache().Start(nullptr), E_INVALIDARG);
  HSE_VERSION_INFO info{};
  EXPECT_TRUE(extension.GetExtensionVersion(&info));
  EXPECT_EQ(extension.CriticalError(), IDS_PAGE_CACHE_FAILED);
  const auto events = platform::RecordedEvents();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].strings.size(), 1u);
  EXPECT_EQ(events[0].strings[0],
            "A critical error has occurred initializing the ISAPI extension: Page cache initialization failed");

  // This handler exists and gives 200 on a started extension, so the 500 can only come from the
  // failed start-up.
  ServedBlock block("GET", "Handler=Sync", "/", kHandlers.c_str());
  block.expectSession = false;
  EXPECT_EQ(extension.HttpExtensionProc(block.Block()), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  EXPECT_EQ(block.StatusLines(), std::vector<std::string>{"500 Internal Server Error"});
  EXPECT_EQ(block.Received(), Page(24581));
  extension.TerminateExtension(0);
}

TEST_F(ExtensionTest, SynchronousHandlerEndsWith200AndGivesEverythingBack) {
  // The counter belongs to the library and is shared by the whole process, so only the difference
  // across the request says something, not its absolute value.
  const int liveBefore = probe_.Live();
  auto block = Run("GET", "Handler=Sync");
  EXPECT_EQ(block->Status(), 200u);
  EXPECT_EQ(block->DoneState(), static_cast<DWORD>(HSE_STATUS_SUCCESS));
  // The session must be ended exactly once: never would leave the client waiting, and twice would
  // touch a request that is already over.
  EXPECT_EQ(block->Sessions(), 1);
  EXPECT_EQ(block->StatusLines(), std::vector<std::string>{"200 OK"});
  EXPECT_EQ(block->Received(), "hello from Sync GET Handler=Sync");
  EXPECT_EQ(probe_.Live(), liveBefore);  // the handler reference was given back

  // There is room for four entries although one is expected, so an extra module would show in the
  // count instead of being cut off.
  DllCacheEntry entries[4];
  DWORD count = 0;
  ASSERT_EQ(extension_.HandlerLibraries().ListModules(4, entries, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].references, 0u);  // the library reference was given back
}

TEST_F(ExtensionTest, DefaultHandlerWithAndWithoutQuery) {
  // Covers no query at all, the handler named outright, and the handler named after another
  // parameter. The body echoes the whole query: the last case expects "hello from Default GET
  // a=1&Handler=Default".
  for (const char* query : {"", "Handler=Default", "a=1&Handler=Default"}) {
    auto block = Run("GET", query);
    EXPECT_EQ(block->Received(), std::string("hello from Default GET ") + query);
  }
}

TEST_F(ExtensionTest, ErrorStatusesGetTheirStatusLineAndPage) {
  // The sub-code picks the page, and the status line comes with it. Plain 401 and 404 have a page,
  // while 405 has only its reason, so the body repeats the status line. For 500 with sub 5 there
  // is neither, which leaves "500 " in both places. A handler that is not found gives the same
  // page as 500 with sub 19, and so does a name of 65 characters.
  struct Case {
    std::string query;
    DWORD status;
    std::string line;
    std::string body;
  } cases[] = {
      {"Handler=Status&status=405", 405, "405 Method Not Allowed", "405 Method Not Allowed"},
      {"Handler=Status&status=500&sub=19", 500, "500 Internal Server Error", Page(24595)},
      {"Handler=Status&status=401", 401, "401 Unauthorized", Page(24578)},
      {"Handler=Status&status=404", 404, "404 Not Found", Page(24580)},
      {"Handler=Status&status=500&sub=5", 500, "500 ", "500 "},
      {"Handler=Missing", 500, "500 Internal Server Error", Page(24595)},
      {"Handler=" + std::string(65, 'h'), 500, "500 Internal Server Error", Page(24595)},
  };
  for (const Case& c : cases) {
    auto block = Run("GET", c.query);
    EXPECT_EQ(block->Status(), c.status) << c.query;
    // A request that ends with an error status reports ERROR to the web server, even though its
    // page was sent in full.
    EXPECT_EQ(block->DoneState(), static_cast<DWORD>(HSE_STATUS_ERROR)) << c.query;
    EXPECT_EQ(block->StatusLines(), std::vector<std::string>{c.line}) << c.query;
    EXPECT_EQ(block->Received(), c.body) << c.query;
  }
}

TEST_F(ExtensionTest, HandlerNameOfSixtyFourCharactersIsAccepted) {
  // 64 characters is the longest name accepted; the table of error statuses holds the matching
  // case of 65, which is refused.
  auto block = Run("GET", "Handler=" + std::string(64, 'h'));
  EXPECT_EQ(block->Status(), 200u);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test. It is
  // used throughout for bodies whose tail varies.
  EXPECT_EQ(block->Received().rfind("hello from long", 0), 0u);
}

TEST_F(ExtensionTest, HandledStatusSendsNoErrorPage) {
  auto block = Run("GET", "Handler=OwnPage");
  // The status stays 404 although the body is the handler's own. No page from the resources is
  // added to it.
  EXPECT_EQ(block->Status(), 404u);
  EXPECT_EQ(block->StatusLines(), std::vector<std::string>{"404 Not Found"});
  EXPECT_EQ(block->Received(), "my own missing page");
}

TEST_F(ExtensionTest, FailureAfterHeadersAppendsThePageWithoutNewHeaders) {
  auto block = Run("GET", "Handler=HeadersThenFail");
  EXPECT_EQ(block->Status(), 500u);
  // The headers went out as 200 before the handler failed and cannot be taken back. The failure
  // shows only in the final status, and as page text behind "partial;".
  EXPECT_EQ(block->StatusLines(), std::vector<std::string>{"200 OK"});
  EXPECT_EQ(block->Received(), "partial;" + Page(24581));
}

TEST_F(ExtensionTest, ThrowingHandlerEndsTheRequestWithServerError) {
  const int liveBefore = probe_.Live();
  auto block = Run("GET", "Handler=Throw");
  EXPECT_EQ(block->Status(), 500u);
  EXPECT_EQ(block->Received(), Page(24592));
  // The exception must not skip the release of the handler object, so the live count is back where
  // it was.
  EXPECT_EQ(probe_.Live(), liveBefore);
}

TEST_F(ExtensionTest, RequestWithoutAClientTokenIsRefused) {
  ServedBlock block("GET", "Handler=Sync", "/page", kHandlers.c_str());
  // Set before the call, because the token is asked for while the request is being served. The
  // request is still accepted as PENDING, and the refusal arrives as an ordinary 500 page.
  block.refuseToken = true;
  ASSERT_EQ(extension_.HttpExtensionProc(block.Block()), static_cast<DWORD>(HSE_STATUS_PENDING));
  ASSERT_TRUE(block.WaitDone());
  EXPECT_EQ(block.Status(), 500u);
  EXPECT_EQ(block.Received(), Page(24600));
  // Looks at the test's own thread, which merely handed the request over: it must not be left with
  // a token.
  EXPECT_EQ(GetThreadTokenHandle(), nullptr);
}

TEST_F(ExtensionTest, ScriptPathsThatNameNoHandler) {
  // Two characters, and a path with neither extension: 500 with sub-code 0.
  for (const char* translated : {"/a", "/site/readme.txt"}) {
    auto block = Run("GET", "", translated);
    EXPECT_EQ(block->Status(), 500u) << translated;
    EXPECT_EQ(block->Received(), Page(24581)) << translated;
  }
  // The extension .dll is enough to treat the path as a handler library, so this request gets as
  // far as loading and fails there with a page of its own.
  auto missing = Run("GET", "", folder_.Path().string() + "/Missing.dll");
  EXPECT_EQ(missing->Status(), 500u);
  EXPECT_EQ(missing->Received(), Page(24589));  // the library cannot be loaded
}

TEST_F(ExtensionTest, AsynchronousSubCodes) {
  // Each mode runs with the plain and the serialised handler, which must give the same result.
  // "one;two;" means that the request was resumed after its first part and finished. In mode
  // "empty" it ends with the server error instead, after its callback was registered.
  struct Case {
    const char* query;
    DWORD status;
    std::string body;
    size_t callbacks;  // completion callbacks registered with the web server
  } cases[] = {
      {"Handler=Async&mode=29", 200, "one;two;", 1},
      {"Handler=AsyncSerial&mode=29", 200, "one;two;", 1},
      {"Handler=Async&mode=31", 200, "one;two;", 1},
      {"Handler=AsyncSerial&mode=31", 200, "one;two;", 1},
      {"Handler=Async&mode=empty", 500, Page(24581), 1},
      {"Handler=AsyncSerial&mode=empty", 500, Page(24581), 1},
      {"Handler=CachedAsync&mode=29", 500, Page(24581), 0},  // a recording takes no callback
  };
  const int liveBefore = probe_.Live();
  for (const Case& c : cases) {
    auto block = Run("GET", c.query);
    EXPECT_EQ(block->Status(), c.status) << c.query;
    // An asynchronous request is ended from a completion, not from the first pass, so this shows
    // that just one of them closed the session.
    EXPECT_EQ(block->Sessions(), 1) << c.query;
    EXPECT_EQ(block->Received(), c.body) << c.query;
    EXPECT_EQ(block->CountOf(HSE_REQ_IO_COMPLETION), c.callbacks) << c.query;
  }
  // Checked once after all cases: a handler object left over by one of them, failed or not, would
  // show here.
  EXPECT_EQ(probe_.Live(), liveBefore);
}

TEST_F(ExtensionTest, ManyAsynchronousRequestsAtOnce) {
  // The blocks are held by pointer because the vector moves its elements when it grows, while
  // requests already running keep using their block. The addresses must stay the same until every
  // request has ended.
  std::vector<std::unique_ptr<ServedBlock>> blocks;
  for (int i = 0; i < 200; ++i) {
    // Odd rounds use the serialised handler and even ones the plain one, so both kinds compete for
    // the pool at the same time. All 200 are started before the first wait.
    const char* query = i % 2 ? "Handler=AsyncSerial&mode=29" : "Handler=Async&mode=31";
    blocks.push_back(std::make_unique<ServedBlock>("GET", query, "/page", kHandlers.c_str()));
    ASSERT_EQ(extension_.HttpExtensionProc(blocks.back()->Block()), static_cast<DWORD>(HSE_STATUS_PENDING));
  }
  for (auto& block : blocks) {
    ASSERT_TRUE(block->WaitDone());
    EXPECT_EQ(block->Received(), "one;two;");
    EXPECT_EQ(block->Sessions(), 1);
  }
}

TEST_F(ExtensionTest, CachedGetIsServedFromTheCacheFileWithoutAnyLibrary) {
  auto first = Run("GET", "Handler=Cached", kHandlers, "/cached");
  EXPECT_EQ(first->Status(), 200u);
  ASSERT_EQ(first->Received().rfind("page run ", 0), 0u);
  // The first answer is written by the handler, even though it is recorded along the way. Only an
  // answer from the cache is sent as a file.
  EXPECT_EQ(first->CountOf(HSE_REQ_TRANSMIT_FILE), 0u);

  // Taken after the first request, so an unchanged count below proves that no handler ran for the
  // second.
  const int servedBefore = probe_.Served();
  // Same key (extra path and query), but a script that names no loadable library at all.
  auto second = Run("GET", "Handler=Cached", folder_.Path().string() + "/Nowhere.dll", "/cached");
  EXPECT_EQ(second->Status(), 200u);
  EXPECT_EQ(second->CountOf(HSE_REQ_TRANSMIT_FILE), 1u);
  // The handler's text differs from run to run, so equal bodies mean that the second one is the
  // recorded page.
  EXPECT_EQ(second->Received(), first->Received());
  EXPECT_EQ(second->StatusLines(), std::vector<std::string>{"200 OK"});
  EXPECT_EQ(probe_.Served(), servedBefore);
}

TEST_F(ExtensionTest, PostIsNeverCachedAndNoCacheStatusSwitchesRecordingOff) {
  // Three ways to stay out of the cache: the method, the handler's status, and a failed page. The
  // failed one must answer 503 on the second request too, which shows that it was produced again.
  for (const auto& [method, query] : {std::pair{"POST", "Handler=Cached"}, std::pair{"GET", "Handler=NoCache"},
                                      std::pair{"GET", "Handler=CachedFailure"}}) {
    auto first = Run(method, query, kHandlers, "/uncached");
    auto second = Run(method, query, kHandlers, "/uncached");
    EXPECT_EQ(second->Status(), std::string(query) == "Handler=CachedFailure" ? 503u : 200u);
    EXPECT_EQ(second->CountOf(HSE_REQ_TRANSMIT_FILE), 0u) << method << query;
    // Each run of the handler gives another text, so differing bodies show that both requests
    // reached it.
    EXPECT_NE(first->Received(), second->Received()) << method << query;
  }
}

// The "do not keep" answer comes when the page is written already: until then it was only in
// memory, so it never reaches the disk, and the cache's folder is not even made.
TEST(ExtensionRecording, APageAnsweredDoNotCacheMakesNoFile) {
  const TestFolder temp;
  // Must come before the extension, so that the page cache sees this folder from its start. It is
  // also destroyed after the extension, so the override holds until the extension is gone.
  const testing::TemporaryFolderOverride scope(temp.Path());
  CIsapiExtension<> extension;
  HSE_VERSION_INFO info{};
  ASSERT_TRUE(extension.GetExtensionVersion(&info));
  for (int i = 0; i < 3; ++i) {
    auto block = RunOn(extension, "GET", "Handler=NoCache");
    EXPECT_EQ(block->Status(), 200u);
    EXPECT_EQ(block->Received().rfind("page run ", 0), 0u) << block->Received();
  }
  EXPECT_EQ(extension.PageCache().BodyFilesMade(), 0u);
  // The name is still empty because the folder is made along with the first file. The kept page
  // below then brings the file count to 1.
  EXPECT_EQ(extension.PageCache().BodyFolder(), u"");
  EXPECT_EQ(TestFolder::CountFiles(temp.Path(), ""), 0u);

  // The counterpart to the loop above: without it, the zero counts could also come from a cache
  // that never records.
  auto cached = RunOn(extension, "GET", "Handler=Cached");  // a page that is kept makes its file
  EXPECT_EQ(cached->Status(), 200u);
  EXPECT_EQ(extension.PageCache().BodyFilesMade(), 1u);
  EXPECT_EQ(extension.PageCache().CachedEntryCount(), 1u);
  EXPECT_TRUE(extension.TerminateExtension(0));
}

// An extension whose recording context cannot be made, as when memory runs out.
class CNoRecorderExtension : public CIsapiExtension<> {
 public:
  explicit CNoRecorderExtension(BOOL result) : result_(result) {}
  // The context is null whatever the result. With TRUE, a caller that checks only the return value
  // would go on with a null pointer, so both the result and the pointer have to be looked at.
  BOOL CreateRecordingContext(HostRequest*, IFileCache*, IHttpServerContext** out) override {
    *out = nullptr;
    return result_;
  }

 private:
  BOOL result_;
};

TEST(ExtensionRecording, APageThatCannotBeRecordedIsServedUncached) {
  for (const BOOL result : {FALSE, TRUE}) {  // refused, or "made" without a context
    CNoRecorderExtension extension(result);
    HSE_VERSION_INFO info{};
    ASSERT_TRUE(extension.GetExtensionVersion(&info));
    // Empty at first, so the first comparison holds by itself. The second round is the one that
    // shows whether the handler ran again.
    std::string previous;
    for (int i = 0; i < 2; ++i) {
      auto cached = RunOn(extension, "GET", "Handler=Cached");
      EXPECT_EQ(cached->Status(), 200u) << result;
      EXPECT_EQ(cached->StatusLines(), std::vector<std::string>{"200 OK"}) << result;
      EXPECT_EQ(cached->Received().rfind("page run ", 0), 0u) << result << cached->Received();
      EXPECT_NE(cached->Received(), previous) << result;  // the handler's every time, never a cache's
      previous = cached->Received();
    }
    EXPECT_TRUE(extension.TerminateExtension(0));
  }
}

// What stops recording is outside the request: the temporary folder, or a URL longer than a
// page-cache key. Either way the page is the handler's, every time, and nothing is left on disk.
TEST(ExtensionRecording, ATemporaryFolderThatCannotHoldFilesOrAnOverlongUrlLeavesThePageUncached) {
  const TestFolder temp;
  // A plain file given as the temporary folder: nothing can be created beneath it.
  std::ofstream(temp.Path() / "plain") << "x";
  // 17 characters in front and 8000 behind make a query of 8017 characters, too long for a key
  // even without the rest of the URL.
  const std::string longQuery = "Handler=Cached&q=" + std::string(8000, 'q');
  struct Case {
    fs::path temporary;
    std::string query;
    // The number of warnings for all three requests together. A folder that cannot be used is
    // reported once and not again for each page, and an overlong URL is not reported at all.
    size_t warnings;
  } cases[] = {
      {temp.Path() / "plain", "Handler=Cached", 1},
      {temp.Path() / "missing", "Handler=Cached", 1},
      {"/sys", "Handler=Cached", 1},  // no one, root included, creates anything there
      {temp.Path(), longQuery, 0},
  };
  for (const Case& c : cases) {
    // Made anew for each case and ahead of the extension, so every cache starts out with the
    // folder under test.
    const testing::TemporaryFolderOverride scope(c.temporary);
    CIsapiExtension<> extension;
    HSE_VERSION_INFO info{};
    ASSERT_TRUE(extension.GetExtensionVersion(&info));
    ::testing::internal::CaptureStderr();
    std::string previous;
    for (int i = 0; i < 3; ++i) {
      auto block = RunOn(extension, "GET", c.query);
      EXPECT_EQ(block->Status(), 200u) << c.temporary;
      EXPECT_EQ(block->StatusLines(), std::vector<std::string>{"200 OK"}) << c.temporary;
      EXPECT_EQ(block->Received().rfind("page run ", 0), 0u) << c.temporary << block->Received();
      EXPECT_NE(block->Received(), previous) << c.temporary;
      EXPECT_EQ(block->CountOf(HSE_REQ_TRANSMIT_FILE), 0u);
      previous = block->Received();
    }
    // The capture began after start-up and ends here, before shut-down, so only messages from the
    // three requests are counted.
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t warnings = 0;
    // Goes on one character behind each hit, so every occurrence is counted and the search ends at
    // npos.
    for (size_t at = log.find("warning: the page cache"); at != std::string::npos;
         at = log.find("warning: the page cache", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings) << c.temporary << "\n" << log;
    EXPECT_EQ(extension.PageCache().CachedEntryCount(), 0u);
    EXPECT_TRUE(extension.TerminateExtension(0));
  }
  EXPECT_EQ(TestFolder::CountFiles(temp.Path(), ""), 1u);  // only the plain file
}

TEST(ExtensionRecording, ThePageCacheHasFixedBounds) {
  CIsapiExtension<> extension;
  HSE_VERSION_INFO info{};
  ASSERT_TRUE(extension.GetExtensionVersion(&info));
  DWORD entries = 0, kilobytes = 0;
  EXPECT_EQ(extension.PageCache().GetEntryLimit(&entries), S_OK);
  EXPECT_EQ(extension.PageCache().GetSizeLimit(&kilobytes), S_OK);
  EXPECT_EQ(entries, 1000u);
  // The size limit is in kilobytes: 64 * 1024 of them are 64 MB.
  EXPECT_EQ(kilobytes, 64u * 1024);
  EXPECT_TRUE(extension.TerminateExtension(0));
}

TEST_F(ExtensionTest, StencilRequestsFollowTheirHandlerTag) {
  // The handler tag is not the first tag, so the search must pass over the include. The handler's
  // name is what follows the last slash; all before it is the library path.
  const std::string tag = "{{include x.srf}}\n<p>{{handler " + kHandlers + "/Sync}}</p>";
  // The names vary the extension's case. In split.srf, 4090 blanks put the 17 characters of the
  // include tag at offsets 4090 to 4106, across the 4096 mark, and the handler tag must still be
  // found. A tag closed with one brace has its own page. A file without a handler tag gives the
  // same page as a library that cannot be loaded, and an unknown handler the same as in a direct
  // request.
  struct Case {
    std::string name;
    std::string content;
    DWORD status;
    std::string body;
  } cases[] = {
      {"page.srf", tag, 200, "hello from Sync GET "},
      {"CAPITALS.SRF", tag, 200, "hello from Sync GET "},
      {"split.srf", std::string(4090, ' ') + tag, 200, "hello from Sync GET "},
      {"malformed.srf", "{{handler " + kHandlers + "/Sync} and more", 500, Page(24596)},
      {"notag.srf", "<p>plain</p>", 500, Page(24589)},
      {"nohandler.srf", "{{handler " + kHandlers + "/Missing}}", 500, Page(24595)},
  };
  for (const Case& c : cases) {
    auto block = Run("GET", "", WriteFile(c.name, c.content));
    EXPECT_EQ(block->Status(), c.status) << c.name;
    EXPECT_EQ(block->Received(), c.body) << c.name;
  }
  // A stencil that does not exist is a 404, unlike a missing library, which is a 500.
  auto missing = Run("GET", "", (folder_.Path() / "absent.srf").string());
  EXPECT_EQ(missing->Status(), 404u);
  EXPECT_EQ(missing->Received(), Page(24580));
}

TEST_F(ExtensionTest, CachedStencilIsUsedUntilItsFileChanges) {
  const std::string stencil = WriteFile("cached.srf", "{{handler " + kHandlers + "/Sync}}");
  // Stores a cache entry under the stencil's path that names the handler Counters, while the file
  // itself names Sync. An answer starting with "init=" thus comes from the cache, and a greeting
  // from Sync comes from the file.
  auto stored = Run("GET", "Handler=StoreStencil&srf=" + stencil + "&lib=" + kHandlers + "&name=Counters");
  ASSERT_EQ(stored->Received(), "stored hr=0x00000000");

  // The cached stencil names another handler than the file: its answer shows where it came from.
  auto cached = Run("GET", "", stencil);
  EXPECT_EQ(cached->Received().rfind("init=", 0), 0u);
  auto unchanged = Run("GET", "", stencil);  // checked against the file, which is the same
  EXPECT_EQ(unchanged->Received().rfind("init=", 0), 0u);

  // Only the time stamp changes, not the content. Ten seconds is far more than the resolution of
  // file times, so the change is sure to be seen.
  fs::last_write_time(stencil, fs::last_write_time(stencil) + std::chrono::seconds(10));
  auto soon = Run("GET", "", stencil);  // checked less than a second ago: still the cached one
  EXPECT_EQ(soon->Received().rfind("init=", 0), 0u);
  // 1100 ms lies just beyond the one second during which an entry is used without looking at its
  // file again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto changed = Run("GET", "", stencil);  // dropped: the file's own tag now
  EXPECT_EQ(changed->Received(), "hello from Sync GET ");
  // The stale entry must stay dropped and not come back on the next request.
  auto after = Run("GET", "", stencil);
  EXPECT_EQ(after->Received(), "hello from Sync GET ");
}

TEST_F(ExtensionTest, StencilWithRelativeLibraryPath) {
  // A copy under another path, so the module list below can show which library was really loaded.
  const std::string library = folder_.Copy(kHandlers, "lib/h.dll");
  // Must come before WriteFile, which creates no folders.
  fs::create_directories(folder_.Path() / "pages");
  // The path is taken from the stencil's own folder: pages/ and ../lib/h.dll give lib/h.dll under
  // the test folder.
  auto block = Run("GET", "", WriteFile("pages/p.srf", "{{handler ../lib/h.dll/Sync}}"));
  EXPECT_EQ(block->Status(), 200u);
  EXPECT_EQ(block->Received(), "hello from Sync GET ");

  DllCacheEntry entries[4];
  DWORD count = 0;
  extension_.HandlerLibraries().ListModules(4, entries, &count);
  ASSERT_EQ(count, 1u);
  // The cache holds the resolved path without the "..", so the same library reached through
  // another relative path has the same name.
  EXPECT_EQ(std::string(entries[0].path), library);
}

TEST_F(ExtensionTest, ServicesRegisteredByHandlers) {
  const int before = probe_.ServiceReferences();
  auto reg = Run("GET", "Handler=Services&op=register");
  EXPECT_EQ(reg->Received(), "hr=0x00000000 refs=" + std::to_string(before + 1));
  auto again = Run("GET", "Handler=Services&op=register");
  // 0x00000001 is S_FALSE: the service was there already, and the second attempt keeps no further
  // reference to it.
  EXPECT_EQ(again->Received(), "hr=0x00000001 refs=" + std::to_string(before + 1));
  DllCacheEntry entries[2];
  DWORD count = 0;
  extension_.HandlerLibraries().ListModules(2, entries, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(entries[0].references, 1u);  // one reference for the service, as before the second try

  auto reader = Run("GET", "Handler=Services&op=reader");  // a pool thread has its reader
  // Compares the 13 characters of the result code only; what follows is left open.
  EXPECT_EQ(reader->Received().substr(0, 13), "hr=0x00000000");
  auto query = Run("GET", "Handler=Services&op=query");
  EXPECT_EQ(query->Received(), "hr=0x00000000 refs=" + std::to_string(before + 1));
  auto removed = Run("GET", "Handler=Services&op=unregister");
  EXPECT_EQ(removed->Received(), "hr=0x00000000 refs=" + std::to_string(before));
  auto gone = Run("GET", "Handler=Services&op=query");
  // 0x80004002 is E_NOINTERFACE, the answer for a service that is no longer registered.
  EXPECT_EQ(gone->Received(), "hr=0x80004002 refs=" + std::to_string(before));

  // Shut-down releases what is still registered, once.
  Run("GET", "Handler=Services&op=register");
  EXPECT_EQ(extension_.ServiceCount(), 1u);
  EXPECT_TRUE(extension_.TerminateExtension(0));
  // Set at once, so that TearDown does not shut down again. The counter can still be read
  // afterwards because the probe holds the library itself.
  terminated_ = true;
  EXPECT_EQ(probe_.ServiceReferences(), before);
}

TEST_F(ExtensionTest, ServiceRegistrationRules) {
  CTestServiceObject service;
  EXPECT_EQ(extension_.RegisterService(kSomeService, com::IidOf<IUnknown>(), nullptr, nullptr), E_INVALIDARG);
  // A module the handler-library cache does not hold cannot keep a service.
  EXPECT_EQ(extension_.RegisterService(kSomeService, com::IidOf<IUnknown>(), &service,
                                       reinterpret_cast<HINSTANCE>(0x1234)),
            E_FAIL);
  // Neither refused registration may leave a reference behind, whatever was taken while trying.
  EXPECT_EQ(service.references, 0);
  EXPECT_EQ(extension_.UnregisterService(kSomeService, com::IidOf<IUnknown>()), S_FALSE);
  EXPECT_EQ(extension_.ServiceCount(), 0u);
}

TEST_F(ExtensionTest, FixedServices) {
  void* first = nullptr;
  void* second = nullptr;
  EXPECT_EQ(extension_.QueryService(com::IidOf<IMemMgr>(), com::IidOf<IUnknown>(), &first), S_OK);
  EXPECT_EQ(extension_.QueryService(com::IidOf<IMemMgr>(), com::IidOf<IMemMgr>(), &second), S_OK);
  EXPECT_NE(first, nullptr);
  // Both queries lead to one object, whichever of its interfaces is asked for.
  EXPECT_EQ(first, second);

  // Starts out as a valid address, so the null check below proves that a failed query clears the
  // pointer.
  void* out = &first;
  constexpr GUID kUnknownService = com::ParseGuid("{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(extension_.QueryService(kUnknownService, com::IidOf<IUnknown>(), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(extension_.QueryService(kUnknownService, com::IidOf<IUnknown>(), nullptr), E_POINTER);

  IDllCache* cache = nullptr;
  EXPECT_EQ(extension_.QueryService(com::IidOf<IDllCache>(), com::IidOf<IDllCache>(), reinterpret_cast<void**>(&cache)),
            S_OK);
  // The cast picks the IDllCache part of the object, whose address may differ from that of the
  // whole object.
  EXPECT_EQ(cache, static_cast<IDllCache*>(&extension_.HandlerLibraries()));
  IThreadPoolConfig* pool = nullptr;
  EXPECT_EQ(extension_.QueryService(com::IidOf<IThreadPoolConfig>(), com::IidOf<IThreadPoolConfig>(),
                                    reinterpret_cast<void**>(&pool)),
            S_OK);
  int threads = 0;
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->GetThreadCount(&threads), S_OK);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  // The default is two threads for each processor: 8 on a machine with 4.
  EXPECT_EQ(threads, static_cast<int>(2 * system.dwNumberOfProcessors));

  // The test thread is no pool thread: it has no reader to offer.
  void* reader = nullptr;
  // The missing reader is reported by an exception and not by a result code. On a pool thread the
  // same query succeeds, as ServicesRegisteredByHandlers shows.
  EXPECT_THROW(extension_.QueryService(com::IidOf<ISAXXMLReader>(), com::IidOf<ISAXXMLReader>(), &reader),
               CHResultException);
}

TEST_F(ExtensionTest, HandedOutStencilCacheKeepsTheModuleLocked) {
  CMyQuorvelModule module;
  extension_.SetModuleLock(&module);
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
  IUnknown* cache = nullptr;
  ASSERT_EQ(extension_.QueryService(com::IidOf<IStencilCache>(), com::IidOf<IStencilCache>(),
                                    reinterpret_cast<void**>(&cache)),
            S_OK);
  ASSERT_NE(cache, nullptr);
  // The reference handed out counts as one lock on the module. Until the caller releases it,
  // CanUnloadNow answers S_FALSE and the code behind the pointer stays loaded.
  EXPECT_EQ(module.LockCount(), 1);
  EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
  cache->Release();
  EXPECT_EQ(module.CanUnloadNow(), S_OK);
  // The module is a local and is gone before TearDown shuts the extension down, so the extension
  // must let go of it here.
  extension_.SetModuleLock(nullptr);

  // Any non-null value will do: the failed call has to set it to null.
  void* object = &module;
  EXPECT_EQ(module.GetClassObject(GUID_NULL, com::IidOf<IUnknown>(), &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_FALSE(module.InitFailed());
}

TEST_F(ExtensionTest, InterfacesOfTheExtensionObject) {
  void* out = nullptr;
  EXPECT_EQ(extension_.QueryInterface(com::IidOf<IUnknown>(), &out), S_OK);
  // The object has several interfaces, each with an IUnknown part of its own. COM identity
  // requires one fixed answer, and here it is the one within IServiceProvider.
  EXPECT_EQ(out, static_cast<IServiceProvider*>(&extension_));
  EXPECT_EQ(extension_.QueryInterface(com::IidOf<IIsapiExtension>(), &out), S_OK);
  EXPECT_EQ(out, static_cast<IIsapiExtension*>(&extension_));
  EXPECT_EQ(extension_.QueryInterface(com::IidOf<IRequestStats>(), &out), S_OK);
  EXPECT_EQ(static_cast<IRequestStats*>(out)->GetTotalRequests(), 0);
  // The library cache is a service of the extension, reached through QueryService, and not one of
  // its own interfaces.
  EXPECT_EQ(extension_.QueryInterface(com::IidOf<IDllCache>(), &out), E_NOINTERFACE);
  EXPECT_EQ(extension_.QueryInterface(com::IidOf<IUnknown>(), nullptr), E_POINTER);
  // Both calls give 1 whatever came before: the owner decides the object's lifetime, not a count.
  // The pointers queried above therefore need no Release.
  EXPECT_EQ(extension_.AddRef(), 1u);
  EXPECT_EQ(extension_.Release(), 1u);
}

TEST_F(ExtensionTest, ForwardedRequests) {
  const std::string relative = "TestHandlers.dll";
  WriteFile("child.srf", "{{handler " + kHandlers + "/Sync}}");
  // Forwarding resolves its target against the application's directory, which RunOn sets to the
  // handlers' directory, so the stencil in the test folder is written relative to that.
  const std::string stencilUrl = fs::relative(folder_.Path() / "child.srf", QUORVEL_TEST_HANDLERS_DIR).string();
  // %3F and %3D stand for "?" and "=". They stay encoded so that the child's query is not taken
  // for a parameter of the parent. The body shows the order: the parent's "before;", the child's
  // output, then ";after" with the status and the number of resumes. With state 1 a suspended
  // child is resumed once and adds its second part; with state 0 it ends after the first. A child
  // that fails adds no text and no error page.
  struct Case {
    std::string to;
    std::string state;
    std::string body;
  } cases[] = {
      {relative + "%3FHandler%3DSync", "0", "before;hello from Sync GET Handler=Sync;after status=0x00000000 resumes=0"},
      {stencilUrl, "0", "before;hello from Sync GET ;after status=0x00000000 resumes=0"},
      {relative + "%3FHandler%3DSuspendingChild", "1", "before;child-part1;child-part2;;after status=0x001B00C8 resumes=1"},
      // Nowhere to keep a suspended child, or a child without a context of its own: it ends.
      {relative + "%3FHandler%3DSuspendingChild", "0", "before;child-part1;;after status=0x001B00C8 resumes=0"},
      {relative + "%3FHandler%3DSuspendingChildNoFlags", "1", "before;child-part1;;after status=0x001B00C8 resumes=0"},
      {relative + "%3FHandler%3DMissing", "0", "before;;after status=0x001B00C8 resumes=0"},
      {relative + "%3FHandler%3DThrow", "0", "before;;after status=0x001B00C8 resumes=0"},
      {"readme.txt", "0", "before;;after status=0x001B00C8 resumes=0"},
  };
  const int liveBefore = probe_.Live();
  for (const Case& c : cases) {
    auto block = Run("GET", "Handler=Forward&state=" + c.state + "&to=" + c.to);
    // The parent ends with 200 in every case, because a child's failure is handed to it as a
    // status and does not end its own request.
    EXPECT_EQ(block->Status(), 200u) << c.to;
    EXPECT_EQ(block->Received(), c.body) << c.to;
  }
  EXPECT_EQ(probe_.Live(), liveBefore);
}

// Slow: waits out the full 10 s limit of the per-request mutex, which has no shorter setting.
// A completion of a serialised handler whose mutex another thread holds gives up after the
// limit and ends the request with 500, sub-code 10, instead of waiting for ever.
TEST(ExtensionSlow, CompletionThatCannotTakeTheRequestMutexEndsWith500) {
  CIsapiExtension<> extension;
  HSE_VERSION_INFO info{};
  ASSERT_TRUE(extension.GetExtensionVersion(&info));
  ServedBlock block("GET", "Handler=AsyncSerial&mode=idle", "/page", kHandlers.c_str());
  ASSERT_EQ(extension.HttpExtensionProc(block.Block()), static_cast<DWORD>(HSE_STATUS_PENDING));
  // "idle;" is written after the mutex exists; the pass then suspends and releases it.
  for (int i = 0; i < 500 && block.Received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(block.Received(), "idle;");
  // Read while the request is suspended, so the handle is valid and no pass is using the mutex.
  const HANDLE mutex = static_cast<HostRequest*>(block.CompletionContext())->mutex;
  ASSERT_NE(mutex, nullptr);

  // Both events are manual-reset and start unsignalled, so a signal is kept even if it is set
  // before the other thread begins to wait.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The mutex needs another owner: a Win32 mutex can be taken again by the thread that holds it,
  // so holding it on the thread that runs the completion would block nothing. The 30 s wait
  // outlasts the 10 s limit, so the mutex stays held throughout.
  std::thread holder([&] {
    if (WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) return;
    SetEvent(held);
    // The request closes the mutex handle when it ends; ending this thread gives it up.
    WaitForSingleObject(release, 30000);
  });
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been joined,
  // which ends the whole process.
  EXPECT_EQ(WaitForSingleObject(held, 5000), WAIT_OBJECT_0);
  block.CompleteNow(0);  // waits the 10 s out
  SetEvent(release);
  holder.join();
  CloseHandle(held);
  CloseHandle(release);

  EXPECT_EQ(block.Sessions(), 1);
  EXPECT_EQ(block.Status(), 500u);
  // The headers went out with "idle;", so the late failure changes only the final status and adds
  // its page to the body.
  EXPECT_EQ(block.StatusLines(), std::vector<std::string>{"200 OK"});
  EXPECT_EQ(block.Received(), "idle;" + Page(24592));  // "The server encountered an unexpected error."
  EXPECT_TRUE(extension.TerminateExtension(0));
}

// Handles are numbered upwards and never reused: every value between two probes that is
// still open was opened in between and never closed.
std::vector<uintptr_t> HandlesOpenedBetween(HANDLE before, HANDLE after) {
  std::vector<uintptr_t> open;
  for (uintptr_t v = reinterpret_cast<uintptr_t>(before) + 1; v < reinterpret_cast<uintptr_t>(after); ++v) {
    if (platform::LookupHandle(reinterpret_cast<HANDLE>(v))) open.push_back(v);
  }
  return open;
}

// Linux lists one entry for each thread in this directory.
size_t ThreadCount() { return TestFolder::CountFiles("/proc/self/task", ""); }
size_t DescriptorCount() { return TestFolder::CountFiles("/proc/self/fd", ""); }

// Threads of earlier tests may still be leaving the task list: wait until the count holds.
size_t SettledThreadCount() {
  size_t count = ThreadCount();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const size_t now = ThreadCount();
    if (now == count) break;
    count = now;
  }
  return count;
}

TEST(ExtensionShutdown, LeavesNoThreadHandleOrTemporaryFileBehind) {
  const TestFolder tempFolder;
  const fs::path& temp = tempFolder.Path();
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string oldTemp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  setenv("TMPDIR", temp.c_str(), 1);

  // The lower probe: every handle the extension opens from here on gets a higher number.
  HANDLE before = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const size_t threadsBefore = SettledThreadCount();
  const size_t descriptorsBefore = DescriptorCount();
  {
    // Lives in a block of its own, so its destructor has run before the upper probe is made and
    // the handle check covers that too.
    CIsapiExtension<> extension;
    HSE_VERSION_INFO info{};
    ASSERT_TRUE(extension.GetExtensionVersion(&info));
    // Shows that start-up did create threads; without it, the equal counts at the end would prove
    // little.
    EXPECT_GT(ThreadCount(), threadsBefore);
    // The page is asked for twice, but the second answer comes from the cache, so a single file is
    // expected below.
    for (const char* query : {"Handler=Cached", "Handler=Cached", "Handler=AsyncSerial&mode=29", "Handler=Sync"}) {
      ServedBlock block("GET", query, "/shutdown", kHandlers.c_str());
      ASSERT_EQ(extension.HttpExtensionProc(block.Block()), static_cast<DWORD>(HSE_STATUS_PENDING));
      ASSERT_TRUE(block.WaitDone());
    }
    std::string cacheFolder;
    ASSERT_TRUE(platform::Utf16ToUtf8(extension.PageCache().BodyFolder(), &cacheFolder));
    // The cache's folder lies two levels below the temporary folder, hence the two steps up.
    EXPECT_EQ(fs::path(cacheFolder).parent_path().parent_path(), temp);
    EXPECT_EQ(TestFolder::CountFiles(cacheFolder, "TFR"), 1u);  // the cached page
    EXPECT_TRUE(extension.TerminateExtension(0));
    // An ended thread leaves the process's task list a moment after its handle is signalled.
    for (int i = 0; i < 200 && ThreadCount() != threadsBefore; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_EQ(DescriptorCount(), descriptorsBefore);
  }
  HANDLE after = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(HandlesOpenedBetween(before, after), std::vector<uintptr_t>{});
  CloseHandle(before);
  CloseHandle(after);
  // The cached page counted above must be gone as well, since shut-down empties the cache along
  // with its files.
  EXPECT_EQ(TestFolder::CountFiles(temp, ""), 0u);

  // The environment belongs to the whole process, so later tests would otherwise inherit a folder
  // that is deleted when this test ends.
  if (oldTemp.empty()) {
    unsetenv("TMPDIR");
  } else {
    setenv("TMPDIR", oldTemp.c_str(), 1);
  }
}

}  // namespace
}  // namespace quorvel
