// sax_attributes.h: the attributes of one start tag as the reader hands them to a content
// handler: UTF-16 names and values with lengths, looked up by index, by namespace and local
// name, or by qualified name. Valid only during the startElement call.
#pragma once
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/sax/sax.h"

namespace quorvel::sax {

class CSaxAttributes final : public com::ComInterfaces<ISAXAttributes> {
 public:
  // The attributes live inside the reader and share its reference count.
  explicit CSaxAttributes(IUnknown* owner) : owner_(owner) {}

  struct Attribute {
    std::u16string uri, local, qname, value;
  };

  // Makes room for the next start tag's attributes and returns the slot list to fill.
  void Reset() { count_ = 0; }
  Attribute& Append();
  // True when two attributes have the same namespace and local name.
  bool HasRepeatedName() const;

  ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  HRESULT STDMETHODCALLTYPE getLength(int* pnLength) override;
  HRESULT STDMETHODCALLTYPE getURI(int nIndex, const WCHAR** ppwchUri, int* pcchUri) override;
  HRESULT STDMETHODCALLTYPE getLocalName(int nIndex, const WCHAR** ppwchLocalName, int* pcchLocalName) override;
  HRESULT STDMETHODCALLTYPE getQName(int nIndex, const WCHAR** ppwchQName, int* pcchQName) override;
  HRESULT STDMETHODCALLTYPE getName(int nIndex, const WCHAR** ppwchUri, int* pcchUri,
                                    const WCHAR** ppwchLocalName, int* pcchLocalName,
                                    const WCHAR** ppwchQName, int* pcchQName) override;
  HRESULT STDMETHODCALLTYPE getIndexFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName,
                                             int cchLocalName, int* pnIndex) override;
  HRESULT STDMETHODCALLTYPE getIndexFromQName(const WCHAR* pwchQName, int cchQName, int* pnIndex) override;
  HRESULT STDMETHODCALLTYPE getType(int nIndex, const WCHAR** ppwchType, int* pcchType) override;
  HRESULT STDMETHODCALLTYPE getTypeFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName,
                                            int cchLocalName, const WCHAR** ppwchType, int* pcchType) override;
  HRESULT STDMETHODCALLTYPE getTypeFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchType,
                                             int* pcchType) override;
  HRESULT STDMETHODCALLTYPE getValue(int nIndex, const WCHAR** ppwchValue, int* pcchValue) override;
  HRESULT STDMETHODCALLTYPE getValueFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName,
                                             int cchLocalName, const WCHAR** ppwchValue, int* pcchValue) override;
  HRESULT STDMETHODCALLTYPE getValueFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchValue,
                                              int* pcchValue) override;

 private:
  const Attribute* At(int index) const;
  int FindByName(const WCHAR* uri, int cchUri, const WCHAR* local, int cchLocal) const;
  int FindByQName(const WCHAR* qname, int cchQName) const;

  IUnknown* owner_;
  std::vector<Attribute> attributes_;  // slots beyond count_ keep their capacity for reuse
  int count_ = 0;
};

}  // namespace quorvel::sax
