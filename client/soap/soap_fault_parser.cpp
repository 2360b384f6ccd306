// soap_fault_parser.cpp: CSoapFaultParser, reading a fault message into its record.
#include "client/soap/soap_fault_parser.h"

#include <new>
#include <string_view>

#include "client/soap/soap_names.h"

namespace quorvel {
namespace {

struct FaultElement {
  std::u16string_view name;
  uint32_t state;
};

constexpr FaultElement kFaultElements[] = {
    {u"Envelope", FaultInEnvelope}, {u"Body", FaultInBody},         {u"Header", FaultInBody},
    {u"Fault", FaultInFault},       {u"faultcode", FaultInCode},    {u"faultstring", FaultInString},
    {u"faultactor", FaultInActor},  {u"detail", FaultInDetail},
};

constexpr struct {
  std::u16string_view name;
  SoapFaultCode code;
} kFaultCodes[] = {
    {u"VersionMismatch", FaultCodeVersionMismatch},
    {u"MustUnderstand", FaultCodeMustUnderstand},
    {u"Client", FaultCodeClient},
    {u"Server", FaultCodeServer},
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

CSoapFaultParser::CSoapFaultParser(CFaultRecord* fault, ISAXXMLReader* reader) : fault_(fault), reader_(reader) {}

HRESULT CSoapFaultParser::startPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix, const WCHAR* pwchUri,
                                             int cchUri) {
  if (SoapText(pwchUri, cchUri) != kEnvelopeNamespace) return S_OK;
  try {
    envelopePrefix_.assign(pwchPrefix, static_cast<size_t>(cchPrefix));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  hasEnvelopePrefix_ = true;
  return S_OK;
}

HRESULT CSoapFaultParser::startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                                       int cchLocalName, const WCHAR*, int, ISAXAttributes*) {
  if (!reader_) return E_INVALIDARG;
  state_ &= ~uint32_t{FaultTextTaken};
  const std::u16string_view local = SoapText(pwchLocalName, cchLocalName);
  const FaultElement* found = nullptr;
  for (const FaultElement& e : kFaultElements) {
    if (e.name == local) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) {
    if (state_ <= FaultInFault) return E_FAIL;
    state_ = FaultSkipping;
    return skipper_.Begin(this, reader_.Get());
  }
  if (found->state >= FaultInCode) {
    state_ = found->state;
    return collector_.Begin(this, reader_.Get());
  }
  if (found->state <= state_) return E_FAIL;  // Envelope, Body and Fault only go deeper
  if (SoapText(pwchNamespaceUri, cchNamespaceUri) != kEnvelopeNamespace) return E_FAIL;
  state_ = found->state;
  return S_OK;
}

HRESULT CSoapFaultParser::characters(const WCHAR* pwchChars, int cchChars) {
  if (fault_ == nullptr) return E_INVALIDARG;
  if (state_ & FaultTextTaken) return S_OK;
  HRESULT hr = S_OK;
  switch (state_) {
    case FaultInCode: hr = fault_->FaultCode == FaultCodeUnknown ? ReadFaultCode(pwchChars, cchChars) : E_FAIL; break;
    case FaultInString: hr = StoreText(&fault_->FaultString, pwchChars, cchChars); break;
    case FaultInActor: hr = StoreText(&fault_->FaultActor, pwchChars, cchChars); break;
    case FaultInDetail: hr = StoreText(&fault_->FaultDetail, pwchChars, cchChars); break;
    case FaultInEnvelope:
    case FaultInBody:
    case FaultInFault:
    case FaultSkipping: break;
    default: hr = E_FAIL;
  }
  state_ |= FaultTextTaken;
  return hr;
}

HRESULT CSoapFaultParser::StoreText(std::u16string* slot, const WCHAR* text, int length) {
  if (!slot->empty()) return E_FAIL;  // the element came twice
  try {
    slot->assign(text, static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSoapFaultParser::ReadFaultCode(const WCHAR* text, int length) {
  if (!hasEnvelopePrefix_) return E_INVALIDARG;
  std::u16string_view code = SoapText(text, length);
  while (!code.empty() && IsBlank(code.front())) code.remove_prefix(1);
  const size_t colon = code.find(u':');
  if (colon == std::u16string_view::npos) return E_FAIL;
  if (code.substr(0, colon) != envelopePrefix_) return E_FAIL;
  const std::u16string_view rest = code.substr(colon + 1);
  for (const auto& known : kFaultCodes) {
    if (known.name == rest) fault_->FaultCode = known.code;
  }
  if (fault_->FaultString.empty()) {
    try {
      fault_->FaultCodeText.assign(rest);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

}  // namespace quorvel
