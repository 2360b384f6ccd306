// socket_addr.h: CSocketAddr, a host name and port resolved into an address list.
#pragma once
#include <netdb.h>
#include <sys/socket.h>

namespace quorvel {

// Address family 0 lets the resolver answer with any family.
inline constexpr int kAnyFamily = 0;

class CSocketAddr {
 public:
  CSocketAddr() = default;
  virtual ~CSocketAddr();
  CSocketAddr(const CSocketAddr&) = delete;
  CSocketAddr& operator=(const CSocketAddr&) = delete;

  // Resolves `host` and `port` (wide texts) and keeps the list. Returns 0, a resolver error
  // number (WSAHOST_NOT_FOUND, ...), or SOCKET_ERROR when a text is missing or cannot be
  // converted (the thread's last error is then WSA_NOT_ENOUGH_MEMORY).
  int ResolveHost(const char16_t* host, const char16_t* port, int flags = 0, int family = kAnyFamily,
                  int socketType = SOCK_STREAM, int protocol = 0);

  const addrinfo* GetAddressList() const { return list_; }

 private:
  void FreeList();

  addrinfo* list_ = nullptr;
};

}  // namespace quorvel
