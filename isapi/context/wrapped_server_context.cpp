// wrapped_server_context.cpp: CWrappedServerContext, passing every operation to the inner
// context.
#include "isapi/context/wrapped_server_context.h"

#include "shared/hresult_exception.h"

namespace quorvel {

// Puts one server context in front of another and passes requests inward unchanged. SetParent
// holds a counted reference to the inner context, and the operations below fetch it through
// Parent(), which raises E_FAIL when none is set, so a derived class must set a parent before it
// lets an operation through. The destructor gives the reference back by setting a null parent.
CWrappedServerContext::~CWrappedServerContext() { SetParent(nullptr); }

void CWrappedServerContext::SetParent(IHttpServerContext* parent) {
  // The new reference is taken before the old one is dropped: if `parent` is already the current
  // parent and this holds its last reference, releasing first would destroy the object about to be
  // kept.
  if (parent) parent->AddRef();
  IHttpServerContext* old = parent_;
  parent_ = parent;
  // The member already holds the new value here, so code that runs during this Release and comes
  // back to the wrapper does not meet the outgoing pointer.
  if (old) old->Release();
}

IHttpServerContext* CWrappedServerContext::Parent() const {
  if (parent_ == nullptr) ThrowHResult(E_FAIL);
  // No reference is added for the caller; the pointer is borrowed and must not be released by it.
  return parent_;
}

// Returned pointers are handed on without a copy, so a SetParent call that releases the inner
// context can end their life.
LPCSTR CWrappedServerContext::GetMethod() { return Parent()->GetMethod(); }
LPCSTR CWrappedServerContext::GetQuery() { return Parent()->GetQuery(); }
LPCSTR CWrappedServerContext::GetExtraPath() { return Parent()->GetExtraPath(); }
LPCSTR CWrappedServerContext::GetPhysicalPath() { return Parent()->GetPhysicalPath(); }
LPCSTR CWrappedServerContext::GetScriptFile() { return Parent()->GetScriptFile(); }
DWORD CWrappedServerContext::GetContentLength() { return Parent()->GetContentLength(); }
DWORD CWrappedServerContext::GetPreloadedLength() { return Parent()->GetPreloadedLength(); }
LPBYTE CWrappedServerContext::GetPreloadedData() { return Parent()->GetPreloadedData(); }
LPCSTR CWrappedServerContext::GetMediaType() { return Parent()->GetMediaType(); }

BOOL CWrappedServerContext::ReadServerVariable(LPCSTR name, LPSTR buffer, DWORD* size) {
  return Parent()->ReadServerVariable(name, buffer, size);
}
BOOL CWrappedServerContext::GetClientToken(HANDLE* token) { return Parent()->GetClientToken(token); }
BOOL CWrappedServerContext::Write(LPCVOID buffer, DWORD* bytes) { return Parent()->Write(buffer, bytes); }
BOOL CWrappedServerContext::WriteAsync(LPCVOID buffer, DWORD* bytes) {
  return Parent()->WriteAsync(buffer, bytes);
}
BOOL CWrappedServerContext::Read(LPVOID buffer, DWORD* size) { return Parent()->Read(buffer, size); }
BOOL CWrappedServerContext::ReadAsync(LPVOID buffer, DWORD* size) { return Parent()->ReadAsync(buffer, size); }
BOOL CWrappedServerContext::Redirect(LPCSTR url) { return Parent()->Redirect(url); }
BOOL CWrappedServerContext::SendHeaders(LPCSTR headers, LPCSTR status, BOOL keepConnection) {
  return Parent()->SendHeaders(headers, status, keepConnection);
}
BOOL CWrappedServerContext::EndSession(DWORD httpStatus) { return Parent()->EndSession(httpStatus); }
// Callback and context value go inward as given; this class puts no step of its own between the
// completion and the callback.
BOOL CWrappedServerContext::SetCompletionCallback(PFN_HSE_IO_COMPLETION callback, PVOID context) {
  return Parent()->SetCompletionCallback(callback, context);
}
BOOL CWrappedServerContext::SendFile(HANDLE file, PFN_HSE_IO_COMPLETION callback, PVOID context,
                                     LPCSTR status, DWORD bytesToWrite, DWORD offset, PVOID head,
                                     DWORD headLength, PVOID tail, DWORD tailLength, DWORD flags) {
  return Parent()->SendFile(file, callback, context, status, bytesToWrite, offset, head, headLength,
                            tail, tailLength, flags);
}
BOOL CWrappedServerContext::AppendLog(LPCSTR text, DWORD* length) { return Parent()->AppendLog(text, length); }
BOOL CWrappedServerContext::MapUrl(LPCSTR url, DWORD length, HSE_URL_MAPEX_INFO* info) {
  return Parent()->MapUrl(url, length, info);
}

}  // namespace quorvel
