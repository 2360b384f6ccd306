// static_files_test.cpp: serving files of a real temporary site, and refusing paths that
// lead out of it.
#include "webserver/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "webserver/http_text.h"

namespace quorvel::httpd {
namespace {

namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("static_files_test_" + std::to_string(getpid()));
    fs::create_directories(base_ / "site/sub");
    Write(base_ / "site/index.html", "<p>hello</p>");
    Write(base_ / "secret.txt", "SECRET-OUTSIDE");
    fs::create_directory_symlink(base_, base_ / "site/up");
    fs::create_symlink(base_ / "secret.txt", base_ / "site/link.txt");
    fs::create_symlink("index.html", base_ / "site/inside.html");
    ASSERT_TRUE(files_.Open((base_ / "site").string()));
  }
  void TearDown() override { fs::remove_all(base_); }

  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  std::string Serve(const char* method, const char* path, int* status, const char* ims = "") {
    std::string out;
    const StaticResponse r = files_.Serve(method, path, ims, true, 11, &out);
    *status = r.status;
    EXPECT_FALSE(r.file.valid());
    return out;
  }

  fs::path base_;
  StaticFiles files_;
};

TEST_F(StaticFilesTest, ServesFilesWithTypeLengthAndDate) {
  int status = 0;
  const std::string out = Serve("GET", "/index.html", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(out.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_NE(out.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_NE(out.find("Last-Modified: "), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 12), "<p>hello</p>");

  const std::string head = Serve("HEAD", "/index.html", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  EXPECT_EQ(Serve("GET", "/inside.html", &status).substr(out.size() - 12), "<p>hello</p>");
}

TEST_F(StaticFilesTest, StatusTable) {
  struct Case {
    const char* method;
    const char* path;
    int status;
  } cases[] = {
      {"GET", "/missing.html", 404}, {"GET", "/sub", 403},          {"GET", "/", 403},
      {"POST", "/index.html", 405},  {"DELETE", "/missing", 405},   {"GET", "/link.txt", 403},
      {"GET", "/up/secret.txt", 403}, {"GET", "/index.html/x", 404},
  };
  for (const Case& c : cases) {
    int status = 0;
    const std::string out = Serve(c.method, c.path, &status);
    EXPECT_EQ(status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << c.path;
    if (c.status == 405) {
      EXPECT_NE(out.find("Allow: GET, HEAD\r\n"), std::string::npos);
    }
  }
}

TEST_F(StaticFilesTest, IfModifiedSince) {
  struct stat st {};
  ASSERT_EQ(stat((base_ / "site/index.html").c_str(), &st), 0);
  int status = 0;
  Serve("GET", "/index.html", &status, FormatHttpDate(st.st_mtime).c_str());
  EXPECT_EQ(status, 304);
  Serve("GET", "/index.html", &status, FormatHttpDate(st.st_mtime - 10).c_str());
  EXPECT_EQ(status, 200);
  Serve("GET", "/index.html", &status, "not a date");
  EXPECT_EQ(status, 200);
}

TEST_F(StaticFilesTest, ScriptPathsThroughLinksLeavingTheRoot) {
  EXPECT_EQ(files_.CheckScriptPath("/missing.dll"), 0);
  EXPECT_EQ(files_.CheckScriptPath("/index.html"), 0);
  EXPECT_EQ(files_.CheckScriptPath("/up/secret.txt"), 403);
  EXPECT_EQ(files_.CheckScriptPath("/up/anything.dll"), 403);
}

}  // namespace
}  // namespace quorvel::httpd
