// extension_end_to_end_test.cpp: QuorvelIsapi.so inside the real quorvel-httpd, over real
// sockets, with the test handler library and the conversion service in the site's bin/.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel {
namespace {

using httpd::testing::Fetch;
using httpd::testing::Get;
using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::RawConnection;
using httpd::testing::TempSite;
namespace fs = std::filesystem;

constexpr char kLoadFailurePage[] =
    "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>LoadLibrary failed.</body></html>";

class ExtensionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_.site() / "bin");
    fs::create_directories(site_.site() / "pages");
    fs::create_directories(site_.base() / "tmp");
    fs::copy_file(QUORVEL_TEST_HANDLERS, site_.site() / "bin" / "TestHandlers.dll");
    if (fs::exists(QUORVEL_SERVICE_LIBRARY)) {
      fs::copy_file(QUORVEL_SERVICE_LIBRARY, site_.site() / "bin" / "Quorvel.dll");
    }
    site_.Write("site/pages/p.srf", "<html>{{handler ../bin/TestHandlers.dll/Sync}}</html>");
    ASSERT_TRUE(server_.Start(site_, {}, {"TMPDIR=" + (site_.base() / "tmp").string()})) << server_.Stderr();
  }

  HttpResponse Request(const std::string& target) { return Fetch(server_.port(), Get(target)); }

  // Page-cache files: the TFR files in the servers' cache folders.
  size_t TemporaryFiles() {
    size_t count = 0;
    std::error_code error;  // a server may remove a file or folder while it is counted
    for (fs::recursive_directory_iterator it(site_.base() / "tmp", error), end; !error && it != end;
         it.increment(error)) {
      count += it->path().filename().string().rfind("TFR", 0) == 0 ? 1 : 0;
    }
    return count;
  }
  // A recording's file exists from its start and is stored or deleted as its session ends,
  // which may come just after the client has the whole answer: waits (bounded) for `count`.
  size_t TemporaryFilesSettleAt(size_t count) {
    size_t now = TemporaryFiles();
    for (int i = 0; i < 250 && now != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = TemporaryFiles();
    }
    return now;
  }
  // Everything directly in the temporary folder: the cache folders of the servers.
  size_t TemporaryEntries() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(site_.base() / "tmp")) ++count;
    return count;
  }

  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

