// web_request_handler.h: the contract of a handler library: the handler objects'
// IWebRequestHandler, the handler flags, and the library's three C exports.
#pragma once
#include "platform/com/unknown.h"
#include "shared/host_request.h"

#include "platform/com/service_provider.h"

namespace quorvel {

class IHttpServerContext;
class IIsapiExtension;

// Flags returned by GetHandlerFlags.
constexpr DWORD HF_USE_CACHE = 1;     // a GET response may be recorded into the page cache
constexpr DWORD HF_ASYNC = 2;         // the handler may return asynchronous statuses
constexpr DWORD HF_ASYNC_SERIAL = 4;  // as HF_ASYNC, with every pass and completion serialised

class IWebRequestHandler : public IUnknown {
 public:
  virtual DWORD GetHandlerFlags(DWORD* flags) = 0;
  virtual DWORD InitRequest(HostRequest* request, IServiceProvider* provider) = 0;
  virtual DWORD InitChildRequest(HostRequest* child, IServiceProvider* provider, void* lookup) = 0;
  virtual DWORD ServeRequest(HostRequest* request, IServiceProvider* provider) = 0;
  virtual void EndRequest() = 0;
};

// Export names of a handler library and their types (C linkage).
inline constexpr char kInitializeHandlersExport[] = "InitializeHandlers";      // optional
inline constexpr char kGetHandlerByNameExport[] = "GetHandlerByName";          // required
inline constexpr char kUninitializeHandlersExport[] = "UninitializeHandlers";  // optional

// Handler names hold at most this many characters.
constexpr size_t kMaxHandlerName = 64;

extern "C" {
using InitializeHandlersFunc = BOOL (*)(IHttpServerContext* context, IIsapiExtension* extension);
using GetHandlerByNameFunc = BOOL (*)(LPCSTR name, IIsapiExtension* extension, IUnknown** handler);
using UninitializeHandlersFunc = void (*)();
}

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IWebRequestHandler, "{D57F8D0C-751A-4223-92BC-0B29F65D2453}");
