// skip_handler.cpp: CSkipHandler, passing over one element and all inside it.
#include "client/soap/skip_handler.h"

namespace quorvel {

HRESULT CSkipHandler::Begin(ISAXContentHandler* parent, ISAXXMLReader* reader) {
  if (parent == nullptr || reader == nullptr) return E_INVALIDARG;
  reader_ = com::ComPtr<ISAXXMLReader>(reader);
  parent_ = com::ComPtr<ISAXContentHandler>(parent);
  SkipDepth = 1;
  return reader_->putContentHandler(this);
}

HRESULT CSkipHandler::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, ISAXAttributes*) {
  ++SkipDepth;
  return S_OK;
}

HRESULT CSkipHandler::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) {
  if (SkipDepth > 0) --SkipDepth;
  if (SkipDepth != 0 || !reader_) return S_OK;
  // Keep the references alive across the hand-back, then let them go.
  com::ComPtr<ISAXXMLReader> reader = std::move(reader_);
  com::ComPtr<ISAXContentHandler> parent = std::move(parent_);
  return reader->putContentHandler(parent.Get());
}

}  // namespace quorvel