TEST_F(ExtensionEndToEnd, SynchronousAndAsynchronousResponses) {
  struct Case {
    std::string target;
    std::string body;
  } cases[] = {
      {"/bin/TestHandlers.dll?Handler=Sync", "hello from Sync GET Handler=Sync"},
      {"/bin/TestHandlers.dll", "hello from Default GET "},
      {"/bin/TestHandlers.dll?Handler=Async&mode=29", "one;two;"},
      {"/bin/TestHandlers.dll?Handler=Async&mode=31", "one;two;"},
      {"/bin/TestHandlers.dll?Handler=AsyncSerial&mode=29", "one;two;"},
      {"/bin/TestHandlers.dll?Handler=AsyncSerial&mode=31", "one;two;"},
      {"/pages/p.srf", "hello from Sync GET "},
      {"/bin/TestHandlers.dll?Handler=Identity", "impersonating"},
      {"/pages/P.SRF", ""},  // no such file: the stencil's own status
  };
  for (const Case& c : cases) {
    const HttpResponse r = Request(c.target);
    if (c.body.empty()) {
      EXPECT_EQ(r.status, 404) << c.target;
      continue;
    }
    EXPECT_EQ(r.status, 200) << c.target << "\n" << r.raw;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(ExtensionEndToEnd, ErrorPagesWithTheirStatusLines) {
  struct Case {
    std::string target;
    std::string line;
    std::string body;
  } cases[] = {
      {"/bin/TestHandlers.dll?Handler=Status&status=404", "HTTP/1.1 404 Not Found",
       "<html><head><title>Not Found</title></head><body>Not Found</body></html>"},
      {"/bin/TestHandlers.dll?Handler=Status&status=405", "HTTP/1.1 405 Method Not Allowed", "405 Method Not Allowed"},
      {"/bin/TestHandlers.dll?Handler=Nobody", "HTTP/1.1 500 Internal Server Error",
       "<html><head><title>Server Error</title></head><body><H1>Server Error</H1><P>One of the handlers named in a "
       "handler tag for the requested stencil could not be found in the specified handler .dll.</body></html>"},
      {"/bin/Missing.dll", "HTTP/1.1 500 Internal Server Error", kLoadFailurePage},
      {"/bin/TestHandlers.dll?Handler=OwnPage", "HTTP/1.1 404 Not Found", "my own missing page"},
      {"/bin/TestHandlers.dll?Handler=HeadersThenFail", "HTTP/1.1 200 OK",
       "partial;<html><head><title>Server Error</title></head><body>Server Error</body></html>"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Request(c.target);
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), c.line) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

// The system loader maps the part a truncated library lacks and dies touching it; the file is
// refused before it gets there.
TEST_F(ExtensionEndToEnd, ATruncatedLibraryGetsTheLoadFailurePageAndTheServerLivesOn) {
  site_.Write("site/bin/x.dll", site_.Read("site/bin/TestHandlers.dll").substr(0, 4096));
  for (int i = 0; i < 2; ++i) {
    const HttpResponse r = Request("/bin/x.dll?Handler=Sync");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, kLoadFailurePage);
  }
  EXPECT_EQ(Request("/bin/TestHandlers.dll?Handler=Sync").body, "hello from Sync GET Handler=Sync");
}

// A loaded library runs from a private copy: rewriting its file in place cannot take the
// pages it runs from away.
TEST_F(ExtensionEndToEnd, ALibraryRewrittenInPlaceWhileLoadedKeepsServing) {
  ASSERT_EQ(Request("/bin/TestHandlers.dll?Handler=Sync").body, "hello from Sync GET Handler=Sync");
  site_.Write("site/bin/TestHandlers.dll", std::string(4096, 'z'));  // truncated, then written
  EXPECT_EQ(Request("/bin/TestHandlers.dll?Handler=Sync").body, "hello from Sync GET Handler=Sync");
  EXPECT_EQ(Request("/bin/TestHandlers.dll?Handler=Async&mode=29").body, "one;two;");
}

TEST_F(ExtensionEndToEnd, PageRecordedThenServedFromTheCacheFile) {
  const HttpResponse first = Request("/bin/TestHandlers.dll?Handler=Cached");
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(first.body.rfind("page run ", 0), 0u);
  EXPECT_EQ(TemporaryFiles(), 1u);  // the recorded page
  for (int i = 0; i < 3; ++i) {
    const HttpResponse again = Request("/bin/TestHandlers.dll?Handler=Cached");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, first.body);  // the handler did not run again
    EXPECT_EQ(again.header("content-type"), "text/plain");
  }
  // Another query is another page.
  const HttpResponse other = Request("/bin/TestHandlers.dll?Handler=Cached&x=1");
  EXPECT_NE(other.body, first.body);
  // A POST neither uses nor fills the cache.
  const HttpResponse posted =
      Fetch(server_.port(), "POST /bin/TestHandlers.dll?Handler=Cached HTTP/1.1\r\nHost: localhost\r\n"
                            "Content-Length: 0\r\n\r\n");
  EXPECT_NE(posted.body, first.body);
}

TEST_F(ExtensionEndToEnd, ForwardedRequests) {
  struct Case {
    std::string to;
    std::string body;
  } cases[] = {
      {"bin/TestHandlers.dll%3FHandler%3DSync&state=0",
       "before;hello from Sync GET Handler=Sync;after status=0x00000000 resumes=0"},
      {"pages/p.srf&state=0", "before;hello from Sync GET ;after status=0x00000000 resumes=0"},
      {"bin/TestHandlers.dll%3FHandler%3DSuspendingChild&state=1",
       "before;child-part1;child-part2;;after status=0x001B00C8 resumes=1"},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Request("/bin/TestHandlers.dll?Handler=Forward&to=" + c.to);
    EXPECT_EQ(r.status, 200) << c.to;
    EXPECT_EQ(r.body, c.body) << c.to;
  }
}

// A hit sends from the body file its entry holds open. A client that reads slowly keeps the
// transfer going past the entry's expiry and culling: it still gets the whole page, while the
// requests after the culling are misses that record the page anew; the culled file goes
// when its transfer ends.
TEST_F(ExtensionEndToEnd, ACulledPageStillSendsTheTransferAlreadyStarted) {
  // The page must still be cached when the slow request comes: a sanitizer build on a loaded
  // machine has taken more than 1.5 s to make and fetch its 16 MiB.
  const std::string target = "/bin/TestHandlers.dll?Handler=Cached&padding=16777216&ttl=5000";
  const HttpResponse first = Request(target);
  ASSERT_EQ(first.status, 200);
  ASSERT_EQ(first.body.size(), 16777216 + first.body.find('.'));

  RawConnection slow(server_.port(), 4096);  // the page cannot fit in the buffers on the way
  slow.timeout = std::chrono::seconds(20);
  ASSERT_TRUE(slow.Send(Get(target)));
  ASSERT_TRUE(slow.WaitFor(first.body.substr(0, first.body.find('.'))));

  // The entry expires after 5 s and the culling pass runs every second: wait (bounded) for
  // a request that the handler answered again.
  std::string later;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    later = Request(target).body;
    if (later != first.body) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(later, first.body) << "the page was never culled";
  EXPECT_EQ(TemporaryFiles(), 2u);  // the culled page, still being sent, and its new recording

  HttpResponse sent;
  ASSERT_TRUE(slow.ReadResponse(&sent));
  EXPECT_EQ(sent.status, 200);
  EXPECT_TRUE(sent.body == first.body) << "sent " << sent.body.size() << " of " << first.body.size() << " bytes";
  // The culled file goes; the new recording stays, unless a slow run let it expire as well.
  EXPECT_LE(TemporaryFilesSettleAt(1), 1u);
}

TEST_F(ExtensionEndToEnd, StencilCachedByAHandlerLibrary) {
  const std::string stencil = (site_.site() / "pages" / "p.srf").string();
  const std::string library = (site_.site() / "bin" / "TestHandlers.dll").string();
  ASSERT_EQ(Request("/pages/p.srf").body, "hello from Sync GET ");
  const HttpResponse stored =
      Request("/bin/TestHandlers.dll?Handler=StoreStencil&srf=" + stencil + "&lib=" + library + "&name=Counters");
  ASSERT_EQ(stored.body, "stored hr=0x00000000");
  // The cached stencil names the "Counters" handler; the file still names "Sync".
  const HttpResponse cached = Request("/pages/p.srf");
  EXPECT_EQ(cached.status, 200);
  EXPECT_EQ(cached.body.rfind("init=1 ", 0), 0u) << cached.body;
}

TEST_F(ExtensionEndToEnd, ConversionServiceAnswersTheClientsEnvelope) {
  if (!fs::exists(QUORVEL_SERVICE_LIBRARY)) GTEST_SKIP() << "Quorvel.dll is not built";
  const std::string envelope =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<snp:ConTempFah2Cel xmlns:snp=\"urn:QuorvelService\">"
      "<dFahrenheit>212</dFahrenheit>"
      "</snp:ConTempFah2Cel>"
      "</soap:Body></soap:Envelope>";
  ASSERT_EQ(envelope.size(), 431u);
  const HttpResponse r = Fetch(server_.port(),
                               "POST /bin/Quorvel.dll?Handler=Default HTTP/1.1\r\nHost: localhost\r\n"
                               "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"#ConTempFah2Cel\"\r\n"
                               "Content-Length: 431\r\n\r\n" + envelope);
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_NE(r.body.find(">100</return>"), std::string::npos) << r.body;
}

// 64 connections, 10,000 requests in all: keep-alive synchronous requests; every eighth
// request an asynchronous one and every eighth another a page from the cache, each on a
// connection of its own (both end with the connection).
TEST_F(ExtensionEndToEnd, ManyConcurrentRequestsAreAllAnsweredCorrectly) {
  constexpr int kConnections = 64;
  constexpr int kRequests = 10000;
  const std::string cachedTarget = "/bin/TestHandlers.dll?Handler=Cached&load=1";
  const std::string cachedBody = Request(cachedTarget).body;
  ASSERT_EQ(cachedBody.rfind("page run ", 0), 0u);
  std::atomic<int> next{0};
  std::atomic<int> good{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&, c] {
      auto connection = std::make_unique<RawConnection>(server_.port());
      for (int i; (i = next++) < kRequests;) {
        const bool async = i % 8 == 0;
        const bool cached = i % 8 == 4;
        const std::string id = std::to_string(c) + "-" + std::to_string(i);
        std::string target = "/bin/TestHandlers.dll?Handler=Sync&id=" + id;
        std::string expected = "hello from Sync GET Handler=Sync&id=" + id;
        if (async) {
          target = "/bin/TestHandlers.dll?Handler=AsyncSerial&mode=29&id=" + id;
          expected = "one;two;";
        } else if (cached) {
          target = cachedTarget;
          expected = cachedBody;
        }
        const bool ownConnection = async || cached;
        if (ownConnection || !connection->ok()) connection = std::make_unique<RawConnection>(server_.port());
        HttpResponse r;
        const bool read = connection->Send(Get(target)) && connection->ReadResponse(&r);
        if (read && r.status == 200 && r.body == expected) {
          ++good;
        } else {
          ++bad;
          connection = std::make_unique<RawConnection>(server_.port());
        }
        if (ownConnection) connection = std::make_unique<RawConnection>(server_.port());
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(good.load(), kRequests);
}

TEST_F(ExtensionEndToEnd, ShutdownLeavesNoTemporaryFile) {
  ASSERT_EQ(Request("/bin/TestHandlers.dll?Handler=Cached").status, 200);
  ASSERT_EQ(Request("/bin/TestHandlers.dll?Handler=Cached&y=2").status, 200);
  EXPECT_EQ(TemporaryFiles(), 2u);
  EXPECT_EQ(TemporaryEntries(), 1u);  // the server's own cache folder
  EXPECT_EQ(server_.Stop(SIGTERM), 0) << server_.Stderr();
  EXPECT_EQ(TemporaryEntries(), 0u);
}

// A killed server cannot clean up: the next one to start removes what it left, and only that.
TEST_F(ExtensionEndToEnd, TheFilesOfAKilledServerGoWhenTheNextOneStarts) {
  ASSERT_EQ(Request("/bin/TestHandlers.dll?Handler=Cached").status, 200);
  ASSERT_EQ(Request("/bin/TestHandlers.dll?Handler=Cached&y=2").status, 200);
  HttpdProcess neighbour{QUORVEL_TEST_EXTENSION};  // a live server with the same temporary folder keeps its pages
  ASSERT_TRUE(neighbour.Start(site_, {}, {"TMPDIR=" + (site_.base() / "tmp").string()})) << neighbour.Stderr();
  ASSERT_EQ(Fetch(neighbour.port(), Get("/bin/TestHandlers.dll?Handler=Cached")).status, 200);
  EXPECT_EQ(TemporaryFilesSettleAt(3), 3u);
  server_.Stop(SIGKILL);
  EXPECT_EQ(TemporaryFiles(), 3u);

  HttpdProcess next{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(next.Start(site_, {}, {"TMPDIR=" + (site_.base() / "tmp").string()})) << next.Stderr();
  ASSERT_EQ(Fetch(next.port(), Get("/bin/TestHandlers.dll?Handler=Sync")).status, 200);  // started for sure
  EXPECT_EQ(TemporaryFiles(), 1u);  // the neighbour's page
  EXPECT_EQ(Fetch(neighbour.port(), Get("/bin/TestHandlers.dll?Handler=Cached")).status, 200);
  EXPECT_EQ(next.Stop(SIGTERM), 0) << next.Stderr();
  EXPECT_EQ(neighbour.Stop(SIGTERM), 0) << neighbour.Stderr();
  EXPECT_EQ(TemporaryEntries(), 0u);
}

// Each new query of a cacheable page is a new entry: a client making them without end must
// not fill the disk. The cache keeps at most its 1000 entries, the newest ones.
TEST_F(ExtensionEndToEnd, DistinctQueriesWithoutEndStayWithinThePageCacheBound) {
  constexpr int kQueries = 1100;
  std::string first, last;
  for (int i = 0; i < kQueries; ++i) {
    const HttpResponse r = Request("/bin/TestHandlers.dll?Handler=Cached&q=" + std::to_string(i));
    ASSERT_EQ(r.status, 200) << i;
    if (i == 0) first = r.body;
    if (i == kQueries - 1) last = r.body;
  }
  EXPECT_EQ(TemporaryFilesSettleAt(1000), 1000u);
  EXPECT_EQ(Request("/bin/TestHandlers.dll?Handler=Cached&q=" + std::to_string(kQueries - 1)).body, last);
  EXPECT_NE(Request("/bin/TestHandlers.dll?Handler=Cached&q=0").body, first);  // given up, run again
}

TEST_F(ExtensionEndToEnd, AUrlTooLongForACacheKeyIsServedUncached) {
  const std::string target = "/bin/TestHandlers.dll?Handler=Cached&q=" + std::string(8000, 'q');
  const HttpResponse first = Request(target);
  ASSERT_EQ(first.status, 200) << first.head;
  EXPECT_EQ(first.body.rfind("page run ", 0), 0u);
  const HttpResponse second = Request(target);
  EXPECT_EQ(second.status, 200) << second.head;
  EXPECT_NE(second.body, first.body);  // the handler ran again
  EXPECT_EQ(TemporaryEntries(), 0u);
}

// Only the one documented form of the WSDL's URL is recorded; the other forms a client may
// use get the same document and leave nothing behind.
TEST_F(ExtensionEndToEnd, OnlyTheCanonicalWsdlUrlIsKeptInThePageCache) {
  if (!fs::exists(QUORVEL_SERVICE_LIBRARY)) GTEST_SKIP() << "Quorvel.dll is not built";
  const HttpResponse canonical = Request("/bin/Quorvel.dll?Handler=Default&wsdl");
  ASSERT_EQ(canonical.status, 200) << canonical.raw;
  ASSERT_NE(canonical.body.find("urn:QuorvelService"), std::string::npos);
  EXPECT_EQ(TemporaryFilesSettleAt(1), 1u);
  for (const char* query : {"Handler=Default&WSDL", "wsdl&Handler=Default", "Handler=Default&wsdl&x=1",
                            "Handler=Default&wsdl=", "Handler=Default&Wsdl&n=2"}) {
    const HttpResponse r = Request(std::string("/bin/Quorvel.dll?") + query);
    EXPECT_EQ(r.status, 200) << query;
    EXPECT_EQ(r.body, canonical.body) << query;
    EXPECT_EQ(TemporaryFilesSettleAt(1), 1u) << query;
  }
}

// The temporary folder missing, not a folder, or not writable: every page is still served,
// by its handler, and the server's log says once why nothing is cached.
TEST(ExtensionEndToEndTemporaryFolder, APageCacheWithoutFilesServesEveryPageAndWarnsOnce) {
  TempSite site;
  fs::create_directories(site.site() / "bin");
  fs::copy_file(QUORVEL_TEST_HANDLERS, site.site() / "bin" / "TestHandlers.dll");
  const bool service = fs::exists(QUORVEL_SERVICE_LIBRARY);
  if (service) fs::copy_file(QUORVEL_SERVICE_LIBRARY, site.site() / "bin" / "Quorvel.dll");
  site.Write("plain", "not a folder");
  for (const fs::path& temporary : {site.base() / "plain", site.base() / "missing", fs::path("/sys")}) {
    HttpdProcess server{QUORVEL_TEST_EXTENSION};
    ASSERT_TRUE(server.Start(site, {}, {"TMPDIR=" + temporary.string()})) << server.Stderr();
    std::string previous;
    for (int i = 0; i < 3; ++i) {
      const HttpResponse page = Fetch(server.port(), Get("/bin/TestHandlers.dll?Handler=Cached"));
      EXPECT_EQ(page.status, 200) << temporary << page.raw;
      EXPECT_EQ(page.body.rfind("page run ", 0), 0u) << temporary;
      EXPECT_NE(page.body, previous) << temporary;  // run every time
      previous = page.body;
      if (!service) continue;
      const HttpResponse wsdl = Fetch(server.port(), Get("/bin/Quorvel.dll?Handler=Default&wsdl"));
      EXPECT_EQ(wsdl.head.substr(0, wsdl.head.find("\r\n")), "HTTP/1.1 200 OK") << temporary;
      EXPECT_NE(wsdl.body.find("urn:QuorvelService"), std::string::npos) << temporary;
      const HttpResponse guide = Fetch(server.port(), Get("/bin/Quorvel.dll?Handler=Default"));
      EXPECT_EQ(guide.status, 200) << temporary;
      EXPECT_NE(guide.body.find("ConTempFah2Cel"), std::string::npos) << temporary;
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
    const std::string log = server.Stderr();
    size_t warnings = 0;
    for (size_t at = log.find("warning: the page cache"); at != std::string::npos;
         at = log.find("warning: the page cache", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, 1u) << temporary << "\n" << log;
    EXPECT_EQ(log.find("out of memory"), std::string::npos) << log;
  }
  EXPECT_EQ(site.Read("plain"), "not a folder");
  EXPECT_FALSE(fs::exists(site.base() / "missing"));
}

}  // namespace
}  // namespace quorvel
