// server_context.cpp: CServerContext, the request's IHttpServerContext over the web
// server's control block.
#include "isapi/context/server_context.h"

#include <atomic>
#include <cstring>
#include <new>

#include "shared/hresult_exception.h"
#include "isapi/context/path_rules.h"
#include "platform/win32/heap.h"
#include "shared/host_request.h"

namespace quorvel {
namespace {

// Carries out each request operation by reading a field of the web server's control block or
// calling one of its callbacks. A context starts uncounted in memory from the caller's heap, is
// then referenced and attached, and goes back to that heap on its last Release. Block() guards
// nearly all operations by raising E_FAIL before Attach; GetScriptFile and AppendLog answer
// without it. Operations with no callback of their own share Support, which adds the connection's
// ID to the server's general request function.
constexpr size_t kContextBlockSize =
    sizeof(CServerContext) > kRequestBlockSize ? sizeof(CServerContext) : kRequestBlockSize;

// A null text counts as zero characters, which lets SendHeaders pass on a missing status or header
// without a check of its own.
DWORD TextLength(LPCSTR text) { return text ? static_cast<DWORD>(std::strlen(text)) : 0; }

}  // namespace

HRESULT CServerContext::CreateHeapContext(HANDLE heap, CServerContext** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY, kContextBlockSize);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* context = new (block) CServerContext();
  // Release needs this heap to give the block back, so it is stored before the context is handed
  // out.
  context->heap_ = heap;
  const HRESULT hr = context->lock_.Init();
  if (FAILED(hr)) {
    // The object was built in place, so it is destroyed and its memory freed in two steps;
    // `delete` would hand the block to the wrong allocator.
    context->~CServerContext();
    HeapFree(heap, 0, block);
    return hr;
  }
  *out = context;
  return S_OK;
}

CServerContext::~CServerContext() {
  scriptFile_.Empty();
  // The destructor also runs after a failed Init in CreateHeapContext, when there is no lock to
  // end.
  if (lock_.IsReady()) lock_.Term();
}

void CServerContext::Attach(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb == nullptr) ThrowHResult(E_FAIL);
  ecb_ = ecb;
  // A string_view cannot be built from a null pointer, so a missing translated path becomes empty
  // text and the script file is empty too.
  const std::string_view translated = ecb->lpszPathTranslated ? ecb->lpszPathTranslated : "";
  // "/site/bin/app.dll/extra" is cut to its first 17 characters, "/site/bin/app.dll". The other
  // texts stay in the block, so it must outlive their use.
  scriptFile_.Assign(translated.substr(0, ScriptPathLength(translated)));
}

