// sax_attributes.cpp: the start tag's attributes, looked up by index and by name.
#include "platform/sax/sax_attributes.h"

#include <cstring>
#include <string_view>

namespace quorvel::sax {
namespace {

// Every attribute of a namespace-aware reader is plain character data.
constexpr char16_t kCdata[] = u"CDATA";

// Both pointers are checked before either is written, so E_POINTER leaves the caller's variables
// alone. The pointer leads into the attribute's own string and holds until that slot is refilled;
// an empty text gives a valid pointer with length 0.
HRESULT Give(const std::u16string& text, const WCHAR** out, int* length) {
  if (out == nullptr || length == nullptr) return E_POINTER;
  *out = text.c_str();
  *length = static_cast<int>(text.size());
  return S_OK;
}

// A null pointer or a length of zero or less becomes the empty view, so a caller may pass null for
// "no namespace".
std::u16string_view View(const WCHAR* text, int length) {
  return text == nullptr || length <= 0 ? std::u16string_view() : std::u16string_view(text, static_cast<size_t>(length));
}

// Compared as bytes: char16_t's own comparison goes unit by unit.
bool Same(const std::u16string& a, std::u16string_view b) {
  return a.size() == b.size() && (b.empty() || std::memcmp(a.data(), b.data(), b.size() * sizeof(char16_t)) == 0);
}

}  // namespace

// A reused slot still holds the texts of an earlier tag, so all four have to be set anew. Growing
// the vector may move the slots: a reference from an earlier call must not be used after this one.
CSaxAttributes::Attribute& CSaxAttributes::Append() {
  if (static_cast<size_t>(count_) == attributes_.size()) attributes_.emplace_back();
  return attributes_[static_cast<size_t>(count_++)];
}

// Call it once the tag's attributes are all appended. With a and b bound to the same URI, a:x and
// b:x differ as qualified names but count as a repeat here. Every pair may be compared: 4
// attributes make up to 6 comparisons.
bool CSaxAttributes::HasRepeatedName() const {
  for (int i = 0; i < count_; ++i) {
    const Attribute& a = attributes_[static_cast<size_t>(i)];
    if (a.uri.empty()) continue;  // names without a namespace are told apart by expat already
    for (int j = i + 1; j < count_; ++j) {
      const Attribute& b = attributes_[static_cast<size_t>(j)];
      if (Same(a.local, b.local) && Same(a.uri, b.uri)) return true;
    }
  }
  return false;
}

// Also turns the -1 of a failed name search into null, which the getters report as E_INVALIDARG.
const CSaxAttributes::Attribute* CSaxAttributes::At(int index) const {
  return index >= 0 && index < count_ ? &attributes_[static_cast<size_t>(index)] : nullptr;
}

// Both parts must match in full, case included; an empty URI finds only attributes in no
// namespace.
int CSaxAttributes::FindByName(const WCHAR* uri, int cchUri, const WCHAR* local, int cchLocal) const {
  const auto u = View(uri, cchUri);
  const auto l = View(local, cchLocal);
  for (int i = 0; i < count_; ++i) {
    const Attribute& a = attributes_[static_cast<size_t>(i)];
    if (Same(a.local, l) && Same(a.uri, u)) return i;
  }
  return -1;
}

int CSaxAttributes::FindByQName(const WCHAR* qname, int cchQName) const {
  const auto q = View(qname, cchQName);
  for (int i = 0; i < count_; ++i) {
    if (Same(attributes_[static_cast<size_t>(i)].qname, q)) return i;
  }
  return -1;
}

HRESULT CSaxAttributes::getLength(int* pnLength) {
  if (pnLength == nullptr) return E_POINTER;
  *pnLength = count_;
  return S_OK;
}

HRESULT CSaxAttributes::getURI(int nIndex, const WCHAR** ppwchUri, int* pcchUri) {
  const Attribute* a = At(nIndex);
  return a ? Give(a->uri, ppwchUri, pcchUri) : E_INVALIDARG;
}

HRESULT CSaxAttributes::getLocalName(int nIndex, const WCHAR** ppwchLocalName, int* pcchLocalName) {
  const Attribute* a = At(nIndex);
  return a ? Give(a->local, ppwchLocalName, pcchLocalName) : E_INVALIDARG;
}

HRESULT CSaxAttributes::getQName(int nIndex, const WCHAR** ppwchQName, int* pcchQName) {
  const Attribute* a = At(nIndex);
  return a ? Give(a->qname, ppwchQName, pcchQName) : E_INVALIDARG;
}

// The pairs are filled in order and the first null pointer ends the call, so on E_POINTER the
// earlier pairs may already be written.
HRESULT CSaxAttributes::getName(int nIndex, const WCHAR** ppwchUri, int* pcchUri, const WCHAR** ppwchLocalName,
                                int* pcchLocalName, const WCHAR** ppwchQName, int* pcchQName) {
  const Attribute* a = At(nIndex);
  if (a == nullptr) return E_INVALIDARG;
  HRESULT hr = Give(a->uri, ppwchUri, pcchUri);
  if (SUCCEEDED(hr)) hr = Give(a->local, ppwchLocalName, pcchLocalName);
  if (SUCCEEDED(hr)) hr = Give(a->qname, ppwchQName, pcchQName);
  return hr;
}

// On a miss the caller's index is still written, as -1, along with E_INVALIDARG.
HRESULT CSaxAttributes::getIndexFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName,
                                         int cchLocalName, int* pnIndex) {
  if (pnIndex == nullptr) return E_POINTER;
  *pnIndex = FindByName(pwchUri, cchUri, pwchLocalName, cchLocalName);
  return *pnIndex < 0 ? E_INVALIDARG : S_OK;
}

