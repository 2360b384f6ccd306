// evt_sync_socket.cpp: connect, send and receive with poll-bounded waits.
#include "client/http/evt_sync_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/uio.h>
#include <vector>

#include "client/http/socket_addr.h"
#include "client/http/winsock_error.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// The end of a wait of `timeoutMs` from now; INFINITE has none.
struct Deadline {
  // For INFINITE the end is computed too but not used: RemainingMs looks at the flag first.
  explicit Deadline(DWORD timeoutMs)
      : infinite(timeoutMs == INFINITE), end(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  // The result follows poll's convention: -1 waits without end, 0 returns at once.
  int RemainingMs() const {
    if (infinite) return -1;
    // Rounding up keeps a wait from ending early: with 0.3 ms left, poll gets 1 rather than 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left > INT32_MAX ? INT32_MAX : left);
  }

  bool infinite;
  Clock::time_point end;
};

// Waits for `events` on `fd` (or, for fd -1, only lets the time pass); true when ready.
bool WaitFor(int fd, short events, const Deadline& deadline) {
  // The deadline is a fixed point in time, so a signal does not lengthen the wait: interrupted
  // after 150 of 200 ms, the next poll gets 50.
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(fd < 0 ? nullptr : &entry, fd < 0 ? 0 : 1, deadline.RemainingMs());
    // An error or hang-up on the socket also counts as ready, since poll reports those unasked;
    // the caller's next system call finds out which it was.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A request leaves as head and body in separate writes; with Nagle's rule the body would
// wait for the peer's delayed acknowledgement of the head (some 40 ms a call). Best effort:
// a socket that has no such option keeps its default.
void SendSegmentsAtOnce(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

ZEvtSyncSocket::~ZEvtSyncSocket() { CloseConnection(); }

bool ZEvtSyncSocket::ConnectToHost(const char16_t* host, uint16_t port) {
  if (connected_) return true;
  const std::string digits = std::to_string(port);
  const std::u16string portText(digits.begin(), digits.end());
  CSocketAddr address;
  const int resolved = address.ResolveHost(host, portText.c_str());
  // A successful lookup stores 0 and so clears an older error; a connect that then times out
  // leaves that 0.
  lastError_ = resolved;
  if (resolved != 0) return false;
  return OpenSocket(address.GetAddressList());
}

bool ZEvtSyncSocket::OpenSocket(const addrinfo* entry) {
  if (entry == nullptr) return false;
  // A socket whose connect failed or timed out cannot connect again: start afresh.
  if (socket_ >= 0 && !connected_) CloseConnection();
  if (socket_ < 0) {
    const int fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      lastError_ = WinSockErrorFromErrno(errno);
      return false;
    }
    // On failure the descriptor already sits in socket_, so the next OpenSocket or the destructor
    // closes it.
    if (!AttachEvents(fd)) return false;
    SendSegmentsAtOnce(fd);
  }
  return ConnectAddress(entry->ai_addr, entry->ai_addrlen);
}

bool ZEvtSyncSocket::AttachEvents(int socket) {
  socket_ = socket;
  connectLatch_ = false;
  connectPending_ = false;
  sendBusy_ = false;
  const int flags = fcntl(socket, F_GETFL);
  // Without O_NONBLOCK, connect would block for as long as the system likes and TimeoutMs could
  // not bound it.
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    lastError_ = WinSockErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool ZEvtSyncSocket::ConnectAddress(const sockaddr* address, socklen_t length) {
  if (connected_) return true;
  if (socket_ < 0) return false;
  if (::connect(socket_, address, length) == 0) {
    connected_ = true;
    connectLatch_ = true;
    return true;
  }
  const int err = errno;
  // An interrupted connect goes on in the background, so EINTR is waited out like EINPROGRESS
  // instead of calling connect again.
  if (err == EINPROGRESS || err == EINTR) {
    connectPending_ = true;
    // When this wait runs out, connectPending_ stays true, and a later send or receive can go on
    // waiting for the same attempt.
    if (WaitFor(socket_, POLLOUT, Deadline(TimeoutMs))) {
      connectPending_ = false;
      connectLatch_ = true;
      int soError = 0;
      socklen_t size = sizeof soError;
      // Being writable says only that the attempt is over; SO_ERROR tells how it ended, 0 meaning
      // connected.
      if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &soError, &size) != 0) soError = errno;
      if (soError == 0) {
        connected_ = true;
        return true;
      }
      lastError_ = WinSockErrorFromErrno(soError);
    }
  } else {
    lastError_ = WinSockErrorFromErrno(err);
  }
  connected_ = false;
  return false;
}

bool ZEvtSyncSocket::WaitForConnectLatch() {
  if (socket_ < 0) return false;
  if (connectLatch_) return true;
  const Deadline deadline(TimeoutMs);
  if (!connectPending_) {
    // No connect is under way, so nothing can set the latch: the wait runs out.
    WaitFor(-1, 0, deadline);
    return connectLatch_;
  }
  // The outcome is not read here: after a failed connect the latch opens all the same, and the
  // error surfaces in the send or receive that follows.
  if (!WaitFor(socket_, POLLOUT, deadline)) return false;
  connectPending_ = false;
  connectLatch_ = true;
  return true;
}

bool ZEvtSyncSocket::SendBuffers(const WSABUF* buffers, DWORD count, DWORD* sent, bool moreFollows) {
  if (!WaitForConnectLatch()) {
    lastError_ = WSAENOTCONN;
    return false;
  }
  // The exchange tests and sets the flag in one step, so of two threads just one gets through; the
  // other is refused at once instead of queueing on the mutex.
  if (sendBusy_.exchange(true)) {
    lastError_ = WSAEINPROGRESS;
    return false;
  }
  *sent = 0;
  const std::lock_guard<std::mutex> lock(sendLock_);
  // Clears the busy flag on each way out of the function. Declared after the lock, it is destroyed
  // before it, so the flag drops while the mutex is still held.
  struct Idle {
    std::atomic<bool>& busy;
    ~Idle() { busy = false; }
  } idle{sendBusy_};

  // A working copy of the buffer list: partial sends move its pointers on, while the caller's
  // WSABUF entries stay as they were. With only empty buffers the total is 0 and the send succeeds
  // without a system call.
  std::vector<iovec> pieces;
  uint64_t total = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (buffers[i].len == 0) continue;
    pieces.push_back({buffers[i].buf, buffers[i].len});
    total += buffers[i].len;
  }
  // One deadline covers the whole send. A peer that takes bytes slowly does not restart it.
  const Deadline deadline(TimeoutMs);
  uint64_t done = 0;
  size_t first = 0;
  while (done < total) {
    msghdr message{};
    message.msg_iov = pieces.data() + first;
    message.msg_iovlen = pieces.size() - first;
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    const ssize_t n = sendmsg(socket_, &message, MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        lastError_ = WinSockErrorFromErrno(errno);
        return false;
      }
      if (!WaitFor(socket_, POLLOUT, deadline)) return false;  // time-out: nothing recorded
      continue;
    }
    done += static_cast<uint64_t>(n);
    // Moves past the n bytes taken. With pieces of 16 and 2 bytes and n = 17, the first step uses
    // up piece 0, the second takes one byte of piece 1, and the next sendmsg starts at its last
    // byte.
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      iovec& piece = pieces[first];
      const size_t step = left < piece.iov_len ? left : piece.iov_len;
      piece.iov_base = static_cast<char*>(piece.iov_base) + step;
      piece.iov_len -= step;
      left -= step;
      if (piece.iov_len == 0) ++first;
    }
  }
  *sent = static_cast<DWORD>(done);
  return true;
}

