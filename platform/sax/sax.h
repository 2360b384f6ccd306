// sax.h: the SAX2 reader interfaces in the platform's slot order (reader, content handler,
// attributes, locator, error, entity and DTD handlers), their ids, and the reader's class id.
// Texts are UTF-16 (WCHAR) with explicit lengths; they need not be zero-terminated.
#pragma once
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/win32/types.h"

// The declaration order is the binary contract: after the three slots of IUnknown, getColumnNumber
// is slot 3 and getLineNumber slot 4, counting from zero. Callers built elsewhere call by slot, so
// a method added, removed or moved here sends their calls to the wrong function. The same holds
// for the interfaces below.
class ISAXLocator : public IUnknown {
 public:
  // Column and line have the same signature, so swapping the two would still compile and just
  // exchange the numbers.
  virtual HRESULT STDMETHODCALLTYPE getColumnNumber(int* pnColumn) = 0;
  virtual HRESULT STDMETHODCALLTYPE getLineNumber(int* pnLine) = 0;
  // No length comes with this text or the system id, so a caller can find their end only by a
  // terminating zero.
  virtual HRESULT STDMETHODCALLTYPE getPublicId(const WCHAR** ppwchPublicId) = 0;
  virtual HRESULT STDMETHODCALLTYPE getSystemId(const WCHAR** ppwchSystemId) = 0;

 protected:
  // Protected, so nobody can delete through an interface pointer and lifetime stays with Release;
  // not virtual, because a virtual destructor would take slots in the table.
  ~ISAXLocator() = default;
};
// QueryInterface tells interfaces apart by this id alone, so it must stay tied to exactly this
// slot layout.
QUORVEL_INTERFACE_ID(ISAXLocator, "{9B7E472A-0DE4-4640-BFF3-84D38A051C31}");

