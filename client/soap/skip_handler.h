// skip_handler.h: CSkipHandler, which takes over the reader for one element, ignores
// everything inside it, and gives the reader back to its parent after the element's end tag
// (which the parent never sees).
#pragma once
#include "client/soap/sax_content_handler_impl.h"
#include "platform/com/com_ptr.h"

namespace quorvel {

class CSkipHandler final : public ISAXContentHandlerImpl {
 public:
  // Called by `parent` inside its startElement: installs the skipper on `reader`.
  HRESULT Begin(ISAXContentHandler* parent, ISAXXMLReader* reader);

  HRESULT STDMETHODCALLTYPE startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int,
                                         ISAXAttributes*) override;
  HRESULT STDMETHODCALLTYPE endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override;

 private:
  int SkipDepth = 1;
  com::ComPtr<ISAXXMLReader> reader_;
  com::ComPtr<ISAXContentHandler> parent_;
};

}  // namespace quorvel
