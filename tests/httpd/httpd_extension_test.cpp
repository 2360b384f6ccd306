// httpd_extension_test.cpp: the control block, its callbacks and every support function,
// driven by the test extension inside the real server, over real sockets.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/isapi/httpext.h"
#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

// 6 MB of a pattern that shows a lost, doubled or shifted piece.
const std::string& BigFile() {
  static const std::string bytes = [] {
    std::string b(6'000'000, '\0');
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return b;
  }();
  return bytes;
}

class ExtensionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<TempSite>();
    site_->Write("site/data.txt", "0123456789abcdef");
    site_->Write("site/static.txt", "plain file");
    site_->Write("site/big.bin", BigFile());
    server_ = std::make_unique<HttpdProcess>(QUORVEL_TEST_EXTENSION);
    std::vector<std::string> args = {"--access-log", (site_->base() / "access.log").string()};
    // The suite runs once per place HttpExtensionProc can be called from (see CMakeLists.txt).
    if (const char* calls = std::getenv("QUORVEL_TEST_EXTENSION_CALLS")) {
      args.push_back("--extension-calls");
      args.push_back(calls);
    }
    ASSERT_TRUE(server_->Start(*site_, args,
                               {"QUORVEL_TEST_EVENTS=" + (site_->base() / "events.txt").string()}))
        << server_->firstLine();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(server_->Stop(SIGTERM), 0) << server_->Stderr();
    server_.reset();
    site_.reset();
  }
  static int port() { return server_->port(); }
  static std::string Root() {
    char real[4096];
    return realpath(site_->site().c_str(), real);
  }
  static HttpResponse Call(const std::string& target, const std::string& extra = "") {
    return Fetch(port(), Get(target, extra));
  }
  static std::string Post(const std::string& target, const std::string& body, const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: test\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
  }

  inline static std::unique_ptr<TempSite> site_;
  inline static std::unique_ptr<HttpdProcess> server_;
};

TEST_F(ExtensionTest, ControlBlockFields) {
  const HttpResponse r = Fetch(port(), Post("/bin/x.dll/extra%20path?case=ecb&a=%41", "hello world",
                                            "Content-Type: text/plain\r\n"));
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::string expected = "cbSize=" + std::to_string(sizeof(EXTENSION_CONTROL_BLOCK)) +
                               "\ndwVersion=" + std::to_string(HSE_VERSION) +
                               "\ndwHttpStatusCode=200\nmethod=POST\nquery=case=ecb&a=%41\n"
                               "pathInfo=/bin/x.dll/extra path\npathTranslated=" + Root() +
                               "/bin/x.dll/extra path\ncbTotalBytes=11\ncbAvailable=11\n"
                               "contentType=text/plain\ndata=hello world\n";
  EXPECT_EQ(r.body, expected);
}

TEST_F(ExtensionTest, ScriptMapRouting) {
  struct Case {
    const char* target;
    bool toExtension;
  } cases[] = {
      {"/missing/app.dll", true},   {"/APP.DLL/more?case=ecb", true}, {"/page.Srf", true},
      {"/x.dllx", false},           {"/static.txt", false},           {"/a.dll.txt", false},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Call(c.target);
    EXPECT_EQ(r.body.find("pathInfo=") != std::string::npos, c.toExtension) << c.target << "\n" << r.raw;
  }
}

TEST_F(ExtensionTest, BodyBeyondThePreloadComesThroughReadClient) {
  std::string body(100 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  HttpResponse r = Fetch(port(), Post("/x.dll?case=ecb", body));
  EXPECT_NE(r.body.find("cbTotalBytes=102400\ncbAvailable=49152\n"), std::string::npos) << r.body;
  r = Fetch(port(), Post("/x.dll?case=echo", body));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == body) << r.body.size();
  r = Fetch(port(), Post("/x.dll?case=asyncread", body));
  EXPECT_TRUE(r.body == "async-read 102400 " + body) << r.body.substr(0, 40);
}

