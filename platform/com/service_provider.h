// service_provider.h: IServiceProvider, through which an object hands out the services
// it offers by service id and interface id.
#pragma once
#include "platform/com/unknown.h"

class IServiceProvider : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE QueryService(REFGUID guidService, REFIID riid, void** ppvObject) = 0;

 protected:
  ~IServiceProvider() = default;
};
QUORVEL_INTERFACE_ID(IServiceProvider, "{6D5140C1-7436-11CE-8034-00AA006009FA}");
