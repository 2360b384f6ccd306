// test_handlers.cpp: TestHandlers.dll, a handler library whose named handlers take every path
// the host has: synchronous answers, error statuses with and without pages, the
// asynchronous sub-codes with and without serialisation, headers followed by a failure,
// forwarding to another URL, registered services, cacheable pages and a throwing handler.
// The query of a request steers the details (see each handler).
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"
#include "platform/win32/win32.h"
#include "shared/http_server_context.h"
#include "shared/isapi_extension.h"
#include "shared/packed_status.h"
#include "shared/page_cache_control.h"
#include "shared/stencil_cache.h"
#include "shared/stencil_record.h"
#include "shared/web_request_handler.h"

#define TEST_HANDLER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace quorvel;

std::atomic<int> gInitializeCalls{0};
std::atomic<int> gUninitializeCalls{0};
std::atomic<int> gLiveHandlers{0};
std::atomic<int> gServed{0};

// The value of `name` in a query of name=value pairs, or `fallback`.
std::string QueryValue(IHttpServerContext* context, const char* name, const char* fallback = "") {
  const char* query = context->GetQuery();
  const std::string key = std::string(name) + "=";
  for (const char* p = query ? query : ""; *p;) {
    const char* end = std::strchr(p, '&');
    const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length >= key.size() && std::strncmp(p, key.c_str(), key.size()) == 0) {
      return std::string(p + key.size(), length - key.size());
    }
    if (!end) break;
    p = end + 1;
  }
  return fallback;
}

bool Send(IHttpServerContext* context, const std::string& text) {
  DWORD length = static_cast<DWORD>(text.size());
  return context->Write(text.data(), &length);
}

void SendOk(IHttpServerContext* context, const std::string& body) {
  const std::string headers = "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  context->SendHeaders(headers.c_str(), "200 OK", TRUE);
  Send(context, body);
}

class CTestHandler : public IWebRequestHandler {
 public:
  explicit CTestHandler(DWORD flags) : flags_(flags) { ++gLiveHandlers; }
  virtual ~CTestHandler() { --gLiveHandlers; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IWebRequestHandler>()) {
      *out = static_cast<IWebRequestHandler*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG Release() override {
    const LONG count = --references_;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  DWORD GetHandlerFlags(DWORD* flags) override {
    *flags = flags_;
    return 0;
  }
  DWORD InitRequest(HostRequest* request, IServiceProvider* provider) override {
    request_ = request;
    provider_ = provider;
    return 0;
  }
  DWORD InitChildRequest(HostRequest* child, IServiceProvider* provider, void*) override {
    return InitRequest(child, provider);
  }
  DWORD ServeRequest(HostRequest* request, IServiceProvider* provider) override {
    ++gServed;
    return Serve(request, provider, request->serverContext);
  }
  void EndRequest() override { ++endCalls_; }

 protected:
  virtual DWORD Serve(HostRequest* request, IServiceProvider* provider, IHttpServerContext* context) = 0;

  DWORD flags_;
  int endCalls_ = 0;
  HostRequest* request_ = nullptr;
  IServiceProvider* provider_ = nullptr;

 private:
  std::atomic<LONG> references_{0};
};

// "Default": "hello from <handler>" with the method and query.
class CSyncHandler : public CTestHandler {
 public:
  explicit CSyncHandler(std::string name, DWORD flags = 0) : CTestHandler(flags), name_(std::move(name)) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider*, IHttpServerContext* context) override {
    const char* query = context->GetQuery();
    SendOk(context, "hello from " + name_ + " " + context->GetMethod() + " " + (query ? query : ""));
    return 0;
  }

 private:
  std::string name_;
};

// "Cached": a cacheable page that counts how often it really ran, so a page from the
// cache shows an older count; padding=<bytes> follows the count with that many bytes, and
// ttl=<ms> lets the page expire that long after it was made. "NoCache" answers the "do not
// keep" status, "CachedFailure" fails with 503 after writing its page.
class CCountingHandler : public CTestHandler {
 public:
  CCountingHandler(bool keep, DWORD result = 0) : CTestHandler(HF_USE_CACHE), keep_(keep), result_(result) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider*, IHttpServerContext* context) override {
    static std::atomic<int> runs{0};
    const std::string ttl = QueryValue(context, "ttl");
    if (!ttl.empty()) ExpireAfter(context, std::strtoull(ttl.c_str(), nullptr, 10));
    // No length: the response ends with the session, after the page has been stored.
    context->SendHeaders("Content-Type: text/plain\r\n\r\n", "200 OK", FALSE);
    const size_t padding = std::strtoull(QueryValue(context, "padding", "0").c_str(), nullptr, 10);
    Send(context, "page run " + std::to_string(++runs) + std::string(padding, '.'));
    return keep_ ? result_ : HTTP_SUCCESS_NO_CACHE;
  }

