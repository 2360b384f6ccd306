// web_request_handler.h: the contract of a handler library: the handler objects'
// IWebRequestHandler, the handler flags, and the library's three C exports.
#pragma once
#include "platform/com/unknown.h"
#include "shared/host_request.h"

#include "platform/com/service_provider.h"

namespace quorvel {

class IHttpServerContext;
class IIsapiExtension;

// Threads: the host calls a handler object on its request pool's threads, one call at a time
// per request (and one at a time per object with HF_ASYNC_SERIAL); the calls of one request
// may come on different pool threads. A handler may block in its calls, but every blocked call
// holds a pool thread that other requests wait for: long waits belong in asynchronous passes.
// Statuses are packed (shared/packed_status.h): 0 goes on or succeeds, HTTP status >= 400
// fails the request with the host's error page for the sub-code (SUBERR_NO_PROCESS: the
// handler sent its own page), and 200 with sub-codes 29 to 33 steer the passes and the cache.

// Flags returned by GetHandlerFlags.
constexpr DWORD HF_USE_CACHE = 1;     // a GET response may be recorded into the page cache
constexpr DWORD HF_ASYNC = 2;         // the handler may return asynchronous statuses
constexpr DWORD HF_ASYNC_SERIAL = 4;  // as HF_ASYNC, with every pass and completion serialised

// One handler object per request, made by the library's GetHandlerByName and released by
// the host after EndRequest. Its reference count may be touched from any pool thread.
class IWebRequestHandler : public IUnknown {
 public:
  // Pool thread, before InitRequest. Fills *flags (HF_*) and returns 0; any other value fails
  // the request as a packed status. Must not block.
  virtual DWORD GetHandlerFlags(DWORD* flags) = 0;
  // Pool thread, once per request before the first ServeRequest. `request` and its server
  // context belong to the host and stay valid until EndRequest returns; `provider` (the
  // host's services, see shared/host_services.h) likewise. Returns 0 or a failure status.
  virtual DWORD InitRequest(HostRequest* request, IServiceProvider* provider) = 0;
  // As InitRequest, for a request forwarded to this handler by another one (ForwardRequest);
  // `lookup` is the forwarding caller's value, passed through unread by the host.
  virtual DWORD InitChildRequest(HostRequest* child, IServiceProvider* provider, void* lookup) = 0;
  // Pool thread: one pass of the request. Returns a packed status: 0 (done, the response is
  // what was written), a failure (>= 400: the host sends the error page unless the sub-code is
  // SUBERR_NO_PROCESS and ends the request), HTTP_SUCCESS_NO_CACHE (done, keep the page out of
  // the cache), or with HF_ASYNC an asynchronous status: 29/30 have the host write
  // request->pendingData (which the handler keeps alive until the completion), 31/32 mean the
  // handler started its own I/O (ReadAsync, WriteAsync); 29 and 31 bring another pass when the
  // I/O completes, 30 and 32 end the request then. request->asyncCompleteProc, when set, runs
  // first on each completion, on the thread that completed it. Exceptions end the request
  // with 500.
  virtual DWORD ServeRequest(HostRequest* request, IServiceProvider* provider) = 0;
  // Pool or I/O-completion thread, once, when the request ends (even after a failed
  // InitRequest or a failure status). After it the handler must not touch `request` or its
  // context; the host then releases the object. Must not block or throw.
  virtual void EndRequest() = 0;
};

// Export names of a handler library and their types (C linkage).
inline constexpr char kInitializeHandlersExport[] = "InitializeHandlers";      // optional
inline constexpr char kGetHandlerByNameExport[] = "GetHandlerByName";          // required
inline constexpr char kUninitializeHandlersExport[] = "UninitializeHandlers";  // optional

// Handler names hold at most this many characters.
constexpr size_t kMaxHandlerName = 64;

// InitializeHandlers: once per load of the library, on the pool thread of the request that
// made the host load it, before any GetHandlerByName; `context` is that request's and valid
// only during the call, `extension` lives until UninitializeHandlers. Its answer is not
// looked at: a library that cannot work should fail its GetHandlerByName calls instead. A
// library without GetHandlerByName fails to load (500, SUBERR_LOADLIB_FAILED).
// GetHandlerByName: once per request, on its pool thread, with the handler name of the URL
// (the Handler= query value, "Default" when there is none); on success stores a new object
// whose one reference passes to the host and returns TRUE; FALSE (SUBERR_HANDLER_NOT_FOUND)
// otherwise. Called concurrently from several pool threads.
// UninitializeHandlers: once, when the idle sweep (on the host's background thread) or the
// extension's shutdown unloads the library; exceptions are swallowed and it is unloaded.
extern "C" {
using InitializeHandlersFunc = BOOL (*)(IHttpServerContext* context, IIsapiExtension* extension);
using GetHandlerByNameFunc = BOOL (*)(LPCSTR name, IIsapiExtension* extension, IUnknown** handler);
using UninitializeHandlersFunc = void (*)();
}

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IWebRequestHandler, "{D57F8D0C-751A-4223-92BC-0B29F65D2453}");
