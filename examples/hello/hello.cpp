// hello.cpp: Hello.dll, the smallest handler library: /bin/Hello.dll?Handler=Default&name=Ada
// answers "Hello, Ada!" as text, written synchronously on the request's pool thread.
#include <cstring>
#include <string>

#include "shared/web_request_handler_base.h"

namespace {

// The value of `key` in the query's key=value pairs, taken as it is (no percent decoding).
std::string QueryValue(const char* query, const std::string& key) {
  for (const char* p = query ? query : ""; *p;) {
    const char* end = std::strchr(p, '&');
    const std::string pair(p, end ? end : p + std::strlen(p));
    if (pair.compare(0, key.size() + 1, key + "=") == 0) return pair.substr(key.size() + 1);
    if (end == nullptr) break;
    p = end + 1;
  }
  return "";
}

class CHelloHandler final : public quorvel::CWebRequestHandlerBase {
 public:
  DWORD ServeRequest(quorvel::HostRequest* request, IServiceProvider*) override {
    quorvel::IHttpServerContext* context = request->serverContext;
    const std::string name = QueryValue(context->GetQuery(), "name");
    const std::string body = "Hello, " + (name.empty() ? std::string("world") : name) + "!\n";
    const std::string headers =
        "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!context->SendHeaders(headers.c_str(), "200 OK", TRUE)) return quorvel::HTTP_FAIL;
    DWORD length = static_cast<DWORD>(body.size());
    if (!context->Write(body.data(), &length)) return quorvel::HTTP_FAIL;
    return quorvel::HTTP_SUCCESS;  // 0: the host ends the request with what was written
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
  return quorvel::GetHandlerNamed<CHelloHandler>("Default", name, handler);
}

__attribute__((visibility("default"))) void UninitializeHandlers() {}

}  // extern "C"
