// request_dispatch.inl: the path of one request through CIsapiExtension: intake on a
// web-server thread, the passes on pool threads under the client's identity, the completions
// of asynchronous I/O, pages answered from the page cache, recording into it, and the end of
// every request in FinishRequest. Included at the end of isapi_extension.h only.
#pragma once
#include <limits>

#include "isapi/request_dispatch.h"

namespace quorvel {

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  if (criticalError_ != 0) return SendServerErrorResponse(ecb, ExtensionResourceModule());
  HostRequest* request = nullptr;
  try {
    request = AllocRequest();
    if (request == nullptr) return HSE_STATUS_ERROR;
    CServerContext* context = nullptr;
    if (FAILED(CServerContext::CreateHeapContext(requestHeap_, &context)) || context == nullptr) {
      ReleaseRequest(request);
      return HSE_STATUS_ERROR;
    }
    // The record owns the context before anything can fail, so one release frees both.
    context->AddRef();
    request->serverContext = context;
    context->Attach(ecb);
    request->kind = KIND_UNSET;
    request->state = RS_NEW;
    request->extension = this;
    request->dllCache = &dllCache_;
    request->startTicks = timeGetTime();
    request->ecb = ecb;
    if (EnqueueRequest(request)) return HSE_STATUS_PENDING;
    ReleaseRequest(request);
    return HSE_STATUS_ERROR;
  } catch (...) {
    if (request != nullptr) ReleaseRequest(request);
    return HSE_STATUS_ERROR;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
HostRequest* CIsapiExtension<TP, RS, EP, WT, CS>::AllocRequest() {
  auto* request = static_cast<HostRequest*>(HeapAlloc(requestHeap_, HEAP_ZERO_MEMORY, kRequestBlockSize));
  if (request != nullptr) request->size = sizeof(HostRequest);
  return request;
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::ReleaseRequest(HostRequest* request) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  if (request->handler) request->handler->Release();
  if (request->serverContext) request->serverContext->Release();
  if (request->dllCache && request->module) request->dllCache->DropModuleRef(request->module);
  if (request->mutex) CloseHandle(request->mutex);
  HeapFree(requestHeap_, 0, request);
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ProcessRequest(HostRequest* request) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  if (!ImpersonateClient(request->serverContext)) {
    FinishRequest(request, 500, SUBERR_IMPERSONATION_FAILED);
    return FALSE;
  }
  PassEnd end = PassEnd::kRunning;
  {
    CImpersonationScope revert;
    try {
      return ServePass(request, &end);
    } catch (...) {
      if (end != PassEnd::kRunning) throw;
    }
  }
  // Handler code threw while the request was still in this pass's hands: it is ended here,
  // after the revert, rather than left open with its connection hanging.
  FinishRequest(request, 500, SUBERR_UNEXPECTED);
  return FALSE;
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ServePass(HostRequest* request, PassEnd* end) {
  auto finish = [&](DWORD status) {
    *end = PassEnd::kFinished;
    FinishRequest(request, HttpPart(status), SubPart(status));
  };
  if (request->mutex && !AcquireRequestMutex(request->mutex)) {
    finish(PackStatus(500, SUBERR_UNEXPECTED));
    return FALSE;
  }
  if (request->state != RS_NEW) {  // a suspended handler resumes
    RunHandler(request, 0, end);
    return TRUE;
  }
  BOOL cacheable = TRUE;
  if (ServeCachedPage(request, &cacheable)) {
    *end = PassEnd::kHandedOff;
    return TRUE;
  }
  LPCSTR path = request->serverContext->GetScriptFile();
  if (path == nullptr) {
    finish(PackStatus(500, SUBERR_UNEXPECTED));
    return FALSE;
  }
  DWORD status = ResolveScript(path, request);
  if (status != 0) {
    finish(status);
    return TRUE;
  }
  status = PrepareHandler(request, cacheable);
  if (status != 0) {
    finish(status);
    return FALSE;
  }
  // From InitRequest on, the handler may start I/O whose completion must wait for this pass.
  PhaseOf(request).store(kPassRunning);
  status = request->handler->InitRequest(request, this);
  RunHandler(request, status, end);
  return TRUE;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::ResolveScript(LPCSTR path, HostRequest* request) {
  if (HasScriptExtension(path, ".srf")) {
    request->kind = KIND_STENCIL;
    return PrepareStencilRequest(path, request);
  }
  if (HasScriptExtension(path, ".dll")) {
    request->kind = KIND_LIBRARY;
    return PrepareLibraryRequest(path, request);
  }
  return HTTP_FAIL;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::PrepareHandler(HostRequest* request, BOOL cacheable) {
  request->processProc = &ServeWithHandler;
  DWORD flags = 0;
  const DWORD status = request->handler->GetHandlerFlags(&flags);
  if (status != 0) return status;
  if (cacheable && (flags & HF_USE_CACHE) && IsGetRequest(request->serverContext)) {
    IHttpServerContext* recorder = nullptr;
    // A page that cannot be recorded is served all the same; the page cache logs a file failure.
    if (CreateRecordingContext(request, static_cast<IFileCache*>(&pageCache_), &recorder) && recorder) {
      request->serverContext->Release();
      request->serverContext = recorder;
    } else if (recorder) {
      recorder->Release();
    }
  }
  if ((flags & (HF_ASYNC | HF_ASYNC_SERIAL)) &&
      !request->serverContext->SetCompletionCallback(&OnIoCompletion, request)) {
    return HTTP_FAIL;
  }
  if (flags & HF_ASYNC_SERIAL) {
    request->mutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (request->mutex == nullptr) return PackStatus(500, SUBERR_SYSOBJ_FAILED);
    if (!AcquireRequestMutex(request->mutex)) return PackStatus(500, SUBERR_UNEXPECTED);
  }
  return 0;
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::RunHandler(HostRequest* request, DWORD status, PassEnd* end) {
  if (request->processProc == nullptr) ThrowHResult(E_FAIL);
  // Read now: once an asynchronous write is started, the record belongs to its completion
  // unless the mutex keeps the completion waiting.
  const HANDLE mutex = request->mutex;
  PhaseOf(request).store(kPassRunning);
  if (status == 0) status = request->processProc(request->handler, request, this);
  if (status == HTTP_SUCCESS_NO_CACHE) StopRecording(request->serverContext);

  if (!IsAsyncStatus(status)) {
    *end = PassEnd::kFinished;
    FinishRequest(request, HttpPart(status), SubPart(status));
    return;
  }
  request->state = IsAsyncDoneStatus(status) ? RS_FINISHING : RS_WAITING;
  if (IsAsyncFlushStatus(status) && !WritePendingData(request)) {
    // No write was started, so no completion will come: the record is still ours.
    *end = PassEnd::kFinished;
    FinishRequest(request, 500, SUBERR_NONE);
    return;
  }
  *end = PassEnd::kHandedOff;
  if (PhaseOf(request).exchange(kPassIdle) == kPassCompleted) {
    // The I/O completed while this pass ran (only without the mutex): finish its work here.
    const PassGuard* guard = GuardOf(request);
    RunCompletion(request, guard->bytes, guard->error, nullptr);
    return;
  }
  if (mutex) ReleaseMutex(mutex);
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::WritePendingData(HostRequest* request) {
  if (request == nullptr || request->pendingData == nullptr || request->pendingLength == 0) return FALSE;
  try {
    return request->serverContext->WriteAsync(request->pendingData, &request->pendingLength);
  } catch (...) {
    return FALSE;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::OnIoComplete(EXTENSION_CONTROL_BLOCK* /*ecb*/, HostRequest* request,
                                                       DWORD bytes, DWORD error) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  const HANDLE mutex = request->mutex;
  if (mutex && !AcquireRequestMutex(mutex)) {
    request->extension->FinishRequest(request, 500, SUBERR_UNEXPECTED);
    return;
  }
  PassGuard* guard = GuardOf(request);
  guard->bytes = bytes;
  guard->error = error;
  int running = kPassRunning;
  if (PhaseOf(request).compare_exchange_strong(running, kPassCompleted)) return;  // the pass carries it out
  RunCompletion(request, bytes, error, mutex);
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::RunCompletion(HostRequest* request, DWORD bytes, DWORD error,
                                                        HANDLE mutex) {
  if (request->asyncCompleteProc) {
    try {
      request->asyncCompleteProc(request, bytes, error);
    } catch (...) {
      // The handler's own callback; the request goes on whatever it raised.
    }
  }
  switch (request->state) {
    case RS_FINISHING:
      FinishRequest(request, 0, 0);
      return;
    case RS_SENDING_CACHED:
      request->fileCache->DropFileRef(request->cacheEntry);
      request->cacheEntry = nullptr;
      FinishRequest(request, 0, 0);
      return;
    default:
      if (!EnqueueRequest(request)) {
        // Nobody would ever run the next pass: end the request instead of leaving it open.
        FinishRequest(request, 500, SUBERR_UNEXPECTED);
        return;
      }
      if (mutex) ReleaseMutex(mutex);
      return;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::FinishRequest(HostRequest* request, DWORD status, DWORD subCode) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  if (request->handler) request->handler->EndRequest();
  IHttpServerContext* context = request->serverContext;
  if (context == nullptr) {
    ReleaseRequest(request);
    return;
  }
  // An error page must never be served from the cache in place of the page.
  if (status >= 400) StopRecording(context);
  if (status == 0) {
    status = 200;
  } else if (status >= 400 && subCode != SUBERR_NO_PROCESS) {
    errorProvider_.SendErrorPage(context, status, subCode);
  }
  context->AddRef();  // the session is ended on the context after the record is gone
  ReleaseRequest(request);
  context->EndSession(status);
  context->Release();
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::ServeCachedPage(HostRequest* request, BOOL* cacheable) {
  if (request == nullptr || cacheable == nullptr) ThrowHResult(E_FAIL);
  *cacheable = TRUE;
  try {
    IHttpServerContext* context = request->serverContext;
    if (!IsGetRequest(context)) return FALSE;
    char key[kCacheKeySize];
    if (!BuildPageCacheKey(context->GetExtraPath(), context->GetQuery(), key)) {
      *cacheable = FALSE;  // no key, no page: served uncached
      return FALSE;
    }
    HCACHEITEM entry = nullptr;
    if (FAILED(pageCache_.FindFile(key, &entry)) || entry == nullptr) return FALSE;
    if (SendCachedPage(request, entry)) return TRUE;
    // The entry is unusable: serve the request normally, and do not record it over the entry.
    *cacheable = FALSE;
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
bool CIsapiExtension<TP, RS, EP, WT, CS>::SendCachedPage(HostRequest* request, HCACHEITEM entry) {
  LPCSTR fileName = nullptr;
  CPageCachePeer::PeerInfo* stored = nullptr;
  pageCache_.FileOf(entry, &fileName, &stored);
  if (stored == nullptr) {
    pageCache_.DropFileRef(entry);
    ThrowHResult(E_FAIL);
  }
  // The entry's open body: the reference taken by the find keeps it open until the
  // transmission's completion, however soon the entry is culled.
  HANDLE file = nullptr;
  ULONGLONG bytes = 0;
  if (FAILED(pageCache_.BodyOf(entry, &file, &bytes)) || bytes > std::numeric_limits<DWORD>::max()) {
    pageCache_.DropFileRef(entry);
    return false;
  }
  IHttpServerContext* context = request->serverContext;
  context->SendHeaders(stored->strHeader.c_str(), stored->strStatus.c_str(), FALSE);
  request->cacheEntry = entry;
  request->fileCache = &pageCache_;
  request->state = RS_SENDING_CACHED;
  if (context->SendFile(file, &OnIoCompletion, request, stored->strStatus.c_str(), static_cast<DWORD>(bytes), 0,
                        nullptr, 0, nullptr, 0, HSE_IO_ASYNC | HSE_IO_DISCONNECT_AFTER_SEND | HSE_IO_NODELAY)) {
    return true;  // the request ends in the transmission's completion
  }
  request->cacheEntry = nullptr;
  request->fileCache = nullptr;
  request->state = RS_NEW;
  pageCache_.DropFileRef(entry);
  return false;
}

template <class TP, class RS, class EP, class WT, class CS>
BOOL CIsapiExtension<TP, RS, EP, WT, CS>::CreateRecordingContext(HostRequest* request, IFileCache* fileCache,
                                                                 IHttpServerContext** out) {
  if (out == nullptr) ThrowHResult(E_FAIL);
  *out = nullptr;
  CCacheServerContext* recorder = CCacheServerContext::Create();
  if (recorder == nullptr) return FALSE;
  recorder->AddRef();  // held for this call; the last Release destroys it
  if (!recorder->Begin(request->serverContext, fileCache)) {
    recorder->Release();
    return FALSE;
  }
  const HRESULT hr = recorder->QueryInterface(com::IidOf<IHttpServerContext>(), reinterpret_cast<void**>(out));
  recorder->Release();
  return SUCCEEDED(hr) && *out != nullptr;
}

}  // namespace quorvel
