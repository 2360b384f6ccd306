// platform_bridge.cpp: adapters over the platform layer's files and tokens.
#include "webserver/platform_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/win32/file.h"
#include "platform/win32/security.h"
#include "platform/win32/wait.h"

namespace quorvel::httpd {

// Turns platform file handles into descriptors, either borrowed or duplicated, and makes and
// closes the server's token.
int DuplicateFileDescriptor(HANDLE file) {
  const int fd = FileDescriptorOf(file);
  // The duplicate outlives the handle but shares its file offset; close-on-exec keeps it out of
  // programs the process starts.
  return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int FileDescriptorBehind(HANDLE file) { return FileDescriptorOf(file); }

HANDLE CreateServerToken() { return CreateUserToken(""); }

void CloseServerToken(HANDLE token) {
  if (token != nullptr) CloseHandle(token);
}

}  // namespace quorvel::httpd
