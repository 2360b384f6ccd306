// request_dispatch.h: the pieces of a request's path (request_dispatch.inl) that need no
// template: impersonation, the per-request mutex, the page-cache key and file, and the guard
// the host keeps behind the shared fields of a record.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "platform/win32/win32.h"
#include "shared/host_request.h"
#include "shared/http_server_context.h"
#include "shared/web_request_handler.h"

namespace quorvel {

// Runs the handler's ServeRequest: the processing entry of every request record, of a
// request and of a forwarded child alike.
DWORD ServeWithHandler(IWebRequestHandler* handler, HostRequest* request, IServiceProvider* provider);

// Milliseconds a pass or a completion waits for the per-request mutex.
constexpr DWORD kMutexWait = 10000;
// A page-cache key (extra path, "?", query) and its NUL fit in this many characters.
constexpr size_t kCacheKeySize = 2084;

// Puts the calling thread under the client's token of `context`; false when there is none.
bool ImpersonateClient(IHttpServerContext* context);

// The process must never go on under a client's identity: when the revert fails, it ends.
class CImpersonationScope {
 public:
  CImpersonationScope() = default;
  ~CImpersonationScope() {
    if (!RevertToSelf()) std::abort();
  }
  CImpersonationScope(const CImpersonationScope&) = delete;
  CImpersonationScope& operator=(const CImpersonationScope&) = delete;
};

// Waits for a per-request mutex; an abandoned one counts as acquired.
bool AcquireRequestMutex(HANDLE mutex);

bool IsGetRequest(IHttpServerContext* context);

// Keeps the response out of the page cache when the context is a recording one.
void StopRecording(IHttpServerContext* context);

// The page-cache key of a request: extra path, "?", query; false when it does not fit.
bool BuildPageCacheKey(LPCSTR extraPath, LPCSTR query, char (&key)[kCacheKeySize]);

// What the host keeps in the record block behind the shared fields: whether a pass is
// running, so that a completion that arrives before the pass has recorded the request's
// state is carried out by the pass instead of racing with it.
struct PassGuard {
  int phase;  // kPassIdle, kPassRunning or kPassCompleted
  DWORD bytes;
  DWORD error;
};
constexpr int kPassIdle = 0;
constexpr int kPassRunning = 1;
constexpr int kPassCompleted = 2;
constexpr size_t kPassGuardOffset =
    (sizeof(HostRequest) + alignof(PassGuard) - 1) / alignof(PassGuard) * alignof(PassGuard);
static_assert(kPassGuardOffset + sizeof(PassGuard) <= kRequestBlockSize);
inline PassGuard* GuardOf(HostRequest* request) {
  return reinterpret_cast<PassGuard*>(reinterpret_cast<char*>(request) + kPassGuardOffset);
}
inline std::atomic_ref<int> PhaseOf(HostRequest* request) { return std::atomic_ref<int>(GuardOf(request)->phase); }

}  // namespace quorvel
