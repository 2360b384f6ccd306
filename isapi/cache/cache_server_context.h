// cache_server_context.h: CCacheServerContext, the recording context of the page cache. It
// stands in front of the request's context while a cacheable handler runs, copies every
// body write into a temporary file, remembers the headers, and at the end of the request
// hands the file to the page cache (or deletes it when the handler switched recording off).
#pragma once
#include <string>

#include "isapi/cache/file_cache_interface.h"
#include "isapi/context/wrapped_server_context.h"
#include "shared/page_cache_control.h"

namespace quorvel {

class CCacheServerContext final : public CWrappedServerContext, public IPageCacheControl {
 public:
  static constexpr size_t kMaxKey = 2083;
  static constexpr size_t kFileNameSize = 257;

  // A new context with no references; the first Release after an AddRef deletes it.
  static CCacheServerContext* Create();

  // Wraps `inner`, opens the body file and builds the cache key. FALSE on any failure;
  // destroying the context then removes a file that was created.
  BOOL Begin(IHttpServerContext* inner, IFileCache* cache);

  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  BOOL Write(LPCVOID buffer, DWORD* bytes) override;
  BOOL WriteAsync(LPCVOID, DWORD*) override { return FALSE; }
  BOOL Read(LPVOID, DWORD*) override { return FALSE; }
  BOOL ReadAsync(LPVOID, DWORD*) override { return FALSE; }
  BOOL Redirect(LPCSTR) override { return FALSE; }
  BOOL SendHeaders(LPCSTR headers, LPCSTR status, BOOL keepConnection) override;
  BOOL EndSession(DWORD httpStatus) override;
  BOOL SetCompletionCallback(PFN_HSE_IO_COMPLETION, PVOID) override { return FALSE; }
  BOOL SendFile(HANDLE, PFN_HSE_IO_COMPLETION, PVOID, LPCSTR, DWORD, DWORD, PVOID, DWORD, PVOID, DWORD,
                DWORD) override {
    return FALSE;
  }

  // IPageCacheControl
  HRESULT GetExpiry(FILETIME* expiry) override;
  HRESULT SetExpiry(FILETIME expiry) override;
  BOOL IsRecording() override { return recording_; }
  BOOL SetRecording(BOOL recording) override;

  const char* CacheKey() const { return key_; }
  const char16_t* BodyFileName() const { return fileName_; }

 private:
  CCacheServerContext() = default;
  ~CCacheServerContext() override;

  BOOL OpenBodyFile();
  BOOL BuildKey(IHttpServerContext* inner);
  // Hands the closed file to the page cache; the file is deleted when it cannot be stored.
  void StoreRecording();
  void CloseBodyFile();
  void DeleteBodyFile();
  // Deletes the body file and has the cache report `error`; the response goes on unrecorded.
  void AbandonRecording(DWORD error);

  LONG references_ = 0;
  HANDLE file_ = nullptr;
  char16_t fileName_[kFileNameSize] = {};
  DWORD fileAccess_ = 0;
  IFileCache* cache_ = nullptr;
  char key_[kMaxKey + 1] = {};
  FILETIME expiry_{};
  BOOL recording_ = FALSE;
  std::string headers_;
  std::string status_;
};

}  // namespace quorvel