bool ZEvtSyncSocket::ReceiveInto(BYTE* buffer, DWORD* length) {
  // The capacity is saved before the count is zeroed, so each failure below reports 0 bytes.
  const DWORD requested = *length;
  *length = 0;
  if (!WaitForConnectLatch()) {
    lastError_ = WSAENOTCONN;
    return false;
  }
  const std::lock_guard<std::mutex> lock(receiveLock_);
  const Deadline deadline(TimeoutMs);
  for (;;) {
    // Reading comes before waiting, so bytes that have already arrived are returned without a
    // poll.
    const ssize_t n = recv(socket_, buffer, requested, MSG_DONTWAIT);
    if (n >= 0) {
      *length = static_cast<DWORD>(n);
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError_ = WinSockErrorFromErrno(errno);
      return false;
    }
    if (!WaitFor(socket_, POLLIN, deadline)) return false;  // time-out: nothing recorded
  }
}

// Puts the state back to that of a new object, ready to connect again. lastError_ is kept, so the
// caller can still read it after closing.
void ZEvtSyncSocket::CloseConnection() {
  if (socket_ < 0) return;
  connected_ = false;
  ::close(socket_);
  socket_ = -1;
  connectLatch_ = false;
  connectPending_ = false;
  sendBusy_ = false;
}

}  // namespace quorvel
