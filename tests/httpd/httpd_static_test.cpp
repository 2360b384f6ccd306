// httpd_static_test.cpp: static files through the real server, and paths that try to leave
// the site folder: not one byte of a file outside the root may come back.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

namespace fs = std::filesystem;

// The suite shares one site folder and one running server, while the tests open their own
// connections and leave the site's files as they are, so they can run in any order. The marked
// secret lies beside the served folder, not in it, and the links made here lead to it or to its
// folder. Plain requests check files, statuses and a large transfer; the escape table then checks
// that the marker stays out of the answers.
class StaticTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = std::make_unique<TempSite>();
    site_->Write("secret.txt", "TOPSECRET-outside-the-root");
    site_->Write("site/index.html", "<html>index</html>");
    site_->Write("site/sub/page.css", "body{}");
    std::string large(8 << 20, '\0');  // more than the socket buffers hold, so sendfile has to wait
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats (3, 10, ...
    // 255 at i=36, then 6), so a chunk shifted by less than 256 bytes shows up.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + 3);
    site_->Write("site/large.bin", large);
    fs::create_directory_symlink(site_->base(), site_->site() / "up");
    fs::create_symlink(site_->base() / "secret.txt", site_->site() / "secret-link.txt");
    // A link to a folder, but named like an extension, so the check on leaving the root is also
    // exercised for script paths.
    fs::create_symlink(site_->base(), site_->site() / "app.dll");
    // The relative target is resolved from the link's own folder, which keeps this one inside the
    // root.
    fs::create_symlink("index.html", site_->site() / "same.html");
    server_ = std::make_unique<HttpdProcess>(QUORVEL_TEST_EXTENSION);
    ASSERT_TRUE(server_->Start(*site_)) << server_->firstLine();
  }
  static void TearDownTestSuite() {
    // The server has to exit with 0 while its site still exists; only then are the process object
    // and the folder released.
    EXPECT_EQ(server_->Stop(SIGTERM), 0);
    server_.reset();
    site_.reset();
  }
  static int port() { return server_->port(); }

  // Static because gtest makes a new fixture object for each test.
  inline static std::unique_ptr<TempSite> site_;
  inline static std::unique_ptr<HttpdProcess> server_;
};

TEST_F(StaticTest, FilesHeadAndConditionalGet) {
  // Every exchange below uses this one connection, so each answer must be read in full before the
  // next request is sent.
  RawConnection c(port());
  ASSERT_TRUE(c.Send(Get("/index.html")));
  HttpResponse r;
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<html>index</html>");
  EXPECT_EQ(r.header("Content-Type"), "text/html");
  // The server's own date is sent back unchanged, so the 304 depends on neither the test's clock
  // nor its date formatting.
  const std::string modified = r.header("Last-Modified");
  ASSERT_FALSE(modified.empty());

  ASSERT_TRUE(c.Send(Get("/index.html", "If-Modified-Since: " + modified + "\r\n")));
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.status, 304);
  ASSERT_TRUE(c.Send("HEAD /sub/page.css HTTP/1.1\r\nHost: t\r\n\r\n"));
  // This answer to HEAD announces the 6 bytes of "body{}" but none follow; waiting for them would
  // stall the test.
  ASSERT_TRUE(c.ReadResponse(&r, true));
  EXPECT_EQ(r.header("Content-Type"), "text/css");
  EXPECT_EQ(r.header("Content-Length"), "6");
  ASSERT_TRUE(c.Send(Get("/same.html")));  // a link that stays inside the root is fine
  ASSERT_TRUE(c.ReadResponse(&r));
  EXPECT_EQ(r.body, "<html>index</html>");
}

TEST_F(StaticTest, StatusTable) {
  struct Case {
    const char* request;
    int status;
  } cases[] = {
      {"GET /nothing-here.txt HTTP/1.1\r\nHost: t\r\n\r\n", 404},
      {"GET /sub HTTP/1.1\r\nHost: t\r\n\r\n", 301},
      {"GET /sub/ HTTP/1.1\r\nHost: t\r\n\r\n", 403},  // a folder without an index document
      {"POST /index.html HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc", 405},
      {"PUT /new.txt HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 405},
  };
  for (const Case& c : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(c.request));
    HttpResponse r;
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.request;
    EXPECT_EQ(r.status, c.status) << c.request;
    if (c.status == 405) {
      EXPECT_EQ(r.header("Allow"), "GET, HEAD");
    }
    // The connection is still good: a body sent with the request was skipped.
    ASSERT_TRUE(conn.Send(Get("/index.html"))) << c.request;
    // Had the "abc" of the POST stayed unread, the server would see a request line starting
    // "abcGET" and this page would not come back.
    ASSERT_TRUE(conn.ReadResponse(&r)) << c.request;
    EXPECT_EQ(r.body, "<html>index</html>") << c.request;
  }
}

TEST_F(StaticTest, LargeFileGoesOutWhole) {
  const HttpResponse r = Fetch(port(), Get("/large.bin"));
  ASSERT_EQ(r.status, 200);
  // Compared inside EXPECT_TRUE so that a mismatch prints a size instead of two 8 MiB strings.
  EXPECT_TRUE(r.body == site_->Read("site/large.bin")) << r.body.size();
}

// The expected status tells how a target fails: 400 for a path that decodes to "..", a backslash
// step or a NUL, 404 for a name that merely doesn't exist, 403 for a link leading out, even when
// the path comes back in as /up/site/index.html does.
TEST_F(StaticTest, PathEscapesNeverReachOutsideFiles) {
  struct Case {
    const char* target;
    int status;
  } cases[] = {
      {"/../secret.txt", 400},
      {"/sub/../../secret.txt", 400},
      {"/%2e%2e/secret.txt", 400},
      {"/%2E%2E/%2e%2e/secret.txt", 400},
      {"/sub/%2e%2e/%2e%2e/secret.txt", 400},
      {"/..%2fsecret.txt", 400},
      {"/..%5csecret.txt", 400},
      {"/..\\secret.txt", 400},
      {"/%252e%252e/secret.txt", 404},  // decoded once only: a name with "%2e" in it
      {"/%25252e%25252e/secret.txt", 404},
      {"/secret.txt%00.html", 400},
      {"/up/secret.txt", 403},
      {"/secret-link.txt", 403},
      {"/up/site/index.html", 403},
      {"/app.dll/secret.txt", 403},  // a script path through a link that leaves the root
      {"/up/app.dll", 403},
      {"http://t/../secret.txt", 400},
  };
  for (const Case& c : cases) {
    RawConnection conn(port());
    ASSERT_TRUE(conn.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
    // Reading to the close also catches bytes sent after the declared body, which a parsed
    // response could hide.
    const std::string all = conn.ReadUntilClose().substr(0, 1 << 16);
    EXPECT_EQ(all.find("TOPSECRET"), std::string::npos) << c.target;
    // "HTTP/1.1 " is 9 characters and the status 3, hence 12.
    EXPECT_EQ(all.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.target << "\n" << all;
  }
}

}  // namespace
}  // namespace quorvel::httpd::testing
