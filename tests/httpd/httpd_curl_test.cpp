// httpd_curl_test.cpp: curl as the client, for the static path, the extension (with a body
// large enough for curl to wait for "100 Continue"), redirects, path handling, and ranges and
// resumed downloads of a large file.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdio>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

std::string RunCurl(const std::string& arguments) {
  std::string out;
  FILE* pipe = popen(("curl -s --max-time 20 " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

TEST(Curl, ServesFilesAndTheExtension) {
  if (std::system("curl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  TempSite site;
  site.Write("site/hello.txt", "hello from the site\n");
  site.Write("secret.txt", "TOPSECRET");
  std::string payload(200 * 1024, 'p');
  site.Write("payload.bin", payload);
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

  EXPECT_EQ(RunCurl(base + "/hello.txt"), "hello from the site\n");
  EXPECT_EQ(RunCurl("-o /dev/null -w '%{http_code}' " + base + "/missing.txt"), "404");
  EXPECT_EQ(RunCurl("--path-as-is -o /dev/null -w '%{http_code}' " + base + "/../secret.txt"), "400");
  EXPECT_EQ(RunCurl("--http1.0 " + base + "/hello.txt"), "hello from the site\n");
  // Two URLs on one connection: the second reuses it.
  EXPECT_EQ(RunCurl(base + "/hello.txt " + base + "/x.dll?case=later"), "hello from the site\nlate answer\n");
  EXPECT_EQ(RunCurl("--data-binary @" + (site.base() / "payload.bin").string() + " " + base + "/x.dll?case=echo"),
            payload);
  EXPECT_EQ(RunCurl("-H 'Transfer-Encoding: chunked' --data-binary @" + (site.base() / "payload.bin").string() +
                    " " + base + "/x.dll?case=echo").size(),
            payload.size());
  EXPECT_EQ(RunCurl("-o /dev/null -w '%{http_code} %{redirect_url}' " + base + "/x.dll?case=redirect"),
            "302 " + base + "/elsewhere?x=1");
  const std::string head = RunCurl("-i " + base + "/x.dll?case=headers");
  EXPECT_EQ(head.substr(0, 21), "HTTP/1.1 201 Created\r");
  EXPECT_NE(head.find("X-Test: yes"), std::string::npos);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// A file larger than the server copies into a response itself, so that ranges of it go out by
// file transmission from their offset.
TEST(Curl, RangesAndResumedDownloadsOfALargeFile) {
  if (std::system("curl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  TempSite site;
  std::string data(1024 * 1024 + 123, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4093);
  site.Write("site/big.bin", data);
  site.Write("partial.bin", data.substr(0, 300000));
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";
  const std::string out = (site.base() / "out.bin").string();

  struct Case {
    const char* range;
    size_t offset, length;
  } cases[] = {
      {"1000-1999", 1000, 1000},
      {"100000-", 100000, data.size() - 100000},
      {"-200000", data.size() - 200000, 200000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunCurl(std::string("-r ") + c.range + " -o " + out + " -w '%{http_code}' " + url), "206") << c.range;
    EXPECT_TRUE(site.Read("out.bin") == data.substr(c.offset, c.length)) << c.range;
  }
  // Two ranged responses on one connection: the first must end exactly where its length says.
  EXPECT_TRUE(RunCurl("-r 500000- " + url + " " + url) == data.substr(500000) + data.substr(500000));

  // "-C -" resumes from the size of the partial copy.
  EXPECT_EQ(RunCurl("-C - -o " + (site.base() / "partial.bin").string() + " -w '%{http_code}' " + url), "206");
  EXPECT_TRUE(site.Read("partial.bin") == data);

  EXPECT_EQ(RunCurl("-r 0-9,600000-600009 -o /dev/null -w '%{http_code} %{content_type}' " + url).substr(0, 35),
            "206 multipart/byteranges; boundary=");
  EXPECT_EQ(RunCurl("-r 2000000- -o /dev/null -w '%{http_code}' " + url), "416");
  const std::string head = RunCurl("-I -r 0-9 " + url);
  EXPECT_EQ(head.substr(0, 28), "HTTP/1.1 206 Partial Content");
  EXPECT_NE(head.find("Content-Range: bytes 0-9/1048699\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << head;
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quorvel::httpd::testing