HRESULT CServerContext::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Both interface IDs get the same pointer, each time with a new reference that the caller must
  // release.
  if (riid == com::IidOf<IUnknown>() || riid == com::IidOf<IHttpServerContext>()) {
    *out = static_cast<IHttpServerContext*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CServerContext::AddRef() {
  // fetch_add returns the count before the change, so one is added to report the new count.
  return static_cast<ULONG>(std::atomic_ref<LONG>(references_).fetch_add(1) + 1);
}

ULONG CServerContext::Release() {
  const LONG count = std::atomic_ref<LONG>(references_).fetch_sub(1) - 1;
  if (count == 0) {
    // The heap handle is a member, so it is copied out before the destructor ends the object.
    // `count` is a local for the same reason: the return below must not touch freed memory.
    HANDLE heap = heap_;
    this->~CServerContext();
    if (heap) HeapFree(heap, 0, this);
  }
  return static_cast<ULONG>(count);
}

EXTENSION_CONTROL_BLOCK* CServerContext::Block() const {
  if (ecb_ == nullptr) ThrowHResult(E_FAIL);
  return ecb_;
}

// Passes the server's answer back unchanged. What `size` and `dataType` mean depends on the
// request, and some callers use them for other pointers.
BOOL CServerContext::Support(DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) const {
  EXTENSION_CONTROL_BLOCK* ecb = Block();
  return ecb->ServerSupportFunction(ecb->ConnID, request, buffer, size, dataType);
}

LPCSTR CServerContext::GetMethod() { return Block()->lpszMethod; }
LPCSTR CServerContext::GetQuery() { return Block()->lpszQueryString; }
LPCSTR CServerContext::GetExtraPath() { return Block()->lpszPathInfo; }
LPCSTR CServerContext::GetPhysicalPath() { return Block()->lpszPathTranslated; }
LPCSTR CServerContext::GetScriptFile() { return scriptFile_.c_str(); }
DWORD CServerContext::GetContentLength() { return Block()->cbTotalBytes; }
DWORD CServerContext::GetPreloadedLength() { return Block()->cbAvailable; }
LPBYTE CServerContext::GetPreloadedData() { return Block()->lpbData; }
LPCSTR CServerContext::GetMediaType() { return Block()->lpszContentType; }

BOOL CServerContext::ReadServerVariable(LPCSTR name, LPSTR buffer, DWORD* size) {
  // The block is fetched before the arguments are checked, so an unattached context raises even
  // when the arguments are bad.
  EXTENSION_CONTROL_BLOCK* ecb = Block();
  if (name == nullptr || size == nullptr) return FALSE;
  return ecb->GetServerVariable(ecb->ConnID, const_cast<LPSTR>(name), buffer, size);
}

BOOL CServerContext::GetClientToken(HANDLE* token) {
  // The result is dropped on purpose: the call makes an unattached context raise before a null
  // argument can answer FALSE. Later methods open the same way.
  Block();
  if (token == nullptr) return FALSE;
  return Support(HSE_REQ_GET_IMPERSONATION_TOKEN, token, nullptr, nullptr);
}

BOOL CServerContext::Write(LPCVOID buffer, DWORD* bytes) {
  EXTENSION_CONTROL_BLOCK* ecb = Block();
  if (buffer == nullptr || bytes == nullptr) return FALSE;
  // WriteClient takes a non-const pointer, hence the cast. `bytes` brings the length in and is
  // handed to the server itself, not as a copy.
  return ecb->WriteClient(ecb->ConnID, const_cast<LPVOID>(buffer), bytes, HSE_IO_SYNC | HSE_IO_NODELAY);
}

BOOL CServerContext::WriteAsync(LPCVOID buffer, DWORD* bytes) {
  EXTENSION_CONTROL_BLOCK* ecb = Block();
  if (buffer == nullptr || bytes == nullptr) return FALSE;
  return ecb->WriteClient(ecb->ConnID, const_cast<LPVOID>(buffer), bytes, HSE_IO_ASYNC | HSE_IO_NODELAY);
}

BOOL CServerContext::Read(LPVOID buffer, DWORD* size) {
  EXTENSION_CONTROL_BLOCK* ecb = Block();
  if (buffer == nullptr || size == nullptr) return FALSE;
  return ecb->ReadClient(ecb->ConnID, buffer, size);
}

BOOL CServerContext::ReadAsync(LPVOID buffer, DWORD* size) {
  Block();
  if (buffer == nullptr || size == nullptr) return FALSE;
  // This request takes its flags through a pointer in the data type argument.
  DWORD flags = HSE_IO_ASYNC;
  return Support(HSE_REQ_ASYNC_READ_CLIENT, buffer, size, &flags);
}

BOOL CServerContext::Redirect(LPCSTR url) {
  Block();
  if (url == nullptr) ThrowHResult(E_FAIL);
  DWORD length = TextLength(url);
  return Support(HSE_REQ_SEND_URL_REDIRECT_RESP, const_cast<LPSTR>(url), &length, nullptr);
}

BOOL CServerContext::SendHeaders(LPCSTR headers, LPCSTR status, BOOL keepConnection) {
  Block();
  if (headersSent_) return TRUE;
  HSE_SEND_HEADER_EX_INFO info{};
  info.pszStatus = status;
  info.cchStatus = TextLength(status);
  info.pszHeader = headers;
  info.cchHeader = TextLength(headers);
  info.fKeepConn = keepConnection;
  // Set before the server answers, so a context makes one attempt at headers whatever its result;
  // later calls get TRUE at once.
  headersSent_ = true;
  return Support(HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
}

BOOL CServerContext::EndSession(DWORD httpStatus) {
  // The status is stored before the request below tells the server that the extension is finished
  // with the block.
  Block()->dwHttpStatusCode = httpStatus;
  // The limit lies between 399, a success, and 400, an error.
  DWORD state = httpStatus < 400 ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
  return Support(HSE_REQ_DONE_WITH_SESSION, &state, nullptr, nullptr);
}

BOOL CServerContext::SetCompletionCallback(PFN_HSE_IO_COMPLETION callback, PVOID context) {
  Block();
  if (callback == nullptr) return FALSE;
  // The callback travels as the buffer and its context as the data type pointer; the server
  // receives both as plain pointers.
  return Support(HSE_REQ_IO_COMPLETION, reinterpret_cast<LPVOID>(callback), nullptr,
                 static_cast<LPDWORD>(context));
}

BOOL CServerContext::SendFile(HANDLE file, PFN_HSE_IO_COMPLETION callback, PVOID context,
                              LPCSTR status, DWORD bytesToWrite, DWORD offset, PVOID head,
                              DWORD headLength, PVOID tail, DWORD tailLength, DWORD flags) {
  Block();
  HSE_TF_INFO info{};
  info.pfnHseIO = callback;
  info.pContext = context;
  info.hFile = file;
  info.pszStatusCode = status;
  info.BytesToWrite = bytesToWrite;
  info.Offset = offset;
  // Head and tail are passed as pointers and not copied here, so the caller's buffers must last
  // until the transmission is over.
  info.pHead = head;
  info.HeadLength = headLength;
  info.pTail = tail;
  info.TailLength = tailLength;
  info.dwFlags = flags;
  return Support(HSE_REQ_TRANSMIT_FILE, &info, nullptr, nullptr);
}

// Logging needs a block too, but an unattached context answers FALSE instead of raising.
BOOL CServerContext::AppendLog(LPCSTR text, DWORD* length) {
  if (text == nullptr && length == nullptr) return FALSE;
  if (ecb_ == nullptr) return FALSE;
  // A given length wins over the measured one: "logged" with 3 passes 3, without a length 6. The
  // server gets a local copy, so the caller's value does not change.
  DWORD size = length ? *length : TextLength(text);
  return Support(HSE_APPEND_LOG_PARAMETER, const_cast<LPSTR>(text), &size, nullptr);
}

BOOL CServerContext::MapUrl(LPCSTR url, DWORD length, HSE_URL_MAPEX_INFO* info) {
  Block();
  // Zero means "measure the URL": "/a/b" then passes 4, while an explicit 2 passes only the first
  // two characters' length.
  DWORD size = length == 0 ? TextLength(url) : length;
  return Support(HSE_REQ_MAP_URL_TO_PATH_EX, const_cast<LPSTR>(url), &size, reinterpret_cast<LPDWORD>(info));
}

}  // namespace quorvel
