// page_cache_control.h: IPageCacheControl, which a recording context offers so that a
// handler can set the expiry of the page being recorded or switch the recording off.
#pragma once
#include "platform/com/unknown.h"

namespace quorvel {

// Asked from the server context with QueryInterface during ServeRequest (on its pool thread):
// only a handler with HF_USE_CACHE serving a GET the host is recording gets it (E_NOINTERFACE
// otherwise; the reference is the caller's to Release). The page is stored when the request
// ends with status 0 and recording still on; the cache then answers the same URL without
// running the handler until the expiry. Calls do not block.
class IPageCacheControl : public IUnknown {
 public:
  virtual HRESULT GetExpiry(FILETIME* expiry) = 0;  // S_OK; E_INVALIDARG for NULL
  virtual HRESULT SetExpiry(FILETIME expiry) = 0;   // absolute UTC time; 0 = never; S_OK
  virtual BOOL IsRecording() = 0;
  // FALSE keeps this response out of the cache (as HTTP_SUCCESS_NO_CACHE does); returns the
  // previous value.
  virtual BOOL SetRecording(BOOL recording) = 0;

 protected:
  ~IPageCacheControl() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IPageCacheControl, "{9868BFC0-D44D-4154-931C-D186EC0C45D5}");
