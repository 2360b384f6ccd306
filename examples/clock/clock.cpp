// clock.cpp: Clock.dll: /bin/Clock.dll?Handler=Default answers the time it was made and how
// many times the handler has run. The handler asks for the page cache and gives the page an
// expiry 60 seconds on, so until then the host answers GETs of the same URL from its copy
// without running the handler: the time and the count repeat.
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/win32/clock.h"
#include "shared/page_cache_control.h"
#include "shared/web_request_handler_base.h"

namespace {

using quorvel::IHttpServerContext;
using quorvel::IPageCacheControl;

constexpr ULONGLONG kLifetimeSeconds = 60;
constexpr ULONGLONG kFileTimeUnitsPerSecond = 10'000'000;

// Counts the runs of every handler object of the library (one is made per request).
std::atomic<unsigned> g_runs{0};

std::string TimeText(const FILETIME& time) {
  SYSTEMTIME t;
  if (!FileTimeToSystemTime(&time, &t)) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

// Only a context that is recording the response for the page cache offers the control.
void ExpireIn(IHttpServerContext* context, ULONGLONG seconds, const FILETIME& now) {
  quorvel::com::ComPtr<IPageCacheControl> control;
  if (FAILED(context->QueryInterface(quorvel::com::IidOf<IPageCacheControl>(), control.ReceiveVoid()))) return;
  control->SetExpiry(quorvel::platform::FileTimeFromUInt64(quorvel::platform::FileTimeToUInt64(now) + seconds * kFileTimeUnitsPerSecond));
}

class CClockHandler final : public quorvel::CWebRequestHandlerBase {
 public:
  DWORD GetHandlerFlags(DWORD* flags) override {
    *flags = quorvel::HF_USE_CACHE;
    return 0;
  }

  DWORD ServeRequest(quorvel::HostRequest* request, IServiceProvider*) override {
    IHttpServerContext* context = request->serverContext;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ExpireIn(context, kLifetimeSeconds, now);
    const std::string body = "made=" + TimeText(now) + "\nruns=" + std::to_string(++g_runs) + "\n";
    // No length and no keep-alive: the recorded page ends where the session ends.
    if (!context->SendHeaders("Content-Type: text/plain\r\n\r\n", "200 OK", FALSE)) return quorvel::HTTP_FAIL;
    DWORD length = static_cast<DWORD>(body.size());
    return context->Write(body.data(), &length) ? quorvel::HTTP_SUCCESS : quorvel::HTTP_FAIL;
  }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL InitializeHandlers(quorvel::IHttpServerContext*,
                                                               quorvel::IIsapiExtension*) {
  return TRUE;
}

__attribute__((visibility("default"))) BOOL GetHandlerByName(LPCSTR name, quorvel::IIsapiExtension*,
                                                             IUnknown** handler) {
  return quorvel::GetHandlerNamed<CClockHandler>("Default", name, handler);
}

__attribute__((visibility("default"))) void UninitializeHandlers() {}

}  // extern "C"
