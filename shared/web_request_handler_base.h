// web_request_handler_base.h: CWebRequestHandlerBase, the reference counting, interface
// lookup and no-op request steps that most handler objects share; a handler derives from
// it and writes ServeRequest (and GetHandlerFlags when it wants the cache or async passes);
// GetHandlerNamed is the lookup export of a library with one handler class.
#pragma once
#include <atomic>
#include <cstring>
#include <new>

#include "shared/http_server_context.h"
#include "shared/packed_status.h"
#include "shared/web_request_handler.h"

namespace quorvel {

class CWebRequestHandlerBase : public IWebRequestHandler {
 public:
  CWebRequestHandlerBase(const CWebRequestHandlerBase&) = delete;
  CWebRequestHandlerBase& operator=(const CWebRequestHandlerBase&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (riid != com::IidOf<IUnknown>() && riid != com::IidOf<IWebRequestHandler>()) return E_NOINTERFACE;
    *out = static_cast<IWebRequestHandler*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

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
  CWebRequestHandlerBase() = default;
  virtual ~CWebRequestHandlerBase() = default;

 private:
  std::atomic<ULONG> references_{1};  // the one GetHandlerByName hands to the host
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
