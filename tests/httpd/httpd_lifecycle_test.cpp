// httpd_lifecycle_test.cpp: the command line, loading the extension (and its refusals),
// and the orderly shut-down on SIGTERM and SIGINT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

// Binds a throwaway socket to ::1 with port 0, so the kernel picks a free port and no running
// service can make the check fail. A machine may offer the IPv6 family without having the ::1
// address: socket() then succeeds and only bind() tells the difference.
bool HasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// The first line of the answer to `request` sent to [::1]:port, or "" when nothing answers.
std::string FirstLineOverIpv6Loopback(int port, const std::string& request) {
  const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Five seconds for each receive and send, so a server that accepts but stays silent makes recv
  // fail and yields "" instead of hanging the test.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  std::string answer;
  // A partial send counts as no answer. MSG_NOSIGNAL turns a write to a closed connection into an
  // error; without it SIGPIPE would end the whole test process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[256];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // Without a CRLF, find gives npos and substr keeps everything received; an empty answer stays
  // empty.
  return answer.substr(0, answer.find("\r\n"));
}

// "localhost" resolves to ::1 first on many machines, so the IPv4 loopback is also served on ::1.
TEST(Lifecycle, Ipv4LoopbackIsAlsoServedOnIpv6Loopback) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site));
  EXPECT_EQ(FirstLineOverIpv6Loopback(server.port(), Get("/index.html")), "HTTP/1.1 200 OK");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// Every I/O thread listens on the port of its own, but a port already served is still refused:
// a second server must not quietly take a share of the first one's connections.
TEST(Lifecycle, PortAlreadyServedIsRefused) {
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess first{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(first.Start(site));
  HttpdProcess second{QUORVEL_TEST_EXTENSION};
  std::string out, err;
  // The second server gets the first one's actual port rather than 0, and runs through RunToExit
  // because it is expected to end by itself.
  EXPECT_EQ(second.RunToExit({"--root", site.site().string(), "--extension", QUORVEL_TEST_EXTENSION, "--listen",
                              "127.0.0.1:" + std::to_string(first.port())}, {}, &out, &err), 1);
  EXPECT_NE(err.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << err;
  // Each Fetch opens a new connection, so twenty of them would probably show a listener left
  // behind by the second server, where a single one could reach the right server by luck.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Fetch(first.port(), Get("/index.html")).status, 200);
  EXPECT_EQ(first.Stop(SIGTERM), 0);
}

TEST(Lifecycle, HelpVersionAndBadArguments) {
  HttpdProcess p{QUORVEL_TEST_EXTENSION};
  std::string out, err;
  EXPECT_EQ(p.RunToExit({"--help"}, {}, &out, &err), 0);
  EXPECT_NE(out.find("Usage: quorvel-httpd --root DIR --extension FILE"), std::string::npos);
  EXPECT_EQ(p.RunToExit({"--version"}, {}, &out, &err), 0);
  // Compares the first line with its newline. If there were no newline, npos + 1 wraps to 0 and
  // the empty string fails the comparison.
  EXPECT_EQ(out.substr(0, out.find('\n') + 1), "quorvel-httpd/1.0.0\n");
  EXPECT_NE(out.find("memory allocator: "), std::string::npos) << out;
  // Exit code 2 marks a command line that is incomplete; the cases below have the options they
  // need but fail at start-up, and give 1.
  EXPECT_EQ(p.RunToExit({"--root", "/tmp"}, {}, &out, &err), 2);
  EXPECT_NE(err.find("--extension is required"), std::string::npos);
  EXPECT_EQ(p.RunToExit({"--root", "/nonexistent-folder", "--extension", QUORVEL_TEST_EXTENSION, "--listen",
                         "127.0.0.1:0"}, {}, &out, &err), 1);
  EXPECT_NE(err.find("cannot open the site folder"), std::string::npos) << err;
  EXPECT_EQ(p.RunToExit({"--root", "/tmp", "--extension", "/nonexistent.so"}, {}, &out, &err), 1);
  EXPECT_NE(err.find("cannot load /nonexistent.so"), std::string::npos) << err;
}

TEST(Lifecycle, ExtensionThatRefusesToLoad) {
  TempSite site;
  const std::string events = (site.base() / "events.txt").string();
  // The expected events differ by how far loading got: a refused attach is not followed by a
  // detach, while a refused version comes after a successful attach and so must be paired with
  // one.
  struct Case {
    const char* refuse;
    const char* message;
    const char* events;
  } cases[] = {
      {"attach", "DllMain refused to attach", "attach own-module\n"},
      {"version", "GetExtensionVersion failed", "attach own-module\nversion\ndetach\n"},
  };
  for (const Case& c : cases) {
    // Both cases share one events file, so the lines of the first must not remain for the second.
    // On the first pass there is nothing to remove, and the result is ignored.
    std::remove(events.c_str());
    HttpdProcess p{QUORVEL_TEST_EXTENSION};
    std::string out, err;
    EXPECT_EQ(p.RunToExit({"--root", site.site().string(), "--extension", QUORVEL_TEST_EXTENSION, "--listen",
                           "127.0.0.1:0"},
                          {std::string("QUORVEL_TEST_REFUSE=") + c.refuse, "QUORVEL_TEST_EVENTS=" + events}, &out,
                          &err),
              1)
        << c.refuse;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(out.find("listening"), std::string::npos);
    EXPECT_EQ(site.Read("events.txt"), c.events) << c.refuse;
  }
}

TEST(Lifecycle, InFlightRequestFinishesBeforeTheExtensionIsUnloaded) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    TempSite site;
    const std::string events = (site.base() / "events.txt").string();
    HttpdProcess server{QUORVEL_TEST_EXTENSION};
    ASSERT_TRUE(server.Start(site, {}, {"QUORVEL_TEST_EVENTS=" + events}));
    RawConnection idle(server.port());
    HttpResponse r;
    // A completed request leaves this connection open and unused, so the stop meets one idle and
    // one busy connection.
    ASSERT_TRUE(idle.Send(Get("/x.dll?case=token")) && idle.ReadResponse(&r));
    RawConnection busy(server.port());
    ASSERT_TRUE(busy.Send(Get("/x.dll?case=hold&ms=800")));
    // Gives the request time to reach the extension: of the 800 ms hold about 600 ms are left when
    // the signal is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.Stop(signalNumber), 0) << server.Stderr();
    // The server process has already exited here; the answer it sent waits in this socket's
    // receive buffer.
    ASSERT_TRUE(busy.ReadResponse(&r));
    EXPECT_EQ(r.body, "held answer\n");
    EXPECT_TRUE(idle.ClosedByServer());
    // The order matters: terminate must come before detach, and each appears once.
    EXPECT_EQ(site.Read("events.txt"), "attach own-module\nversion\nterminate 2\ndetach\n");
  }
}

