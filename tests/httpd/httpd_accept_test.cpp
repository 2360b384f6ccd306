// httpd_accept_test.cpp: accepted connections send without delay; a server out of file
// descriptors holds off accepting, says so once rather than at every retry, and serves the
// waiting clients once descriptors are free.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <set>
#include <vector>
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

// The descriptors of `pid`, each duplicated into this process (pidfd_getfd); the caller closes them.
std::vector<int> DuplicateDescriptors(pid_t pid) {
  std::vector<int> copies;
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return copies;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, process, std::stoi(entry->d_name), 0));
      if (copy >= 0) copies.push_back(copy);
    }
    closedir(dir);
  }
  close(process);
  return copies;
}

uint16_t PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

// A small response must not wait for the acknowledgement of the one before it: the server's
// end of every accepted connection has TCP_NODELAY.
TEST(Accept, AcceptedConnectionsSendWithoutDelay) {
  TempSite site;
  site.Write("site/index.html", "index");
  HttpdProcess server{QUORVEL_TEST_EXTENSION};
  ASSERT_TRUE(server.Start(site, {"--threads", "2"}));
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(server.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&mine), &length), 0);
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  char answer[512];
  ASSERT_GT(recv(client, answer, sizeof answer, 0), 0);  // accepted and served, still open

  const std::vector<int> descriptors = DuplicateDescriptors(server.pid());
  if (descriptors.empty()) GTEST_SKIP() << "no access to the server's descriptors (pidfd_getfd)";
  int found = 0;
  for (const int descriptor : descriptors) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        peer.sin_family == AF_INET && PortOf(peer) == PortOf(mine)) {
      int noDelay = 0;
      socklen_t size = sizeof noDelay;
      ASSERT_EQ(getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
      EXPECT_NE(noDelay, 0);
      ++found;
    }
    close(descriptor);
  }
  EXPECT_EQ(found, 1);
  close(client);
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
