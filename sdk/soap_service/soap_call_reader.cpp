// soap_call_reader.cpp
#include "sdk/soap_service/soap_call_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/com/read_only_stream.h"
#include "platform/com/variant.h"

namespace quorvel::soap_service {
namespace {

// These names are identifiers compared as text; nothing is fetched from them.
constexpr std::u16string_view kEnvelopeNamespace = u"http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::u16string_view kNextActor = u"http://schemas.xmlsoap.org/soap/actor/next";
constexpr std::u16string_view kXsiNamespace = u"http://www.w3.org/2001/XMLSchema-instance";

// The request body as the reader's stream, over bytes the caller keeps: made on the stack of
// one parse, so it counts no references, and nothing is copied but what the reader asks for.
class BodyStream final : public com::CReadOnlyStream {
 public:
  explicit BodyStream(std::string_view bytes) : rest_(bytes) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    // A null buffer is accepted when nothing is asked for.
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // The minimum is taken as size_t, before narrowing, so a body too long for ULONG isn't cut to
    // a wrong size. The result never exceeds cb, so the cast loses nothing.
    const ULONG n = static_cast<ULONG>(std::min<size_t>(cb, rest_.size()));
    if (n) std::memcpy(pv, rest_.data(), n);
    rest_.remove_prefix(n);
    if (pcbRead) *pcbRead = n;
    // S_FALSE marks a short read. With 10 bytes left and 4096 asked for, 10 are copied and S_FALSE
    // is returned; later reads give 0 bytes.
    return n == cb ? S_OK : S_FALSE;
  }

 private:
  std::string_view rest_;
};

// Compared as bytes: char16_t's own comparison goes unit by unit, and every element of an
// envelope is checked against this namespace.
bool IsEnvelopeNamespace(std::u16string_view ns) {
  return ns.size() == kEnvelopeNamespace.size() &&
         std::memcmp(ns.data(), kEnvelopeNamespace.data(), ns.size() * sizeof(char16_t)) == 0;
}

// SAX passes text as pointer and length without a terminating null. A null pointer or a length of
// 0 or less gives an empty view.
std::u16string_view View(const WCHAR* text, int length) {
  return text && length > 0 ? std::u16string_view(text, static_cast<size_t>(length)) : std::u16string_view();
}

// Tests for XML's four white space characters; empty text counts as blank.
bool IsBlank(std::u16string_view text) {
  return text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos;
}

// The value of the attribute `local` in namespace `uri`, or empty when absent.
std::u16string_view AttributeValue(ISAXAttributes* attributes, std::u16string_view uri,
                                   std::u16string_view local) {
  const WCHAR* value = nullptr;
  int length = 0;
  // A failed lookup and an attribute with an empty value both come back empty, so callers can't
  // tell them apart. The view points into the reader's memory and is good only during the
  // callback; what must last is copied.
  if (!attributes || FAILED(attributes->getValueFromName(uri.data(), static_cast<int>(uri.size()),
                                                         local.data(), static_cast<int>(local.size()),
                                                         &value, &length)))
    return {};
  return View(value, length);
}

}  // namespace

// Works by UTF-16 unit, so a character outside the basic plane becomes two question marks, and
// tabs and line breaks are replaced as well.
std::string Printable(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  return out;
}

// Runs the parse with this object as content handler, then sorts the outcome from the most
// specific cause to the most general. References are settled last. When it returns false, `call`
// may be partly filled.
bool CSoapCallReader::Read(ISAXXMLReader* reader, std::string_view bytes, SoapCall* call, SoapRefusal* refusal) {
  *this = CSoapCallReader();
  call_ = call;
  *call = SoapCall();
  BodyStream stream(bytes);
  // Declared after the stream, so it is destroyed first; the stream keeps no count that could hold
  // it alive.
  com::Variant input(static_cast<IStream*>(&stream));
  HRESULT hr = reader->putContentHandler(this);
  if (SUCCEEDED(hr)) hr = reader->parse(input);
  reader->putContentHandler(nullptr);  // the reader outlives this request
  // Checked before hr: a refusal stops the parse with E_FAIL, which would otherwise be reported as
  // malformed XML.
  if (refused_) {
    *refusal = refusal_;
    return false;
  }
  // Nothing of the Body could be processed, so these faults carry a detail too.
  if (hr == SAX_E_DOCTYPE_REFUSED) {
    *refusal = {"Client", "The request body holds a DOCTYPE: DTDs are not accepted.", true};
    return false;
  }
  if (FAILED(hr)) {
    *refusal = {"Client", "The request body is not well-formed XML.", true};
    return false;
  }
  // Reached by an envelope without a Body, or by a Body holding only elements with an id.
  if (!sawOperation_) {
    *refusal = {"Client", "The SOAP body holds no operation element.", true};
    return false;
  }
  // Waits for the end of the parse because a value may stand after the call that refers to it.
  if (!ResolveReferences()) {
    *refusal = refusal_;
    return false;
  }
  return true;
}

