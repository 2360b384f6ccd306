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

// The host, as given to InitializeHandlers and GetHandlerByName; it lives as long as the
// library stays loaded and its reference count is a no-op. A handler library calls only the
// methods marked "for handlers"; the others are the host's own steps, in the shared slot
// order, and a library must not call them. Unless marked, calls are made on pool threads.
class IIsapiExtension : public IUnknown {
 public:
  // Host: runs one pass of `request` on the calling pool thread; FALSE when it could not.
  virtual BOOL ProcessRequest(HostRequest* request) = 0;
  // Host: ends `request` (EndRequest, error page for status >= 400 unless the sub-code is
  // SUBERR_NO_PROCESS, end of session) and frees its record. Status 0 means 200.
  virtual void FinishRequest(HostRequest* request, DWORD status, DWORD subCode) = 0;
  // Host: a pool thread's start and end; FALSE stops the thread.
  virtual BOOL OnThreadStart() = 0;
  virtual void OnThreadEnd() = 0;
  // Host: queues the next pass of `request` on the pool; FALSE when the queue refused it.
  virtual BOOL EnqueueRequest(HostRequest* request) = 0;
  // Host: the calling pool thread's worker record (NULL off the pool), and storing it.
  virtual CIsapiWorker* FetchThreadWorker() = 0;
  virtual BOOL StoreThreadWorker(CIsapiWorker* worker) = 0;
  // For handlers: loads the library at `libraryPath` (relative: to the request's script
  // folder, through `context`) and asks it for `handlerName`. On success returns 0 with
  // *module holding one reference on the library (give it back with IDllCache::FreeModule)
  // and *handler one reference on the object (Release it). Failures: HTTP_FAIL for a path
  // that cannot be resolved, 500 with SUBERR_LOADLIB_FAILED or SUBERR_HANDLER_NOT_FOUND.
  // Blocks while the library loads; throws HResultException for NULL out pointers.
  virtual DWORD AcquireHandler(LPCSTR libraryPath, LPCSTR handlerName, IHttpServerContext* context,
                               HINSTANCE* module, IWebRequestHandler** handler) = 0;
  // For handlers: offers `service` under (serviceId, interfaceId) to every handler's
  // QueryService. The host keeps a reference on `service` and on `module` (the registering
  // library, kept loaded) until UnregisterService. S_OK; S_FALSE when the pair is already
  // registered; E_INVALIDARG for NULL; E_FAIL when `module` is not a loaded library;
  // E_OUTOFMEMORY. The host's own service ids (shared/host_services.h) cannot be replaced.
  virtual HRESULT RegisterService(REFGUID serviceId, REFIID interfaceId, IUnknown* service,
                                  HINSTANCE module) = 0;
  // For handlers: S_OK, or S_FALSE when nothing was registered under the pair.
  virtual HRESULT UnregisterService(REFGUID serviceId, REFIID interfaceId) = 0;
  // Host: prepares a request for a stencil file; a packed status.
  virtual DWORD PrepareStencilRequest(LPCSTR stencilPath, HostRequest* request) = 0;
  // Host: a zero-filled record of kRequestBlockSize bytes (NULL when out of memory), and
  // freeing one.
  virtual HostRequest* AllocRequest() = 0;
  virtual void ReleaseRequest(HostRequest* request) = 0;
  // For handlers, from ServeRequest: serves `url` (a handler library URL with its query) as
  // a child request of `parent` on the calling thread, its output going to `stream` (the
  // caller's, used until the call returns; a child that writes with none fails). `lookup` reaches the child's InitChildRequest; `codePage` is the
  // text's code page; `transfer`, the caller's record, may be NULL. Returns 0 when the child
  // succeeded and `continueAfter` is set (the parent goes on writing), else
  // HTTP_SUCCESS_NO_PROCESS, which the parent returns as its own status; HTTP_FAIL when the
  // child could not be started. Blocks for the child's synchronous passes.
  virtual DWORD ForwardRequest(HostRequest* parent, IServiceProvider* provider, IOutputStream* stream,
                               void* lookup, LPCSTR url, WORD codePage, bool continueAfter,
                               TransferState* transfer) = 0;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IIsapiExtension, "{79DD4A27-D820-4FA6-954D-E1DFC2C05978}");
