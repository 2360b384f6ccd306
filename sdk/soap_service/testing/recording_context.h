// recording_context.h: test doubles of the host for handler tests: a request context that
// records the response a handler gives, and a service provider that hands out the thread's
// real XML reader as the host does on a pool thread.
#pragma once
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"
#include "platform/win32/last_error.h"
#include "shared/http_server_context.h"
#include "shared/page_cache_control.h"

namespace quorvel::soap_service::testing {

// A request as a handler sees it, recording the response it is given.
class RecordingContext : public IHttpServerContext, public IPageCacheControl {
 public:
  std::string method = "POST", query = "Handler=Default", extraPath = "/bin/Service.dll", body;
  std::map<std::string, std::string> variables = {
      {"HTTP_SOAPACTION", "\"\""}, {"SERVER_NAME", "example.test"}, {"SERVER_PORT", "8080"}};
  bool recorder = true;  // offers IPageCacheControl, as a recording context does
  std::string sentHeaders, sentStatus, written;
  BOOL keepConnection = FALSE, recording = TRUE;
  FILETIME expiry{};
  size_t readChunk = 7;  // Read hands the rest of the body out in small pieces
  bool readThrows = false;  // a failure the handler does not expect
  bool lengthUnknown = false;  // a body sent in chunks: its end is a read of 0 bytes
  std::string logged;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid == com::IidOf<IHttpServerContext>()) *ppv = static_cast<IHttpServerContext*>(this);
    if (recorder && riid == com::IidOf<IPageCacheControl>()) *ppv = static_cast<IPageCacheControl*>(this);
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  LPCSTR GetMethod() override { return method.c_str(); }
  LPCSTR GetQuery() override { return query.c_str(); }
  LPCSTR GetExtraPath() override { return extraPath.c_str(); }
  LPCSTR GetPhysicalPath() override { return "/site/bin/Service.dll"; }
  LPCSTR GetScriptFile() override { return "/site/bin/Service.dll"; }
  DWORD GetContentLength() override {
    return lengthUnknown ? HSE_UNKNOWN_CONTENT_LENGTH : static_cast<DWORD>(body.size());
  }
  DWORD GetPreloadedLength() override { return static_cast<DWORD>(std::min<size_t>(body.size(), 10)); }
  LPBYTE GetPreloadedData() override { return reinterpret_cast<LPBYTE>(body.data()); }
  LPCSTR GetMediaType() override { return "text/xml"; }
  BOOL ReadServerVariable(LPCSTR name, LPSTR buffer, DWORD* size) override {
    auto it = variables.find(name);
    if (it == variables.end()) {
      SetLastError(ERROR_INVALID_INDEX);
      return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(it->second.size() + 1);
    if (*size < needed) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, it->second.c_str(), needed);
    *size = needed;
    return TRUE;
  }
  BOOL GetClientToken(HANDLE*) override { return FALSE; }
  BOOL Write(LPCVOID buffer, DWORD* bytes) override {
    written.append(static_cast<const char*>(buffer), *bytes);
    return TRUE;
  }
  BOOL WriteAsync(LPCVOID, DWORD*) override { return FALSE; }
  BOOL Read(LPVOID buffer, DWORD* size) override {
    if (readThrows) throw std::bad_alloc();
    const size_t n = std::min<size_t>({*size, readChunk, body.size() - readPosition_});
    std::memcpy(buffer, body.data() + readPosition_, n);
    readPosition_ += n;
    *size = static_cast<DWORD>(n);
    return TRUE;
  }
  BOOL ReadAsync(LPVOID, DWORD*) override { return FALSE; }
  BOOL Redirect(LPCSTR) override { return FALSE; }
  BOOL SendHeaders(LPCSTR headers, LPCSTR status, BOOL keep) override {
    sentHeaders = headers ? headers : "";
    sentStatus = status ? status : "";
    keepConnection = keep;
    return TRUE;
  }
  BOOL EndSession(DWORD) override { return TRUE; }
  BOOL SetCompletionCallback(PFN_HSE_IO_COMPLETION, PVOID) override { return FALSE; }
  BOOL SendFile(HANDLE, PFN_HSE_IO_COMPLETION, PVOID, LPCSTR, DWORD, DWORD, PVOID, DWORD, PVOID, DWORD,
                DWORD) override {
    return FALSE;
  }
  BOOL AppendLog(LPCSTR text, DWORD* length) override {
    logged.append(text, *length);
    return TRUE;
  }
  BOOL MapUrl(LPCSTR, DWORD, HSE_URL_MAPEX_INFO*) override { return FALSE; }

  HRESULT GetExpiry(FILETIME* out) override {
    *out = expiry;
    return S_OK;
  }
  HRESULT SetExpiry(FILETIME value) override {
    expiry = value;
    return S_OK;
  }
  BOOL IsRecording() override { return recording; }
  BOOL SetRecording(BOOL value) override { return std::exchange(recording, value); }

  void SetReadPosition() { readPosition_ = GetPreloadedLength(); }
  size_t readPosition() const { return readPosition_; }

 private:
  size_t readPosition_ = 0;
};

// Hands out the thread's XML reader, as the host's service lookup does on a pool thread.
class ReaderProvider final : public IServiceProvider {
 public:
  ReaderProvider() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, com::IidOf<ISAXXMLReader>(),
                     reader_.ReceiveVoid());
  }
  ~ReaderProvider() {
    reader_.Reset();
    CoUninitialize();
  }
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override {
    if (service != com::IidOf<ISAXXMLReader>() || !reader_) return E_NOINTERFACE;
    return reader_->QueryInterface(riid, ppv);
  }

 private:
  com::ComPtr<ISAXXMLReader> reader_;
};

}  // namespace quorvel::soap_service::testing
