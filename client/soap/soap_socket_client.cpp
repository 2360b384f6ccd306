// soap_socket_client.cpp: the parts of the transport that do not depend on the socket class.
#include "client/soap/soap_socket_client.h"

#include "client/soap/soap_fault_parser.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"

namespace quorvel {

// Creates the platform's SAX reader and uses one to parse a SOAP fault from a stream into a fault
// record. A caller of ParseFaultFromStream may lend its own reader; otherwise one from
// CreateSaxReader is used and released on return. COM must be initialized on the thread before a
// reader is created.
HRESULT CreateSaxReader(ISAXXMLReader** reader) {
  if (reader == nullptr) return E_POINTER;
  *reader = nullptr;
  ISAXXMLReader* created = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&created));
  if (FAILED(hr)) {
    if (created != nullptr) created->Release();
    return hr;
  }
  *reader = created;
  return S_OK;
}

HRESULT ParseFaultFromStream(IStream* stream, CFaultRecord* fault, ISAXXMLReader* reader) {
  if (stream == nullptr || fault == nullptr) return E_INVALIDARG;
  com::ComPtr<ISAXXMLReader> held;
  if (reader != nullptr) {
    held = com::ComPtr<ISAXXMLReader>(reader);
  } else {
    ISAXXMLReader* created = nullptr;
    if (FAILED(CreateSaxReader(&created))) return E_FAIL;
    held = com::ComPtr<ISAXXMLReader>::Adopt(created);
  }
  fault->Clear();

  CSoapFaultParser parser(fault, held.Get());
  HRESULT hr = held->putContentHandler(&parser);
  if (FAILED(hr)) return hr;
  {
    com::Variant input(stream);
    hr = held->parse(input);
  }
  // The parser lives on this stack frame, so a lent reader, which outlives the call, must not keep
  // pointing to it.
  held->putContentHandler(nullptr);
  return hr;
}

}  // namespace quorvel
