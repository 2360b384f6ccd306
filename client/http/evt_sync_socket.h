// evt_sync_socket.h: ZEvtSyncSocket, the client's TCP connection: blocking connect, send
// and receive, each wait bounded by TimeoutMs, on a non-blocking socket waited with poll.
//
// States: closed (no socket), opened (socket, not connected), connected. A socket left
// opened by a failed connect serves until the next connect attempt, which replaces it
// (a socket cannot connect again once a connect has failed). The connected
// latch stands for the connect completion: it is set once a connect has completed (with
// or without success) and cleared only by CloseConnection; sends and receives wait on it
// first. Every operation finishes its system calls before it returns, so nothing keeps
// using a caller's buffer after a time-out: a timed-out send or receive simply stops.
#pragma once
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/win32/types.h"

struct addrinfo;

struct WSABUF {
  ULONG len;
  CHAR* buf;
};

namespace quorvel {

class ZEvtSyncSocket {
 public:
  static constexpr DWORD kDefaultTimeoutMs = 10000;

  ZEvtSyncSocket() = default;
  ~ZEvtSyncSocket();
  ZEvtSyncSocket(const ZEvtSyncSocket&) = delete;
  ZEvtSyncSocket& operator=(const ZEvtSyncSocket&) = delete;

  // Connected already: true at once, whatever host and port. Otherwise resolves the name
  // and tries the first address only.
  bool ConnectToHost(const char16_t* host, uint16_t port);
  bool OpenSocket(const addrinfo* entry);
  bool AttachEvents(int socket);
  bool ConnectAddress(const sockaddr* address, socklen_t length);

  // Sends all bytes of the buffers. Fails with WSAENOTCONN when not connected within
  // TimeoutMs, WSAEINPROGRESS when another send is running; a time-out records nothing.
  // With `moreFollows` the caller promises a next send at once: a short last segment waits
  // for it, so that a request's head and body travel in one segment.
  bool SendBuffers(const WSABUF* buffers, DWORD count, DWORD* sent, bool moreFollows = false);
  // Receives up to *length bytes; *length is the count received, 0 when the peer closed.
  bool ReceiveInto(BYTE* buffer, DWORD* length);

  void CloseConnection();

  LONG GetLastSocketError() const { return lastError_; }
  bool IsConnected() const { return connected_; }
  // The system's descriptor, -1 when closed (for socket options the layer does not set).
  int GetNativeSocket() const { return socket_; }

  // Bound of every wait (INFINITE waits without end); set before each exchange.
  DWORD TimeoutMs = kDefaultTimeoutMs;

 private:
  bool WaitForConnectLatch();

  int socket_ = -1;
  bool connected_ = false;
  std::atomic<bool> connectLatch_{false};
  std::atomic<bool> connectPending_{false};
  std::atomic<bool> sendBusy_{false};
  std::mutex sendLock_;
  std::mutex receiveLock_;
  std::atomic<LONG> lastError_{0};
};

}  // namespace quorvel
