// isapi_extension.h: IIsapiExtension, the host as pool workers, handlers and handler
// libraries see it. The slot order is shared with handler libraries and fixed.
#pragma once
#include "platform/com/unknown.h"
#include "shared/host_request.h"

#include "platform/com/service_provider.h"

namespace quorvel {

class CIsapiWorker;
class IHttpServerContext;
class IWebRequestHandler;

// The forwarding caller's output stream; the host uses only this first operation and does
// not look at its result.
class IOutputStream {
 public:
  virtual HRESULT WriteStream(LPCSTR text, int length, DWORD* written) = 0;

 protected:
  ~IOutputStream() = default;
};

class IIsapiExtension : public IUnknown {
 public:
  virtual BOOL ProcessRequest(HostRequest* request) = 0;
  virtual void FinishRequest(HostRequest* request, DWORD status, DWORD subCode) = 0;
  virtual BOOL OnThreadStart() = 0;
  virtual void OnThreadEnd() = 0;
  virtual BOOL EnqueueRequest(HostRequest* request) = 0;
  virtual CIsapiWorker* FetchThreadWorker() = 0;
  virtual BOOL StoreThreadWorker(CIsapiWorker* worker) = 0;
  virtual DWORD AcquireHandler(LPCSTR libraryPath, LPCSTR handlerName, IHttpServerContext* context,
                               HINSTANCE* module, IWebRequestHandler** handler) = 0;
  virtual HRESULT RegisterService(REFGUID serviceId, REFIID interfaceId, IUnknown* service,
                                  HINSTANCE module) = 0;
  virtual HRESULT UnregisterService(REFGUID serviceId, REFIID interfaceId) = 0;
  virtual DWORD PrepareStencilRequest(LPCSTR stencilPath, HostRequest* request) = 0;
  virtual HostRequest* AllocRequest() = 0;
  virtual void ReleaseRequest(HostRequest* request) = 0;
  virtual DWORD ForwardRequest(HostRequest* parent, IServiceProvider* provider, IOutputStream* stream,
                               void* lookup, LPCSTR url, WORD codePage, bool continueAfter,
                               TransferState* transfer) = 0;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IIsapiExtension, "{79DD4A27-D820-4FA6-954D-E1DFC2C05978}");