TEST_F(ExtensionTest, BodyArrivingLateReachesASynchronousReader) {
  std::string body(100 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 26);
  const std::string request = Post("/x.dll?case=echo", body);
  const size_t cut = request.size() - 1000;
  RawConnection c(port());
  ASSERT_TRUE(c.Send(request.substr(0, cut)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader waits for the rest
  ASSERT_TRUE(c.Send(request.substr(cut) + Get("/static.txt")));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_TRUE(r.body == body) << r.body.size();
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.body, "plain file");
}

// A response head is held back to leave with the body, but not past a read of the request body:
// this client sends the rest of its body only once it has seen the head.
TEST_F(ExtensionTest, HeadGoesOutBeforeTheSessionWaitsForTheBody) {
  std::string body(60 * 1024, '\0');  // more than the preload, so the extension reads the rest
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const std::string request = Post("/x.dll?case=headthenecho", body);
  const size_t cut = request.size() - 4096;
  RawConnection c(port());
  c.timeout = std::chrono::milliseconds(5000);
  ASSERT_TRUE(c.Send(request.substr(0, cut)));
  ASSERT_TRUE(c.WaitFor("\r\n\r\n")) << "the head stayed back while the session waited for the body";
  ASSERT_TRUE(c.Send(request.substr(cut)));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(r.body == body) << r.body.size();
}

TEST_F(ExtensionTest, ExpectContinueGetsAnInterimAnswer) {
  RawConnection c(port());
  ASSERT_TRUE(c.Send("POST /x.dll?case=echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n"));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 100);
  ASSERT_TRUE(c.Send("12345"));
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "12345");
}

TEST_F(ExtensionTest, ChunkedRequestBodyIsDecoded) {
  const std::string request =
      "POST /x.dll?case=echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\nTrailer: x\r\n\r\n";
  HttpResponse r = Fetch(port(), request);
  EXPECT_EQ(r.body, "hello world!");
  r = Fetch(port(), "POST /x.dll?case=ecb HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\n\r\n");
  EXPECT_NE(r.body.find("cbTotalBytes=3\ncbAvailable=3\n"), std::string::npos) << r.body;
}

// A chunked body longer than the preload reaches the session as it arrives: its total is
// unknown, and every way of reading it gets each byte and then 0 at the end.
TEST_F(ExtensionTest, ChunkedBodyBeyondThePreloadHasAnUnknownLengthAndReadsToItsEnd) {
  std::string body(100 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::string chunks;
  for (size_t at = 0, size = 1; at < body.size(); at += size, size = size * 3 % 7919 + 1) {
    size = std::min(size, body.size() - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    chunks += line + body.substr(at, size) + "\r\n";
  }
  chunks += "0\r\n\r\n";
  const auto post = [&](const std::string& target) {
    return Fetch(port(), "POST " + target + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks);
  };
  HttpResponse r = post("/x.dll?case=ecb");
  EXPECT_NE(r.body.find("cbTotalBytes=4294967295\ncbAvailable=49152\n"), std::string::npos) << r.body;
  r = post("/x.dll?case=readtoend");
  EXPECT_TRUE(r.body == "4294967295 end-stays " + body) << r.body.substr(0, 40) << " " << r.body.size();
  r = post("/x.dll?case=echo");
  EXPECT_TRUE(r.body == body) << r.body.size();
  r = post("/x.dll?case=asyncread");
  EXPECT_TRUE(r.body == "async-read 102400 " + body) << r.body.substr(0, 40);
  r = post("/x.dll?case=vars");
  EXPECT_NE(r.body.find("\nCONTENT_LENGTH=\n"), std::string::npos) << r.body;
}

TEST_F(ExtensionTest, ServerVariables) {
  const HttpResponse r = Call("/bin/v.dll/tail?case=vars", "X-Test-Header: hi there\r\n");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");  // data before headers: default head, chunked
  const std::string p = std::to_string(port());
  for (const std::string& line : std::vector<std::string>{"ALL_HTTP=HTTP_HOST:test\nHTTP_X_TEST_HEADER:hi there\n", "ALL_RAW=Host: test\r\nX-Test-Header: hi there\r\n",
        "APPL_PHYSICAL_PATH=" + Root() + "/\n", "CONTENT_LENGTH=0\n", "GATEWAY_INTERFACE=CGI/1.1\n", "HTTPS=off\n",
        "INSTANCE_ID=1\n", "LOCAL_ADDR=127.0.0.1\n", "PATH_INFO=/bin/v.dll/tail\n",
        "PATH_TRANSLATED=" + Root() + "/bin/v.dll/tail\n", "QUERY_STRING=case=vars\n", "REMOTE_ADDR=127.0.0.1\n",
        "REQUEST_METHOD=GET\n", "SCRIPT_NAME=/bin/v.dll\n", "SERVER_NAME=127.0.0.1\n", "SERVER_PORT=" + p + "\n",
        "SERVER_PORT_SECURE=0\n", "SERVER_PROTOCOL=HTTP/1.1\n", "SERVER_SOFTWARE=quorvel-httpd/1.0.0\n",
        "URL=/bin/v.dll/tail\n", "HTTP_X_TEST_HEADER=hi there\n", "NO_SUCH_VARIABLE=!error=1413\n",
        "LOGON_USER=\n", "AUTH_TYPE=\n", "REMOTE_USER=\n"}) {
    EXPECT_NE(r.body.find(line), std::string::npos) << line << "\nin\n" << r.body;
  }
  EXPECT_EQ(r.body.find("!short-buffer-accepted"), std::string::npos);
  EXPECT_EQ(r.body.find("!exact-buffer-refused"), std::string::npos);
  EXPECT_NE(r.body.find("REMOTE_PORT="), std::string::npos);
}

TEST_F(ExtensionTest, AsynchronousWritesThenKeepAlive) {
  RawConnection c(port());
  ASSERT_TRUE(c.Send(Get("/x.dll?case=asyncwrite&count=5")));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.body, "piece 1\npiece 2\npiece 3\npiece 4\npiece 5\ndone clean\n");
  ASSERT_TRUE(c.Send(Get("/x.dll?case=later")));  // ended from a thread of the extension
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.body, "late answer\n");
  ASSERT_TRUE(c.Send(Get("/static.txt")));
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.body, "plain file");
}

