// httpd_curl_test.cpp: curl as the client, for the static path, the extension (with a body
// large enough for curl to wait for "100 Continue"), redirects and path handling.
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
  HttpdProcess server;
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

}  // namespace
}  // namespace quorvel::httpd::testing