// With an element of id "v1" holding 5, a parameter with href="#v1" ends up with the text "5".
bool CSoapCallReader::ResolveReferences() {
  for (const auto& [index, id] : references_) {
    SoapCallParameter& parameter = call_->parameters[index];
    const auto value = values_.find(id);
    if (value == values_.end()) {
      Refuse("Client", "Parameter " + Printable(parameter.name) + " refers to #" + Printable(id) +
                           ", which no element of the SOAP body carries as its id.", true);
      return false;
    }
    // Blank text, such as indentation inside the element, is allowed and gets overwritten.
    if (!IsBlank(parameter.text)) {
      Refuse("Client", "Parameter " + Printable(parameter.name) + " holds both a reference and a value.", true);
      return false;
    }
    // Copied, not moved, since several parameters may refer to the same id.
    parameter.text = value->second;
  }
  return true;
}

// Records the refusal and returns a failure, so a callback can return this call directly and the
// reader stops there.
HRESULT CSoapCallReader::Refuse(std::string code, std::string text, bool inBody) {
  refused_ = true;
  refusal_ = {std::move(code), std::move(text), inBody};
  return E_FAIL;
}

HRESULT CSoapCallReader::endDocument() { return S_OK; }

// place_ names the innermost open element that matters, and decides what may start next. Each case
// moves it inward, begins a skip or refuses; endElement moves it back out.
HRESULT CSoapCallReader::startElement(const WCHAR* uri, int uriLength, const WCHAR* localName,
                                      int localLength, const WCHAR*, int, ISAXAttributes* attributes) {
  // Counts nesting inside a skipped subtree. An entry with one child goes 1, 2, 1, 0, and at 0
  // normal handling resumes.
  if (skipDepth_ > 0) {
    ++skipDepth_;
    return S_OK;
  }
  const auto ns = View(uri, uriLength);
  const auto local = View(localName, localLength);
  switch (place_) {
    case Place::Document:
      // The name is tested before the namespace, so an Envelope from another SOAP version gets
      // VersionMismatch and any other root gets Client.
      if (local != u"Envelope") return Refuse("Client", "The request body is not a SOAP envelope.");
      if (!IsEnvelopeNamespace(ns))
        return Refuse("VersionMismatch", "The envelope is not in the SOAP 1.1 envelope namespace.");
      place_ = Place::Envelope;
      return S_OK;
    case Place::Envelope:
      return StartInEnvelope(ns, local);
    case Place::Header:
      return StartHeaderEntry(attributes);
    case Place::Body:
      return StartInBody(ns, local, attributes);
    case Place::Operation:
      return StartParameter(local, attributes);
    // Parameters and values are leaves. The open parameter is the last in the list, as each is
    // added when it starts.
    case Place::Parameter:
      return Refuse("Client", "Parameter " + Printable(call_->parameters.back().name) +
                                  " must hold a value, not markup.", true);
    case Place::Value:
      return Refuse("Client", "The value with id " + Printable(value_->first) + " must be text, not markup.",
                    true);
    case Place::AfterBody:
      // Only a misplaced Header is refused here; other trailing elements are passed over with
      // their content.
      if (local == u"Header" && IsEnvelopeNamespace(ns))
        return Refuse("Client", "The SOAP Header stands after the Body; it must come before it.");
      skipDepth_ = 1;  // SOAP 1.1 allows trailing elements after the body
      return S_OK;
    case Place::Done:
      break;
  }
  return Refuse("Client", "The request body is not a SOAP envelope.");
}

HRESULT CSoapCallReader::StartInEnvelope(std::u16string_view ns, std::u16string_view local) {
  // A second Header fails this test and falls through to the refusal below.
  if (local == u"Header" && !sawHeader_ && IsEnvelopeNamespace(ns)) {
    sawHeader_ = true;
    place_ = Place::Header;
    return S_OK;
  }
  if (local == u"Body" && IsEnvelopeNamespace(ns)) {
    place_ = Place::Body;
    return S_OK;
  }
  return Refuse("Client", "Unexpected element " + Printable(local) + " in the SOAP envelope.");
}