// Connections that idled long enough to give their state back close as others do at the stop.
TEST(Lifecycle, IdleConnectionsThatGaveTheirStateBackCloseAtTheStop) {
  TempSite site;
  site.Write("site/static.txt", "plain file");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site));
  // One connection is last answered by the extension and the other by a plain file, so both ways
  // of becoming idle are covered.
  RawConnection afterSession(server.port()), afterFile(server.port());
  HttpResponse r;
  ASSERT_TRUE(afterSession.Send(Get("/x.dll?case=token")) && afterSession.ReadResponse(&r));
  ASSERT_TRUE(afterFile.Send(Get("/static.txt")) && afterFile.ReadResponse(&r));
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));  // two sweeps
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
  EXPECT_TRUE(afterSession.ClosedByServer());
  EXPECT_TRUE(afterFile.ClosedByServer());
}

TEST(Lifecycle, ServerNameAndScriptMapSettings) {
  TempSite site;
  site.Write("site/page.dll", "a plain file here");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--server-name", "example.test", "--script-map", ".cgi,.run"}));
  // The map given replaces .dll: .cgi reaches the extension, .RUN matches .run whatever its case,
  // and page.dll is now served as a file.
  EXPECT_NE(Fetch(server.port(), Get("/app.cgi?case=vars")).body.find("SERVER_NAME=example.test\n"),
            std::string::npos);
  EXPECT_NE(Fetch(server.port(), Get("/x.RUN/more?case=ecb")).body.find("pathInfo=/x.RUN/more"), std::string::npos);
  EXPECT_EQ(Fetch(server.port(), Get("/page.dll")).body, "a plain file here");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  // An exact comparison, so any further line on standard output after the first one would fail it.
  EXPECT_EQ(server.Stdout(), "extension: Quorvel test extension\n");  // the description it reported
}

TEST(Lifecycle, GracePeriodEnds) {
  TempSite site;
  const std::string events = (site.base() / "events.txt").string();
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--grace-period", "1"}, {"QUORVEL_TEST_EVENTS=" + events}));
  RawConnection busy(server.port());
  ASSERT_TRUE(busy.Send(Get("/x.dll?case=hold&ms=6000")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The hold has about 5.8 s left at the signal, longer than the 5 s allowed here, so an exit in
  // time shows that the server stopped waiting after its 1 s grace period.
  EXPECT_EQ(server.Stop(SIGTERM, std::chrono::seconds(5)), 0);
  EXPECT_NE(server.Stderr().find("grace period over with 1 session(s) still open"), std::string::npos)
      << server.Stderr();
  // The extension is still told to terminate and is detached, although a session was open.
  EXPECT_EQ(site.Read("events.txt"), "attach own-module\nversion\nterminate 2\ndetach\n");
  EXPECT_TRUE(busy.ClosedByServer());
}

}  // namespace
}  // namespace quorvel::httpd::testing
