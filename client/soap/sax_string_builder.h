// sax_string_builder.h: CSAXStringBuilder, the text collector. It takes over the reader for
// one element, turns everything inside it (child markup included) into one text, and hands
// that text and the element's end tag back to the handler it came from.
#pragma once
#include <string>

#include "client/soap/sax_content_handler_impl.h"

namespace quorvel {

class CSAXStringBuilder final : public ISAXContentHandlerImpl {
 public:
  // Called by `parent` inside its startElement: installs the collector on `reader`.
  HRESULT Begin(ISAXContentHandler* parent, ISAXXMLReader* reader);

  HRESULT STDMETHODCALLTYPE startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                         const WCHAR* pwchLocalName, int cchLocalName, const WCHAR* pwchQName,
                                         int cchQName, ISAXAttributes* pAttributes) override;
  HRESULT STDMETHODCALLTYPE endElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                       const WCHAR* pwchLocalName, int cchLocalName, const WCHAR* pwchQName,
                                       int cchQName) override;
  HRESULT STDMETHODCALLTYPE characters(const WCHAR* pwchChars, int cchChars) override;
  HRESULT STDMETHODCALLTYPE ignorableWhitespace(const WCHAR* pwchChars, int cchChars) override;

 private:
  ISAXContentHandler* parent_ = nullptr;
  ISAXXMLReader* reader_ = nullptr;
  int CollectDepth = 0;
  std::u16string text_;
};

}  // namespace quorvel
