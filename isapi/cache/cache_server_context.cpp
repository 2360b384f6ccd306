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
  // The key first: a URL too long to be cached never costs a file.
  if (!BuildKey(inner)) return FALSE;
  if (!OpenBodyFile()) return FALSE;
  expiry_ = FILETIME{};
  recording_ = TRUE;
  return TRUE;
}

// The cache creates the name exclusively, so no other recording can share the file.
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
  HANDLE file = CreateFileW(fileName_, fileAccess_, 0, &security, CREATE_ALWAYS, kBodyFileAttributes, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    DeleteBodyFile();  // the name was created on disk already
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
  DWORD written = 0;
  if (file_ != nullptr && (!WriteFile(file_, buffer, *bytes, &written, nullptr) || written != *bytes)) {
    AbandonRecording(GetLastError());
  }
  return Parent()->Write(buffer, bytes);
}

void CCacheServerContext::AbandonRecording(DWORD error) {
  recording_ = FALSE;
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
    if (file_ == nullptr) {
      // Ended already: the recording was stored or deleted then.
    } else if (recording_) {
      StoreRecording();
    } else {
      CloseBodyFile();
      DeleteBodyFile();
    }
  } catch (...) {
    CloseBodyFile();
    DeleteBodyFile();
  }
  return inner->EndSession(httpStatus);
}

void CCacheServerContext::StoreRecording() {
  char name[MAX_PATH * 4] = {};
  const int converted =
      WideCharToMultiByte(CP_ACP, 0, fileName_, -1, name, static_cast<int>(sizeof(name)), nullptr, nullptr);
  FlushFileBuffers(file_);
  CloseBodyFile();
  if (converted == 0 || cache_ == nullptr) {
    DeleteBodyFile();
    return;
  }
  CPageCachePeer::PeerInfo peer{headers_, status_};
  // A page that cannot be stored belongs to no entry: nothing else would ever remove it.
  if (FAILED(cache_->StoreFile(key_, name, &expiry_, &peer, nullptr))) DeleteBodyFile();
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