TEST_F(ExtensionTest, SessionEndedWithNothingSent) {
  HttpResponse r = Call("/x.dll?case=status&status=204");
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  r = Call("/x.dll?case=later&status=404&write=0");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.header("Content-Length"), "0");

  RawConnection c(port());
  ASSERT_TRUE(c.Send(Get("/x.dll?case=error")));
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ExtensionTest, HeaderBlocksAreChecked) {
  const HttpResponse r = Call("/x.dll?case=badheaders");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "refused 87\nrefused 87\nrefused 87\nrefused 87\nrefused 87\nrefused 87\n");
}

TEST_F(ExtensionTest, ResponseFramingAndConnectionReuse) {
  struct Case {
    const char* target;
    const char* body;
    bool chunked;
    bool closes;
  } cases[] = {
      {"/x.dll?case=headers", "created", true, false},
      {"/x.dll?case=headers&length=7", "created", false, false},
      {"/x.dll?case=headers&keep=0", "created", false, true},
      {"/x.dll?case=headers&result=success", "created", true, true},
      {"/x.dll?case=headers&again=1", "created second-refused", true, false},
  };
  for (const Case& c : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(Get(c.target)));
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.target;
    EXPECT_EQ(r.status, 201) << c.target;
    EXPECT_EQ(r.header("X-Test"), "yes");
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("Transfer-Encoding") == "chunked", c.chunked) << c.target;
    if (c.closes) {
      EXPECT_TRUE(conn.ClosedByServer()) << c.target;
      continue;
    }
    ASSERT_TRUE(conn.Send(Get("/static.txt"))) << c.target;
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.target;
    EXPECT_EQ(r.body, "plain file") << c.target;
  }
}

TEST_F(ExtensionTest, BodyShorterThanItsLengthClosesTheConnection) {
  RawConnection c(port());
  ASSERT_TRUE(c.Send(Get("/x.dll?case=headers&length=20&body=short")));
  const std::string all = c.ReadUntilClose();
  EXPECT_NE(all.find("Content-Length: 20\r\n"), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - 5), "short");
}

