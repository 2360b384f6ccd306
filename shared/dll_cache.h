// dll_cache.h: IDllCache, the host's cache of loaded handler libraries as its
// callers (request dispatch, the service table, the stencil cache) see it, with the
// records it hands in and out.
#pragma once
#include "platform/com/unknown.h"
#include "shared/web_request_handler.h"

namespace quorvel {

class IHttpServerContext;
class IIsapiExtension;

// One cached library, as ListModules copies it out.
struct DllCacheEntry {
  HINSTANCE module;
  DWORD references;
  BOOL used;       // loaded or released since the last sweep
  char path[260];  // the path the library was first loaded under
};

// The caller's record of a load: the cache fills the three export pointers, the caller
// gives the host and the request that causes the load.
struct DllCachePeerInfo {
  GetHandlerByNameFunc GetHandlerProc;
  UninitializeHandlersFunc UninitializeProc;
  InitializeHandlersFunc InitializeProc;
  IIsapiExtension* Extension;
  IHttpServerContext* ServerContext;  // cleared by the cache after the initialise call
};

// Thread-safe; calls take the cache's lock and may block while a library loads or unloads
// (LoadModule runs the library's InitializeHandlers). Its reference count is a no-op: the
// cache lives as long as the host. Every reference a caller takes it gives back.
class IDllCache : public IUnknown {
 public:
  // Finds or loads the library and takes one reference; NULL on failure.
  virtual HINSTANCE LoadModule(LPCSTR path, DllCachePeerInfo* info) = 0;
  // Drops one reference; a library the cache does not hold goes to FreeLibrary.
  virtual BOOL FreeModule(HINSTANCE module) = 0;
  // One more or one less reference on a library the cache holds; FALSE for any other.
  virtual BOOL AddModuleRef(HINSTANCE module) = 0;
  virtual BOOL DropModuleRef(HINSTANCE module) = 0;
  // Copies up to `maximum` records into the caller's `entries` and sets *count to the number
  // copied; with no room (`maximum` 0 or NULL `entries`) *count is the number held. S_OK;
  // E_POINTER for a NULL `count`.
  virtual HRESULT ListModules(DWORD maximum, DllCacheEntry* entries, DWORD* count) = 0;
  // Unloads the libraries idle since the previous sweep.
  virtual HRESULT Sweep() = 0;

 protected:
  ~IDllCache() = default;
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IDllCache, "{A12478AB-D261-42F9-B525-7589143C1C97}");
