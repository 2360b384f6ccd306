// web_request_handler_base.h: CWebRequestHandlerBase, the reference counting, interface
// lookup and no-op request steps that most handler objects share; a handler derives from
// it and writes ServeRequest (and GetHandlerFlags when it wants the cache or async passes);
// GetHandlerNamed is the lookup export of a library with one handler class.
#pragma once
#include <cstring>
#include <new>

#include "platform/com/com_object.h"
#include "shared/http_server_context.h"
#include "shared/packed_status.h"
#include "shared/web_request_handler.h"

namespace quorvel {

// Its one reference at creation is the one GetHandlerByName hands to the host.
class CWebRequestHandlerBase : public com::ComObject<CWebRequestHandlerBase, IWebRequestHandler> {
 public:
  CWebRequestHandlerBase(const CWebRequestHandlerBase&) = delete;
  CWebRequestHandlerBase& operator=(const CWebRequestHandlerBase&) = delete;

  DWORD GetHandlerFlags(DWORD* flags) override {
    *flags = 0;
    return 0;
  }
  DWORD InitRequest(HostRequest*, IServiceProvider*) override { return 0; }
  DWORD InitChildRequest(HostRequest* child, IServiceProvider* provider, void*) override {
    return InitRequest(child, provider);
  }
  void EndRequest() override {}

 protected:
  friend ComObject;
  CWebRequestHandlerBase() = default;
  virtual ~CWebRequestHandlerBase() = default;
};

// The GetHandlerByName of a library with one handler class, served under the name `served`:
// a new Handler (its one reference passing to the host) for that name, FALSE for any other.
template <class Handler>
BOOL GetHandlerNamed(LPCSTR served, LPCSTR name, IUnknown** handler) {
  if (handler == nullptr) return FALSE;
  *handler = nullptr;
  if (name == nullptr || std::strcmp(name, served) != 0) return FALSE;
  // Through IWebRequestHandler: a handler with more interfaces has more than one IUnknown.
  *handler = static_cast<IWebRequestHandler*>(new (std::nothrow) Handler);
  return *handler != nullptr;
}

}  // namespace quorvel
