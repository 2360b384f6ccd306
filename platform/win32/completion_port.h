// completion_port.h: I/O completion ports used as thread-pool queues. Packets come out in
// the order they were posted. At most `concurrency` threads (0: one per processor the process
// may run on) are released and running per port at once; a thread counts as running from the
// packet it got until it calls GetQueuedCompletionStatus again (or ends). Closing the port's
// handle makes every thread waiting on it return FALSE with ERROR_ABANDONED_WAIT_0.
#pragma once
#include "platform/win32/types.h"

// Only a new port bound to no file is offered: FileHandle INVALID_HANDLE_VALUE and no
// ExistingCompletionPort (otherwise NULL with ERROR_NOT_SUPPORTED).
HANDLE CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                              ULONG_PTR CompletionKey, DWORD NumberOfConcurrentThreads);

BOOL PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped);

// TRUE with a packet; FALSE with *lpOverlapped NULL and WAIT_TIMEOUT after the time-out,
// ERROR_ABANDONED_WAIT_0 when the port is closed meanwhile, ERROR_INVALID_HANDLE for a
// handle that is not an open port.
BOOL GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                               PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                               DWORD dwMilliseconds);

namespace quorvel::platform {

// Stops counting the calling thread as running on the port it last took a packet from;
// run when a thread ends, before its handle is signalled.
void LeaveCompletionPortOfCurrentThread();

}  // namespace quorvel::platform
