// thread_pool_config.h: IThreadPoolConfig, through which the request pool is resized and its
// wait limit changed at run time; the host also hands it out as a service.
#pragma once
#include "platform/com/unknown.h"

namespace quorvel {

class IThreadPoolConfig : public IUnknown {
 public:
  virtual HRESULT SetThreadCount(int count) = 0;
  virtual HRESULT GetThreadCount(int* count) = 0;
  virtual HRESULT SetWaitLimit(DWORD milliseconds) = 0;
  virtual HRESULT GetWaitLimit(DWORD* milliseconds) = 0;

 protected:
  ~IThreadPoolConfig() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IThreadPoolConfig, "{B1F64757-6E88-4FA2-8886-7848B0D7E660}");
