// httpd_accept_test.cpp: a server out of file descriptors holds off accepting, says so once
// rather than at every retry, and serves the waiting clients once descriptors are free.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <set>
#include <thread>

#include "tests/httpd/httpd_fixture.h"

namespace quorvel::httpd::testing {
namespace {

// The descriptor `pid` would get next: below it, every one is open.
rlim_t LowestFreeDescriptor(pid_t pid) {
  std::set<rlim_t> open;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') open.insert(std::stoul(entry->d_name));
    closedir(dir);
  }
  rlim_t free = 0;
  while (open.count(free) != 0) ++free;
  return free;
}

int CountLines(const std::string& text, const std::string& word) {
  int lines = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, text.find('\n', at)))
    ++lines;
  return lines;
}

bool WaitForStderr(const HttpdProcess& server, const std::string& word) {
  for (int i = 0; i < 500; ++i) {
    if (server.Stderr().find(word) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Accept, OutOfDescriptorsIsLoggedOncePerEpisode) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers probe memory through a pipe of their own; with no descriptor to make it they
  // report a fault that is not there and stop the server.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--threads", "2"}));
  rlimit normal{};
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &normal), 0);
  rlimit exhausted = normal;
  exhausted.rlim_cur = LowestFreeDescriptor(server.pid());
  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &exhausted, nullptr), 0);

  RawConnection waiting(server.port());  // the kernel completes the connection; the server cannot take it
  ASSERT_TRUE(waiting.ok());
  ASSERT_TRUE(waiting.Send(Get("/index.html")));
  ASSERT_TRUE(WaitForStderr(server, "accept failed")) << server.Stderr();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // ten retries at least
  EXPECT_EQ(CountLines(server.Stderr(), "accept failed"), 1) << server.Stderr();

  ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &normal, nullptr), 0);
  HttpResponse r;
  ASSERT_TRUE(waiting.ReadResponse(&r));
  EXPECT_EQ(r.body, "index");
  EXPECT_EQ(CountLines(server.Stderr(), "accept failed"), 1) << server.Stderr();
  EXPECT_EQ(CountLines(server.Stderr(), "accepting again"), 1) << server.Stderr();
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace quorvel::httpd::testing