TEST_F(ExtensionTest, RedirectHttp10AndHead) {
  HttpResponse r = Call("/x.dll?case=redirect");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.header("Location"), "/elsewhere?x=1");

  RawConnection c(port());
  ASSERT_TRUE(c.Send("GET /x.dll?case=later HTTP/1.0\r\n\r\n"));
  const std::string all = c.ReadUntilClose();  // no keep-alive: body runs to the close
  EXPECT_NE(all.find("\r\n\r\nlate answer\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("chunked"), std::string::npos);

  RawConnection h(port());
  ASSERT_TRUE(h.Send("HEAD /x.dll?case=headers HTTP/1.1\r\nHost: t\r\n\r\n"));
  ASSERT_TRUE(h.ReadResponse(&r, true));
  EXPECT_EQ(r.status, 201);
  ASSERT_TRUE(h.Send(Get("/static.txt")));  // nothing of the body came between the responses
  ASSERT_TRUE(h.ReadResponse(&r));
  EXPECT_EQ(r.body, "plain file");
}

TEST_F(ExtensionTest, TransmitFile) {
  struct Case {
    const char* query;
    const char* body;
    bool closes;
  } cases[] = {
      {"", "HEAD[0123456789abcdef]TAIL", false},
      {"&async=1&offset=2&count=5", "HEAD[23456]TAIL", false},
      {"&offset=10", "HEAD[abcdef]TAIL", false},
      {"&count=100", "HEAD[0123456789abcdef]TAIL", false},
      {"&sendheaders=1", "0123456789abcdef]TAIL", false},
      {"&async=1&disconnect=1", "HEAD[0123456789abcdef]TAIL", true},
  };
  for (const Case& c : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(Get(std::string("/x.dll?case=transmit") + c.query)));
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.query;
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
    EXPECT_EQ(r.header("Content-Type"), "text/plain") << c.query;
    if (c.closes) {
      EXPECT_TRUE(conn.ClosedByServer()) << c.query;
    }
  }
  EXPECT_NE(site_->Read("events.txt").find("transmitted 15 0"), std::string::npos) << site_->Read("events.txt");
}

// A file sent with "disconnect after send" is the response's end: the client has the close as
// soon as the file is out, not only once the extension ends the session.
TEST_F(ExtensionTest, DisconnectAfterSendClosesOnceTheFileIsOut) {
  RawConnection conn(port());
  ASSERT_TRUE(conn.Send(Get("/x.dll?case=transmit&bare=1&async=1&disconnect=1&endafter=1000")));
  HttpResponse r;
  ASSERT_TRUE(conn.ReadResponse(&r));
  EXPECT_EQ(r.body, "0123456789abcdef");
  EXPECT_TRUE(conn.ClosedByServer());
  EXPECT_EQ(site_->Read("events.txt").find("transmission's session ends"), std::string::npos)
      << "the close waited for the session's end";
  for (int i = 0; i < 200 && site_->Read("events.txt").find("transmission's session ends") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(site_->Read("events.txt").find("transmission's session ends"), std::string::npos);
}

// Far more than the socket buffers hold: a session's direct send stops part way, and the I/O
// thread's writer goes on from where it stopped.
TEST_F(ExtensionTest, TransmittedFileLargerThanTheSocketTakesReachesASlowReaderWhole) {
  for (const char* query : {"", "&async=1", "&async=1&disconnect=1", "&offset=3&count=5000000"}) {
    RawConnection conn(port(), 4096);
    ASSERT_TRUE(conn.Send(Get(std::string("/x.dll?case=transmit&file=big.bin") + query)));
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << query;
    const std::string part = std::string(query).find("offset") != std::string::npos ? BigFile().substr(3, 5000000)
                                                                                   : BigFile();
    EXPECT_EQ(r.body.size(), part.size() + 10) << query;
    EXPECT_TRUE(r.body == "HEAD[" + part + "]TAIL") << query;
  }
}

// A closing answer to a request read whole ends with an orderly close; when the client sent
// more while its session ran, the server still reads before it closes, so that the answer is
// not cut off by a reset.
TEST_F(ExtensionTest, ClosingAnswersEndWithAnOrderlyClose) {
  for (const bool sendsMore : {false, true}) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(Get("/x.dll?case=hold&ms=200", "Connection: close\r\n")));
    if (sendsMore) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(conn.Send(Get("/static.txt") + std::string(100000, 'x')));
    }
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << sendsMore;
    EXPECT_EQ(r.body, "held answer\n") << sendsMore;
    EXPECT_TRUE(conn.ClosedByServer()) << sendsMore;
    EXPECT_FALSE(conn.ResetByServer()) << sendsMore;
  }
}

