// httpd_settings_test.cpp: what operators set through the real server: index documents and the
// folder redirect, the public address the extension is told, and the access log reopened on
// SIGHUP after rotation.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

namespace fs = std::filesystem;

// A site with index documents in some folders, none in one, and one that leads out of the root.
void WriteIndexSite(const TempSite& site) {
  site.Write("secret.txt", "TOPSECRET-outside-the-root");
  site.Write("site/index.html", "<html>home</html>");
  site.Write("site/docs/index.html", "<html>docs</html>");
  site.Write("site/docs/default.htm", "<html>default</html>");
  site.Write("site/empty/page.css", "body{}");
  site.Write("site/away/.keep", "");
  fs::create_symlink(site.base() / "secret.txt", site.site() / "away" / "index.html");
}

TEST(SettingsTest, FoldersServeTheirIndexDocumentAfterTheRedirectToTheirSlash) {
  TempSite site;
  WriteIndexSite(site);
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site)) << server.Stderr();
  struct Case {
    std::string target;
    int status;
    const char* body;      // for 200
    const char* location;  // for 301
  } cases[] = {
      {"/", 200, "<html>home</html>", ""},
      {"/docs/", 200, "<html>docs</html>", ""},
      {"/docs", 301, nullptr, "/docs/"},
      {"/docs?lang=en&x=%41", 301, nullptr, "/docs/?lang=en&x=%41"},
      {"/%64ocs", 301, nullptr, "/docs/"},
      {"/empty/", 403, nullptr, ""},
      {"/empty", 301, nullptr, "/empty/"},
      {"/away/", 403, nullptr, ""},
      {"/docs/index.html", 200, "<html>docs</html>", ""},
  };
  RawConnection c(server.port());
  for (const Case& k : cases) {
    ASSERT_TRUE(c.Send(Get(k.target))) << k.target;
    HttpResponse r;
    ASSERT_TRUE(c.ReadResponse(&r)) << k.target;
    EXPECT_EQ(r.status, k.status) << k.target;
    EXPECT_EQ(r.header("location"), k.location) << k.target;
    EXPECT_EQ(r.raw.find("TOPSECRET"), std::string::npos) << k.target;
    if (k.body != nullptr) {
      EXPECT_EQ(r.body, k.body) << k.target;
    }
  }

  // The index page answers conditions and ranges as any file does.
  ASSERT_TRUE(c.Send(Get("/docs/")));
  HttpResponse page;
  ASSERT_TRUE(c.ReadResponse(&page));
  ASSERT_FALSE(page.header("last-modified").empty());
  ASSERT_TRUE(c.Send(Get("/docs/", "If-Modified-Since: " + page.header("last-modified") + "\r\n")));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 304);
  ASSERT_TRUE(c.Send(Get("/docs/", "Range: bytes=6-9\r\n")));
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, "docs");
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
}

TEST(SettingsTest, IndexNamesAreASetting) {
  TempSite site;
  WriteIndexSite(site);
  struct Case {
    std::string names;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"default.htm,index.html", "/docs/", 200, "<html>default</html>"},
      {"default.htm,index.html", "/", 200, "<html>home</html>"},
      {"", "/", 403, nullptr},  // none: folders are refused as before
      {"", "/docs", 403, nullptr},
      {"", "/docs/", 403, nullptr},
  };
  for (const Case& c : cases) {
    HttpdProcess server{QUORVEL_TEST_EXTENSION};
    ASSERT_TRUE(server.Start(site, {"--index", c.names})) << server.Stderr();
    const HttpResponse r = Fetch(server.port(), Get(c.target));
    EXPECT_EQ(r.status, c.status) << "--index '" << c.names << "' " << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body) << "--index '" << c.names << "' " << c.target;
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
  }
}

// The extension is told the public address, whatever the listening port and the Host header.
TEST(SettingsTest, PublicAddressReachesTheExtension) {
  TempSite site;
  struct Case {
    std::vector<std::string> args;
    std::string serverPort;   // empty: the port listened on
    const char* https;
    const char* secure;
  } cases[] = {
      {{}, "", "off", "0"},
      {{"--server-port", "80"}, "80", "off", "0"},
      {{"--server-port", "443", "--https"}, "443", "on", "1"},
      {{"--https", "--server-port", "8443"}, "8443", "on", "1"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--server-name", "public.test"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HttpdProcess server{QUORVEL_TEST_EXTENSION};
    ASSERT_TRUE(server.Start(site, args)) << server.Stderr();
    const std::string port = c.serverPort.empty() ? std::to_string(server.port()) : c.serverPort;
    const HttpResponse r =
        Fetch(server.port(), "GET /x.dll?case=vars HTTP/1.1\r\nHost: other.test:1234\r\nConnection: close\r\n\r\n");
    for (const std::string& line : {std::string("SERVER_NAME=public.test\n"), "SERVER_PORT=" + port + "\n",
                                    std::string("HTTPS=") + c.https + "\n",
                                    std::string("SERVER_PORT_SECURE=") + c.secure + "\n"}) {
      EXPECT_NE(r.body.find(line), std::string::npos) << line << r.body;
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
  }
}

std::vector<std::string> LinesOf(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool HasLineFor(const std::vector<std::string>& lines, const std::string& target) {
  for (const std::string& line : lines)
    if (line.find("\"GET " + target + " HTTP/1.1\"") != std::string::npos) return true;
  return false;
}

// Log rotation: the file is renamed, SIGHUP makes the server write a new one at the same path,
// and every request is logged exactly once, in the old file or the new.
TEST(SettingsTest, SighupReopensTheRenamedAccessLog) {
  TempSite site;
  site.Write("site/page.txt", "page");
  const fs::path log = site.base() / "access.log", rotated = site.base() / "access.log.1";
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--access-log", log.string()})) << server.Stderr();
  RawConnection c(server.port());
  int requests = 0;
  auto request = [&](const std::string& target) {
    ++requests;
    HttpResponse r;
    return c.Send(Get(target)) && c.ReadResponse(&r) && r.status == 200;
  };
  ASSERT_TRUE(request("/page.txt?before"));
  fs::rename(log, rotated);
  ASSERT_EQ(kill(server.pid(), SIGHUP), 0);

  // The signal is taken in its own time: ask until a line shows in the new file (bounded).
  bool reopened = false;
  for (int attempt = 0; attempt < 200 && !reopened; ++attempt) {
    ASSERT_TRUE(request("/page.txt?after" + std::to_string(attempt))) << server.Stderr();
    reopened = fs::exists(log) && !LinesOf(log).empty();
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(reopened) << server.Stderr();
  const auto oldLines = LinesOf(rotated), newLines = LinesOf(log);
  EXPECT_TRUE(HasLineFor(oldLines, "/page.txt?before"));
  EXPECT_FALSE(HasLineFor(newLines, "/page.txt?before"));
  EXPECT_TRUE(HasLineFor(newLines, "/page.txt?after" + std::to_string(requests - 2)));
  EXPECT_EQ(oldLines.size() + newLines.size(), static_cast<size_t>(requests));
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Stderr();
}

}  // namespace
}  // namespace quorvel::httpd::testing