// An attribute is reached by index, by namespace and local name, or by qualified name.
// CSaxAttributes turns both kinds of name into an index first, so the three ways give the same
// answers.
class ISAXAttributes : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE getLength(int* pnLength) = 0;
  // The text stays the property of the attributes object: CSaxAttributes returns a pointer into
  // its own string, so the caller must not free it and must copy what it wants to keep.
  virtual HRESULT STDMETHODCALLTYPE getURI(int nIndex, const WCHAR** ppwchUri, int* pcchUri) = 0;
  virtual HRESULT STDMETHODCALLTYPE getLocalName(int nIndex, const WCHAR** ppwchLocalName,
                                                 int* pcchLocalName) = 0;
  virtual HRESULT STDMETHODCALLTYPE getQName(int nIndex, const WCHAR** ppwchQName, int* pcchQName) = 0;
  virtual HRESULT STDMETHODCALLTYPE getName(int nIndex, const WCHAR** ppwchUri, int* pcchUri,
                                            const WCHAR** ppwchLocalName, int* pcchLocalName,
                                            const WCHAR** ppwchQName, int* pcchQName) = 0;
  // Lengths count UTF-16 units, neither bytes nor characters: a name holding one character beyond
  // U+FFFF counts two for it.
  virtual HRESULT STDMETHODCALLTYPE getIndexFromName(const WCHAR* pwchUri, int cchUri,
                                                     const WCHAR* pwchLocalName, int cchLocalName,
                                                     int* pnIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE getIndexFromQName(const WCHAR* pwchQName, int cchQName,
                                                      int* pnIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE getType(int nIndex, const WCHAR** ppwchType, int* pcchType) = 0;
  virtual HRESULT STDMETHODCALLTYPE getTypeFromName(const WCHAR* pwchUri, int cchUri,
                                                    const WCHAR* pwchLocalName, int cchLocalName,
                                                    const WCHAR** ppwchType, int* pcchType) = 0;
  virtual HRESULT STDMETHODCALLTYPE getTypeFromQName(const WCHAR* pwchQName, int cchQName,
                                                     const WCHAR** ppwchType, int* pcchType) = 0;
  virtual HRESULT STDMETHODCALLTYPE getValue(int nIndex, const WCHAR** ppwchValue, int* pcchValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE getValueFromName(const WCHAR* pwchUri, int cchUri,
                                                     const WCHAR* pwchLocalName, int cchLocalName,
                                                     const WCHAR** ppwchValue, int* pcchValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE getValueFromQName(const WCHAR* pwchQName, int cchQName,
                                                      const WCHAR** ppwchValue, int* pcchValue) = 0;

 protected:
  ~ISAXAttributes() = default;
};
QUORVEL_INTERFACE_ID(ISAXAttributes, "{F078ABE1-45D2-4832-91EA-4466CE2F25C9}");

// The reader's events arrive here in document order, with calls for nested elements properly
// nested. As SAX has it, an element's prefix mappings start before its startElement and end after
// its endElement.
class ISAXContentHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE putDocumentLocator(ISAXLocator* pLocator) = 0;
  virtual HRESULT STDMETHODCALLTYPE startDocument() = 0;
  virtual HRESULT STDMETHODCALLTYPE endDocument() = 0;
  // Either length may be zero: xmlns="urn:a" has an empty prefix and a URI of five units, while
  // xmlns="" has both empty and undeclares the default namespace.
  virtual HRESULT STDMETHODCALLTYPE startPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix,
                                                       const WCHAR* pwchUri, int cchUri) = 0;
  virtual HRESULT STDMETHODCALLTYPE endPrefixMapping(const WCHAR* pwchPrefix, int cchPrefix) = 0;
  // For s:Envelope the local name is Envelope, 8 units, and the qualified name s:Envelope, 10
  // units. Without a prefix the two are equal, and an empty URI means the element is in no
  // namespace.
  virtual HRESULT STDMETHODCALLTYPE startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                                 const WCHAR* pwchLocalName, int cchLocalName,
                                                 const WCHAR* pwchQName, int cchQName,
                                                 ISAXAttributes* pAttributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE endElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri,
                                               const WCHAR* pwchLocalName, int cchLocalName,
                                               const WCHAR* pwchQName, int cchQName) = 0;
  // SAX allows one run of text to arrive in several calls, so a handler has to collect the pieces
  // until the next element event before it reads them as a value.
  virtual HRESULT STDMETHODCALLTYPE characters(const WCHAR* pwchChars, int cchChars) = 0;
  virtual HRESULT STDMETHODCALLTYPE ignorableWhitespace(const WCHAR* pwchChars, int cchChars) = 0;
  virtual HRESULT STDMETHODCALLTYPE processingInstruction(const WCHAR* pwchTarget, int cchTarget,
                                                          const WCHAR* pwchData, int cchData) = 0;
  virtual HRESULT STDMETHODCALLTYPE skippedEntity(const WCHAR* pwchName, int cchName) = 0;

 protected:
  ~ISAXContentHandler() = default;
};
QUORVEL_INTERFACE_ID(ISAXContentHandler, "{1545CDFA-9E4E-4497-A8A4-2BF7D0112C44}");

// All three methods share one signature, so only their order separates a warning from a fatal
// error. The message has no length and has to end in a zero.
class ISAXErrorHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE error(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage,
                                          HRESULT hrErrorCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE fatalError(ISAXLocator* pLocator, const WCHAR* pwchErrorMessage,
                                               HRESULT hrErrorCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE ignorableWarning(ISAXLocator* pLocator,
                                                     const WCHAR* pwchErrorMessage,
                                                     HRESULT hrErrorCode) = 0;

 protected:
  ~ISAXErrorHandler() = default;
};
QUORVEL_INTERFACE_ID(ISAXErrorHandler, "{A60511C4-CCF5-479E-98A3-DC8DC545B7D0}");

// Both ids come without lengths, so they are zero-terminated; the answer goes into the caller's
// VARIANT.
class ISAXEntityResolver : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE resolveEntity(const WCHAR* pwchPublicId, const WCHAR* pwchSystemId,
                                                  VARIANT* pvarInput) = 0;

 protected:
  ~ISAXEntityResolver() = default;
};
QUORVEL_INTERFACE_ID(ISAXEntityResolver, "{99BCA7BD-E8C4-4D5F-A0CF-6D907901FF07}");

