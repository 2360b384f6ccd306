// soap_generators.cpp: the element and attribute text of the three message styles.
#include "client/soap/soap_generators.h"

namespace quorvel {

// The leading space lets the call follow an element name or another attribute directly. After a
// failed write the remaining pieces are skipped and that result is returned; the bytes already
// written stay in the stream.
HRESULT PutAttribute(IWriteStream* stream, std::string_view name, std::string_view value) {
  HRESULT hr = Put(stream, " ");
  if (SUCCEEDED(hr)) hr = Put(stream, name);
  if (SUCCEEDED(hr)) hr = Put(stream, "=\"");
  if (SUCCEEDED(hr)) hr = Put(stream, value);
  if (SUCCEEDED(hr)) hr = Put(stream, "\"");
  return hr;
}

std::string_view EntryElementName(const SoapDescriptionEntry& entry) {
  if (HasFlag(entry.Flags, NamedReturn)) return "return";
  // A null name becomes an empty view, and its NameLength is ignored, so a null pointer is never
  // paired with a length.
  return std::string_view(entry.Name != nullptr ? entry.Name : "", entry.Name != nullptr ? static_cast<size_t>(entry.NameLength) : 0);
}

// In a header set the nested type's namespace is enough for a prefix; elsewhere only the entry's
// own counts. A structure whose type has a namespace but whose entry has none is prefixed as a
// header and plain as a parameter.
bool UsesSnpPrefix(const SoapDescriptionMap& map, const SoapDescriptionEntry& entry) {
  return (map.Kind == MapHeaderSet && entry.NestedMap != nullptr && entry.NestedMap->Namespace != nullptr) ||
         entry.Namespace != nullptr;
}

namespace {

std::string_view MapName(const SoapDescriptionMap& map) {
  // Unlike an entry's name, a map's name is not checked for null, so the map must have one.
  return std::string_view(map.Name, static_cast<size_t>(map.NameLength));
}

// "<" + tag start + map name, the namespace attribute on operations only, ">".
HRESULT PutMapStart(IWriteStream* stream, std::string_view tagStart, const SoapDescriptionMap& map,
                    std::string_view namespaceAttribute) {
  HRESULT hr = Put(stream, tagStart);
  if (SUCCEEDED(hr)) hr = Put(stream, MapName(map));
  if (SUCCEEDED(hr) && map.Kind == MapOperation) {
    // An operation without a namespace still gets the attribute, with an empty value.
    hr = PutAttribute(stream, namespaceAttribute, map.Namespace ? map.Namespace : "");
  }
  if (SUCCEEDED(hr)) hr = Put(stream, ">");
  return hr;
}

// The caller's tagStart must carry the same prefix as the one given to PutMapStart, or the tags
// won't match.
HRESULT PutMapEnd(IWriteStream* stream, std::string_view tagStart, const SoapDescriptionMap& map) {
  HRESULT hr = Put(stream, tagStart);
  if (SUCCEEDED(hr)) hr = Put(stream, MapName(map));
  if (SUCCEEDED(hr)) hr = Put(stream, ">");
  return hr;
}

}  // namespace

HRESULT CResponseGenerator::WriteEntryStart(IWriteStream* stream, const SoapDescriptionMap& map,
                                            const SoapDescriptionEntry& entry) {
  const bool prefixed = UsesSnpPrefix(map, entry);
  // The type's namespace wins; an entry whose type has none declares its own, so the prefix is always bound.
  const char* nameSpace = nullptr;
  if (prefixed) {
    // This is never null when prefixed is true, because UsesSnpPrefix requires one of the two
    // namespaces.
    nameSpace = entry.NestedMap != nullptr && entry.NestedMap->Namespace != nullptr ? entry.NestedMap->Namespace
                                                                                   : entry.Namespace;
  }
  HRESULT hr = Put(stream, "<");
  if (SUCCEEDED(hr) && prefixed) hr = Put(stream, "snp:");
  if (SUCCEEDED(hr)) hr = Put(stream, EntryElementName(entry));
  // This binding hides the operation's own snp for the entry and everything inside it.
  if (SUCCEEDED(hr) && nameSpace != nullptr) hr = PutAttribute(stream, "xmlns:snp", nameSpace);
  if (SUCCEEDED(hr) && HasFlag(entry.Flags, HeaderMustUnderstand)) hr = PutAttribute(stream, "soap:mustUnderstand", "1");
  return hr;
}

HRESULT CRpcEncodedGenerator::WriteBodyStart(IWriteStream* stream) {
  return Put(stream, "<soap:Body soap:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">");
}

HRESULT CRpcEncodedGenerator::WriteMapStart(IWriteStream* stream, const SoapDescriptionMap& map, bool) {
  // The prefix is declared on the very element that uses it, and only for operations.
  return PutMapStart(stream, "<snp:", map, "xmlns:snp");
}

HRESULT CRpcEncodedGenerator::WriteMapEnd(IWriteStream* stream, const SoapDescriptionMap& map, bool) {
  return PutMapEnd(stream, "</snp:", map);
}

HRESULT CDocLiteralGenerator::WriteBodyStart(IWriteStream* stream) { return Put(stream, "<soap:Body>"); }

HRESULT CDocLiteralGenerator::WriteMapStart(IWriteStream* stream, const SoapDescriptionMap& map, bool) {
  // As a default namespace it also covers the unprefixed parameters inside.
  return PutMapStart(stream, "<", map, "xmlns");
}

HRESULT CDocLiteralGenerator::WriteMapEnd(IWriteStream* stream, const SoapDescriptionMap& map, bool) {
  return PutMapEnd(stream, "</", map);
}

HRESULT CPADGenerator::WriteEntryStart(IWriteStream* stream, const SoapDescriptionMap& map,
                                       const SoapDescriptionEntry& entry) {
  HRESULT hr = CResponseGenerator::WriteEntryStart(stream, map, entry);
  // A bare document has no operation element to inherit from. The attribute must come before the
  // tag is closed, which the base method leaves to its caller.
  if (SUCCEEDED(hr) && HasFlag(map.Flags, BareDocument)) hr = PutAttribute(stream, "xmlns", map.Namespace ? map.Namespace : "");
  return hr;
}

}  // namespace quorvel
