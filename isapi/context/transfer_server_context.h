// transfer_server_context.h: CTransferServerContext, the context of a forwarded child
// request: a GET of another URL with no body, whose output goes into the forwarding caller's
// stream while everything else reaches the parent request's context; and
// CAllocTransferAsyncContext, which makes a counted heap copy for a child that outlives the
// forwarding call.
#pragma once
#include <string>

#include "isapi/context/wrapped_server_context.h"
#include "shared/isapi_extension.h"

namespace quorvel {

class CTransferServerContext : public CWrappedServerContext {
 public:
  static constexpr size_t kFilePathSize = 260;
  static constexpr size_t kQuerySize = 2048;

  // The stack form: a local object of the forwarding call; AddRef and Release do nothing.
  CTransferServerContext() = default;

  // Makes the context present `url` over `parent`, writing into `stream`. FALSE when the
  // application directory cannot be read or the path or query is too long; a NULL URL
  // raises E_FAIL.
  BOOL InitTransfer(IHttpServerContext* parent, LPCSTR url, IOutputStream* stream);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }

  LPCSTR GetMethod() override { return "GET"; }
  LPCSTR GetQuery() override { return queryString_; }
  LPCSTR GetPhysicalPath() override { return filePath_; }
  LPCSTR GetScriptFile() override { return filePath_; }
  DWORD GetContentLength() override { return 0; }
  DWORD GetPreloadedLength() override { return 0; }
  LPBYTE GetPreloadedData() override { return nullptr; }
  LPCSTR GetMediaType() override { return nullptr; }
  BOOL Write(LPCVOID buffer, DWORD* bytes) override;
  BOOL WriteAsync(LPCVOID, DWORD*) override { return FALSE; }
  BOOL Read(LPVOID, DWORD*) override { return FALSE; }
  BOOL ReadAsync(LPVOID, DWORD*) override { return FALSE; }

  IHttpServerContext* ParentContext() const { return ParentOrNull(); }
  const std::string& Url() const { return url_; }
  IOutputStream* Stream() const { return stream_; }

 private:
  BOOL AppendToFilePath(std::string_view part);

  char filePath_[kFilePathSize] = {};
  char queryString_[kQuerySize] = {};
  std::string url_;
  IOutputStream* stream_ = nullptr;
};

// The heap form: counted, deleted when its last reference goes.
class CHeapTransferServerContext final : public CTransferServerContext {
 public:
  ULONG AddRef() override;
  ULONG Release() override;

 private:
  LONG references_ = 0;
};

class CAllocContextBase {
 public:
  // Hands out a context with one reference for the caller; a packed status, 0 on success.
  virtual DWORD AllocContext(IHttpServerContext** out) = 0;

 protected:
  ~CAllocContextBase() = default;
};

class CAllocTransferAsyncContext : public CAllocContextBase {
 public:
  explicit CAllocTransferAsyncContext(CTransferServerContext* stackContext) : stackContext_(stackContext) {}
  DWORD AllocContext(IHttpServerContext** out) override;

 private:
  CTransferServerContext* stackContext_;
};

}  // namespace quorvel
