// sax_xml_reader.cpp: the expat-driven reader, its class factory and its registration under
// the reader's class id when the platform library loads.
#include "platform/sax/sax_xml_reader.h"

#include <new>
#include <random>
#include <string_view>

#include "platform/com/class_factory.h"
#include "platform/com/com_ptr.h"
#include "platform/com/com_runtime.h"
#include "platform/sax/expat_text.h"

namespace quorvel::sax {
namespace {

constexpr ULONG kReadBlockBytes = 16384;

constexpr std::u16string_view kFeatureNamespaces = u"http://xml.org/sax/features/namespaces";
constexpr std::u16string_view kFeatureNamespacePrefixes = u"http://xml.org/sax/features/namespace-prefixes";
constexpr std::u16string_view kFeatureExternalGeneral = u"http://xml.org/sax/features/external-general-entities";
constexpr std::u16string_view kFeatureExternalParameter = u"http://xml.org/sax/features/external-parameter-entities";
constexpr std::u16string_view kFeatureProhibitDtd = u"prohibit-dtd";

std::u16string_view Text(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

template <class T>
void Replace(T** slot, T* value) {
  if (value != nullptr) value->AddRef();
  T* old = *slot;
  *slot = value;
  if (old != nullptr) old->Release();
}

template <class T>
HRESULT Hand(T* value, T** out) {
  if (out == nullptr) return E_POINTER;
  if (value != nullptr) value->AddRef();
  *out = value;
  return S_OK;
}

// Marks a parse in progress; the expat parser itself stays with the reader for the next parse.
class ParserScope {
 public:
  ParserScope(XML_Parser* slot, XML_Parser parser) : slot_(slot) { *slot_ = parser; }
  ~ParserScope() { *slot_ = nullptr; }
  ParserScope(const ParserScope&) = delete;
  ParserScope& operator=(const ParserScope&) = delete;

 private:
  XML_Parser* slot_;
};

}  // namespace

CSaxXmlReader::CSaxXmlReader() : attributes_(this), locator_(this) {
  std::random_device random;
  hashSalt_ = (static_cast<unsigned long>(random()) << 32 | random()) | 1;
}

CSaxXmlReader::~CSaxXmlReader() {
  if (idleParser_ != nullptr) XML_ParserFree(idleParser_);
  Replace<ISAXContentHandler>(&content_, nullptr);
  Replace<ISAXErrorHandler>(&errors_, nullptr);
  Replace<ISAXEntityResolver>(&resolver_, nullptr);
  Replace<ISAXDTDHandler>(&dtd_, nullptr);
}

HRESULT CSaxXmlReader::getFeature(const WCHAR* pwchName, VARIANT_BOOL* pvfValue) {
  if (pwchName == nullptr || pvfValue == nullptr) return E_POINTER;
  const auto name = Text(pwchName);
  if (name == kFeatureNamespaces || name == kFeatureProhibitDtd) return *pvfValue = VARIANT_TRUE, S_OK;
  if (name == kFeatureNamespacePrefixes || name == kFeatureExternalGeneral || name == kFeatureExternalParameter) {
    return *pvfValue = VARIANT_FALSE, S_OK;
  }
  return E_INVALIDARG;
}

HRESULT CSaxXmlReader::putFeature(const WCHAR* pwchName, VARIANT_BOOL vfValue) {
  if (pwchName == nullptr) return E_POINTER;
  VARIANT_BOOL current = VARIANT_FALSE;
  const HRESULT hr = getFeature(pwchName, &current);
  if (FAILED(hr)) return hr;
  // The reader has one fixed behaviour: asking for it succeeds, asking for another does not.
  return (vfValue != VARIANT_FALSE) == (current != VARIANT_FALSE) ? S_OK : E_NOTIMPL;
}

HRESULT CSaxXmlReader::getProperty(const WCHAR* pwchName, VARIANT* pvarValue) {
  if (pwchName == nullptr || pvarValue == nullptr) return E_POINTER;
  return E_INVALIDARG;
}

HRESULT CSaxXmlReader::putProperty(const WCHAR* pwchName, VARIANT) {
  if (pwchName == nullptr) return E_POINTER;
  return E_INVALIDARG;
}

HRESULT CSaxXmlReader::getEntityResolver(ISAXEntityResolver** ppResolver) { return Hand(resolver_, ppResolver); }
HRESULT CSaxXmlReader::putEntityResolver(ISAXEntityResolver* pResolver) {
  Replace(&resolver_, pResolver);  // kept for callers; no entity is ever resolved
  return S_OK;
}
HRESULT CSaxXmlReader::getContentHandler(ISAXContentHandler** ppHandler) { return Hand(content_, ppHandler); }
HRESULT CSaxXmlReader::putContentHandler(ISAXContentHandler* pHandler) {
  Replace(&content_, pHandler);
  return S_OK;
}
HRESULT CSaxXmlReader::getDTDHandler(ISAXDTDHandler** ppHandler) { return Hand(dtd_, ppHandler); }
HRESULT CSaxXmlReader::putDTDHandler(ISAXDTDHandler* pHandler) {
  Replace(&dtd_, pHandler);
  return S_OK;
}
HRESULT CSaxXmlReader::getErrorHandler(ISAXErrorHandler** ppHandler) { return Hand(errors_, ppHandler); }
HRESULT CSaxXmlReader::putErrorHandler(ISAXErrorHandler* pHandler) {
  Replace(&errors_, pHandler);
  return S_OK;
}

HRESULT CSaxXmlReader::getBaseURL(const WCHAR** ppwchBaseUrl) {
  if (ppwchBaseUrl == nullptr) return E_POINTER;
  *ppwchBaseUrl = baseUrl_.c_str();
  return S_OK;
}
HRESULT CSaxXmlReader::putBaseURL(const WCHAR* pwchBaseUrl) {
  try {
    baseUrl_ = Text(pwchBaseUrl);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
HRESULT CSaxXmlReader::getSecureBaseURL(const WCHAR** ppwchSecureBaseUrl) {
  if (ppwchSecureBaseUrl == nullptr) return E_POINTER;
  *ppwchSecureBaseUrl = secureBaseUrl_.c_str();
  return S_OK;
}
HRESULT CSaxXmlReader::putSecureBaseURL(const WCHAR* pwchSecureBaseUrl) {
  try {
    secureBaseUrl_ = Text(pwchSecureBaseUrl);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Fetching documents is not this reader's business: callers hand it a stream.
HRESULT CSaxXmlReader::parseURL(const WCHAR*) { return E_NOTIMPL; }

HRESULT CSaxXmlReader::parse(VARIANT varInput) {
  if (parser_ != nullptr) return E_UNEXPECTED;  // a handler asked for a parse inside a parse
  try {
    if (varInput.vt == VT_BSTR) return ParseText(varInput.bstrVal, SysStringLen(varInput.bstrVal));
    if (varInput.vt != VT_UNKNOWN || varInput.punkVal == nullptr) return E_INVALIDARG;
    com::ComPtr<IStream> stream;
    if (SUCCEEDED(varInput.punkVal->QueryInterface(IID_PPV_ARGS(stream.Receive())))) {
      return ParseStream(stream.Get());
    }
    com::ComPtr<ISequentialStream> sequential;
    if (SUCCEEDED(varInput.punkVal->QueryInterface(IID_PPV_ARGS(sequential.Receive())))) {
      return ParseStream(sequential.Get());
    }
    return E_INVALIDARG;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

XML_Parser CSaxXmlReader::CreateParser(const char* encoding) {
  // Resetting the parser of the previous parse is much cheaper than making a new one.
  if (idleParser_ != nullptr && !XML_ParserReset(idleParser_, encoding)) {
    XML_ParserFree(idleParser_);
    idleParser_ = nullptr;
  }
  if (idleParser_ == nullptr) idleParser_ = XML_ParserCreate(encoding);
  XML_Parser parser = idleParser_;
  if (parser == nullptr) return nullptr;
  // One random salt per reader keeps hash flooding out without asking the kernel every parse.
  XML_SetHashSalt(parser, hashSalt_);
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, OnStartElement, OnEndElement);
  XML_SetCharacterDataHandler(parser, OnCharacters);
  XML_SetProcessingInstructionHandler(parser, OnProcessingInstruction);
  XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
  XML_SetEntityDeclHandler(parser, OnEntityDeclaration);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  failed_ = false;
  failure_ = S_OK;
  malformed_ = XML_ERROR_NONE;
  depth_ = 0;
  namespaces_.Reset();
  return parser;
}

HRESULT CSaxXmlReader::ParseStream(ISequentialStream* stream) {
  ParserScope scope(&parser_, CreateParser(nullptr));
  if (parser_ == nullptr) return E_OUTOFMEMORY;
  Deliver([this](ISAXContentHandler* h) { return h->putDocumentLocator(&locator_); });
  Deliver([](ISAXContentHandler* h) { return h->startDocument(); });
  while (!failed_) {
    auto* block = static_cast<char*>(XML_GetBuffer(parser_, static_cast<int>(kReadBlockBytes)));
    if (block == nullptr) return E_OUTOFMEMORY;
    ULONG filled = 0;
    bool last = false;
    const HRESULT hr = FillBlock(stream, block, &filled, &last);
    if (FAILED(hr)) return hr;
    const XML_Status status = XML_ParseBuffer(parser_, static_cast<int>(filled), last ? XML_TRUE : XML_FALSE);
    if (status != XML_STATUS_OK || last) return Finish(status);
  }
  return failure_;
}

// Reads until the block is full or the stream gives nothing, so that a document shorter than
// a block goes to expat in one final call, its cheapest way through a document.
HRESULT CSaxXmlReader::FillBlock(ISequentialStream* stream, char* block, ULONG* filled, bool* last) {
  while (*filled < kReadBlockBytes) {
    const ULONG room = kReadBlockBytes - *filled;
    ULONG read = 0;
    const HRESULT hr = stream->Read(block + *filled, room, &read);
    if (FAILED(hr)) return hr;
    if (read > room) return E_UNEXPECTED;
    if (read == 0) {
      *last = true;
      break;
    }
    *filled += read;
  }
  return S_OK;
}

HRESULT CSaxXmlReader::ParseText(const WCHAR* text, UINT length) {
  // The text is already UTF-16, whatever its declaration says.
  ParserScope scope(&parser_, CreateParser("UTF-16LE"));
  if (parser_ == nullptr) return E_OUTOFMEMORY;
  Deliver([this](ISAXContentHandler* h) { return h->putDocumentLocator(&locator_); });
  Deliver([](ISAXContentHandler* h) { return h->startDocument(); });
  if (failed_) return failure_;
  if (length > static_cast<UINT>(INT32_MAX / 2)) return E_INVALIDARG;
  const XML_Status status =
      XML_Parse(parser_, reinterpret_cast<const char*>(text), static_cast<int>(length * 2), XML_TRUE);
  return Finish(status);
}

HRESULT CSaxXmlReader::Finish(XML_Status status) {
  if (malformed_ != XML_ERROR_NONE) {
    ReportMalformed(malformed_);
    return SAX_E_MALFORMED_DOCUMENT;
  }
  if (failed_) return failure_;
  if (status != XML_STATUS_OK) {
    ReportMalformed(XML_GetErrorCode(parser_));
    return SAX_E_MALFORMED_DOCUMENT;
  }
  Deliver([](ISAXContentHandler* h) { return h->endDocument(); });
  return failed_ ? failure_ : S_OK;
}

void CSaxXmlReader::ReportMalformed(XML_Error error) {
  if (errors_ == nullptr) return;
  const char* message = XML_ErrorString(error);
  std::u16string wide;
  if (message != nullptr) AssignUtf16(message, &wide);
  com::ComPtr<ISAXErrorHandler> handler(errors_);
  handler->fatalError(&locator_, wide.c_str(), SAX_E_MALFORMED_DOCUMENT);
}

// A namespace error expat's own processing would have found: the document is malformed.
void CSaxXmlReader::FailMalformed(XML_Error error) {
  if (failed_) return;
  malformed_ = error;
  Fail(SAX_E_MALFORMED_DOCUMENT);
}

void CSaxXmlReader::Fail(HRESULT hr) {
  if (failed_) return;
  failed_ = true;
  failure_ = hr;
  if (parser_ != nullptr) XML_StopParser(parser_, XML_FALSE);
}

// Calls the content handler installed now; it may replace itself during the call, so the call
// holds its own reference. The first failure stops the parse; nothing is delivered after it.
template <class Call>
void CSaxXmlReader::Deliver(Call&& call) {
  if (failed_ || content_ == nullptr) return;
  com::ComPtr<ISAXContentHandler> handler(content_);
  HRESULT hr = E_OUTOFMEMORY;
  try {
    hr = call(handler.Get());
  } catch (const std::bad_alloc&) {
  }
  if (FAILED(hr)) Fail(hr);
}

CSaxXmlReader::ElementName& CSaxXmlReader::PushName() {
  if (depth_ == names_.size()) names_.emplace_back();
  ElementName& element = names_[depth_++];
  element.declarations = 0;
  return element;
}

void CSaxXmlReader::OnStartElement(void* self, const XML_Char* name, const XML_Char** atts) {
  auto* reader = static_cast<CSaxXmlReader*>(self);
  if (reader->failed_) return;
  ElementName& element = reader->PushName();
  if (!reader->DeclareNamespaces(atts, &element) || !reader->ResolveAttributes(atts)) return;
  // The element's end tag has the same name: it is resolved once and kept until then.
  const XML_Error error = reader->namespaces_.Resolve(name, false, &element.uri, &element.local, &element.qname);
  if (error != XML_ERROR_NONE) return reader->FailMalformed(error);
  reader->Deliver([reader, &element](ISAXContentHandler* h) {
    return h->startElement(element.uri.data(), static_cast<int>(element.uri.size()), element.local.data(),
                           static_cast<int>(element.local.size()), element.qname.data(),
                           static_cast<int>(element.qname.size()), &reader->attributes_);
  });
}

// The xmlns attributes, in their order, before anything else: they hold for the element's own
// name and for all its attributes. Each is reported as it is made.
bool CSaxXmlReader::DeclareNamespaces(const XML_Char** atts, ElementName* element) {
  for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
    if (!NamespaceScope::IsDeclaration(a[0])) continue;
    const XML_Error error = namespaces_.Declare(a[0], a[1]);
    if (error != XML_ERROR_NONE) {
      FailMalformed(error);
      return false;
    }
    ++element->declarations;
    const NamespaceScope::Binding& binding = namespaces_.Innermost();
    Deliver([&binding](ISAXContentHandler* h) {
      return h->startPrefixMapping(binding.prefix16.data(), static_cast<int>(binding.prefix16.size()),
                                   binding.uri.data(), static_cast<int>(binding.uri.size()));
    });
    if (failed_) return false;
  }
  return true;
}

// The other attributes, with their names resolved; two that resolve to the same name are one
// attribute given twice.
bool CSaxXmlReader::ResolveAttributes(const XML_Char** atts) {
  attributes_.Reset();
  for (const XML_Char** a = atts; a[0] != nullptr; a += 2) {
    if (NamespaceScope::IsDeclaration(a[0])) continue;
    CSaxAttributes::Attribute& slot = attributes_.Append();
    const XML_Error error = namespaces_.Resolve(a[0], true, &slot.uri, &slot.local, &slot.qname);
    if (error != XML_ERROR_NONE) {
      FailMalformed(error);
      return false;
    }
    AssignUtf16(a[1], &slot.value);
  }
  if (attributes_.HasRepeatedName()) {
    FailMalformed(XML_ERROR_DUPLICATE_ATTRIBUTE);
    return false;
  }
  return true;
}

void CSaxXmlReader::OnEndElement(void* self, const XML_Char*) {
  auto* reader = static_cast<CSaxXmlReader*>(self);
  if (reader->failed_ || reader->depth_ == 0) return;
  const ElementName& element = reader->names_[--reader->depth_];
  reader->Deliver([&element](ISAXContentHandler* h) {
    return h->endElement(element.uri.data(), static_cast<int>(element.uri.size()), element.local.data(),
                         static_cast<int>(element.local.size()), element.qname.data(),
                         static_cast<int>(element.qname.size()));
  });
  // Its declarations end with it, the last made first.
  for (size_t i = 0; i < element.declarations && !reader->failed_; ++i) {
    const NamespaceScope::Binding& binding = reader->namespaces_.Innermost();
    reader->Deliver([&binding](ISAXContentHandler* h) {
      return h->endPrefixMapping(binding.prefix16.data(), static_cast<int>(binding.prefix16.size()));
    });
    reader->namespaces_.Undeclare();
  }
}

void CSaxXmlReader::OnCharacters(void* self, const XML_Char* text, int length) {
  auto* reader = static_cast<CSaxXmlReader*>(self);
  if (reader->failed_ || length <= 0) return;
  AssignUtf16(std::string_view(text, static_cast<size_t>(length)), &reader->text_);
  reader->Deliver([reader](ISAXContentHandler* h) {
    return h->characters(reader->text_.data(), static_cast<int>(reader->text_.size()));
  });
}

void CSaxXmlReader::OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data) {
  auto* reader = static_cast<CSaxXmlReader*>(self);
  if (reader->failed_) return;
  // A processing instruction's target is a name without a colon in a document with namespaces.
  if (std::string_view(target).find(':') != std::string_view::npos)
    return reader->FailMalformed(XML_ERROR_INVALID_TOKEN);
  AssignUtf16(target, &reader->local_);
  AssignUtf16(data ? data : "", &reader->text_);
  reader->Deliver([reader](ISAXContentHandler* h) {
    return h->processingInstruction(reader->local_.data(), static_cast<int>(reader->local_.size()),
                                    reader->text_.data(), static_cast<int>(reader->text_.size()));
  });
}

void CSaxXmlReader::OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<CSaxXmlReader*>(self)->Fail(SAX_E_DOCTYPE_REFUSED);
}

void CSaxXmlReader::OnEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                        const XML_Char*, const XML_Char*, const XML_Char*) {
  static_cast<CSaxXmlReader*>(self)->Fail(SAX_E_DOCTYPE_REFUSED);
}

HRESULT CSaxXmlReader::Locator::getColumnNumber(int* pnColumn) {
  if (pnColumn == nullptr) return E_POINTER;
  *pnColumn = reader_->parser_ ? static_cast<int>(XML_GetCurrentColumnNumber(reader_->parser_)) + 1 : 0;
  return S_OK;
}

HRESULT CSaxXmlReader::Locator::getLineNumber(int* pnLine) {
  if (pnLine == nullptr) return E_POINTER;
  *pnLine = reader_->parser_ ? static_cast<int>(XML_GetCurrentLineNumber(reader_->parser_)) : 0;
  return S_OK;
}

HRESULT CSaxXmlReader::Locator::getPublicId(const WCHAR** ppwchPublicId) {
  if (ppwchPublicId == nullptr) return E_POINTER;
  *ppwchPublicId = u"";
  return S_OK;
}

HRESULT CSaxXmlReader::Locator::getSystemId(const WCHAR** ppwchSystemId) {
  if (ppwchSystemId == nullptr) return E_POINTER;
  *ppwchSystemId = reader_->baseUrl_.c_str();
  return S_OK;
}

namespace {

// The class object; it lives as long as the platform library and is never counted down to zero.
com::CClassFactory<CSaxXmlReader> g_readerFactory;
const com::ClassObjectRegistration g_readerRegistration(CLSID_SAXXMLReader, &g_readerFactory);

}  // namespace

}  // namespace quorvel::sax