HRESULT CSaxAttributes::getIndexFromQName(const WCHAR* pwchQName, int cchQName, int* pnIndex) {
  if (pnIndex == nullptr) return E_POINTER;
  *pnIndex = FindByQName(pwchQName, cchQName);
  return *pnIndex < 0 ? E_INVALIDARG : S_OK;
}

HRESULT CSaxAttributes::getType(int nIndex, const WCHAR** ppwchType, int* pcchType) {
  // The index is tested before the pointers, as in the other getters: a bad index with null
  // pointers gives E_INVALIDARG, not E_POINTER.
  if (At(nIndex) == nullptr) return E_INVALIDARG;
  if (ppwchType == nullptr || pcchType == nullptr) return E_POINTER;
  *ppwchType = kCdata;
  *pcchType = 5;
  return S_OK;
}

HRESULT CSaxAttributes::getTypeFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName,
                                        int cchLocalName, const WCHAR** ppwchType, int* pcchType) {
  // A name not found goes on as index -1, so getType itself rejects it and no separate test is
  // needed.
  return getType(FindByName(pwchUri, cchUri, pwchLocalName, cchLocalName), ppwchType, pcchType);
}

HRESULT CSaxAttributes::getTypeFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchType,
                                         int* pcchType) {
  return getType(FindByQName(pwchQName, cchQName), ppwchType, pcchType);
}

HRESULT CSaxAttributes::getValue(int nIndex, const WCHAR** ppwchValue, int* pcchValue) {
  const Attribute* a = At(nIndex);
  return a ? Give(a->value, ppwchValue, pcchValue) : E_INVALIDARG;
}

HRESULT CSaxAttributes::getValueFromName(const WCHAR* pwchUri, int cchUri, const WCHAR* pwchLocalName,
                                         int cchLocalName, const WCHAR** ppwchValue, int* pcchValue) {
  // The search result needs no check here either: getValue refuses -1 and leaves the outputs
  // untouched.
  return getValue(FindByName(pwchUri, cchUri, pwchLocalName, cchLocalName), ppwchValue, pcchValue);
}

HRESULT CSaxAttributes::getValueFromQName(const WCHAR* pwchQName, int cchQName, const WCHAR** ppwchValue,
                                          int* pcchValue) {
  return getValue(FindByQName(pwchQName, cchQName), ppwchValue, pcchValue);
}

}  // namespace quorvel::sax
