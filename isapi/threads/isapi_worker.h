// isapi_worker.h: CIsapiWorker, the object each request-pool thread keeps for its whole life:
// a private heap and a SAX2 reader for the request code that runs on that thread.
#pragma once
#include "platform/win32/types.h"
#include "shared/host_request.h"

class ISAXXMLReader;

namespace quorvel {

class IIsapiExtension;

class CIsapiWorker {
 public:
  using RequestType = HostRequest*;
  using InitParam = IIsapiExtension*;

  // Initial size of the private heap; it grows as needed.
  static constexpr SIZE_T kPrivateHeapInitialSize = 0x4000;

  CIsapiWorker() = default;
  CIsapiWorker(const CIsapiWorker&) = delete;
  CIsapiWorker& operator=(const CIsapiWorker&) = delete;
  // Releases the reader when one is held.
  virtual ~CIsapiWorker();

  // Sets the thread up: the extension's OnThreadStart, the private heap, the reader, and the
  // extension's StoreThreadWorker. FALSE when any step but the reader fails; what the earlier
  // steps set up is then undone.
  virtual BOOL AttachThread(IIsapiExtension* extension);
  virtual void DetachThread(IIsapiExtension* extension);
  // No per-thread data is kept for anyone: FALSE for every id, `data` untouched.
  virtual BOOL GetThreadData(DWORD id, void** data);

  // Runs one dequeued request; whatever the processing throws is caught and discarded so
  // that the thread goes on with the next packet.
  void RunRequest(HostRequest* request, IIsapiExtension* extension);

  // The thread's unserialised heap; NULL until AttachThread creates it.
  HANDLE PrivateHeap = nullptr;
  // The thread's reader (one reference); NULL when it could not be created.
  ISAXXMLReader* XmlReader = nullptr;
};

}  // namespace quorvel
