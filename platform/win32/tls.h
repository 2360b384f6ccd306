// tls.h: thread-local storage slots shared by every module of the process. A slot reads
// NULL on every thread until that thread stores into it, also after TlsFree and reuse of
// the index.
#pragma once
#include "platform/win32/types.h"

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64u

// A free index, or TLS_OUT_OF_INDEXES (ERROR_NO_MORE_ITEMS) when all 1088 are taken.
DWORD TlsAlloc();

// The value, with the last error ERROR_SUCCESS (so a stored NULL can be told apart); NULL
// with ERROR_INVALID_PARAMETER for an index that is not allocated.
LPVOID TlsGetValue(DWORD dwTlsIndex);
BOOL TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
BOOL TlsFree(DWORD dwTlsIndex);
