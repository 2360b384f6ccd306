// server_context.h: CServerContext, the request's IHttpServerContext over the web server's
// control block; each operation maps onto one field or one callback of the block.
#pragma once
#include "isapi/base/critical_section.h"
#include "isapi/base/fixed_string.h"
#include "platform/isapi/httpext.h"
#include "shared/http_server_context.h"

namespace quorvel {

class CServerContext final : public IHttpServerContext {
 public:
  // Makes a context in one zero-filled request-sized block from `heap`; the caller takes
  // the first reference, and the last Release frees the block into the same heap.
  static HRESULT CreateHeapContext(HANDLE heap, CServerContext** out);

  // Binds the context to the web server's block and derives the script file from the
  // block's translated path. A NULL block raises E_FAIL.
  void Attach(EXTENSION_CONTROL_BLOCK* ecb);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  LPCSTR GetMethod() override;
  LPCSTR GetQuery() override;
  LPCSTR GetExtraPath() override;
  LPCSTR GetPhysicalPath() override;
  LPCSTR GetScriptFile() override;
  DWORD GetContentLength() override;
  DWORD GetPreloadedLength() override;
  LPBYTE GetPreloadedData() override;
  LPCSTR GetMediaType() override;
  BOOL ReadServerVariable(LPCSTR name, LPSTR buffer, DWORD* size) override;
  BOOL GetClientToken(HANDLE* token) override;
  BOOL Write(LPCVOID buffer, DWORD* bytes) override;
  BOOL WriteAsync(LPCVOID buffer, DWORD* bytes) override;
  BOOL Read(LPVOID buffer, DWORD* size) override;
  BOOL ReadAsync(LPVOID buffer, DWORD* size) override;
  BOOL Redirect(LPCSTR url) override;
  BOOL SendHeaders(LPCSTR headers, LPCSTR status, BOOL keepConnection) override;
  BOOL EndSession(DWORD httpStatus) override;
  BOOL SetCompletionCallback(PFN_HSE_IO_COMPLETION callback, PVOID context) override;
  BOOL SendFile(HANDLE file, PFN_HSE_IO_COMPLETION callback, PVOID context, LPCSTR status,
                DWORD bytesToWrite, DWORD offset, PVOID head, DWORD headLength, PVOID tail,
                DWORD tailLength, DWORD flags) override;
  BOOL AppendLog(LPCSTR text, DWORD* length) override;
  BOOL MapUrl(LPCSTR url, DWORD length, HSE_URL_MAPEX_INFO* info) override;

  virtual ~CServerContext();

 private:
  CServerContext() = default;

  // The attached block; raises E_FAIL when none is attached.
  EXTENSION_CONTROL_BLOCK* Block() const;
  BOOL Support(DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) const;

  LONG references_ = 0;
  CCriticalSection lock_;
  EXTENSION_CONTROL_BLOCK* ecb_ = nullptr;
  bool headersSent_ = false;
  CFixedStringT<260> scriptFile_;
  HANDLE heap_ = nullptr;
};

}  // namespace quorvel
