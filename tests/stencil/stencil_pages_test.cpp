// stencil_pages_test.cpp: stencils served by the real quorvel-httpd and QuorvelIsapi through
// a handler library built on the stencil processor: the host's stencil cache keeps the parsed
// file (no second read), sees a rewritten file after its one-second re-validation, and each
// failure reaches the client as the host's error page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel {
namespace {

using httpd::testing::Fetch;
using httpd::testing::Get;
using httpd::testing::HttpdProcess;
using httpd::testing::HttpResponse;
using httpd::testing::TempSite;
namespace fs = std::filesystem;

constexpr char kCounted[] = "{{handler ../bin/StencilPages.dll/Counted}}";

class StencilPages : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_.site() / "bin");
    fs::create_directories(site_.site() / "pages");
    fs::copy_file(QUORVEL_STENCIL_PAGES, site_.site() / "bin" / "StencilPages.dll");
    ASSERT_TRUE(server_.Start(site_)) << server_.Stderr();
  }

  HttpResponse Request(const std::string& target) { return Fetch(server_.port(), Get(target)); }
  int FileReads() { return std::stoi(Request("/bin/StencilPages.dll?Handler=Reads").body); }
  std::string StatusLine(const HttpResponse& r) const { return r.head.substr(0, r.head.find("\r\n")); }

  TempSite site_;
  HttpdProcess server_{QUORVEL_TEST_EXTENSION};
};

TEST_F(StencilPages, SecondRequestComesFromTheCacheAndARewriteIsSeenAfterTheCheck) {
  site_.Write("site/pages/c.srf", std::string(kCounted) + "v1 {{Name}}");
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(Request("/pages/c.srf").body, "v1 Ada");
  EXPECT_EQ(FileReads(), 1);
  EXPECT_EQ(Request("/pages/c.srf").body, "v1 Ada");
  EXPECT_EQ(FileReads(), 1);

  // A rewrite with a later time: the cached stencil stays until the host's next check.
  site_.Write("site/pages/c.srf", std::string(kCounted) + "v2 {{Name}}");
  const fs::path file = site_.site() / "pages" / "c.srf";
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  const HttpResponse soon = Request("/pages/c.srf");
  if (std::chrono::steady_clock::now() - first < std::chrono::milliseconds(800)) {
    EXPECT_EQ(soon.body, "v1 Ada");
    EXPECT_EQ(FileReads(), 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Request("/pages/c.srf").body, "v2 Ada");
  const int reads = FileReads();
  EXPECT_EQ(Request("/pages/c.srf").body, "v2 Ada");
  EXPECT_EQ(FileReads(), reads);
}

TEST_F(StencilPages, AStencilHandlerNamedInALibraryUrlHasNoPage) {
  EXPECT_EQ(Request("/bin/StencilPages.dll?Handler=Counted").status, 404);
  EXPECT_EQ(FileReads(), 0);  // the library was not read as a stencil
}

TEST_F(StencilPages, SubHandlersAnswerTheirMethods) {
  site_.Write("site/pages/s.srf",
              std::string(kCounted) + "{{subhandler s ../bin/StencilPages.dll/Sub}}[{{s.Name(x)}}|{{Name}}]");
  const HttpResponse r = Request("/pages/s.srf");
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, "[sub:x|Ada]");
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(Request("/pages/s.srf").body, "[sub:x|Ada]");  // and again from the cache
}

TEST_F(StencilPages, FailuresAnswerWithTheHostsErrorPages) {
  site_.Write("outside.srf", "not in the site");
  struct Case {
    std::string stencil;
    std::string page;  // a part of the host's page for the sub-code
  } cases[] = {
      {"{{Unknown}}", "unexpected error while trying to parse the requested stencil"},
      {"{{Name", "unexpected error while trying to parse the requested stencil"},
      {"{{subhandler s ../bin/StencilPages.dll/Nobody}}{{s.Name}}", "could not be found in the specified handler .dll"},
      {"{{subhandler s ../bin/StencilPages.dll/Sub}}{{s.Missing}}", "could not be found in the specified handler .dll"},
      {"{{handler Other.dll/Twice}}", "could not be properly parsed by the stencil processor"},
      {"{{" + std::string(65, 'n') + "}}", "replacement name that was too long"},
      {"{{" + std::string(65, 'i') + ".Name}}", "id.tagname syntax was encountered"},
      {"{{include missing.srf}}", "SRF file could not be loaded"},
      {"{{include ../../outside.srf}}", "SRF file could not be loaded"},
      {"{{while Always}}x{{endwhile}}", "loaded but could not be successfully processed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "pages/e" + std::to_string(n++) + ".srf";
    site_.Write("site/" + name, std::string(kCounted) + c.stencil);
    const HttpResponse r = Request("/" + name);
    EXPECT_EQ(StatusLine(r), "HTTP/1.1 500 Internal Server Error") << c.stencil;
    EXPECT_NE(r.body.find(c.page), std::string::npos) << c.stencil << "\n" << r.body;
  }
}

}  // namespace
}  // namespace quorvel
