// event.h: event kernel objects. A manual-reset event stays signalled and releases every
// waiter until ResetEvent; an auto-reset event releases exactly one waiter per SetEvent
// and then is non-signalled again.
#pragma once
#include "platform/win32/types.h"

// The name is accepted and ignored: every call makes a new, unnamed event.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);

BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Releases the threads waiting right now (all of them, or one for an auto-reset event)
// and leaves the event non-signalled.
BOOL PulseEvent(HANDLE hEvent);