// An entry addressed to this service is refused if it must be understood. Others, including those
// meant for another actor, are skipped whole.
HRESULT CSoapCallReader::StartHeaderEntry(ISAXAttributes* attributes) {
  const auto mustUnderstand = AttributeValue(attributes, kEnvelopeNamespace, u"mustUnderstand");
  const auto actor = AttributeValue(attributes, kEnvelopeNamespace, u"actor");
  const bool forUs = actor.empty() || actor == kNextActor;  // any other actor is another node's
  if (forUs && (mustUnderstand == u"1" || mustUnderstand == u"true"))
    return Refuse("MustUnderstand", "The service understands no SOAP header entries.");
  skipDepth_ = 1;
  return S_OK;
}

// A parameter given by reference (href="#id") takes the text of the body element with that id.
HRESULT CSoapCallReader::StartParameter(std::u16string_view local, ISAXAttributes* attributes) {
  // Added before the href is examined, since the callbacks that follow reach the open parameter
  // through back(). Repeated names are kept here and refused in Dispatch.
  call_->parameters.push_back({std::u16string(local), {}});
  place_ = Place::Parameter;
  NoteValueType(attributes);
  const auto href = AttributeValue(attributes, u"", u"href");
  if (href.empty()) return S_OK;
  // A bare "#" has no id to look up, and anything without the leading '#' points outside the
  // message.
  if (href.size() < 2 || href[0] != u'#')
    return Refuse("Client", "Parameter " + Printable(local) + " refers to " + Printable(href) +
                                ", which is not a reference within the message.", true);
  // Keeps an index because a pointer would go stale when the vector grows.
  references_.emplace_back(call_->parameters.size() - 1, std::u16string(href.substr(1)));
  return S_OK;
}

HRESULT CSoapCallReader::StartValue(std::u16string_view id, ISAXAttributes* attributes) {
  // Starts the value as empty text. `added` is false when the id is already present, which would
  // leave a reference ambiguous.
  const auto [value, added] = values_.try_emplace(std::u16string(id));
  if (!added) return Refuse("Client", "The id " + Printable(id) + " appears more than once in the SOAP body.", true);
  // Map entries don't move when others are inserted, so this pointer stays good while the text
  // arrives.
  value_ = &*value;
  place_ = Place::Value;
  NoteValueType(attributes);
  return S_OK;
}

// Notes only that a type was given, on a parameter or on a referenced value. The arguments are
// still read by the operation's declared types; the flag decides whether the response is typed.
void CSoapCallReader::NoteValueType(ISAXAttributes* attributes) {
  if (!AttributeValue(attributes, kXsiNamespace, u"type").empty()) call_->typedValues = true;
}

HRESULT CSoapCallReader::StartInBody(std::u16string_view ns, std::u16string_view local,
                                     ISAXAttributes* attributes) {
  // Independent elements, before or after the call, carry multi-reference values.
  const auto id = AttributeValue(attributes, u"", u"id");
  // Tested before the operation, so a value standing ahead of the call isn't taken for the call
  // itself.
  if (!id.empty()) return StartValue(id, attributes);
  if (!sawOperation_) {
    sawOperation_ = true;
    // Assigning to strings copies the views, which don't outlast this callback.
    call_->operationNamespace = ns;
    call_->operation = local;
    place_ = Place::Operation;
    return S_OK;
  }
  return Refuse("Client", "The SOAP body holds more than one operation element.", true);
}

// Names are ignored: in well-formed XML an end tag always matches the innermost open element,
// which place_ already tells.
HRESULT CSoapCallReader::endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) {
  if (skipDepth_ > 0) {
    --skipDepth_;
    return S_OK;
  }
  switch (place_) {
    case Place::Parameter: place_ = Place::Operation; break;
    case Place::Value: place_ = Place::Body; break;
    case Place::Operation: place_ = Place::Body; break;
    case Place::Body: place_ = Place::AfterBody; break;
    case Place::Header: place_ = Place::Envelope; break;
    // In both places the closing element is the Envelope itself, with or without a Body before it.
    case Place::Envelope:
    case Place::AfterBody: place_ = Place::Done; break;
    case Place::Document:
    case Place::Done: break;
  }
  return S_OK;
}

HRESULT CSoapCallReader::characters(const WCHAR* chars, int length) {
  if (skipDepth_ > 0) return S_OK;
  const auto text = View(chars, length);
  if (place_ == Place::Parameter) {
    // The reader may deliver one run of text in several pieces, so they are appended: "12" and
    // then "34" give "1234".
    call_->parameters.back().text.append(text);
    return S_OK;
  }
  if (place_ == Place::Value) {
    value_->second.append(text);
    return S_OK;
  }
  // Indentation between parameters passes. Stray text outside the operation, such as directly in
  // the Body, is ignored.
  if (!IsBlank(text) && place_ == Place::Operation)
    return Refuse("Client", "The operation element holds text outside its parameters.", true);
  return S_OK;
}

}  // namespace quorvel::soap_service
