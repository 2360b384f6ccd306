// sax_string_builder.cpp: CSAXStringBuilder, collecting one element's content as text.
#include "client/soap/sax_string_builder.h"

#include <new>

namespace quorvel {

HRESULT CSAXStringBuilder::Begin(ISAXContentHandler* parent, ISAXXMLReader* reader) {
  if (parent == nullptr || reader == nullptr) return E_INVALIDARG;
  parent_ = parent;
  reader_ = reader;
  text_.clear();
  CollectDepth = 0;
  return reader_->putContentHandler(this);
}

HRESULT CSAXStringBuilder::startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* pwchQName, int cchQName,
                                        ISAXAttributes* pAttributes) {
  if (CollectDepth == 0) CollectDepth = 1;
  ++CollectDepth;
  try {
    text_ += u'<';
    text_.append(pwchQName, static_cast<size_t>(cchQName));
    int count = 0;
    if (pAttributes != nullptr && SUCCEEDED(pAttributes->getLength(&count))) {
      for (int i = 0; i < count; ++i) {
        const WCHAR *uri, *local, *qname, *value;
        int cchUri, cchLocal, cchQ, cchValue;
        if (FAILED(pAttributes->getName(i, &uri, &cchUri, &local, &cchLocal, &qname, &cchQ)) ||
            FAILED(pAttributes->getValue(i, &value, &cchValue))) {
          return E_FAIL;
        }
        text_ += u' ';
        text_.append(qname, static_cast<size_t>(cchQ));
        text_ += u"=\"";
        text_.append(value, static_cast<size_t>(cchValue));
        text_ += u'"';
      }
    }
    text_ += u'>';
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSAXStringBuilder::endElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                                      int cchLocalName, const WCHAR* pwchQName, int cchQName) {
  if (CollectDepth > 0) --CollectDepth;
  if (CollectDepth == 0) {
    // The collected element itself has ended: its content goes to the parent in one piece.
    HRESULT hr = parent_->characters(text_.data(), static_cast<int>(text_.size()));
    if (SUCCEEDED(hr)) {
      hr = parent_->endElement(pwchNamespaceUri, cchNamespaceUri, pwchLocalName, cchLocalName, pwchQName, cchQName);
    }
    const HRESULT handBack = reader_->putContentHandler(parent_);
    return FAILED(hr) ? hr : handBack;
  }
  try {
    text_ += u"</";
    text_.append(pwchQName, static_cast<size_t>(cchQName));
    text_ += u'>';
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSAXStringBuilder::characters(const WCHAR* pwchChars, int cchChars) {
  try {
    text_.append(pwchChars, static_cast<size_t>(cchChars));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSAXStringBuilder::ignorableWhitespace(const WCHAR* pwchChars, int cchChars) {
  return characters(pwchChars, cchChars);
}

}  // namespace quorvel
