// cache_server_context.cpp: the recording context of the page cache.
#include "isapi/cache/cache_server_context.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/win32/win32.h"
#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

constexpr DWORD kBodyFileAttributes = FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

}  // namespace

CCacheServerContext* CCacheServerContext::Create() { return new (std::nothrow) CCacheServerContext(); }

CCacheServerContext::~CCacheServerContext() {
  headers_.clear();
  status_.clear();
  if (cache_) cache_->Release();
  if (file_) {
    CloseBodyFile();
    DeleteBodyFile();
  }
}

HRESULT CCacheServerContext::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IHttpServerContext>()) {
    *out = static_cast<IHttpServerContext*>(this);
  } else if (riid == com::IidOf<IPageCacheControl>()) {
    *out = static_cast<IPageCacheControl*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CCacheServerContext::AddRef() {
  return static_cast<ULONG>(std::atomic_ref<LONG>(references_).fetch_add(1) + 1);
}

ULONG CCacheServerContext::Release() {
  const LONG count = std::atomic_ref<LONG>(references_).fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

BOOL CCacheServerContext::Begin(IHttpServerContext* inner, IFileCache* cache) {
  if (inner == nullptr || cache == nullptr) return FALSE;
  SetParent(inner);
  cache->AddRef();
  if (cache_) cache_->Release();
  cache_ = cache;
  if (!BuildKey(inner)) return FALSE;
  copy_ = BodyCopy::kInMemory;
  body_.clear();
  expiry_ = FILETIME{};
  recording_ = TRUE;
  return TRUE;
}

// The cache creates the name exclusively, so no other recording can share the file; it is
// opened as it is, since a name that vanished in between must not be made again here.
BOOL CCacheServerContext::OpenBodyFile() {
  com::ComPtr<IPageCacheFiles> files;
  if (FAILED(cache_->QueryInterface(com::IidOf<IPageCacheFiles>(), files.ReceiveVoid())) || !files) return FALSE;
  char16_t name[MAX_PATH] = {};
  if (!files->NewBodyFile(name, MAX_PATH)) return FALSE;
  const size_t nameLength = std::char_traits<char16_t>::length(name);
  if (nameLength >= kFileNameSize) {
    DeleteFileW(name);
    return FALSE;
  }
  std::memcpy(fileName_, name, (nameLength + 1) * sizeof(char16_t));
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  fileAccess_ = GENERIC_WRITE;
  HANDLE file = CreateFileW(fileName_, fileAccess_, 0, &security, TRUNCATE_EXISTING, kBodyFileAttributes, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    DeleteBodyFile();  // the name may still be on disk
    return FALSE;
  }
  file_ = file;
  return TRUE;
}

BOOL CCacheServerContext::BuildKey(IHttpServerContext* inner) {
  LPCSTR extra = inner->GetExtraPath();
  LPCSTR query = inner->GetQuery();
  if (extra == nullptr || query == nullptr) return FALSE;
  const size_t extraLength = std::strlen(extra);
  const size_t queryLength = std::strlen(query);
  if (extraLength + 1 + queryLength > kMaxKey) return FALSE;
  std::memcpy(key_, extra, extraLength);
  key_[extraLength] = '?';
  std::memcpy(key_ + extraLength + 1, query, queryLength + 1);
  return TRUE;
}

// A write the file cannot take (a full disk) ends the recording, never the response: the page
// goes out uncached, and a cached page is never short.
BOOL CCacheServerContext::Write(LPCVOID buffer, DWORD* bytes) {
  if (buffer == nullptr || bytes == nullptr) ThrowHResult(E_FAIL);
  CopyBody(static_cast<const char*>(buffer), *bytes);
  return Parent()->Write(buffer, bytes);
}

// The copy goes on while recording is off: the handler may switch it on again before the end.
void CCacheServerContext::CopyBody(const char* bytes, DWORD length) {
  if (copy_ == BodyCopy::kInMemory && body_.size() + length <= kMemoryBound) {
    try {
      body_.append(bytes, length);
      return;
    } catch (const std::bad_alloc&) {
      // No memory for the copy: the file takes it from here.
    }
  }
  if (copy_ == BodyCopy::kInMemory && !SpillToFile()) return;
  if (copy_ == BodyCopy::kInFile) WriteToFile(bytes, length);
}

BOOL CCacheServerContext::SpillToFile() {
  if (!OpenBodyFile()) {
    // The cache has reported why; the page goes on unrecorded.
    recording_ = FALSE;
    copy_ = BodyCopy::kNone;
    std::string().swap(body_);
    return FALSE;
  }
  copy_ = BodyCopy::kInFile;
  const BOOL written = WriteToFile(body_.data(), body_.size());
  std::string().swap(body_);
  return written;
}

BOOL CCacheServerContext::WriteToFile(const char* bytes, size_t length) {
  DWORD written = 0;
  if (WriteFile(file_, bytes, static_cast<DWORD>(length), &written, nullptr) && written == length) return TRUE;
  AbandonRecording(GetLastError());
  return FALSE;
}

void CCacheServerContext::AbandonRecording(DWORD error) {
  recording_ = FALSE;
  copy_ = BodyCopy::kNone;
  CloseBodyFile();
  DeleteBodyFile();
  com::ComPtr<IPageCacheFiles> files;
  if (SUCCEEDED(cache_->QueryInterface(com::IidOf<IPageCacheFiles>(), files.ReceiveVoid())) && files) {
    files->ReportWriteFailure(error);
  }
}

BOOL CCacheServerContext::SendHeaders(LPCSTR headers, LPCSTR status, BOOL keepConnection) {
  try {
    headers_ = headers ? headers : "";
    status_ = status ? status : "";
  } catch (const std::bad_alloc&) {
    ThrowHResult(E_OUTOFMEMORY);
  }
  return Parent()->SendHeaders(headers, status, keepConnection);
}

BOOL CCacheServerContext::EndSession(DWORD httpStatus) {
  IHttpServerContext* inner = Parent();
  try {
    // Nothing to store when the copy was given up, or when the session ended already.
    if (copy_ != BodyCopy::kNone && recording_) StoreRecording();
  } catch (...) {
    // Only the recording is lost: the response has gone out already.
  }
  // What was not stored goes: the copy in memory, or the file of a page not kept.
  copy_ = BodyCopy::kNone;
  std::string().swap(body_);
  CloseBodyFile();
  DeleteBodyFile();
  return inner->EndSession(httpStatus);
}

void CCacheServerContext::StoreRecording() {
  if (copy_ == BodyCopy::kInMemory && !SpillToFile()) return;
  char name[MAX_PATH * 4] = {};
  const int converted =
      WideCharToMultiByte(CP_ACP, 0, fileName_, -1, name, static_cast<int>(sizeof(name)), nullptr, nullptr);
  FlushFileBuffers(file_);
  CloseBodyFile();
  if (converted == 0 || cache_ == nullptr) return;
  CPageCachePeer::PeerInfo peer{headers_, status_};
  // A stored page belongs to its entry; one that cannot be stored belongs to no entry, and
  // EndSession deletes it, since nothing else would ever remove it.
  if (SUCCEEDED(cache_->StoreFile(key_, name, &expiry_, &peer, nullptr))) fileName_[0] = u'\0';
}

void CCacheServerContext::CloseBodyFile() {
  if (file_ == nullptr) return;
  CloseHandle(file_);
  file_ = nullptr;
}

void CCacheServerContext::DeleteBodyFile() {
  if (fileName_[0] == u'\0') return;
  DeleteFileW(fileName_);
  fileName_[0] = u'\0';
}

HRESULT CCacheServerContext::GetExpiry(FILETIME* expiry) {
  if (expiry == nullptr) return E_INVALIDARG;
  *expiry = expiry_;
  return S_OK;
}

HRESULT CCacheServerContext::SetExpiry(FILETIME expiry) {
  expiry_ = expiry;
  return S_OK;
}

BOOL CCacheServerContext::SetRecording(BOOL recording) {
  const BOOL previous = recording_;
  recording_ = recording;
  return previous;
}

}  // namespace quorvel
