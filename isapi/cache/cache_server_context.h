// cache_server_context.h: CCacheServerContext, the recording context of the page cache. It
// stands in front of the request's context while a cacheable handler runs, keeps a copy of
// every body write (in memory up to a bound, past it in a temporary file), remembers the
// headers, and at the end of the request hands the body file to the page cache. A page whose
// recording is switched off before it grows past the bound never costs a file.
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
  // Bytes of body kept in memory; a larger page goes to its file as it is written.
  static constexpr size_t kMemoryBound = 64 * 1024;

  // A new context with no references; the first Release after an AddRef deletes it.
  static CCacheServerContext* Create();

  // Wraps `inner` and builds the cache key; FALSE when either is missing or the key is too
  // long. No file is made here: the body file comes with the first byte past the bound, or
  // with the end of a page that is still being recorded.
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

  // Where the copy of the body is: in memory, in the body file, or given up (stored, deleted,
  // or lost to a file failure).
  enum class BodyCopy { kNone, kInMemory, kInFile };

  BOOL OpenBodyFile();
  BOOL BuildKey(IHttpServerContext* inner);
  // Adds the bytes to the copy of the body, moving it to the file once it passes the bound.
  void CopyBody(const char* bytes, DWORD length);
  // Opens the body file and writes the bytes kept in memory to it.
  BOOL SpillToFile();
  BOOL WriteToFile(const char* bytes, size_t length);
  // Hands the body to the page cache, writing it to a new file first when it is in memory; a
  // file that cannot be stored is deleted.
  void StoreRecording();
  void CloseBodyFile();
  void DeleteBodyFile();
  // Deletes the body file and has the cache report `error`; the response goes on unrecorded.
  void AbandonRecording(DWORD error);

  LONG references_ = 0;
  BodyCopy copy_ = BodyCopy::kNone;
  std::string body_;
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
