// platform_bridge.h: the few platform-layer services the server needs, in the form it needs
// them: a file descriptor behind a file handle, and the token of the server's own identity.
#pragma once
#include "platform/win32/types.h"

namespace quorvel::httpd {

// A new descriptor (the caller closes it) for the file behind `file`, or -1.
int DuplicateFileDescriptor(HANDLE file);
// The descriptor `file` itself holds, valid while the handle stays open, or -1.
int FileDescriptorBehind(HANDLE file);

// The token handed to the extension for an anonymous user; NULL when none can be made.
HANDLE CreateServerToken();
void CloseServerToken(HANDLE token);

}  // namespace quorvel::httpd
