// scripted_server.cpp: the test server's sockets and request framing.
#include "client/testing/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/tcp.h>  // its tcp_info has the segment counts
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace quorvel::test {
namespace {

// Runs a small TCP server on the loopback interface for tests. The server's thread accepts one
// connection per script and hands the script a CPeer, which cuts the byte stream into HTTP
// requests, records them and sends raw answers. The recorded requests are shared with the test's
// thread under a mutex. Further helpers make a connected pair, a refused port and a listener whose
// queue is full. Sockets here bind to port 0, so the system picks a free port.
int ListenOnLoopback(int backlog, uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Also true when the peer has closed or failed; the recv that follows tells which.
bool WaitReadable(int fd, int ms) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, ms) > 0;
}

// Bytes of the body that the head announces with Content-Length (0 without one).
size_t AnnouncedBodyLength(const std::string& head) {
  // The search starts after the first line break, which skips the request line. Header names
  // compare without case, and strtoul skips the blank before the number.
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) {
      return std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

CPeer::~CPeer() { Close(); }

// The wait covers the whole request, not a single receive.
std::string CPeer::ReadRequest(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  size_t headEnd = std::string::npos;
  size_t needed = std::string::npos;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = pending_.find("\r\n\r\n");
      // The head is passed on with its last line break. With the blank line found at 100 and a
      // body of 20 bytes, 124 bytes are needed.
      if (headEnd != std::string::npos) needed = headEnd + 4 + AnnouncedBodyLength(pending_.substr(0, headEnd + 2));
    }
    if (needed != std::string::npos && pending_.size() >= needed) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (socket_ < 0 || left.count() <= 0 || !WaitReadable(socket_, static_cast<int>(left.count()))) return {};
    char buffer[65536];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(n));
  }
  std::string request = pending_.substr(0, needed);
  // Bytes past this request belong to the next one and stay pending.
  pending_.erase(0, needed);
  server_->Record(request);
  return request;
}

void CPeer::Write(std::string_view bytes) {
  while (socket_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
    // process.
    const ssize_t n = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The pause, together with TCP_NODELAY set on accept, lets the bytes leave separately.
void CPeer::WriteByteByByte(std::string_view bytes) {
  for (char c : bytes) {
    Write(std::string_view(&c, 1));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}

// Data that still arrives is dropped; a reset counts as a close.
bool CPeer::WaitForClientClose(std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (socket_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(socket_, static_cast<int>(left.count()))) return false;
    char buffer[4096];
    const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
  }
  return false;
}

void CPeer::Close() {
  if (socket_ >= 0) close(socket_);
  // Resetting the descriptor makes a second Close, such as the destructor's, harmless.
  socket_ = -1;
}

CScriptedServer::CScriptedServer(std::vector<Script> scripts) {
  // Listening starts before the thread does, so a client can connect as soon as the constructor
  // returns.
  listener_ = ListenOnLoopback(16, &port_);
  thread_ = std::thread([this, s = std::move(scripts)]() mutable { Run(std::move(s)); });
}

CScriptedServer::~CScriptedServer() {
  // The thread uses the listener, so it must end before the socket is closed.
  Join();
  if (listener_ >= 0) close(listener_);
}

void CScriptedServer::Join() {
  if (thread_.joinable()) thread_.join();
}

void CScriptedServer::Run(std::vector<Script> scripts) {
  for (Script& script : scripts) {
    // A script whose client doesn't come within five seconds is skipped.
    if (listener_ < 0 || !WaitReadable(listener_, 5000)) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ++connections_;
    CPeer peer(fd, this);
    script(peer);
  }
}

void CScriptedServer::Record(std::string request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
}

std::vector<std::string> CScriptedServer::Requests() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Counts segments that carry data, so bare acknowledgements are left out.
int DataSegmentsSent(int socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return -1;
  return static_cast<int>(info.tcpi_data_segs_out);
}

// The port is released again, so a connection to it is refused.
uint16_t UnusedLoopbackPort() {
  uint16_t port = 0;
  const int fd = ListenOnLoopback(1, &port);
  if (fd >= 0) close(fd);
  return port;
}

CFullBacklogListener::CFullBacklogListener() {
  listener_ = ListenOnLoopback(0, &port_);
  if (listener_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // Connect until one stays pending: from then on the queue is full and never drains.
  for (int i = 0; i < 16 && !ready_; ++i) {
    // Non-blocking, so connect returns at once and the poll below decides: no event within 300 ms
    // means the handshake is stuck.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers_.push_back(fd);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    pollfd entry{fd, POLLOUT, 0};
    ready_ = poll(&entry, 1, 300) == 0;
  }
}

CFullBacklogListener::~CFullBacklogListener() {
  for (int fd : fillers_) close(fd);
  if (listener_ >= 0) close(listener_);
}

LoopbackPair MakeLoopbackPair() {
  LoopbackPair pair;
  uint16_t port = 0;
  const int listener = ListenOnLoopback(1, &port);
  if (listener < 0) return pair;
  pair.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // One thread is enough, because the kernel completes the handshake from the queue before accept
  // is called.
  if (connect(pair.client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    pair.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  close(listener);
  return pair;
}

}  // namespace quorvel::test
