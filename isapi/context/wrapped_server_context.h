// wrapped_server_context.h: CWrappedServerContext, a server context in front of another
// one; every operation goes to the inner (parent) context unless a derived class replaces
// it. Reference counting is left to the derived classes.
#pragma once
#include "shared/http_server_context.h"

namespace quorvel {

class CWrappedServerContext : public IHttpServerContext {
 public:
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

  virtual ~CWrappedServerContext();

 protected:
  CWrappedServerContext() = default;
  CWrappedServerContext(const CWrappedServerContext&) = delete;
  CWrappedServerContext& operator=(const CWrappedServerContext&) = delete;

  // Refers to `parent` from now on (taking a reference, releasing the previous one).
  void SetParent(IHttpServerContext* parent);
  IHttpServerContext* ParentOrNull() const { return parent_; }
  // The inner context; raises E_FAIL when there is none.
  IHttpServerContext* Parent() const;

 private:
  IHttpServerContext* parent_ = nullptr;
};

}  // namespace quorvel
