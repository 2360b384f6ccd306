// socket_addr.cpp: name resolution through getaddrinfo.
#include "client/http/socket_addr.h"

#include <cerrno>
#include <string>

#include "client/http/ansi_text.h"
#include "client/http/winsock_error.h"
#include "platform/win32/last_error.h"

namespace quorvel {

// Resolves a host and port into one address list that the object owns. Each lookup frees the
// previous list first, so a pointer from GetAddressList is valid only until the next ResolveHost
// call or destruction.
CSocketAddr::~CSocketAddr() { FreeList(); }

void CSocketAddr::FreeList() {
  if (list_ != nullptr) freeaddrinfo(list_);
  list_ = nullptr;
}

int CSocketAddr::ResolveHost(const char16_t* host, const char16_t* port, int flags, int family, int socketType,
                             int protocol) {
  FreeList();
  std::string hostText;
  std::string portText;
  if (host == nullptr || port == nullptr || !AnsiFromWide(host, &hostText) || !AnsiFromWide(port, &portText)) {
    SetLastError(WSA_NOT_ENOUGH_MEMORY);
    return SOCKET_ERROR;
  }
  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = socketType;
  hints.ai_protocol = protocol;
  // The mapping below reads errno for EAI_SYSTEM, so a value left by an earlier call must not
  // remain.
  errno = 0;
  const int result = getaddrinfo(hostText.c_str(), portText.c_str(), &hints, &list_);
  // After a failure the output pointer cannot be relied on, and FreeList would hand it to
  // freeaddrinfo.
  if (result != 0) list_ = nullptr;
  return WinSockErrorFromAddrInfo(result, errno);
}

}  // namespace quorvel
