// sax_probe_module.cpp: a loadable module for the reader's tests: it makes a reader from
// inside another module, through the one class registry of the process.
#include "platform/com/com.h"
#include "platform/sax/sax.h"

extern "C" __attribute__((visibility("default"))) HRESULT ProbeCreateReader() {
  ISAXXMLReader* reader = nullptr;
  const HRESULT hr = CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&reader));
  if (reader != nullptr) reader->Release();
  return hr;
}
