// soap_fault_parser.h: CSoapFaultParser, the content handler that reads a SOAP 1.1 fault
// message into a fault record. Element texts come whole through the text collector; elements
// it does not know inside the fault are passed over with the skipper.
#pragma once
#include <string>

#include "client/soap/fault_record.h"
#include "client/soap/sax_content_handler_impl.h"
#include "client/soap/sax_string_builder.h"
#include "client/soap/skip_handler.h"
#include "platform/com/com_ptr.h"

namespace quorvel {

enum FaultState : uint32_t {
  FaultStart = 0,
  FaultInEnvelope = 1,
  FaultInBody = 2,
  FaultInFault = 4,
  FaultInCode = 8,
  FaultInString = 16,
  FaultInActor = 32,
  FaultInDetail = 64,
  FaultTextTaken = 0x80,
  FaultSkipping = 256,
};

class CSoapFaultParser final : public ISAXContentHandlerImpl {
 public:
  // The record is filled, not owned; the reader is held for the parser's lifetime.
  CSoapFaultParser(CFaultRecord* fault, ISAXXMLReader* reader);

  HRESULT STDMETHODCALLTYPE startPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix, const WCHAR* pwchUri,
                                               int cchUri) override;
  HRESULT STDMETHODCALLTYPE startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                         const WCHAR* pwchLocalName, int cchLocalName, const WCHAR* pwchQName,
                                         int cchQName, ISAXAttributes* pAttributes) override;
  HRESULT STDMETHODCALLTYPE characters(const WCHAR* pwchChars, int cchChars) override;

 private:
  HRESULT StoreText(std::u16string* slot, const WCHAR* text, int length);
  HRESULT ReadFaultCode(const WCHAR* text, int length);

  CFaultRecord* fault_;
  uint32_t state_ = FaultStart;
  com::ComPtr<ISAXXMLReader> reader_;
  CSAXStringBuilder collector_;
  CSkipHandler skipper_;
  bool hasEnvelopePrefix_ = false;
  std::u16string envelopePrefix_;
};

}  // namespace quorvel