 private:
  static void ExpireAfter(IHttpServerContext* context, ULONGLONG milliseconds) {
    com::ComPtr<IPageCacheControl> control;
    if (FAILED(context->QueryInterface(com::IidOf<IPageCacheControl>(), control.ReceiveVoid())) || !control) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    control->SetExpiry(platform::FileTimeFromUInt64(platform::FileTimeToUInt64(now) + milliseconds * 10000));
  }

 private:
  bool keep_;
  DWORD result_;
};

// "Status": returns status=<http>&sub=<sub> packed; "OwnPage" sends its own 404 page and
// answers 404 with sub-code 27; "HeadersThenFail" writes a part of a page and fails.
class CStatusHandler : public CTestHandler {
 public:
  enum Mode { kPlain, kOwnPage, kHeadersThenFail };
  explicit CStatusHandler(Mode mode) : CTestHandler(0), mode_(mode) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider*, IHttpServerContext* context) override {
    switch (mode_) {
      case kOwnPage:
        context->SendHeaders("Content-Type: text/plain\r\n\r\n", "404 Not Found", FALSE);
        Send(context, "my own missing page");
        return PackStatus(404, SUBERR_NO_PROCESS);
      case kHeadersThenFail:
        context->SendHeaders("Content-Type: text/html\r\n\r\n", "200 OK", FALSE);
        Send(context, "partial;");
        return HTTP_FAIL;
      case kPlain:
        break;
    }
    const DWORD http = static_cast<DWORD>(std::atoi(QueryValue(context, "status", "500").c_str()));
    const DWORD sub = static_cast<DWORD>(std::atoi(QueryValue(context, "sub", "0").c_str()));
    return PackStatus(http, sub);
  }

 private:
  Mode mode_;
};

// "Async" (HF_ASYNC) and "AsyncSerial" (HF_ASYNC_SERIAL). mode=29: two passes, the host
// writes "one;" then "two;" (29, then 30). mode=31: the handler writes itself (31, 32).
// mode=empty: 29 with no pending data. mode=idle: "idle;", then 31 without starting any I/O,
// so that the test delivers the completion itself. The page is completed by the last write.
// "CachedAsync" also asks for the page cache, whose recording takes no completion callback.
class CAsyncHandler : public CTestHandler {
 public:
  explicit CAsyncHandler(DWORD flags) : CTestHandler(flags) {}

 protected:
  DWORD Serve(HostRequest* request, IServiceProvider*, IHttpServerContext* context) override {
    const std::string mode = QueryValue(context, "mode", "29");
    ++pass_;
    if (pass_ == 1) context->SendHeaders("Content-Type: text/plain\r\n\r\n", "200 OK", FALSE);
    if (mode == "idle") {
      Send(context, "idle;");
      return HTTP_SUCCESS_ASYNC_NOFLUSH;
    }
    if (mode == "empty") {
      request->pendingData = nullptr;
      request->pendingLength = 0;
      return HTTP_SUCCESS_ASYNC;
    }
    text_ = pass_ == 1 ? "one;" : "two;";
    const bool last = pass_ >= 2;
    if (mode == "31") {
      DWORD length = static_cast<DWORD>(text_.size());
      if (!context->WriteAsync(text_.data(), &length)) return HTTP_FAIL;
      return last ? HTTP_SUCCESS_ASYNC_NOFLUSH_DONE : HTTP_SUCCESS_ASYNC_NOFLUSH;
    }
    request->pendingData = text_.data();
    request->pendingLength = static_cast<DWORD>(text_.size());
    return last ? HTTP_SUCCESS_ASYNC_DONE : HTTP_SUCCESS_ASYNC;
  }

 private:
  int pass_ = 0;
  std::string text_;
};

// A child of a forwarded request that suspends once: 31, then 32 on the resuming call.
class CSuspendingChild : public CTestHandler {
 public:
  explicit CSuspendingChild(DWORD flags) : CTestHandler(flags) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider*, IHttpServerContext* context) override {
    ++pass_;
    Send(context, pass_ == 1 ? "child-part1;" : "child-part2;");
    return pass_ == 1 ? HTTP_SUCCESS_ASYNC_NOFLUSH : HTTP_SUCCESS_ASYNC_NOFLUSH_DONE;
  }

 private:
  int pass_ = 0;
};

// The forwarding caller's stream: the child's output goes into the parent's response.
class CContextStream : public IOutputStream {
 public:
  explicit CContextStream(IHttpServerContext* context) : context_(context) {}
  HRESULT WriteStream(LPCSTR text, int length, DWORD* written) override {
    DWORD bytes = static_cast<DWORD>(length);
    const BOOL ok = context_->Write(text, &bytes);
    if (written) *written = ok ? bytes : 0;
    return ok ? S_OK : E_FAIL;
  }

