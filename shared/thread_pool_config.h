// thread_pool_config.h: IThreadPoolConfig, through which the request pool is resized and its
// wait limit changed at run time; the host also hands it out as a service.
#pragma once
#include "platform/com/unknown.h"

namespace quorvel {

// Callable on any thread. Resizing blocks until the pool has started its new threads or,
// for at most the wait limit, until surplus ones stopped. Results are HRESULTs: S_OK, E_POINTER for NULL, E_INVALIDARG for a bad value,
// or the failure of starting or stopping a thread.
class IThreadPoolConfig : public IUnknown {
 public:
  // count > 0: that many threads; count < 0: -count threads per processor; 0: two per
  // processor.
  virtual HRESULT SetThreadCount(int count) = 0;
  virtual HRESULT GetThreadCount(int* count) = 0;
  // How long a resize waits for threads to stop.
  virtual HRESULT SetWaitLimit(DWORD milliseconds) = 0;
  virtual HRESULT GetWaitLimit(DWORD* milliseconds) = 0;

 protected:
  ~IThreadPoolConfig() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IThreadPoolConfig, "{B1F64757-6E88-4FA2-8886-7848B0D7E660}");
