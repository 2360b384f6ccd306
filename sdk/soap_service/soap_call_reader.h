// soap_call_reader.h: CSoapCallReader, the content handler that reads one rpc-style SOAP 1.1
// request on the request thread's SAX reader: it checks the envelope, passes over header
// entries, finds the operation element in the body and collects the text of each parameter.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/sax/sax.h"

namespace quorvel::soap_service {

struct SoapCallParameter {
  std::u16string name;  // local name
  std::u16string text;  // character data
};

struct SoapCall {
  std::u16string operationNamespace;
  std::u16string operation;  // local name of the body's operation element
  std::vector<SoapCallParameter> parameters;
  // Some value carried an xsi:type: the caller reads types from the wire, not from the WSDL.
  bool typedValues = false;
};

// Why a request was refused; `code` is the local part of a SOAP 1.1 fault code.
struct SoapRefusal {
  std::string code;  // "Client", "MustUnderstand", "VersionMismatch", "Server"
  std::string text;
  bool inBody = false;  // the body's content could not be processed: the fault carries a detail
};

// `text` as printable ASCII for fault texts; other characters become '?'.
std::string Printable(std::u16string_view text);

class CSoapCallReader final : public com::UncountedComObject<ISAXContentHandler> {
 public:
  // Parses `bytes` with `reader`; true and `call` filled when the document is a request the
  // service can read, else false with `refusal` set.
  bool Read(ISAXXMLReader* reader, std::string_view bytes, SoapCall* call, SoapRefusal* refusal);

  // ISAXContentHandler. The reader lives on the stack of one request: no reference counting.
  HRESULT STDMETHODCALLTYPE putDocumentLocator(ISAXLocator*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE startDocument() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE endDocument() override;
  HRESULT STDMETHODCALLTYPE startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE startElement(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                         int localLength, const WCHAR* qName, int qLength,
                                         ISAXAttributes* attributes) override;
  HRESULT STDMETHODCALLTYPE endElement(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                       int localLength, const WCHAR* qName, int qLength) override;
  HRESULT STDMETHODCALLTYPE characters(const WCHAR* chars, int length) override;
  HRESULT STDMETHODCALLTYPE ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE processingInstruction(const WCHAR*, int, const WCHAR*, int) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE skippedEntity(const WCHAR*, int) override { return S_OK; }

 private:
  enum class Place { Document, Envelope, Header, Body, Operation, Parameter, Value, AfterBody, Done };

  HRESULT Refuse(std::string code, std::string text, bool inBody = false);
  HRESULT StartInEnvelope(std::u16string_view uri, std::u16string_view local);
  HRESULT StartInBody(std::u16string_view uri, std::u16string_view local, ISAXAttributes* attributes);
  HRESULT StartHeaderEntry(ISAXAttributes* attributes);
  HRESULT StartParameter(std::u16string_view local, ISAXAttributes* attributes);
  HRESULT StartValue(std::u16string_view id, ISAXAttributes* attributes);
  void NoteValueType(ISAXAttributes* attributes);
  // Puts each referenced value in its parameter; false with the refusal when one is missing.
  bool ResolveReferences();

  Place place_ = Place::Document;
  int skipDepth_ = 0;  // > 0 while passing over a subtree
  bool sawHeader_ = false;
  bool sawOperation_ = false;
  SoapCall* call_ = nullptr;
  // Multi-reference values: independent body elements by id, and the parameters that refer
  // to them (index in call_->parameters, id).
  std::map<std::u16string, std::u16string> values_;
  std::map<std::u16string, std::u16string>::value_type* value_ = nullptr;  // the one being read
  std::vector<std::pair<size_t, std::u16string>> references_;
  SoapRefusal refusal_;
  bool refused_ = false;
};

}  // namespace quorvel::soap_service
