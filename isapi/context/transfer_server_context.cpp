// transfer_server_context.cpp: the forwarded child's context and its heap copy.
#include "isapi/context/transfer_server_context.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "shared/hresult_exception.h"
#include "isapi/context/path_rules.h"
#include "shared/packed_status.h"

namespace quorvel {

BOOL CTransferServerContext::InitTransfer(IHttpServerContext* parent, LPCSTR url, IOutputStream* stream) {
  stream_ = stream;
  SetParent(parent);
  filePath_[0] = '\0';
  queryString_[0] = '\0';
  if (url == nullptr) ThrowHResult(E_FAIL);
  try {
    url_ = url;
  } catch (...) {
    return FALSE;
  }

  if (!IsAbsolutePath(url)) {
    try {
      DWORD size = kFilePathSize;
      if (!Parent()->ReadServerVariable("APPL_PHYSICAL_PATH", filePath_, &size)) return FALSE;
    } catch (...) {
      return FALSE;
    }
    // A directory that fills the whole buffer leaves no room for the URL's path.
    if (strnlen(filePath_, kFilePathSize) == kFilePathSize) {
      filePath_[0] = '\0';
      return FALSE;
    }
  }

  const std::string_view whole(url);
  const size_t question = whole.find('?');
  if (question == std::string_view::npos) return AppendToFilePath(whole);

  const std::string_view path = whole.substr(0, question);
  const std::string_view query = whole.substr(question + 1);
  if (!AppendToFilePath(path)) return FALSE;
  if (query.size() >= kQuerySize) return FALSE;
  std::memcpy(queryString_, query.data(), query.size());
  queryString_[query.size()] = '\0';
  return TRUE;
}

// The physical directory and the URL's path are joined as they are, with no separator added.
BOOL CTransferServerContext::AppendToFilePath(std::string_view part) {
  const size_t used = std::strlen(filePath_);
  if (part.size() >= kFilePathSize || used + part.size() >= kFilePathSize) return FALSE;
  std::memcpy(filePath_ + used, part.data(), part.size());
  filePath_[used + part.size()] = '\0';
  return TRUE;
}

HRESULT CTransferServerContext::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IHttpServerContext>()) {
    *out = static_cast<IHttpServerContext*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The child's output goes into the caller's stream; what the stream answers is not looked at.
BOOL CTransferServerContext::Write(LPCVOID buffer, DWORD* bytes) {
  if (stream_ == nullptr) ThrowHResult(E_FAIL);
  if (buffer == nullptr || bytes == nullptr) return FALSE;
  try {
    stream_->WriteStream(static_cast<LPCSTR>(buffer), static_cast<int>(*bytes), bytes);
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

ULONG CHeapTransferServerContext::AddRef() {
  return static_cast<ULONG>(std::atomic_ref<LONG>(references_).fetch_add(1) + 1);
}

ULONG CHeapTransferServerContext::Release() {
  const LONG count = std::atomic_ref<LONG>(references_).fetch_sub(1) - 1;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

DWORD CAllocTransferAsyncContext::AllocContext(IHttpServerContext** out) {
  if (out == nullptr) return PackStatus(500, SUBERR_UNEXPECTED);
  *out = nullptr;
  std::unique_ptr<CHeapTransferServerContext> copy;
  try {
    copy = std::make_unique<CHeapTransferServerContext>();
    // The copy derives the same file path and query again; the stack form already succeeded.
    copy->InitTransfer(stackContext_->ParentContext(), stackContext_->Url().c_str(), stackContext_->Stream());
  } catch (...) {
    return PackStatus(500, SUBERR_OUTOFMEM);
  }
  copy->AddRef();
  *out = copy.release();  // its own count owns it from here
  return 0;
}

}  // namespace quorvel
