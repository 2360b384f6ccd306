// request_dispatch.cpp: the pieces of a request's path that do not depend on the
// extension's policies: impersonation, the per-request mutex, the page-cache key and file.
#include "isapi/request_dispatch.h"

#include <cstring>
#include <string>

#include "isapi/handler_resolution.h"
#include "platform/com/com_ptr.h"
#include "shared/hresult_exception.h"
#include "shared/page_cache_control.h"

namespace quorvel {

// Holds small helpers for serving a request: running its handler, taking on the client's identity,
// taking the request's mutex and preparing page caching. A missing handler is raised as an E_FAIL
// exception, whereas the impersonation, mutex and key helpers report failure by returning false,
// so callers must test those results.
DWORD ServeWithHandler(IWebRequestHandler* handler, HostRequest* request, IServiceProvider* provider) {
  if (handler == nullptr) ThrowHResult(E_FAIL);
  return handler->ServeRequest(request, provider);
}

bool ImpersonateClient(IHttpServerContext* context) {
  try {
    HANDLE token = nullptr;
    // The null thread argument means the calling thread. An exception on the way also ends as
    // false.
    return context != nullptr && context->GetClientToken(&token) && SetThreadToken(nullptr, token);
  } catch (...) {
    return false;
  }
}

bool AcquireRequestMutex(HANDLE mutex) {
  const DWORD wait = WaitForSingleObject(mutex, kMutexWait);
  // An abandoned wait still gives this thread ownership, so the mutex must be released as usual.
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

bool IsGetRequest(IHttpServerContext* context) {
  LPCSTR method = context->GetMethod();
  // The comparison is case-sensitive: "get" does not match.
  return method != nullptr && std::strcmp(method, "GET") == 0;
}

void StopRecording(IHttpServerContext* context) {
  com::ComPtr<IPageCacheControl> control;
  if (SUCCEEDED(context->QueryInterface(com::IidOf<IPageCacheControl>(), control.ReceiveVoid())) && control) {
    control->SetRecording(FALSE);
  }
}

bool BuildPageCacheKey(LPCSTR extraPath, LPCSTR query, char (&key)[kCacheKeySize]) {
  size_t length = 0;
  auto append = [&](LPCSTR text) {
    // A null text adds nothing, so "/a" with no query gives "/a?".
    for (; text && *text; ++text) {
      // One place stays free for the NUL, so the longest key has 2083 characters.
      if (length + 1 >= kCacheKeySize) return false;
      key[length++] = *text;
    }
    return true;
  };
  if (!append(extraPath) || !append("?") || !append(query)) return false;
  key[length] = '\0';
  return true;
}

}  // namespace quorvel
