// security.h: access tokens and impersonation. A token names a user; the web server makes
// one per connection, and a thread that impersonates runs "as" that token until it reverts.
// Identity here is bookkeeping for the server's own checks and logs: the process keeps
// its operating-system credentials.
#pragma once
#include "platform/win32/types.h"

// A new token handle for `userName` (NULL or "": the process's own user). Closed with CloseHandle.
HANDLE CreateUserToken(LPCSTR userName);

// Thread must be NULL (the calling thread; other threads: ERROR_NOT_SUPPORTED). Token NULL
// ends impersonation; otherwise the thread impersonates the token, which stays valid for
// it even if the handle is closed meanwhile.
BOOL SetThreadToken(PHANDLE Thread, HANDLE Token);
// Ends the calling thread's impersonation.
BOOL RevertToSelf();

// The handle the calling thread impersonates (as given to SetThreadToken), NULL when it
// runs as the process's user.
HANDLE GetThreadTokenHandle();

// The token's user name, as GetUserNameA: *size is the buffer size in characters and
// receives the length with the NUL (the size needed, with ERROR_INSUFFICIENT_BUFFER).
BOOL GetTokenUserName(HANDLE token, LPSTR buffer, LPDWORD size);
// The calling thread's user: the impersonated token's, else the process's.
BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer);
