// sax_xml_reader.h: the SAX2 reader on expat. It pulls a document from a stream, resolves
// namespaces, and calls the installed content handler with UTF-16 names and texts. A document
// type declaration is refused, so no entity is ever loaded from outside the document.
#pragma once
#include <string>
#include <vector>

#include <expat.h>

#include "platform/com/com_object.h"
#include "platform/com/stream.h"
#include "platform/sax/sax.h"
#include "platform/sax/namespace_scope.h"
#include "platform/sax/sax_attributes.h"

namespace quorvel::sax {

class CSaxXmlReader final : public com::ComObject<CSaxXmlReader, ISAXXMLReader> {
 public:
  CSaxXmlReader();
  CSaxXmlReader(const CSaxXmlReader&) = delete;
  CSaxXmlReader& operator=(const CSaxXmlReader&) = delete;

  HRESULT STDMETHODCALLTYPE getFeature(const WCHAR* pwchName, VARIANT_BOOL* pvfValue) override;
  HRESULT STDMETHODCALLTYPE putFeature(const WCHAR* pwchName, VARIANT_BOOL vfValue) override;
  HRESULT STDMETHODCALLTYPE getProperty(const WCHAR* pwchName, VARIANT* pvarValue) override;
  HRESULT STDMETHODCALLTYPE putProperty(const WCHAR* pwchName, VARIANT varValue) override;
  HRESULT STDMETHODCALLTYPE getEntityResolver(ISAXEntityResolver** ppResolver) override;
  HRESULT STDMETHODCALLTYPE putEntityResolver(ISAXEntityResolver* pResolver) override;
  HRESULT STDMETHODCALLTYPE getContentHandler(ISAXContentHandler** ppHandler) override;
  HRESULT STDMETHODCALLTYPE putContentHandler(ISAXContentHandler* pHandler) override;
  HRESULT STDMETHODCALLTYPE getDTDHandler(ISAXDTDHandler** ppHandler) override;
  HRESULT STDMETHODCALLTYPE putDTDHandler(ISAXDTDHandler* pHandler) override;
  HRESULT STDMETHODCALLTYPE getErrorHandler(ISAXErrorHandler** ppHandler) override;
  HRESULT STDMETHODCALLTYPE putErrorHandler(ISAXErrorHandler* pHandler) override;
  HRESULT STDMETHODCALLTYPE getBaseURL(const WCHAR** ppwchBaseUrl) override;
  HRESULT STDMETHODCALLTYPE putBaseURL(const WCHAR* pwchBaseUrl) override;
  HRESULT STDMETHODCALLTYPE getSecureBaseURL(const WCHAR** ppwchSecureBaseUrl) override;
  HRESULT STDMETHODCALLTYPE putSecureBaseURL(const WCHAR* pwchSecureBaseUrl) override;
  HRESULT STDMETHODCALLTYPE parse(VARIANT varInput) override;
  HRESULT STDMETHODCALLTYPE parseURL(const WCHAR* pwchUrl) override;

 private:
  // Lives inside the reader and shares its count.
  class Locator final : public com::ComInterfaces<ISAXLocator> {
   public:
    explicit Locator(CSaxXmlReader* reader) : reader_(reader) {}
    ULONG STDMETHODCALLTYPE AddRef() override { return reader_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return reader_->Release(); }
    HRESULT STDMETHODCALLTYPE getColumnNumber(int* pnColumn) override;
    HRESULT STDMETHODCALLTYPE getLineNumber(int* pnLine) override;
    HRESULT STDMETHODCALLTYPE getPublicId(const WCHAR** ppwchPublicId) override;
    HRESULT STDMETHODCALLTYPE getSystemId(const WCHAR** ppwchSystemId) override;

   private:
    CSaxXmlReader* reader_;
  };

  friend ComObject;
  ~CSaxXmlReader();

  HRESULT ParseStream(ISequentialStream* stream);
  HRESULT FillBlock(ISequentialStream* stream, char* block, ULONG* filled, bool* last);
  HRESULT ParseText(const WCHAR* text, UINT length);
  XML_Parser CreateParser(const char* encoding);
  HRESULT Finish(XML_Status status);
  void Fail(HRESULT hr);
  void ReportMalformed(XML_Error error);
  void FailMalformed(XML_Error error);
  template <class Call>
  void Deliver(Call&& call);

  static void XMLCALL OnStartElement(void* self, const XML_Char* name, const XML_Char** atts);
  static void XMLCALL OnEndElement(void* self, const XML_Char* name);
  static void XMLCALL OnCharacters(void* self, const XML_Char* text, int length);
  static void XMLCALL OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data);
  static void XMLCALL OnDoctype(void* self, const XML_Char* name, const XML_Char* sysid,
                                const XML_Char* pubid, int hasInternalSubset);
  static void XMLCALL OnEntityDeclaration(void* self, const XML_Char* name, int isParameter,
                                          const XML_Char* value, int valueLength, const XML_Char* base,
                                          const XML_Char* systemId, const XML_Char* publicId,
                                          const XML_Char* notation);

  struct ElementName {
    std::u16string uri, local, qname;
    size_t declarations = 0;  // namespace bindings its start tag made
  };

  // The slot for the name of the element that starts now; slots keep their room for reuse.
  ElementName& PushName();
  // false when the parse has failed.
  bool DeclareNamespaces(const XML_Char** atts, ElementName* element);
  bool ResolveAttributes(const XML_Char** atts);

  ISAXContentHandler* content_ = nullptr;
  ISAXErrorHandler* errors_ = nullptr;
  ISAXEntityResolver* resolver_ = nullptr;
  ISAXDTDHandler* dtd_ = nullptr;
  std::u16string baseUrl_, secureBaseUrl_;
  CSaxAttributes attributes_;
  Locator locator_;

  // The state of the parse in progress.
  XML_Parser idleParser_ = nullptr;  // kept between parses
  unsigned long hashSalt_ = 1;
  XML_Parser parser_ = nullptr;      // set while a parse runs
  bool failed_ = false;
  HRESULT failure_ = S_OK;
  XML_Error malformed_ = XML_ERROR_NONE;  // a namespace error found by the reader
  std::vector<ElementName> names_;  // of the open elements, outermost first
  size_t depth_ = 0;
  NamespaceScope namespaces_;
  std::u16string local_, text_;
};

}  // namespace quorvel::sax
