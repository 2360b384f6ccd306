// worker_thread_client.h: IWorkerThreadClient, the interface of every object whose handle or
// timer the background worker thread watches.
#pragma once
#include "platform/win32/types.h"

namespace quorvel {

// Plain virtual slots with no counting part: a client outlives its watched handles.
class IWorkerThreadClient {
 public:
  // Called on the background thread each time `handle` is found signalled; the result is
  // not looked at.
  virtual HRESULT OnSignalled(DWORD_PTR param, HANDLE handle) = 0;
  // Called when `handle` leaves the wait set; on a failure the worker closes the handle.
  virtual HRESULT ReleaseHandle(HANDLE handle) = 0;

 protected:
  ~IWorkerThreadClient() = default;
};

}  // namespace quorvel