// A held head and the file after it leave in one segment: a client does not wake up for the
// head alone, and a small page costs one packet instead of two.
TEST_F(ExtensionTest, HeadAndFileLeaveInOneSegment) {
  for (const char* query : {"", "&async=1", "&async=1&disconnect=1"}) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(Get(std::string("/x.dll?case=transmit&bare=1") + query)));
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << query;
    EXPECT_EQ(r.body, "0123456789abcdef") << query;
    EXPECT_EQ(conn.DataSegmentsReceived(), 1) << query;
  }
}

TEST_F(ExtensionTest, TokenMappingLogTextAndUnknownRequests) {
  EXPECT_EQ(Call("/x.dll?case=token").body, "token=yes null=refused");
  EXPECT_EQ(Call("/x.dll?case=map&url=/bin/app.dll/x").body,
            "path=" + Root() + "/bin/app.dll/x\nflags=517\nmatchingPath=" + std::to_string(Root().size()) + "\n");
  EXPECT_EQ(Call("/x.dll?case=map&url=/static.txt").body.substr(0, 5), "path=");
  EXPECT_NE(Call("/x.dll?case=map&url=/static.txt").body.find("flags=1\n"), std::string::npos);
  EXPECT_EQ(Call("/x.dll?case=map&url=/../etc/passwd").body, "error=87");
  EXPECT_EQ(Call("/x.dll?case=unknown").body, "result=0 error=87");
  EXPECT_EQ(Call("/x.dll?case=log", "User-Agent: agent/1\r\nReferer: http://r/\r\n").body, "logged");
  // The line is written when the session ends, which may be just after the answer arrived.
  const std::string line = "\"GET /x.dll?case=log HTTP/1.1\" 200 6 \"http://r/\" \"agent/1\" note-one+note-two\n";
  std::string log;
  for (int i = 0; i < 100 && log.find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = site_->Read("access.log");
  }
  EXPECT_NE(log.find(line), std::string::npos) << log;
}

TEST_F(ExtensionTest, PipelinedRequestsAreAnsweredInOrder) {
  RawConnection c(port());
  ASSERT_TRUE(c.Send(Get("/static.txt") + Get("/x.dll?case=later") + Get("/x.dll?case=asyncwrite&count=1") +
                     Get("/data.txt")));
  const char* expected[] = {"plain file", "late answer\n", "piece 1\ndone clean\n", "0123456789abcdef"};
  for (const char* body : expected) {
    HttpResponse r;
    ASSERT_TRUE(c.ReadResponse(&r)) << body;
    EXPECT_EQ(r.body, body);
  }
}

// Requests that arrive while a session runs wait for its end, and the session's end is seen
// whether the next request came during the session or only after it.
TEST_F(ExtensionTest, RequestsSentWhileTheSessionRunsWaitForItsEnd) {
  RawConnection c(port());
  ASSERT_TRUE(c.Send(Get("/x.dll?case=hold&ms=300")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(c.Send(Get("/static.txt") + Get("/x.dll?case=hold&ms=100")));
  const char* expected[] = {"held answer\n", "plain file", "held answer\n"};
  for (const char* body : expected) {
    HttpResponse r;
    ASSERT_TRUE(c.ReadResponse(&r)) << body;
    EXPECT_EQ(r.body, body);
  }
  // Ended with nothing sent after it: the next request, much later, finds the connection ready.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(c.Send(Get("/x.dll?case=later")));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.body, "late answer\n");
}

// Idle connections give their input buffer back at the sweep (once a second); a request larger
// than that buffer, after a session or a static file, is then read whole into a new one.
TEST_F(ExtensionTest, IdleConnectionsWakeUpWithALargeRequest) {
  std::string body(200 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  const std::string largeHeader = "X-Large: " + std::string(6000, 'h') + "\r\n";
  RawConnection afterSession(port()), afterFile(port());
  HttpResponse r;
  ASSERT_TRUE(afterSession.Send(Get("/x.dll?case=later")) && afterSession.ReadResponse(&r));
  ASSERT_TRUE(afterFile.Send(Get("/static.txt")) && afterFile.ReadResponse(&r));
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));  // two sweeps
  for (RawConnection* c : {&afterSession, &afterFile}) {
    const std::string request = "POST /x.dll?case=echo HTTP/1.1\r\nHost: t\r\n" + largeHeader +
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(c->Send(request));
    ASSERT_TRUE(c->ReadResponse(&r));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == body) << r.body.size();
    ASSERT_TRUE(c->Send(Get("/static.txt")) && c->ReadResponse(&r));
    EXPECT_EQ(r.body, "plain file");
  }
}