 private:
  IHttpServerContext* context_;
};

// "Forward": sends its headers, then forwards to the URL in to=... (URL-decoded "%26" and
// "%3F" only) and reports the forwarding's status. state=1 passes a transfer state and
// resumes a suspended child until it is done.
class CForwardHandler : public CTestHandler {
 public:
  CForwardHandler() : CTestHandler(0) {}

 protected:
  DWORD Serve(HostRequest* request, IServiceProvider* provider, IHttpServerContext* context) override {
    std::string to = QueryValue(context, "to");
    for (auto [code, c] : {std::pair{"%26", '&'}, std::pair{"%3F", '?'}, std::pair{"%3D", '='}}) {
      for (size_t at; (at = to.find(code)) != std::string::npos;) to.replace(at, 3, 1, c);
    }
    const bool withState = QueryValue(context, "state") == "1";
    context->SendHeaders("Content-Type: text/plain\r\n\r\n", "200 OK", FALSE);
    Send(context, "before;");
    CContextStream stream(context);
    TransferState state{};
    state.parentRequest = request;
    request->userData = 0x5151;
    DWORD status = request->extension->ForwardRequest(request, provider, &stream, nullptr, to.c_str(), CP_ACP,
                                                      true, withState ? &state : nullptr);
    int resumes = 0;
    while (state.pendingChild && resumes < 10) {
      ++resumes;
      status = request->extension->ForwardRequest(request, provider, &stream, nullptr, to.c_str(), CP_ACP, true,
                                                  &state);
    }
    char line[96];
    std::snprintf(line, sizeof(line), ";after status=0x%08X resumes=%d", status, resumes);
    Send(context, line);
    return HTTP_SUCCESS_NO_PROCESS;
  }
};

// A service object for "Services".
class CTestService : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == com::IidOf<IUnknown>()) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++references); }
  ULONG Release() override { return static_cast<ULONG>(--references); }
  std::atomic<LONG> references{0};
};

CTestService gService;
constexpr GUID kTestServiceId = com::ParseGuid("{6A1D2C3B-0F4E-4B8A-9C7D-5E6F7A8B9C0D}");

// "Services": op=register|query|unregister|reader on the service above (reader: the pool
// thread's XML reader), answered in text.
class CServicesHandler : public CTestHandler {
 public:
  CServicesHandler() : CTestHandler(0) {}

 protected:
  DWORD Serve(HostRequest* request, IServiceProvider* provider, IHttpServerContext* context) override {
    const std::string op = QueryValue(context, "op", "query");
    HRESULT hr = S_OK;
    if (op == "register") {
      hr = request->extension->RegisterService(kTestServiceId, com::IidOf<IUnknown>(), &gService,
                                               ModuleOfAddress(&gService));
    } else if (op == "unregister") {
      hr = request->extension->UnregisterService(kTestServiceId, com::IidOf<IUnknown>());
    } else if (op == "reader") {
      IUnknown* reader = nullptr;
      hr = provider->QueryService(com::IidOf<ISAXXMLReader>(), com::IidOf<ISAXXMLReader>(),
                                  reinterpret_cast<void**>(&reader));
      if (reader) reader->Release();
      if (SUCCEEDED(hr) && !reader) hr = E_UNEXPECTED;
    } else if (op == "query") {
      IUnknown* found = nullptr;
      hr = provider->QueryService(kTestServiceId, com::IidOf<IUnknown>(), reinterpret_cast<void**>(&found));
      if (found) {
        hr = found == &gService ? S_OK : E_UNEXPECTED;
        found->Release();
      }
    }
    char text[64];
    std::snprintf(text, sizeof(text), "hr=0x%08X refs=%d", static_cast<unsigned>(hr),
                  static_cast<int>(gService.references.load()));
    SendOk(context, text);
    return 0;
  }
};

// Frees the stencil records this library stored in the host's stencil cache.
class CStencilOwner : public IStencilCacheOwner {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid != com::IidOf<IUnknown>()) return E_NOINTERFACE;
    *out = this;
    return S_OK;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT ReleaseCachedData(void** data) override {
    delete static_cast<StencilRecord*>(*data);
    *data = nullptr;
    return S_OK;
  }
};

CStencilOwner gStencilOwner;

