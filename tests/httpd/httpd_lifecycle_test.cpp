// httpd_lifecycle_test.cpp: the command line, loading the extension (and its refusals),
// and the orderly shut-down on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

TEST(Lifecycle, HelpVersionAndBadArguments) {
  HttpdProcess p;
  std::string out, err;
  EXPECT_EQ(p.RunToExit({"--help"}, {}, &out, &err), 0);
  EXPECT_NE(out.find("Usage: quorvel-httpd --root DIR --extension FILE"), std::string::npos);
  EXPECT_EQ(p.RunToExit({"--version"}, {}, &out, &err), 0);
  EXPECT_EQ(out, "quorvel-httpd/1.0.0\n");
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
  struct Case {
    const char* refuse;
    const char* message;
    const char* events;
  } cases[] = {
      {"attach", "DllMain refused to attach", "attach own-module\n"},
      {"version", "GetExtensionVersion failed", "attach own-module\nversion\ndetach\n"},
  };
  for (const Case& c : cases) {
    std::remove(events.c_str());
    HttpdProcess p;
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
  for (int signal_number : {SIGTERM, SIGINT}) {
    TempSite site;
    const std::string events = (site.base() / "events.txt").string();
    HttpdProcess server;
    ASSERT_TRUE(server.Start(site, {}, {"QUORVEL_TEST_EVENTS=" + events}));
    RawConnection idle(server.port());
    HttpResponse r;
    ASSERT_TRUE(idle.Send(Get("/x.dll?case=token")) && idle.ReadResponse(&r));
    RawConnection busy(server.port());
    ASSERT_TRUE(busy.Send(Get("/x.dll?case=hold&ms=800")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.Stop(signal_number), 0) << server.Stderr();
    ASSERT_TRUE(busy.ReadResponse(&r));
    EXPECT_EQ(r.body, "held answer\n");
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_EQ(site.Read("events.txt"), "attach own-module\nversion\nterminate 2\ndetach\n");
  }
}

TEST(Lifecycle, ServerNameAndScriptMapSettings) {
  TempSite site;
  site.Write("site/page.dll", "a plain file here");
  HttpdProcess server;
  ASSERT_TRUE(server.Start(site, {"--server-name", "example.test", "--script-map", ".cgi,.run"}));
  EXPECT_NE(Fetch(server.port(), Get("/app.cgi?case=vars")).body.find("SERVER_NAME=example.test\n"),
            std::string::npos);
  EXPECT_NE(Fetch(server.port(), Get("/x.RUN/more?case=ecb")).body.find("pathInfo=/x.RUN/more"), std::string::npos);
  EXPECT_EQ(Fetch(server.port(), Get("/page.dll")).body, "a plain file here");
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_EQ(server.Stdout(), "extension: Quorvel test extension\n");  // the description it reported
}

TEST(Lifecycle, GracePeriodEnds) {
  TempSite site;
  const std::string events = (site.base() / "events.txt").string();
  HttpdProcess server;
  ASSERT_TRUE(server.Start(site, {"--grace-period", "1"}, {"QUORVEL_TEST_EVENTS=" + events}));
  RawConnection busy(server.port());
  ASSERT_TRUE(busy.Send(Get("/x.dll?case=hold&ms=6000")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.Stop(SIGTERM, std::chrono::seconds(5)), 0);
  EXPECT_NE(server.Stderr().find("grace period over with 1 session(s) still open"), std::string::npos)
      << server.Stderr();
  EXPECT_EQ(site.Read("events.txt"), "attach own-module\nversion\nterminate 2\ndetach\n");
  EXPECT_TRUE(busy.ClosedByServer());
}

}  // namespace
}  // namespace quorvel::httpd::testing