// An idle connection also gives back its last request's method, target and fields: the next
// request, with fewer and shorter fields and a longer target, sees its own head and nothing else.
TEST_F(ExtensionTest, IdleConnectionsStartTheNextHeadAfresh) {
  std::string manyFields;
  for (int i = 0; i < 12; ++i) manyFields += "X-Field-" + std::to_string(i) + ": " + std::string(300, 'v') + "\r\n";
  RawConnection c(port());
  HttpResponse r;
  ASSERT_TRUE(c.Send("POST /x.dll?case=vars HTTP/1.1\r\nHost: first\r\n" + manyFields +
                     "X-Test-Header: before\r\nContent-Length: 0\r\n\r\n") && c.ReadResponse(&r));
  ASSERT_EQ(r.status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));  // two sweeps
  const std::string longQuery = "case=vars&pad=" + std::string(2000, 'q');
  ASSERT_TRUE(c.Send(Get("/x.dll?" + longQuery, "X-Test-Header: after\r\n")) && c.ReadResponse(&r));
  ASSERT_EQ(r.status, 200);
  for (const std::string_view line : {"ALL_RAW=Host: test\r\nX-Test-Header: after\r\n\n", "HTTP_HOST=test\n",
                                   "HTTP_X_TEST_HEADER=after\n", "REQUEST_METHOD=GET\n"})
    EXPECT_NE(r.body.find(line), std::string::npos) << line << "\nin\n" << r.body.substr(0, 600);
  EXPECT_NE(r.body.find("QUERY_STRING=" + longQuery + "\n"), std::string::npos);
  EXPECT_EQ(r.body.find("X-Field-"), std::string::npos);
  ASSERT_TRUE(c.Send(Get("/static.txt")) && c.ReadResponse(&r));
  EXPECT_EQ(r.body, "plain file");
}