// "StoreStencil": srf=<file>&lib=<library>&name=<handler> caches a parsed stencil for the
// file whose handler tag names the given library and handler, stamped with the file's time.
class CStencilStoreHandler : public CTestHandler {
 public:
  CStencilStoreHandler() : CTestHandler(0) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider* provider, IHttpServerContext* context) override {
    const std::string srf = QueryValue(context, "srf");
    const std::string lib = QueryValue(context, "lib");
    const std::string name = QueryValue(context, "name");
    IStencilCache* cache = nullptr;
    HRESULT hr = provider->QueryService(com::IidOf<IStencilCache>(), com::IidOf<IStencilCache>(),
                                        reinterpret_cast<void**>(&cache));
    if (SUCCEEDED(hr) && cache) {
      auto record = std::make_unique<StencilRecord>();
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (GetFileAttributesExA(srf.c_str(), GetFileExInfoStandard, &data)) record->fileTime = data.ftLastWriteTime;
      std::snprintf(record->dllPath, sizeof(record->dllPath), "%s", lib.c_str());
      std::snprintf(record->handlerName, sizeof(record->handlerName), "%s", name.c_str());
      hr = cache->StoreStencil(srf.c_str(), record.get(), sizeof(StencilRecord), nullptr,
                               ModuleOfAddress(&gStencilOwner), &gStencilOwner);
      // Stored, the record is the cache's until it hands it back to ReleaseCachedData.
      if (SUCCEEDED(hr)) record.release();
      cache->Release();
    }
    char text[32];
    std::snprintf(text, sizeof(text), "stored hr=0x%08X", static_cast<unsigned>(hr));
    SendOk(context, text);
    return 0;
  }
};

// "Throw": ServeRequest raises.
class CThrowingHandler : public CTestHandler {
 public:
  CThrowingHandler() : CTestHandler(0) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider*, IHttpServerContext*) override {
    throw std::runtime_error("handler failure");
  }
};

// "Counters": the library's own counts.
class CCountersHandler : public CTestHandler {
 public:
  CCountersHandler() : CTestHandler(0) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider*, IHttpServerContext* context) override {
    SendOk(context, "init=" + std::to_string(gInitializeCalls.load()) + " uninit=" +
                        std::to_string(gUninitializeCalls.load()));
    return 0;
  }
};

// "Identity": whether the handler runs under a client token.
class CIdentityHandler : public CTestHandler {
 public:
  CIdentityHandler() : CTestHandler(0) {}

 protected:
  DWORD Serve(HostRequest*, IServiceProvider*, IHttpServerContext* context) override {
    SendOk(context, GetThreadTokenHandle() ? "impersonating" : "process identity");
    return 0;
  }
};

CTestHandler* CreateHandler(const std::string& name) {
  if (name == "Default" || name == "Sync") return new CSyncHandler(name);
  if (name.size() == 64 && name.find_first_not_of('h') == std::string::npos) return new CSyncHandler("long");
  if (name == "Cached") return new CCountingHandler(true);
  if (name == "NoCache") return new CCountingHandler(false);
  if (name == "CachedFailure") return new CCountingHandler(true, PackStatus(503, 0));
  if (name == "Status") return new CStatusHandler(CStatusHandler::kPlain);
  if (name == "OwnPage") return new CStatusHandler(CStatusHandler::kOwnPage);
  if (name == "HeadersThenFail") return new CStatusHandler(CStatusHandler::kHeadersThenFail);
  if (name == "Async") return new CAsyncHandler(HF_ASYNC);
  if (name == "AsyncSerial") return new CAsyncHandler(HF_ASYNC_SERIAL);
  if (name == "CachedAsync") return new CAsyncHandler(HF_ASYNC | HF_USE_CACHE);
  if (name == "SuspendingChild") return new CSuspendingChild(HF_ASYNC);
  if (name == "SuspendingChildNoFlags") return new CSuspendingChild(0);
  if (name == "Forward") return new CForwardHandler();
  if (name == "Services") return new CServicesHandler();
  if (name == "Throw") return new CThrowingHandler();
  if (name == "StoreStencil") return new CStencilStoreHandler();
  if (name == "Counters") return new CCountersHandler();
  if (name == "Identity") return new CIdentityHandler();
  return nullptr;
}

}  // namespace

TEST_HANDLER_EXPORT BOOL InitializeHandlers(IHttpServerContext*, IIsapiExtension*) {
  ++gInitializeCalls;
  return TRUE;
}

TEST_HANDLER_EXPORT BOOL GetHandlerByName(LPCSTR name, IIsapiExtension*, IUnknown** handler) {
  if (!name || !handler) return FALSE;
  CTestHandler* created = CreateHandler(name);
  if (!created) return FALSE;
  created->AddRef();
  *handler = created;
  return TRUE;
}

TEST_HANDLER_EXPORT void UninitializeHandlers() { ++gUninitializeCalls; }

// Read by the unit tests through dlsym: handler objects alive and ServeRequest calls.
TEST_HANDLER_EXPORT int TestHandlersLiveCount() { return gLiveHandlers.load(); }
TEST_HANDLER_EXPORT int TestHandlersServedCount() { return gServed.load(); }
TEST_HANDLER_EXPORT int TestServiceReferences() { return static_cast<int>(gService.references.load()); }
