// isapi_worker.cpp: CIsapiWorker.
#include "isapi/threads/isapi_worker.h"

#include "platform/com/com_runtime.h"
#include "platform/sax/sax.h"
#include "platform/win32/heap.h"
#include "shared/hresult_exception.h"
#include "shared/isapi_extension.h"

namespace quorvel {

CIsapiWorker::~CIsapiWorker() {
  if (XmlReader) XmlReader->Release();
}

BOOL CIsapiWorker::AttachThread(IIsapiExtension* extension) {
  if (!extension || !extension->OnThreadStart()) return FALSE;
  PrivateHeap = HeapCreate(HEAP_NO_SERIALIZE, kPrivateHeapInitialSize, 0);
  if (PrivateHeap) {
    // Without a reader the thread still serves requests; code that needs one finds NULL.
    CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER,
                     IID_PPV_ARGS(&XmlReader));
    if (extension->StoreThreadWorker(this)) return TRUE;
  }
  // The thread ends: give back its heap and reader and leave the apartment it entered.
  DetachThread(extension);
  return FALSE;
}

void CIsapiWorker::DetachThread(IIsapiExtension* extension) {
  if (PrivateHeap && HeapDestroy(PrivateHeap)) PrivateHeap = nullptr;
  if (ISAXXMLReader* reader = XmlReader) {
    XmlReader = nullptr;
    reader->Release();
  }
  if (extension) extension->OnThreadEnd();
}

BOOL CIsapiWorker::GetThreadData(DWORD, void**) { return FALSE; }

void CIsapiWorker::RunRequest(HostRequest* request, IIsapiExtension* extension) {
  if (!request || !extension) ThrowHResult(E_FAIL);
  try {
    extension->ProcessRequest(request);
  } catch (...) {
    // Discarded: the thread goes on with the next packet.
  }
}

}  // namespace quorvel
