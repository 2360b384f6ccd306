// page_cache_control.h: IPageCacheControl, which a recording context offers so that a
// handler can set the expiry of the page being recorded or switch the recording off.
#pragma once
#include "platform/com/unknown.h"

namespace quorvel {

class IPageCacheControl : public IUnknown {
 public:
  virtual HRESULT GetExpiry(FILETIME* expiry) = 0;
  virtual HRESULT SetExpiry(FILETIME expiry) = 0;  // absolute UTC time; 0 = never
  virtual BOOL IsRecording() = 0;
  virtual BOOL SetRecording(BOOL recording) = 0;   // returns the previous value

 protected:
  ~IPageCacheControl() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IPageCacheControl, "{9868BFC0-D44D-4154-931C-D186EC0C45D5}");
