// dll_cache_peer.cpp: resolving and calling a handler library's exports.
#include "isapi/cache/dll_cache_peer.h"

#include "platform/win32/module.h"

namespace quorvel {
namespace {

// An export as the function type it has; the untyped FARPROC goes through void*.
template <class Function>
Function ExportOf(HINSTANCE module, LPCSTR name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

BOOL CDllCachePeer::OnModuleLoaded(HINSTANCE module, DllCachePeerInfo* info) {
  if (info == nullptr) return FALSE;
  info->InitializeProc = ExportOf<InitializeHandlersFunc>(module, kInitializeHandlersExport);
  info->GetHandlerProc = ExportOf<GetHandlerByNameFunc>(module, kGetHandlerByNameExport);
  if (info->GetHandlerProc == nullptr) return FALSE;
  info->UninitializeProc = ExportOf<UninitializeHandlersFunc>(module, kUninitializeHandlersExport);
  if (info->InitializeProc != nullptr) {
    info->InitializeProc(info->ServerContext, info->Extension);  // its answer is not used
    info->ServerContext = nullptr;
  }
  return TRUE;
}

void CDllCachePeer::OnModuleUnloading(DllCachePeerInfo* info) {
  if (info == nullptr || info->UninitializeProc == nullptr) return;
  try {
    info->UninitializeProc();
  } catch (...) {
    // The library is unloaded all the same.
  }
}

}  // namespace quorvel
