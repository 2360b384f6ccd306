// host_request.h: HostRequest, the record of one request (or forwarded child request) that
// the host and handler libraries share. Its nineteen fields keep their order; pointer and
// handle fields are pointer-sized, so on x86-64 the 32-bit `size`, `startTicks` and
// `pendingLength` (offsets 0, 88 and 128) are each followed by four bytes of padding and the
// record is 144 bytes.
#pragma once
#include <cstddef>

#include "platform/isapi/httpext.h"
#include "platform/win32/types.h"

class IServiceProvider;

namespace quorvel {

class IHttpServerContext;
class IWebRequestHandler;
class IIsapiExtension;
class IDllCache;
class IFileCache;

// A cache entry handle is the entry's address; NULL and all-ones are invalid.
using HCACHEITEM = void*;
inline const HCACHEITEM kInvalidCacheItem = reinterpret_cast<HCACHEITEM>(~uintptr_t{0});

constexpr int KIND_UNSET = -1;
constexpr int KIND_STENCIL = 0;
constexpr int KIND_LIBRARY = 1;

constexpr DWORD RS_NEW = 0;
constexpr DWORD RS_WAITING = 1;
constexpr DWORD RS_FINISHING = 2;
constexpr DWORD RS_SENDING_CACHED = 3;

struct HostRequest;

// Runs the handler's ServeRequest; returns a packed status.
using ProcessRequestProc = DWORD (*)(IWebRequestHandler* handler, HostRequest* request,
                                     IServiceProvider* provider);
// Called on each asynchronous I/O completion of the request.
using AsyncCompleteProc = void (*)(HostRequest* request, DWORD bytes, DWORD error);

struct HostRequest {
  DWORD size;
  IHttpServerContext* serverContext;
  int kind;
  DWORD state;
  IWebRequestHandler* handler;
  HINSTANCE module;
  IIsapiExtension* extension;
  IDllCache* dllCache;
  HANDLE cachedFile;
  HCACHEITEM cacheEntry;
  IFileCache* fileCache;
  HANDLE mutex;
  DWORD startTicks;
  EXTENSION_CONTROL_BLOCK* ecb;
  ProcessRequestProc processProc;
  AsyncCompleteProc asyncCompleteProc;
  void* pendingData;
  DWORD pendingLength;
  DWORD_PTR userData;
};

// Request records and server contexts are allocated as zero-filled blocks of this size.
constexpr size_t kRequestBlockSize = sizeof(HostRequest) > 344 ? sizeof(HostRequest) : 344;

static_assert(offsetof(HostRequest, size) == 0);
static_assert(offsetof(HostRequest, serverContext) == 8);
static_assert(offsetof(HostRequest, startTicks) > offsetof(HostRequest, mutex));
static_assert(offsetof(HostRequest, userData) > offsetof(HostRequest, pendingLength));

// The record a forwarding caller may pass to ForwardRequest; it belongs to the caller.
struct TransferState {
  DWORD_PTR reserved1;
  DWORD_PTR reserved2;
  HostRequest* pendingChild;   // child suspended by an asynchronous status, else NULL
  HostRequest* parentRequest;  // whose userData new children copy, or NULL
};

}  // namespace quorvel
