// soap_root_handler_writer.cpp: the engine's request writer: the envelope, the header section
// and the body, driven by the description maps through the generator of the message style.
#include <cstring>
#include <new>
#include <string>

#include "client/soap/soap_root_handler.h"
#include "client/soap/soap_value_codec.h"
#include "platform/com/bstr.h"
#include "shared/hresult_exception.h"

namespace quorvel {
namespace {

// Turns the parameters of a call into a SOAP envelope on a stream, in document order and with no
// rollback after a failure. WriteRequest picks a generator from the operation's flags and runs
// WriteMapContent over the headers and then over the body. WriteMapContent walks a description
// map, whose table ends at the entry with Hash 0, and passes the fields to WriteEntry. From there
// WriteSingle or WriteArray writes the content, and both go back to WriteMapContent for nested
// records. The first failed HRESULT stops the writing and goes up to the caller.
constexpr std::string_view kEnvelopeStart =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">";
// An edit that changes the length of the envelope text stops the build here.
static_assert(kEnvelopeStart.size() == 227);

// The nil rule: values that have nothing to write.
bool IsNilValue(const SoapDescriptionEntry& entry, const void* field, bool asItem) {
  // For a pointer array the field holds the address of the items. With asItem set, the field is
  // already one element, so this test is skipped and the element type decides.
  if (!asItem && HasFlag(entry.Flags, PointerArray)) {
    void* items = nullptr;
    std::memcpy(&items, field, sizeof items);
    return items == nullptr;
  }
  if (entry.Type == XsdString) return *static_cast<const BSTR*>(field) == nullptr;
  if (entry.Type == XsdHexBinary || entry.Type == XsdBase64Binary) {
    return static_cast<const SoapByteBlock*>(field)->Bytes == nullptr;
  }
  // Numbers, booleans and nested records are stored in place and have no null form, so they are
  // never nil.
  return false;
}

// The count of a pointer array is kept in another field of the same record; SizeIndex is that
// field's position in the map. The result is 0 when no such field is described.
int64_t PointerArrayCount(const SoapDescriptionMap& map, const SoapDescriptionEntry& entry, const BYTE* record) {
  if (entry.SizeIndex < 0 || map.Entries == nullptr) return 0;
  // The table has no stored length, so the walk checks for its end before indexing. With three
  // entries and a SizeIndex of 5, i = 3 meets the terminator and the result is 0.
  for (int32_t i = 0; i <= entry.SizeIndex; ++i) {
    if (map.Entries[i].Hash == 0) return 0;
  }
  const SoapDescriptionEntry& sizeEntry = map.Entries[entry.SizeIndex];
  return ReadCount(record + sizeEntry.Offset, sizeEntry.Type);
}

// Dimensions[0] holds the number of dimensions and the sizes follow it, so {2, 3, 4} gives "[3,
// 4]". A pointer array has one size, the count passed in: 5 gives "[5]".
std::string SizeList(const SoapDescriptionEntry& entry, int64_t count) {
  std::string list = "[";
  if (HasFlag(entry.Flags, PointerArray)) {
    list += std::to_string(count);
  } else {
    for (int32_t i = 1; i <= entry.Dimensions[0]; ++i) {
      if (i > 1) list += ", ";
      list += std::to_string(entry.Dimensions[i]);
    }
  }
  return list + "]";
}

std::string_view MapName(const SoapDescriptionMap& map) {
  return std::string_view(map.Name, static_cast<size_t>(map.NameLength));
}

}  // namespace

// The front frame supplies both maps: its Map describes the headers and its Index selects the
// operation. An empty frame list throws, while the other failures come back as an HRESULT.
HRESULT CSoapRootHandler::WriteRequest(IWriteStream* stream) {
  if (Frames.empty()) ThrowHResult(E_INVALIDARG);
  const SoapDescriptionMap* headerMap = Frames.front().Map;
  const SoapDescriptionMap* operation = OperationMap(Frames.front().Index);
  if (operation == nullptr) return E_FAIL;
  // All three generators are built on the stack so that the reference below can bind to whichever
  // one the flags select. RPC/encoded is tested first and wins over the wrapped flag.
  CRpcEncodedGenerator rpc;
  CPIDGenerator wrapped;
  CPADGenerator bare;
  CResponseGenerator& generator = IsRpcEncoded(operation->Flags)               ? static_cast<CResponseGenerator&>(rpc)
                                  : HasFlag(operation->Flags, WrappedDocument) ? static_cast<CResponseGenerator&>(wrapped)
                                                                               : static_cast<CResponseGenerator&>(bare);
  if (stream == nullptr) return E_FAIL;
  try {
    HRESULT hr = Put(stream, kEnvelopeStart);
    if (FAILED(hr)) return hr;
    // The request headers are counted before anything is written, so that no empty Header element
    // appears when there are none.
    int headers = 0;
    if (headerMap != nullptr && headerMap->Entries != nullptr) {
      for (const SoapDescriptionEntry* e = headerMap->Entries; e->Hash != 0; ++e) headers += HasFlag(e->Flags, InRequest);
    }
    if (headers > 0) {
      hr = Put(stream, "<soap:Header");
      // The start tag is still open here. Outside RPC/encoded the header namespace becomes the
      // default one, which unprefixed child elements inherit.
      if (SUCCEEDED(hr) && !IsRpcEncoded(headerMap->Flags)) {
        hr = PutAttribute(stream, "xmlns", headerMap->Namespace ? headerMap->Namespace : "");
      }
      if (SUCCEEDED(hr)) hr = Put(stream, ">");
      // With asBody false no wrapper element is put around the header entries; soap:Header already
      // encloses them.
      if (SUCCEEDED(hr)) hr = WriteMapContent(generator, *headerMap, GetHeaderValueObject(), stream, false);
      if (SUCCEEDED(hr)) hr = Put(stream, "</soap:Header>");
      if (FAILED(hr)) return hr;
    }
    hr = generator.WriteBodyStart(stream);
    if (SUCCEEDED(hr)) hr = WriteMapContent(generator, *operation, Parameters, stream, true);
    if (SUCCEEDED(hr)) hr = Put(stream, "</soap:Body></soap:Envelope>");
    return hr;
  } catch (const std::bad_alloc&) {
    // Building attribute and tag strings can run out of memory. Text already put in the stream
    // stays there.
    return E_OUTOFMEMORY;
  }
}

// Writes the fields of one record as described by its map. The generator's wrapper element is
// added when asBody is set and the map is not a bare document; nested records come back here
// through WriteEntry.
HRESULT CSoapRootHandler::WriteMapContent(CResponseGenerator& generator, const SoapDescriptionMap& map, void* record,
                                          IWriteStream* stream, bool asBody) {
  const bool wrapped = asBody && !HasFlag(map.Flags, BareDocument);
  HRESULT hr = wrapped ? generator.WriteMapStart(stream, map, ClientMode) : S_OK;
  if (FAILED(hr)) return hr;
  if (map.Entries != nullptr) {
    for (const SoapDescriptionEntry* e = map.Entries; e->Hash != 0; ++e) {
      // An entry without a direction flag counts as part of the request, and one marked for both
      // directions is written too. An entry marked InResponse alone is skipped, and NeverWritten
      // overrides the rest.
      const bool written = (HasFlag(e->Flags, InRequest) || !HasFlag(e->Flags, InResponse)) &&
                           !HasFlag(e->Flags, NeverWritten);
      if (!written) continue;
      // The record is checked once an entry has to be written, so a map with nothing to send
      // succeeds even with a null record.
      if (record == nullptr) return E_FAIL;
      hr = WriteEntry(generator, map, *e, static_cast<BYTE*>(record), stream);
      if (FAILED(hr)) return hr;
    }
  }
  return wrapped ? generator.WriteMapEnd(stream, map, ClientMode) : S_OK;
}

// WriteEntryStart leaves the start tag open, so that the nil or array attributes can still be
// added before the tag is closed.
HRESULT CSoapRootHandler::WriteEntry(CResponseGenerator& generator, const SoapDescriptionMap& map,
                                     const SoapDescriptionEntry& entry, BYTE* record, IWriteStream* stream) {
  HRESULT hr = generator.WriteEntryStart(stream, map, entry);
  if (FAILED(hr)) return hr;
  BYTE* field = record + entry.Offset;
  const bool inlineArray = HasFlag(entry.Flags, InlineArray) && entry.Dimensions != nullptr;
  // An inline array lies inside the record itself and has no pointer that could be null, so the
  // nil rule is not applied to it.
  if (!inlineArray && IsNilValue(entry, field, false)) {
    // A nil element closes itself, which is why this path returns before the end tag below.
    hr = PutAttribute(stream, "xsi:nil", "1");
    return SUCCEEDED(hr) ? Put(stream, "/>") : hr;
  }
  if (inlineArray || HasFlag(entry.Flags, PointerArray)) {
    const int64_t count = inlineArray ? InlineArrayCount(entry) : PointerArrayCount(map, entry, record);
    if (count == 0 && !inlineArray) return E_FAIL;  // items without a count
    hr = WriteArray(generator, map, entry, field, count, stream);
  } else {
    hr = Put(stream, ">");
    if (SUCCEEDED(hr)) hr = WriteSingle(generator, entry, field, stream);
  }
  if (SUCCEEDED(hr)) hr = Put(stream, "</");
  // The end tag must repeat the prefix of the start tag, or the XML is not well formed.
  if (SUCCEEDED(hr) && UsesSnpPrefix(map, entry)) hr = Put(stream, "snp:");
  if (SUCCEEDED(hr)) hr = Put(stream, EntryElementName(entry));
  if (SUCCEEDED(hr)) hr = Put(stream, ">");
  return hr;
}

HRESULT CSoapRootHandler::WriteSingle(CResponseGenerator& generator, const SoapDescriptionEntry& entry, void* field,
                                      IWriteStream* stream) {
  if (entry.Type != XsdNested) return WriteValue(stream, entry.Type, field);
  if (entry.NestedMap == nullptr) return E_FAIL;
  // The element around this value is already open, so the nested record is written without a
  // wrapper of its own.
  if (entry.NestedMap->Kind != MapEnumeration) return WriteMapContent(generator, *entry.NestedMap, field, stream, false);
  // An enumeration is stored as a 32-bit number but sent by name. A number without a constant in
  // the map fails the request.
  int32_t value = 0;
  std::memcpy(&value, field, sizeof value);
  const SoapDescriptionEntry* constant = FindEnumName(*entry.NestedMap, value);
  if (constant == nullptr) return E_FAIL;
  return Put(stream, std::string_view(constant->Name, static_cast<size_t>(constant->NameLength)));
}

// Expects the array's start tag still open, adds the array type to it and closes it, then writes
// the items. The array's end tag is left to WriteEntry.
HRESULT CSoapRootHandler::WriteArray(CResponseGenerator& generator, const SoapDescriptionMap&,
                                     const SoapDescriptionEntry& entry, BYTE* field, int64_t count,
                                     IWriteStream* stream) {
  const SoapDescriptionMap* nested = entry.Type == XsdNested ? entry.NestedMap : nullptr;
  const char* typeName = XsdTypeName(entry.Type);
  const size_t step = SoapElementSize(entry);
  if ((entry.Type == XsdNested && nested == nullptr) || (entry.Type != XsdNested && typeName == nullptr) || step == 0) {
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  if (nested == nullptr) {
    hr = PutAttribute(stream, "soapenc:arrayType", std::string("xsd:") + typeName + SizeList(entry, count));
  } else {
    // The array type's value uses the q1 prefix, which needs a declaration in scope. Three items
    // of a map named Item give "q1:Item[3]".
    const char* nameSpace = nested->Namespace != nullptr ? nested->Namespace : GetServiceNamespaceNarrow();
    hr = PutAttribute(stream, "xmlns:q1", nameSpace != nullptr ? nameSpace : "");
    if (SUCCEEDED(hr)) {
      hr = PutAttribute(stream, "soapenc:arrayType", "q1:" + std::string(MapName(*nested)) + SizeList(entry, count));
    }
  }
  if (SUCCEEDED(hr)) hr = Put(stream, ">");
  // Inline items begin at the field itself; for a pointer array the field holds the address where
  // they begin.
  BYTE* items = field;
  if (HasFlag(entry.Flags, PointerArray) && !HasFlag(entry.Flags, InlineArray)) std::memcpy(&items, field, sizeof items);
  for (int64_t i = 0; i < count && SUCCEEDED(hr); ++i) {
    BYTE* item = items + step * static_cast<size_t>(i);
    if (nested != nullptr && nested->Kind != MapEnumeration) {
      // With asBody true the map's own start and end give the item its element, so no tag is
      // written here.
      hr = WriteMapContent(generator, *nested, item, stream, true);
      continue;
    }
    const std::string_view tag = nested != nullptr ? MapName(*nested) : std::string_view(typeName);
    // Enumeration items are plain numbers and never nil; a null string or byte block item is.
    const bool nil = nested == nullptr && IsNilValue(entry, item, true);
    hr = Put(stream, "<");
    if (SUCCEEDED(hr)) hr = Put(stream, tag);
    // A nil item keeps its separate end tag, unlike a nil entry, so the closing steps below serve
    // both cases.
    if (SUCCEEDED(hr) && nil) hr = PutAttribute(stream, "xsi:nil", "1");
    if (SUCCEEDED(hr)) hr = Put(stream, ">");
    if (SUCCEEDED(hr) && !nil) hr = WriteSingle(generator, entry, item, stream);
    if (SUCCEEDED(hr)) hr = Put(stream, "</");
    if (SUCCEEDED(hr)) hr = Put(stream, tag);
    if (SUCCEEDED(hr)) hr = Put(stream, ">");
  }
  return hr;
}

}  // namespace quorvel