// Both events describe declarations that can stand only inside a document type declaration.
class ISAXDTDHandler : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE notationDecl(const WCHAR* pwchName, int cchName,
                                                 const WCHAR* pwchPublicId, int cchPublicId,
                                                 const WCHAR* pwchSystemId, int cchSystemId) = 0;
  // The notation name refers to a notation announced through notationDecl.
  virtual HRESULT STDMETHODCALLTYPE unparsedEntityDecl(const WCHAR* pwchName, int cchName,
                                                       const WCHAR* pwchPublicId, int cchPublicId,
                                                       const WCHAR* pwchSystemId, int cchSystemId,
                                                       const WCHAR* pwchNotationName,
                                                       int cchNotationName) = 0;

 protected:
  ~ISAXDTDHandler() = default;
};
QUORVEL_INTERFACE_ID(ISAXDTDHandler, "{E15C1BAF-AFB3-4D60-8C36-19A8C45DEFED}");

// Handlers are set first and parse or parseURL called afterwards, since the events go to whatever
// handlers are in place.
class ISAXXMLReader : public IUnknown {
 public:
  // VARIANT_BOOL is a 16-bit type whose true value is -1, so compare with VARIANT_FALSE rather
  // than with 1.
  virtual HRESULT STDMETHODCALLTYPE getFeature(const WCHAR* pwchName, VARIANT_BOOL* pvfValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE putFeature(const WCHAR* pwchName, VARIANT_BOOL vfValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE getProperty(const WCHAR* pwchName, VARIANT* pvarValue) = 0;
  // The VARIANT is passed by value, but under COM rules the caller still owns what it holds and
  // clears it.
  virtual HRESULT STDMETHODCALLTYPE putProperty(const WCHAR* pwchName, VARIANT varValue) = 0;
  // By COM rules an interface returned through such a getter carries a reference that the caller
  // releases.
  virtual HRESULT STDMETHODCALLTYPE getEntityResolver(ISAXEntityResolver** ppResolver) = 0;
  virtual HRESULT STDMETHODCALLTYPE putEntityResolver(ISAXEntityResolver* pResolver) = 0;
  virtual HRESULT STDMETHODCALLTYPE getContentHandler(ISAXContentHandler** ppHandler) = 0;
  virtual HRESULT STDMETHODCALLTYPE putContentHandler(ISAXContentHandler* pHandler) = 0;
  virtual HRESULT STDMETHODCALLTYPE getDTDHandler(ISAXDTDHandler** ppHandler) = 0;
  virtual HRESULT STDMETHODCALLTYPE putDTDHandler(ISAXDTDHandler* pHandler) = 0;
  virtual HRESULT STDMETHODCALLTYPE getErrorHandler(ISAXErrorHandler** ppHandler) = 0;
  virtual HRESULT STDMETHODCALLTYPE putErrorHandler(ISAXErrorHandler* pHandler) = 0;
  virtual HRESULT STDMETHODCALLTYPE getBaseURL(const WCHAR** ppwchBaseUrl) = 0;
  virtual HRESULT STDMETHODCALLTYPE putBaseURL(const WCHAR* pwchBaseUrl) = 0;
  virtual HRESULT STDMETHODCALLTYPE getSecureBaseURL(const WCHAR** ppwchSecureBaseUrl) = 0;
  virtual HRESULT STDMETHODCALLTYPE putSecureBaseURL(const WCHAR* pwchSecureBaseUrl) = 0;
  virtual HRESULT STDMETHODCALLTYPE parse(VARIANT varInput) = 0;
  virtual HRESULT STDMETHODCALLTYPE parseURL(const WCHAR* pwchUrl) = 0;

 protected:
  ~ISAXXMLReader() = default;
};
QUORVEL_INTERFACE_ID(ISAXXMLReader, "{A4F96ED0-F829-476E-81C0-CDC7BD2A0802}");

// The SAX2 reader class, created in-process with CoCreateInstance.
inline constexpr CLSID CLSID_SAXXMLReader = quorvel::com::ParseGuid("{079AA557-4A18-424A-8EEE-E39F0A8D41B9}");

// A document the reader refuses: malformed XML, or a document type declaration.
#define SAX_E_MALFORMED_DOCUMENT static_cast<HRESULT>(0x80041001u)
// The top bit makes the value negative as an HRESULT, so FAILED catches it. Facility 4 leaves the
// meaning to the interface, and a code of its own lets callers tell this refusal from malformed
// XML.
#define SAX_E_DOCTYPE_REFUSED static_cast<HRESULT>(0x80041002u)