// An idle connection gives back its request state (head, parser, target, body) and its output's
// queues as well; each kind of exchange that uses them, sent again after two sweeps, takes them
// afresh and is answered whole.
TEST_F(ExtensionTest, IdleConnectionsServeEveryKindOfExchangeOnWaking) {
  std::string large(150 * 1024, '\0');  // over the size that leaves a file for file transmission
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('A' + i % 57);
  site_->Write("site/idle-large.bin", large);
  const std::string chunkedBody = large.substr(0, 70 * 1024);  // more than the preload
  std::string chunked;
  for (size_t at = 0; at < chunkedBody.size(); at += 10000) {
    const std::string piece = chunkedBody.substr(at, 10000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    chunked += std::string(size) + "\r\n" + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";

  struct Answer {
    int status;
    std::string body;
  };
  struct Step {
    std::string send;
    std::vector<Answer> answers;  // in order
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"asynchronous writes queued with their completions",
       {{Get("/x.dll?case=asyncwrite&count=4"), {{200, "piece 1\npiece 2\npiece 3\npiece 4\ndone clean\n"}}}}},
      {"a file transmitted by the session",
       {{Get("/x.dll?case=transmit&async=1&file=idle-large.bin"), {{200, "HEAD[" + large + "]TAIL"}}}}},
      {"a large static file", {{Get("/idle-large.bin"), {{200, large}}}}},
      {"pipelined requests, a session between two others",
       {{Post("/x.dll?case=echo", "first") + Get("/x.dll?case=later") + Get("/static.txt"),
         {{200, "first"}, {200, "late answer\n"}, {200, "plain file"}}}}},
      {"a body sent after 100 Continue",
       {{"POST /x.dll?case=echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n",
         {{100, ""}}},
        {"12345", {{200, "12345"}}}}},
      {"a chunked body beyond the preload",
       {{"POST /x.dll?case=echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
         {{200, chunkedBody}}}}},
  };
  const auto exchange = [](RawConnection& c, const Case& test, const char* when) {
    for (const Step& step : test.steps) {
      ASSERT_TRUE(c.Send(step.send)) << test.what << " " << when;
      for (const Answer& expected : step.answers) {
        HttpResponse r;
        ASSERT_TRUE(c.ReadResponse(&r)) << test.what << " " << when;
        EXPECT_EQ(r.status, expected.status) << test.what << " " << when;
        EXPECT_TRUE(r.body == expected.body) << test.what << " " << when << ": " << r.body.substr(0, 80);
      }
    }
  };
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (const Case& test : cases) {
    connections.push_back(std::make_unique<RawConnection>(port()));
    exchange(*connections.back(), test, "before idling");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));  // two sweeps
  for (size_t i = 0; i < std::size(cases); ++i) {
    exchange(*connections[i], cases[i], "after idling");
    exchange(*connections[i], cases[i], "once more");
  }
}

// A client that stops sending while its session runs still gets the answer, then the close;
// one that resets the connection makes the session's write fail.
TEST_F(ExtensionTest, ClientLeavesWhileTheSessionRuns) {
  {
    RawConnection c(port());
    ASSERT_TRUE(c.Send(Get("/x.dll?case=hold&ms=200")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.ShutdownSend();
    HttpResponse r;
    ASSERT_TRUE(c.ReadResponse(&r));
    EXPECT_EQ(r.body, "held answer\n");
    EXPECT_TRUE(c.ClosedByServer());
  }
  {
    RawConnection c(port());
    ASSERT_TRUE(c.Send(Get("/x.dll?case=hold&ms=200")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Reset();
  }
  std::string result;
  for (int i = 0; i < 100; ++i) {
    result = Call("/x.dll?case=goneresult").body;
    if (result != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(result, "write-failed " + std::to_string(ERROR_NETNAME_DELETED));
}

TEST_F(ExtensionTest, SynchronousWritesWaitWhileTooMuchIsQueued) {
  constexpr int kPieces = 1024;  // 64 MiB: far beyond the queue's bound and the socket buffers
  RawConnection c(port());
  ASSERT_TRUE(c.Send(Get("/x.dll?case=flood&pieces=" + std::to_string(kPieces))));
  // The client reads nothing yet, so the writer must be held, and stay held.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string held = Call("/x.dll?case=floodresult").body;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Call("/x.dll?case=floodresult").body, held);
  EXPECT_LT(std::stoi(held), kPieces);

  c.timeout = std::chrono::seconds(60);
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.body.size(), size_t{kPieces} * 64 * 1024);
  EXPECT_EQ(r.body.find_first_not_of('f'), std::string::npos);
  std::string written;
  for (int i = 0; i < 200 && written != std::to_string(kPieces); ++i) {
    written = Call("/x.dll?case=floodresult").body;
    if (written != std::to_string(kPieces)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(written, std::to_string(kPieces));
}

TEST_F(ExtensionTest, ClientGoneWhileTheSessionWrites) {
  {
    RawConnection c(port());
    ASSERT_TRUE(c.Send(Get("/x.dll?case=gone")));
    HttpResponse r;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }  // closed without reading
  std::string result;
  for (int i = 0; i < 300; ++i) {
    result = Call("/x.dll?case=goneresult").body;
    if (result != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(result.rfind("failed ", 0), 0u) << result;
  EXPECT_NE(result.find(" method=GET url=/x.dll"), std::string::npos) << result;
}

}  // namespace
}  // namespace quorvel::httpd::testing
