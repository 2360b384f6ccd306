// handler_acquisition.inl: how CIsapiExtension gets the handler of a request: from the query
// of a ".dll" script, from the handler tag of a ".srf" stencil (or the stencil cache's copy of
// it while the file is unchanged), through the DLL cache; and how a handler forwards the
// rest of its request to the handler of another URL through a transfer context. Included at
// the end of isapi_extension.h only.
#pragma once
#include <cstring>
#include <utility>

#include "isapi/handler_acquisition.h"
#include "isapi/handler_resolution.h"
#include "isapi/request_dispatch.h"
#include "platform/com/com_ptr.h"
#include "shared/stencil_record.h"

namespace quorvel {

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::PrepareLibraryRequest(LPCSTR scriptPath, HostRequest* request) {
  try {
    char name[kHandlerNameSize];
    const DWORD status = HandlerNameFromQuery(request->serverContext->GetQuery(), name);
    if (status != 0) return status;
    if (scriptPath == nullptr || std::strlen(scriptPath) >= kScriptPathSize) return PackStatus(500, SUBERR_UNEXPECTED);
    return AcquireHandler(scriptPath, name, request->serverContext, &request->module, &request->handler);
  } catch (...) {
    return PackStatus(500, SUBERR_UNEXPECTED);
  }
}

template <class TP, class RS, class EP, class WT, class CS>
bool CIsapiExtension<TP, RS, EP, WT, CS>::StencilStillCurrent(HCACHEITEM entry, StencilRecord* record, LPCSTR path) {
  if (!StencilFileChanged(record, path)) return true;
  com::ComPtr<IStencilCacheControl> control;
  if (FAILED(stencilCache_.QueryInterface(com::IidOf<IStencilCacheControl>(), control.ReceiveVoid())) || !control) {
    return true;
  }
  control->RemoveEntry(entry);  // gives back the reference FindStencil took
  return false;
}

template <class TP, class RS, class EP, class WT, class CS>
bool CIsapiExtension<TP, RS, EP, WT, CS>::PrepareCachedStencilRequest(HCACHEITEM entry, LPCSTR stencilPath,
                                                                      HostRequest* request, DWORD* status) {
  void* data = nullptr;
  stencilCache_.StencilOf(entry, &data);
  auto* record = static_cast<StencilRecord*>(data);
  if (record == nullptr) {
    stencilCache_.DropStencilRef(entry);
    return false;
  }
  // Copied out first: once the reference is given back, the record may go.
  char libraryPath[kLibraryPathSize];
  char handlerName[kHandlerNameSize];
  std::memcpy(libraryPath, record->dllPath, sizeof(libraryPath));
  libraryPath[kLibraryPathSize - 1] = '\0';
  std::memcpy(handlerName, record->handlerName, sizeof(handlerName));
  handlerName[kHandlerNameSize - 1] = '\0';
  if (!StencilStillCurrent(entry, record, stencilPath)) return false;
  stencilCache_.DropStencilRef(entry);
  *status = AcquireHandler(libraryPath, handlerName, request->serverContext, &request->module, &request->handler);
  return true;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::PrepareStencilRequest(LPCSTR stencilPath, HostRequest* request) {
  if (request == nullptr) ThrowHResult(E_FAIL);
  request->handler = nullptr;
  request->module = nullptr;
  HCACHEITEM entry = nullptr;
  DWORD status = 0;
  if (SUCCEEDED(stencilCache_.FindStencil(stencilPath, &entry)) && entry &&
      PrepareCachedStencilRequest(entry, stencilPath, request, &status)) {
    return status;
  }
  char tag[kHandlerTagSize];
  status = ReadHandlerTag(stencilPath, tag);
  if (status != 0) return status;
  char libraryPath[kLibraryPathSize];
  char handlerName[kHandlerNameSize];
  DWORD libraryCapacity = kLibraryPathSize;
  DWORD handlerCapacity = kHandlerNameSize;
  if (!SplitHandlerTag(tag, libraryPath, &libraryCapacity, handlerName, &handlerCapacity) || handlerName[0] == '\0') {
    return PackStatus(500, SUBERR_HANDLER_NOT_FOUND);
  }
  return AcquireHandler(libraryPath, handlerName, request->serverContext, &request->module, &request->handler);
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::AcquireHandler(LPCSTR libraryPath, LPCSTR handlerName,
                                                          IHttpServerContext* context, HINSTANCE* module,
                                                          IWebRequestHandler** handler) {
  if (module == nullptr || handler == nullptr) ThrowHResult(E_FAIL);
  *module = nullptr;
  *handler = nullptr;
  char resolved[kLibraryPathSize];
  LPCSTR path = libraryPath;
  if (!IsAbsolutePath(libraryPath)) {
    if (!ResolveLibraryPath(context, libraryPath, resolved)) return HTTP_FAIL;
    path = resolved;
  }
  DllCachePeerInfo info{};
  info.Extension = this;
  info.ServerContext = context;
  const HINSTANCE loaded = dllCache_.LoadModule(path, &info);
  if (loaded == nullptr) return PackStatus(500, SUBERR_LOADLIB_FAILED);
  com::ComPtr<IUnknown> object;
  if (info.GetHandlerProc && info.GetHandlerProc(handlerName, this, object.Receive()) && object &&
      SUCCEEDED(object->QueryInterface(com::IidOf<IWebRequestHandler>(), reinterpret_cast<void**>(handler))) &&
      *handler) {
    *module = loaded;
    return 0;
  }
  *handler = nullptr;
  dllCache_.FreeModule(loaded);
  return PackStatus(500, SUBERR_HANDLER_NOT_FOUND);
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::ForwardRequest(HostRequest* parent, IServiceProvider* provider,
                                                          IOutputStream* stream, void* lookup, LPCSTR url,
                                                          WORD codePage, bool continueAfter,
                                                          TransferState* transfer) {
  try {
    if (parent == nullptr || provider == nullptr || url == nullptr) return HTTP_FAIL;
    CTransferServerContext transferContext;
    if (!transferContext.InitTransfer(parent->serverContext, url, stream)) return HTTP_FAIL;
    const DWORD status = RunChild(transferContext, provider, lookup, codePage, transfer);
    // The parent is finished without an error page unless it asked to go on after a success.
    return status == 0 && continueAfter ? 0 : HTTP_SUCCESS_NO_PROCESS;
  } catch (...) {
    return HTTP_FAIL;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
void CIsapiExtension<TP, RS, EP, WT, CS>::ReleaseChild(HostRequest* child, CTransferServerContext& transferContext) {
  // The stack context is not counted: the child must not release it.
  if (child->serverContext == &transferContext) child->serverContext = nullptr;
  child->extension->ReleaseRequest(child);
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::RunChild(CTransferServerContext& transferContext,
                                                    IServiceProvider* provider, void* lookup, WORD codePage,
                                                    TransferState* transfer) {
  com::ComPtr<IIsapiExtension> host;
  com::ComPtr<IDllCache> cache;
  provider->QueryInterface(com::IidOf<IIsapiExtension>(), host.ReceiveVoid());
  provider->QueryService(com::IidOf<IDllCache>(), com::IidOf<IDllCache>(), cache.ReceiveVoid());
  if (!host || !cache) return PackStatus(500, SUBERR_UNEXPECTED);

  HostRequest* child = nullptr;
  try {
    return DriveChild(transferContext, host.Get(), cache.Get(), provider, lookup, codePage, transfer, &child);
  } catch (...) {
    // Whatever threw, the child must not outlive the stack context it may still use.
    if (child != nullptr && !(transfer && transfer->pendingChild == child)) {
      try {
        if (child->handler) child->handler->EndRequest();
      } catch (...) {
        // The child is released below whatever its handler does.
      }
      ReleaseChild(child, transferContext);
    }
    return HTTP_FAIL;
  }
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::DriveChild(CTransferServerContext& transferContext, IIsapiExtension* host,
                                                      IDllCache* cache, IServiceProvider* provider, void* lookup,
                                                      WORD codePage, TransferState* transfer, HostRequest** out) {
  HostRequest*& child = *out;
  if (transfer && transfer->pendingChild) {
    child = std::exchange(transfer->pendingChild, nullptr);
  } else {
    const DWORD status = StartChild(transferContext, host, cache, provider, lookup, codePage, transfer, out);
    if (status != 0) return status;
  }

  const DWORD status = child->processProc(child->handler, child, provider);
  const DWORD sub = SubPart(status);
  const bool suspends = IsAsyncStatus(status) && (sub == SUBERR_ASYNC || sub == SUBERR_ASYNC_NOFLUSH);
  // A child can stay suspended only where a later call can find it, and only with a context
  // of its own: the stack context dies with this call.
  if (suspends && transfer && child->serverContext != &transferContext) {
    child->state = RS_WAITING;
    transfer->pendingChild = child;
    return status;
  }
  child->handler->EndRequest();
  DropChild(out, transferContext);
  return suspends ? HTTP_FAIL : status;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::StartChild(CTransferServerContext& transferContext, IIsapiExtension* host,
                                                      IDllCache* cache, IServiceProvider* provider, void* lookup,
                                                      WORD codePage, TransferState* transfer, HostRequest** out) {
  HostRequest*& child = *out;
  child = host->AllocRequest();
  if (child == nullptr) return PackStatus(500, SUBERR_OUTOFMEM);
  child->state = RS_NEW;
  child->kind = KIND_STENCIL;
  child->dllCache = cache;
  child->extension = host;
  child->serverContext = &transferContext;
  if (transfer && transfer->parentRequest) child->userData = transfer->parentRequest->userData;

  DWORD status = BindChildHandler(transferContext, host, codePage, child);
  if (status != 0) {
    DropChild(out, transferContext);
    return status;
  }
  status = SetUpChildHandler(transferContext, provider, lookup, child);
  if (status != 0) {
    child->handler->EndRequest();
    DropChild(out, transferContext);
    return status;
  }
  child->processProc = &ServeWithHandler;
  return 0;
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::BindChildHandler(CTransferServerContext& transferContext,
                                                            IIsapiExtension* host, WORD codePage, HostRequest* child) {
  LPCSTR path = transferContext.GetScriptFile();
  switch (ForwardedScriptKind(path, codePage)) {
    case ForwardedScript::kUnreadable:
      return HTTP_FAIL;
    case ForwardedScript::kOther:
      return PackStatus(500, SUBERR_UNEXPECTED);
    case ForwardedScript::kStencil:
      return host->PrepareStencilRequest(path, child);
    case ForwardedScript::kLibrary:
      break;
  }
  char name[kHandlerNameSize];
  if (ForwardHandlerName(transferContext.GetQuery(), name) != 0) return HTTP_FAIL;
  child->kind = KIND_LIBRARY;
  return host->AcquireHandler(path, name, child->serverContext, &child->module, &child->handler);
}

template <class TP, class RS, class EP, class WT, class CS>
DWORD CIsapiExtension<TP, RS, EP, WT, CS>::SetUpChildHandler(CTransferServerContext& transferContext,
                                                             IServiceProvider* provider, void* lookup,
                                                             HostRequest* child) {
  DWORD flags = 0;
  DWORD status = child->handler->GetHandlerFlags(&flags);
  if (status != 0) return status;
  if (flags & (HF_ASYNC | HF_ASYNC_SERIAL)) {
    // An asynchronous child may outlive this call, so it gets a context of its own.
    CAllocTransferAsyncContext allocator(&transferContext);
    IHttpServerContext* copy = nullptr;
    status = allocator.AllocContext(&copy);
    if (status != 0 || copy == nullptr) return status != 0 ? status : HTTP_FAIL;
    child->serverContext = copy;
  }
  return child->handler->InitChildRequest(child, provider, lookup);
}

}  // namespace quorvel
