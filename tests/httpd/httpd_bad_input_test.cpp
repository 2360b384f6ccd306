// httpd_bad_input_test.cpp: malformed and oversized requests, ambiguous framing, and the
// time and connection limits of the server.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "platform/win32/types.h"
#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

using Clock = std::chrono::steady_clock;

// What the test extension's held session reports, once it has ended on its own thread.
std::string HeldSessionResult(int port) {
  std::string result;
  for (int i = 0; i < 200; ++i) {
    result = Fetch(port, Get("/x.dll?case=goneresult")).body;
    if (!result.empty() && result != "running") break;  // an empty body: the fetch itself failed, ask again
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return result;
}

TEST(BadInput, RequestsRefusedAndConnectionClosed) {
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--max-body-bytes", "1000"}));
  const std::string longUrl = "/" + std::string(9000, 'a');
  const std::string bigHeader = "X-Big: " + std::string(20000, 'b') + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"length and chunked", "POST /x.dll HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"chunked and length", "POST /x.dll HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
      {"two lengths", "POST /x.dll HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", 400},
      {"length list", "POST /x.dll HTTP/1.1\r\nHost: t\r\nContent-Length: 5, 6\r\n\r\nabcdef", 400},
      {"bad length", "POST /x.dll HTTP/1.1\r\nHost: t\r\nContent-Length: -1\r\n\r\n", 400},
      {"gzip coding", "POST /x.dll HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nabc", 501},
      {"gzip then chunked", "POST /x.dll HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"garbage line", "GARBAGE\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"bad version", "GET / HTTP/1.x\r\nHost: t\r\n\r\n", 400},
      {"version 2", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"no host", "GET /index.html HTTP/1.1\r\n\r\n", 400},
      {"relative target", "GET index.html HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"header without colon", "GET / HTTP/1.1\r\nHost: t\r\nnonsense\r\n\r\n", 400},
      {"long url", "GET " + longUrl + " HTTP/1.1\r\nHost: t\r\n\r\n", 414},
      {"large head", "GET / HTTP/1.1\r\nHost: t\r\n" + bigHeader + "\r\n", 431},
      {"large body", "POST /x.dll HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n", 413},
      {"large chunked body", "POST /x.dll HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" +
                                 std::string(2000, 'c') + "\r\n0\r\n\r\n", 413},
      {"bad chunk size", "POST /x.dll HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
  };
  for (const Case& c : cases) {
    RawConnection conn(server.port());
    ASSERT_TRUE(conn.ok());
    conn.Send(c.request);
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("Connection"), "close") << c.name;
    EXPECT_TRUE(conn.ClosedByServer()) << c.name;
  }
  // The server is unharmed.
  EXPECT_EQ(Fetch(server.port(), Get("/index.html")).body, "index");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(BadInput, TimeLimits) {
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--head-timeout", "1", "--idle-timeout", "1", "--session-timeout", "1"}));

  RawConnection partial(server.port());  // a head that never completes
  ASSERT_TRUE(partial.Send("GET /index.html HTTP/1.1\r\nHost:"));
  RawConnection idle(server.port());  // a keep-alive connection left idle
  ASSERT_TRUE(idle.Send(Get("/index.html")));
  HttpResponse r;
  ASSERT_TRUE(idle.ReadResponse(&r));
  RawConnection held(server.port());  // a session that outlives its limit
  ASSERT_TRUE(held.Send(Get("/x.dll?case=hold&ms=4000")));

  EXPECT_TRUE(partial.ClosedByServer());
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(held.ClosedByServer());
  // The session still has its control block: it writes (and fails) and ends normally.
  const std::string result = HeldSessionResult(server.port());
  EXPECT_EQ(result.rfind("write-failed", 0), 0u) << result;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// The server drops a session's connection once the session outlives its limit; the session's
// redirect then fails with the connection's error instead of claiming a response that never left.
TEST(BadInput, RedirectFailsOnceTheConnectionHasGone) {
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--session-timeout", "1"}));
  RawConnection held(server.port());
  ASSERT_TRUE(held.Send(Get("/x.dll?case=hold&ms=2500&then=redirect")));
  EXPECT_TRUE(held.ClosedByServer());
  const std::string result = HeldSessionResult(server.port());
  EXPECT_EQ(result, "redirect-failed " + std::to_string(ERROR_NETNAME_DELETED));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(BadInput, ConnectionLimit) {
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--max-connections", "2"}));
  RawConnection a(server.port()), b(server.port());
  HttpResponse r;
  ASSERT_TRUE(a.Send(Get("/index.html")) && a.ReadResponse(&r));
  ASSERT_TRUE(b.Send(Get("/index.html")) && b.ReadResponse(&r));
  RawConnection c(server.port());
  c.Send(Get("/index.html"));
  EXPECT_TRUE(c.ClosedByServer());
  a.Close();
  // Once one closes, a new connection is served again.
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    served = Fetch(server.port(), Get("/index.html")).body == "index";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quorvel::httpd::testing
