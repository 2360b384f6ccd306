// soap_root_handler.cpp: the engine's response parser (frames, envelope states, values,
// arrays, multi-reference values, header entries) and the release of what reading allocated.
#include "client/soap/soap_root_handler.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "client/soap/crt_heap.h"
#include "client/soap/soap_names.h"
#include "client/soap/soap_value_codec.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"

namespace quorvel {
namespace {

// Turns the reader's callbacks into fields of a caller's record, guided by tables that give each
// element's name, type and offset. startElement moves the envelope state on and pushes a frame for
// an open value, structure or array; characters gathers text; endElement converts it, checks that
// the frame is complete and pops it. PrepareCall pushes a header frame before ParseResponse runs,
// and the first body element replaces it with the operation frame. That bottom frame outlives the
// parse, so that ReleaseOutValues can find the maps again; ResetCall therefore comes last.
constexpr uint32_t kArrayBits = PointerArray | InlineArray;
// Slots of an item block when it is first taken; it doubles as items arrive.
constexpr int kGrowingCapacity = 10;
// The shortest item an array can hold: "<a/>".
constexpr uint64_t kMinItemBytes = 4;
// The longest response the HTTP client holds (its body length is a DWORD).
constexpr uint64_t kLargestResponse = UINT32_MAX;

// An entry with nothing but a dimension table is an array as well, which is why StartArray sets
// the InlineArray flag on the frame itself.
bool IsParserArray(const SoapDescriptionEntry& e) { return IsArrayEntry(e) || e.Dimensions != nullptr; }

// An absent attribute and an empty one both give an empty view, and only `present` tells them
// apart. The text belongs to the reader, so it has to be used or copied before the callback
// returns.
std::u16string_view Attribute(ISAXAttributes* attributes, std::u16string_view nameSpace, std::u16string_view local,
                              bool* present) {
  const WCHAR* value = nullptr;
  int length = 0;
  *present = attributes != nullptr &&
             SUCCEEDED(attributes->getValueFromName(nameSpace.data(), static_cast<int>(nameSpace.size()), local.data(),
                                                    static_cast<int>(local.size()), &value, &length));
  return *present ? SoapText(value, length) : std::u16string_view();
}

// Looks the name up as written, so "id" and "href" are found only without a prefix.
std::u16string_view QAttribute(ISAXAttributes* attributes, std::u16string_view qname, bool* present) {
  const WCHAR* value = nullptr;
  int length = 0;
  *present = attributes != nullptr &&
             SUCCEEDED(attributes->getValueFromQName(qname.data(), static_cast<int>(qname.size()), &value, &length));
  return *present ? SoapText(value, length) : std::u16string_view();
}

// The size an arrayType attribute declares: "[]" none, "[2, 3]" six, a negative size ends the list.
HRESULT ParseArraySize(std::u16string_view text, bool* declared, int64_t* size) {
  size_t pos = 0;
  while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t' || text[pos] == u'\r' || text[pos] == u'\n')) ++pos;
  // A type without a bracket, such as "xsd:int", is an error and not an undeclared size.
  const size_t open = text.find(u'[', pos);
  if (open == std::u16string_view::npos) return E_FAIL;
  pos = open + 1;
  if (pos < text.size() && text[pos] == u']') return *declared = false, S_OK;
  int64_t product = 1;
  for (;;) {
    while (pos < text.size() && (text[pos] == u' ' || text[pos] == u'\t')) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'-' || text[pos] == u'+')) negative = text[pos++] == u'-';
    int64_t value = 0;
    for (; pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9'; ++pos) {
      value = value * 10 + (text[pos] - u'0');
      // Testing after each digit keeps the value small enough that the next multiplication by ten
      // cannot overflow 64 bits.
      if (value > std::numeric_limits<int32_t>::max()) return E_FAIL;
    }
    // The sizes before the negative one stand: "[4,-1]" gives 4.
    if (negative && value != 0) break;
    product *= value;
    // Both factors are at most 2147483647, so the product fits in 64 bits before it is tested;
    // "[65536,65536]" is refused here.
    if (product > std::numeric_limits<int32_t>::max()) return E_FAIL;
    if (value == 0) break;
    const size_t comma = text.find_first_of(u",]", pos);
    if (comma == std::u16string_view::npos || text[comma] == u']') break;
    pos = comma + 1;
  }
  *declared = true;
  *size = product;
  return S_OK;
}

// The bytes `stream` holds when it can tell, else the most a response can hold.
uint64_t ResponseLength(IStream* stream) {
  STATSTG stat{};
  return SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : kLargestResponse;
}

// Walks the table instead of indexing at once, because only a zero Hash marks its end: a position
// beyond it gives null and not a read outside the table.
const SoapDescriptionEntry* SizeEntry(const SoapDescriptionMap* map, const SoapDescriptionEntry& entry) {
  if (map == nullptr || map->Entries == nullptr || entry.SizeIndex < 0) return nullptr;
  for (int32_t i = 0; i <= entry.SizeIndex; ++i) {
    if (map->Entries[i].Hash == 0) return nullptr;
  }
  return &map->Entries[entry.SizeIndex];
}

}  // namespace

CSoapRootHandler::CSoapRootHandler() : MemoryManager(&GlobalCrtHeap()) {}

CSoapRootHandler::~CSoapRootHandler() { SetReader(nullptr); }

// The new reader is referenced before the old one is released, so setting the same reader again
// never lets its count reach zero. The handler owns one reference, which the destructor gives back
// through a null.
void CSoapRootHandler::SetReader(ISAXXMLReader* reader) {
  if (reader != nullptr) reader->AddRef();
  ISAXXMLReader* old = Reader;
  Reader = reader;
  if (old != nullptr) old->Release();
}

// Stamps the frame with the level of the element being opened; endElement uses it to tell an
// array's own end tag from that of an item. Allocation failures become a result code, since
// exceptions must not pass through the reader that calls these handlers.
HRESULT CSoapRootHandler::PushFrame(ParseFrame frame) {
  try {
    frame.Depth = Depth;
    Frames.push_back(std::move(frame));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Stands for an element that brings no value, such as a nil, a reference or an empty array.
// InValue makes a child element fail, and without a ValueFrame flag any text is dropped.
HRESULT CSoapRootHandler::PushEmptyFrame() {
  InValue = true;
  return PushFrame(ParseFrame{});
}

// Asks the bottom frame, so header entries follow the header map's flags and parameters follow the
// operation's.
bool CSoapRootHandler::IsRpcEncodedMessage() const {
  return !Frames.empty() && Frames.front().Map != nullptr && IsRpcEncoded(Frames.front().Map->Flags);
}

// The list ends with a null, so each slot up to `index` is tested before the next one is read; an
// index past the end gives null.
const SoapDescriptionMap* CSoapRootHandler::OperationMap(int index) {
  const SoapDescriptionMap* const* maps = GetOperationMaps();
  if (maps == nullptr || index < 0) return nullptr;
  for (int i = 0; i < index; ++i) {
    if (maps[i] == nullptr) return nullptr;
  }
  return maps[index];
}

// Must run before each parse, because the body cannot begin without a bottom frame. An operation
// without a header map still gets one with a null map, which matches nothing, so its headers are
// all treated as unknown.
HRESULT CSoapRootHandler::PrepareCall(void* parameters, int operationIndex) {
  Parameters = parameters;
  const SoapDescriptionMap* const* headerMaps = GetOperationHeaderMaps();
  if (headerMaps == nullptr || operationIndex < 0) return E_FAIL;
  const SoapDescriptionMap* headerMap = nullptr;
  for (int i = 0; i <= operationIndex; ++i) {
    headerMap = headerMaps[i];
    if (headerMap == nullptr) break;
  }
  Frames.clear();
  ParseFrame first;
  first.Data = GetHeaderValueObject();
  first.Map = headerMap;
  first.Index = operationIndex;
  first.Expected = headerMap != nullptr ? headerMap->ElementCount : 0;
  return PushFrame(std::move(first));
}

// Drops the frames and the parameter pointer without freeing what the record holds, so the values
// must be released first.
void CSoapRootHandler::ResetCall() {
  Frames.clear();
  envelopeState_ = StateStart;
  Parameters = nullptr;
  References.clear();
  Depth = 0;
  InValue = false;
  AwaitingText = false;
  valueText_.clear();
}

HRESULT CSoapRootHandler::ParseResponse(IStream* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  if (Reader == nullptr) return E_FAIL;
  // A parse that failed inside collected content may have left a helper installed.
  HRESULT hr = Reader->putContentHandler(this);
  if (FAILED(hr)) return hr;
  // Measured before the parse starts, because StartArray weighs announced array sizes against it.
  responseBytes_ = ResponseLength(stream);
  com::Variant input(stream);
  hr = Reader->parse(input);
  VariantClear(&input);
  // A reference still open here means that no element with its id ever came, so a field was never
  // filled.
  if (SUCCEEDED(hr) && !References.empty()) hr = E_FAIL;
  // A document without an operation element carries no response values at all.
  if (SUCCEEDED(hr) && envelopeState_ != StateOperation) hr = E_FAIL;
  return hr;
}

// Leaves Frames and Parameters alone: PrepareCall set them for the very parse that begins here.
HRESULT CSoapRootHandler::startDocument() {
  InValue = false;
  AwaitingText = false;
  envelopeState_ = StateStart;
  Depth = 0;
  References.clear();
  valueText_.clear();
  return S_OK;
}

HRESULT CSoapRootHandler::startElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                                       int cchLocalName, const WCHAR* pwchQName, int cchQName,
                                       ISAXAttributes* pAttributes) {
  if (InValue || AwaitingText) return E_FAIL;  // a simple value holds no elements
  // Raised before anything is pushed, so a frame carries its own element's level. In an envelope,
  // Body is 2, the operation element 3 and an array parameter 4.
  ++Depth;
  switch (envelopeState_) {
    case StateStart:
    case StateEnvelope:
    case StateHeaderDone:
      return StartEnvelopeElement(SoapText(pwchNamespaceUri, cchNamespaceUri), SoapText(pwchLocalName, cchLocalName));
    case StateHeader:
    case StateOperation:
      return DispatchChild(pAttributes, pwchNamespaceUri, cchNamespaceUri, pwchLocalName, cchLocalName);
    case StateBody: {
      const HRESULT hr = BeginOperationElement(pwchNamespaceUri, cchNamespaceUri, pwchLocalName, cchLocalName);
      // Set before startElement is entered again below, so the second pass goes to the parameters
      // and does not begin the operation anew.
      envelopeState_ = StateOperation;
      if (FAILED(hr)) return hr;
      const SoapDescriptionMap* map = Frames.front().Map;
      if (map == nullptr || !HasFlag(map->Flags, BareDocument)) return S_OK;
      // A bare message has no operation element: this element is the first parameter.
      --Depth;
      return startElement(pwchNamespaceUri, cchNamespaceUri, pwchLocalName, cchLocalName, pwchQName, cchQName,
                          pAttributes);
    }
  }
  return E_FAIL;
}

// Header is accepted once and only before Body. Other names of the envelope namespace change no
// state and are passed over; an element of a different namespace fails.
HRESULT CSoapRootHandler::StartEnvelopeElement(std::u16string_view nameSpace, std::u16string_view local) {
  if (nameSpace != kEnvelopeNamespace) return E_FAIL;
  if (local == u"Envelope") {
    if (envelopeState_ != StateStart) return E_FAIL;
    envelopeState_ = StateEnvelope;
  } else if (local == u"Header") {
    if (envelopeState_ != StateEnvelope) return E_FAIL;
    envelopeState_ = StateHeader;
  } else if (local == u"Body") {
    if (envelopeState_ != StateEnvelope && envelopeState_ != StateHeaderDone) return E_FAIL;
    envelopeState_ = StateBody;
  }
  return S_OK;
}

HRESULT CSoapRootHandler::BeginOperationElement(const WCHAR*, int, const WCHAR*, int) {
  if (Frames.empty()) return E_FAIL;
  const ParseFrame& first = Frames.front();
  // Checked here and not at the end of Header, so that a response without any Header element is
  // caught too. Structures count as required in this check.
  if (first.Map != nullptr && first.Map->Kind == MapHeaderSet && !RequiredEntriesSeen(first, true)) return E_FAIL;
  const int index = first.Index;
  const SoapDescriptionMap* map = OperationMap(index);
  if (map == nullptr) return E_FAIL;
  if (Parameters == nullptr) return E_OUTOFMEMORY;
  // Removes what the request left in the record. Fields the response does not fill then read as
  // zero or null, and the release does not take old pointers for response values.
  if (map->RecordSize > 0) std::memset(Parameters, 0, static_cast<size_t>(map->RecordSize));
  Frames.clear();
  ParseFrame operation;
  operation.Data = Parameters;
  operation.Map = map;
  // Carries the index over from the header frame cleared above; the release looks up both maps by
  // it.
  operation.Index = index;
  operation.Expected = map->ElementCount;
  return PushFrame(std::move(operation));
}

// Finds the entry for a child element and opens its value. An array frame takes any child as its
// next item, whatever its name, while other frames match by name. Nil is tested first, then a
// whole array, then a reference, and a plain value comes last.
HRESULT CSoapRootHandler::DispatchChild(ISAXAttributes* attributes, const WCHAR* nameSpace, int cchNamespace,
                                        const WCHAR* local, int cchLocal) {
  if (Frames.empty()) {
    return envelopeState_ == StateHeader ? SkipUnknownHeader(attributes, nameSpace, cchNamespace, local, cchLocal)
                                         : E_FAIL;
  }
  size_t top = Frames.size() - 1;
  const SoapDescriptionEntry* entry = nullptr;
  const bool inArray = (Frames[top].Flags & kArrayBits) != 0;
  if (inArray) {
    const HRESULT hr = MakeRoomForItem(Frames[top]);
    if (FAILED(hr)) return hr;
    entry = Frames[top].Entry;
    if (entry == nullptr) return E_FAIL;
  } else {
    const SoapDescriptionMap* map = Frames[top].Map;
    // The operation frame has no Entry, so this holds only for the first member; later ones find
    // the structure frame on top.
    if (map != nullptr && HasFlag(map->Flags, UnwrapStructParameter) && Frames[top].Entry == nullptr) {
      // The single structure parameter's members stand directly in the body.
      if (!HasFlag(map->Flags, BareDocument) || map->ElementCount != 1 || map->Entries == nullptr ||
          map->Entries[0].Hash == 0) {
        return E_FAIL;
      }
      const SoapDescriptionEntry* parameter =
          HasFlag(map->Entries[0].Flags, InResponse) || map->Entries[1].Hash == 0 ? &map->Entries[0] : &map->Entries[1];
      if (parameter->NestedMap == nullptr) return E_FAIL;
      ParseFrame structure;
      structure.Data = Frames[top].Data;
      structure.Map = parameter->NestedMap;
      structure.Entry = parameter;
      structure.Flags = parameter->Flags;
      structure.Expected = parameter->NestedMap->ElementCount;
      const HRESULT hr = PushFrame(std::move(structure));
      if (FAILED(hr)) return hr;
      // The frame just pushed has an Entry, so the second pass skips this branch and matches the
      // element against the structure's members.
      return DispatchChild(attributes, nameSpace, cchNamespace, local, cchLocal);
    }
    bool resolved = false;
    const HRESULT hr = MatchEntry(top, SoapText(local, cchLocal), attributes, &entry, &resolved);
    if (FAILED(hr)) {
      // In a header, an element that matches nothing is no error by itself; its mustUnderstand
      // attribute decides.
      return envelopeState_ == StateHeader ? SkipUnknownHeader(attributes, nameSpace, cchNamespace, local, cchLocal)
                                           : hr;
    }
    if (resolved) return S_OK;
  }

  bool nilPresent = false;
  const std::u16string_view nil = Attribute(attributes, kInstanceNamespace, u"nil", &nilPresent);
  bool isNil = false;
  if (nilPresent && ReadSoapBoolean(nil.data(), static_cast<int>(nil.size()), &isNil) && isNil) {
    if (!HasFlag(entry->Flags, NilAllowed)) return E_FAIL;
    return PushEmptyFrame();  // the field keeps its value
  }

  // Item elements stay out of this branch: their entry is the array's own, and they would open the
  // array again at every item.
  if (IsParserArray(*entry) && !inArray) return StartArray(Frames[top].Data, Frames[top].Map, *entry, attributes, true);
  // Taking an item slot also raises the stored count, so this must come after the nil test and
  // after room was made.
  void* location = inArray ? NextItemSlot(Frames[top]) : static_cast<BYTE*>(Frames[top].Data) + entry->Offset;
  if (location == nullptr) return E_FAIL;
  if (IsRpcEncodedMessage()) {
    bool referred = false;
    const HRESULT hr = RecordReference(*entry, location, Frames[top].Data, Frames[top].Map, inArray, attributes,
                                       &referred);
    if (FAILED(hr) || referred) return hr;
  }
  return StartValue(*entry, location, entry->Flags);
}

// Opens the frame for one value at `location`. Numbers and enumerations wait for text and fail at
// their end tag when none came; strings and binary data do not wait, so they may be empty.
HRESULT CSoapRootHandler::StartValue(const SoapDescriptionEntry& entry, void* location, uint32_t flags) {
  ParseFrame frame;
  frame.Data = location;
  frame.Entry = &entry;
  if (entry.Type == XsdNested) {
    const SoapDescriptionMap* nested = entry.NestedMap;
    if (nested == nullptr) return E_FAIL;
    frame.Map = nested;
    frame.Expected = nested->ElementCount;
    if (nested->Kind == MapEnumeration) {
      InValue = AwaitingText = true;
      frame.Flags = flags | ValueFrame;
    } else {
      // With the array bits left on, the members of a structure item would be taken for further
      // items of the array.
      frame.Flags = flags & ~kArrayBits;
    }
    return PushFrame(std::move(frame));
  }
  if (XsdTypeSize(entry.Type) == 0) return E_FAIL;  // -2, 4096 and unknown codes cannot be read
  frame.Flags = flags | ValueFrame;
  InValue = true;
  if (entry.Type == XsdString || entry.Type == XsdBase64Binary) {
    // Text values are taken whole, however the reader splits them.
    const HRESULT hr = PushFrame(std::move(frame));
    if (FAILED(hr)) return hr;
    return TextCollector.Begin(this, Reader);
  }
  AwaitingText = true;
  return PushFrame(std::move(frame));
}

HRESULT CSoapRootHandler::MatchEntry(size_t top, std::u16string_view local, ISAXAttributes* attributes,
                                     const SoapDescriptionEntry** entry, bool* resolved) {
  *resolved = false;
  bool hasId = false;
  const std::u16string_view id = QAttribute(attributes, u"id", &hasId);
  // The id is looked at before the name, because a referenced element may carry any name. An id
  // nobody waits for is ignored.
  if (hasId && !References.empty()) {
    const std::u16string key(id);
    if (References.count(key) != 0) {
      *resolved = true;
      return ResolveReference(key, attributes);
    }
  }
  ParseFrame& frame = Frames[top];
  if (frame.Map == nullptr || frame.Map->Entries == nullptr) return E_FAIL;
  const uint32_t hash = SoapNameHash(local.data(), local.size());
  const SoapDescriptionEntry* found = nullptr;
  size_t index = 0;
  // The hash only narrows the search; length and characters decide. Entries that are not part of a
  // response are passed over even if their name fits.
  for (const SoapDescriptionEntry* e = frame.Map->Entries; e->Hash != 0; ++e, ++index) {
    if (e->Hash == hash && e->NameLength == static_cast<int32_t>(local.size()) && e->WideName != nullptr &&
        std::u16string_view(e->WideName, local.size()) == local && IsResponseEntry(*e)) {
      found = e;
      break;
    }
  }
  if (found == nullptr) return E_FAIL;
  try {
    if (frame.SeenEntries.size() <= index) frame.SeenEntries.resize(index + 1, false);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (frame.SeenEntries[index]) return E_FAIL;  // an element may not repeat
  frame.SeenEntries[index] = true;
  ++frame.Seen;
  *entry = found;
  return S_OK;
}

// Opens a frame whose Data is the field itself: the pointer for a pointer array, the first item
// for an inline one. `allowReference` is false when a reference is being resolved, which rules out
// a second one.
HRESULT CSoapRootHandler::StartArray(void* parentData, const SoapDescriptionMap* parentMap,
                                     const SoapDescriptionEntry& entry, ISAXAttributes* attributes,
                                     bool allowReference) {
  if (parentData == nullptr) return E_FAIL;
  auto* field = static_cast<BYTE*>(parentData) + entry.Offset;
  if (allowReference && IsRpcEncodedMessage()) {
    bool referred = false;
    const HRESULT hr = RecordReference(entry, field, parentData, parentMap, false, attributes, &referred);
    if (FAILED(hr) || referred) return hr;
  }
  bool present = false;
  const std::u16string_view arrayType = Attribute(attributes, kEncodingNamespace, u"arrayType", &present);
  bool declared = false;
  int64_t size = 0;
  if (present) {
    const HRESULT hr = ParseArraySize(arrayType, &declared, &size);
    if (FAILED(hr)) return hr;
  }
  ParseFrame frame;
  frame.Data = field;
  frame.Map = parentMap;
  frame.Entry = &entry;
  frame.Flags = entry.Flags & ~uint32_t{ValueFrame};
  if (HasFlag(entry.Flags, PointerArray)) {
    const SoapDescriptionEntry* sizeEntry = SizeEntry(parentMap, entry);
    const size_t elementSize = SoapElementSize(entry);
    if (sizeEntry == nullptr || elementSize == 0) return E_FAIL;
    if (!declared && IsRpcEncodedMessage()) return E_FAIL;  // an encoded array must say its size
    // Items that cannot fit in the response are not there: the announcement is wrong.
    if (declared && static_cast<uint64_t>(size) > responseBytes_ / kMinItemBytes) return E_FAIL;
    // The count follows the items that arrive, so it never passes the slots of the block.
    WriteCount(static_cast<BYTE*>(parentData) + sizeEntry->Offset, sizeEntry->Type, 0);
    if (declared && size == 0) return PushEmptyFrame();
    void* const none = nullptr;  // whatever the field held is not the engine's to resize
    std::memcpy(field, &none, sizeof none);
    if (!declared) frame.Flags |= GrowingArray;
    frame.Expected = declared ? static_cast<int>(size) : 0;
    // Even a declared size starts with at most 10 slots; the block grows only as items really
    // arrive.
    const HRESULT hr = ResizeItems(frame, declared ? std::min<int64_t>(size, kGrowingCapacity) : kGrowingCapacity);
    if (FAILED(hr)) return hr;
  } else {
    const int64_t count = InlineArrayCount(entry);
    if (declared && size != count) return E_FAIL;
    frame.Expected = static_cast<int>(count);
    frame.Flags |= InlineArray;
  }
  return PushFrame(std::move(frame));
}

// Gives the address of the next item and advances Seen; MakeRoomForItem must have run first. With
// 4-byte items the third one lies 8 bytes into the block.
void* CSoapRootHandler::NextItemSlot(ParseFrame& frame) {
  const size_t elementSize = SoapElementSize(*frame.Entry);
  if (elementSize == 0) return nullptr;
  BYTE* base = static_cast<BYTE*>(frame.Data);
  if (HasFlag(frame.Flags, PointerArray)) std::memcpy(&base, frame.Data, sizeof base);
  if (base == nullptr) return nullptr;
  if (HasFlag(frame.Flags, PointerArray)) {
    BYTE* parent = static_cast<BYTE*>(frame.Data) - frame.Entry->Offset;
    const SoapDescriptionEntry* sizeEntry = SizeEntry(frame.Map, *frame.Entry);
    // Stored before the item is read, so a value that fails halfway is still covered by the
    // release; an unused slot is zero and frees nothing.
    if (sizeEntry != nullptr) WriteCount(parent + sizeEntry->Offset, sizeEntry->Type, frame.Seen + 1);
  }
  // Keeps Expected level with Seen, so a growing array passes the completeness check with any
  // number of items.
  if (HasFlag(frame.Flags, GrowingArray)) ++frame.Expected;
  return base + elementSize * static_cast<size_t>(frame.Seen++);
}

HRESULT CSoapRootHandler::MakeRoomForItem(ParseFrame& frame) {
  const bool growing = HasFlag(frame.Flags, GrowingArray);
  if (frame.Seen == frame.Expected && !growing) return E_FAIL;  // more items than declared
  // In an array frame, Index holds the number of slots in the block and not an operation index.
  if (!HasFlag(frame.Flags, PointerArray) || frame.Seen < frame.Index) return S_OK;
  // A declared size of 15 goes from 10 slots to 15, since 20 is cut down to it; an undeclared one
  // goes from 10 to 20 to 40.
  const int64_t doubled = std::max<int64_t>(2 * int64_t{frame.Seen}, kGrowingCapacity);
  return ResizeItems(frame, growing ? doubled : std::min<int64_t>(doubled, frame.Expected));
}

HRESULT CSoapRootHandler::ResizeItems(ParseFrame& frame, int64_t capacity) {
  const size_t elementSize = SoapElementSize(*frame.Entry);
  if (capacity > std::numeric_limits<int>::max() ||
      static_cast<uint64_t>(capacity) > std::numeric_limits<size_t>::max() / elementSize) {
    return E_OUTOFMEMORY;
  }
  void* items = nullptr;
  std::memcpy(&items, frame.Data, sizeof items);
  const size_t oldBytes = items == nullptr ? 0 : static_cast<size_t>(frame.Index) * elementSize;
  const size_t newBytes = static_cast<size_t>(capacity) * elementSize;
  // Taken as a number before the block can move, since the old pointer may not be used afterwards.
  const auto oldBegin = reinterpret_cast<uintptr_t>(items);
  void* grown = items == nullptr ? MemoryManager->Allocate(newBytes) : MemoryManager->Reallocate(items, newBytes);
  if (grown == nullptr) return E_OUTOFMEMORY;  // the old block stays in the record, released with it
  // Clears up to the size the memory manager reports, which can exceed the request: the release
  // bounds its count by that size, so the slots beyond the capacity must read as null too.
  std::memset(static_cast<BYTE*>(grown) + oldBytes, 0, std::max(newBytes, MemoryManager->GetSize(grown)) - oldBytes);
  std::memcpy(frame.Data, &grown, sizeof grown);
  frame.Index = static_cast<int>(capacity);
  if (oldBytes != 0) MoveReferences(oldBegin, oldBytes, static_cast<BYTE*>(grown));
  return S_OK;
}

// A pending reference may point at an item, or at a structure inside one, and would be left with a
// stale address when the block moves.
void CSoapRootHandler::MoveReferences(uintptr_t oldBegin, size_t oldBytes, BYTE* newBegin) {
  for (auto& [key, pending] : References) {
    const uintptr_t offset = reinterpret_cast<uintptr_t>(pending.Data) - oldBegin;
    // The subtraction is unsigned, so an address below the old block wraps to a huge offset and
    // one comparison covers both ends.
    if (offset < oldBytes) pending.Data = newBegin + offset;
  }
}

// Remembers where the value of an href belongs and lets the referring element pass as empty. Only
// structures, arrays and array items may refer, and an id can be waited for by one field at a
// time.
HRESULT CSoapRootHandler::RecordReference(const SoapDescriptionEntry& entry, void* location, void* parentData,
                                          const SoapDescriptionMap* parentMap, bool item, ISAXAttributes* attributes,
                                          bool* referred) {
  *referred = false;
  bool present = false;
  std::u16string_view href = QAttribute(attributes, u"href", &present);
  if (!present) return S_OK;
  const bool structure = entry.NestedMap != nullptr && entry.NestedMap->Kind == MapStructure;
  if (!IsParserArray(entry) && !structure) return E_FAIL;
  if (!href.empty() && href.front() == u'#') href.remove_prefix(1);
  try {
    std::u16string key(href);
    if (References.count(key) != 0) return E_FAIL;
    // For a whole array the parent record is kept instead of the field, because StartArray needs
    // it to reach the count field as well.
    const bool wholeArray = IsParserArray(entry) && !item;
    References.emplace(std::move(key),
                       PendingReference{wholeArray ? parentData : location, &entry, entry.Flags, parentMap, item});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  *referred = true;
  return PushEmptyFrame();  // the referring element must be empty
}

// Opens the waiting field as if the referenced element stood in its place. The caller has already
// found the key, so the lookup cannot fail.
HRESULT CSoapRootHandler::ResolveReference(const std::u16string& key, ISAXAttributes* attributes) {
  bool hasHref = false;
  QAttribute(attributes, u"href", &hasHref);
  if (hasHref) return E_FAIL;
  const auto found = References.find(key);
  // Copied out because erasing the entry destroys it.
  const PendingReference pending = found->second;
  References.erase(found);
  const SoapDescriptionEntry& entry = *pending.Entry;
  if (IsParserArray(entry) && !pending.Item) return StartArray(pending.Data, pending.Map, entry, attributes, false);
  if (entry.NestedMap == nullptr || entry.NestedMap->Kind != MapStructure) {
    // An array item of a simple type: the value is the referenced element's text.
    return StartValue(entry, pending.Data, pending.Flags & ~kArrayBits);
  }
  ParseFrame frame;
  frame.Data = pending.Data;
  frame.Map = entry.NestedMap;
  frame.Entry = &entry;
  frame.Flags = pending.Flags & ~kArrayBits;
  frame.Expected = entry.NestedMap->ElementCount;
  return PushFrame(std::move(frame));
}

// Passes over an unknown header with all it contains, unless it must be understood. A
// mustUnderstand value that is no boolean, such as "maybe", is treated as true.
HRESULT CSoapRootHandler::SkipUnknownHeader(ISAXAttributes* attributes, const WCHAR* nameSpace, int cchNamespace,
                                            const WCHAR* local, int cchLocal) {
  bool present = false;
  const std::u16string_view mustUnderstand = Attribute(attributes, kEnvelopeNamespace, u"mustUnderstand", &present);
  bool value = false;
  if (present && (!ReadSoapBoolean(mustUnderstand.data(), static_cast<int>(mustUnderstand.size()), &value) || value)) {
    const std::u16string ns(SoapText(nameSpace, cchNamespace));
    const std::u16string name(SoapText(local, cchLocal));
    ReportMustUnderstand(200, ns.c_str(), name.c_str());
    return E_FAIL;
  }
  --Depth;  // the skipper swallows this element's end tag
  return Skipper.Begin(this, Reader);
}

// Does nothing by default; SkipUnknownHeader returns a failure whatever the result here is.
HRESULT CSoapRootHandler::ReportMustUnderstand(int, const WCHAR*, const WCHAR*) { return S_OK; }

HRESULT CSoapRootHandler::characters(const WCHAR* pwchChars, int cchChars) {
  // Any text ends the wait, even white space; whether it forms a value is decided when it is
  // converted.
  AwaitingText = false;
  if (Frames.empty()) return S_OK;
  const ParseFrame& top = Frames.back();
  if (!HasFlag(top.Flags, ValueFrame) || HasFlag(top.Flags, TextIgnored)) return S_OK;
  // The reader may cut one value into several pieces: the value is read at its end tag.
  try {
    valueText_.append(pwchChars, static_cast<size_t>(cchChars));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSoapRootHandler::FinishValue(ParseFrame& frame) {
  const std::u16string text = std::move(valueText_);
  // A string that was moved from has unspecified content, so it is emptied before the next value
  // is appended.
  valueText_.clear();
  if (frame.Data == nullptr || frame.Entry == nullptr) return S_OK;
  if (frame.Map != nullptr && frame.Map->Kind == MapEnumeration) {
    const SoapDescriptionEntry* constant = FindEnumConstant(*frame.Map, text.data(), static_cast<int>(text.size()));
    if (constant == nullptr) return E_FAIL;
    // An enumeration map keeps each constant's number in Type, so reading "Green" stores 20 where
    // the map says so.
    std::memcpy(frame.Data, &constant->Type, sizeof constant->Type);
    ++frame.Seen;
    return S_OK;
  }
  return ReadValue(MemoryManager, frame.Data, text.data(), static_cast<int>(text.size()), frame.Entry->Type);
}

// Closes whatever the top frame stands for. The bottom frame is never popped, so the end tags of
// the operation element, Body and Envelope all check it again.
HRESULT CSoapRootHandler::endElement(const WCHAR* pwchNamespaceUri, int cchNamespaceUri, const WCHAR* pwchLocalName,
                                     int cchLocalName, const WCHAR*, int) {
  if (AwaitingText) return E_FAIL;  // a simple value ended without text
  --Depth;
  InValue = false;
  if (Frames.empty()) return S_OK;
  // Frames of header entries are gone by now and skipped entries send no end tag here, so with one
  // frame left only Header itself can be closing.
  if (envelopeState_ == StateHeader && Frames.size() == 1) {
    if (SoapText(pwchNamespaceUri, cchNamespaceUri) != kEnvelopeNamespace ||
        SoapText(pwchLocalName, cchLocalName) != u"Header") {
      return E_FAIL;
    }
    envelopeState_ = StateHeaderDone;
    return S_OK;
  }
  ParseFrame* top = &Frames.back();
  if (HasFlag(top->Flags, ValueFrame)) {
    const HRESULT hr = FinishValue(*top);
    if (FAILED(hr)) return hr;
  }
  if ((top->Flags & kArrayBits) != 0) {
    // An item's value frame carries the array's bits as well; it goes first, which brings the
    // array frame to the top.
    if (HasFlag(top->Flags, ValueFrame) && Frames.size() > 1) PopFrame();
    top = &Frames.back();
    if (top->Entry == nullptr) return E_FAIL;
    // The depth was lowered above. For an array at level 4, the end of an item leaves 4 and does
    // not match, while the array's own end leaves 3 and does.
    if (top->Depth == Depth + 1) {
      if (!CheckComplete(*top)) return E_FAIL;
      if (Frames.size() > 1) PopFrame();
    }
    return S_OK;
  }
  if (!CheckComplete(*top)) return E_FAIL;
  if (Frames.size() > 1) PopFrame();
  return S_OK;
}

bool CSoapRootHandler::RequiredEntriesSeen(const ParseFrame& frame, bool structuresRequired) const {
  if (frame.Map == nullptr || frame.Map->Entries == nullptr) return true;
  size_t index = 0;
  for (const SoapDescriptionEntry* e = frame.Map->Entries; e->Hash != 0; ++e, ++index) {
    if (!IsResponseEntry(*e) || HasFlag(e->Flags, NeverWritten) || HasFlag(e->Flags, NilAllowed)) continue;
    // An unwrapped structure is filled through its own frame and never marked as seen in the
    // operation frame, so demanding it would fail every such message.
    if (!structuresRequired && e->Type == XsdNested) continue;
    if (index >= frame.SeenEntries.size() || !frame.SeenEntries[index]) return false;
  }
  return true;
}

// Equal counts settle it. Otherwise an array of fixed or declared size is incomplete, while a
// structure or an operation may still pass if only optional entries were left out.
bool CSoapRootHandler::CheckComplete(const ParseFrame& frame) const {
  if (frame.Seen == frame.Expected) return true;
  if (HasFlag(frame.Flags, InlineArray)) return false;
  if (HasFlag(frame.Flags, PointerArray) && !HasFlag(frame.Flags, GrowingArray)) return false;
  // An enumeration value is complete once its constant was read.
  if (frame.Map != nullptr && frame.Map->Kind == MapEnumeration) return frame.Seen > 0;
  return RequiredEntriesSeen(frame, false);
}

// Works after a failed parse too, since the bottom frame keeps the operation index. Header values
// go first, because they are released even when there are no parameters.
void CSoapRootHandler::ReleaseOutValues() {
  ReleaseHeaderValues();
  if (Frames.empty() || Parameters == nullptr) return;
  const SoapDescriptionMap* map = OperationMap(Frames.front().Index);
  if (map != nullptr) FreeMapValues(*map, Parameters, true);
}

void CSoapRootHandler::ReleaseHeaderValues() {
  if (Frames.empty()) return;
  const SoapDescriptionMap* const* headerMaps = GetOperationHeaderMaps();
  void* headers = GetHeaderValueObject();
  const int index = Frames.front().Index;
  if (headerMaps == nullptr || headers == nullptr || index < 0) return;
  for (int i = 0; i < index; ++i) {
    if (headerMaps[i] == nullptr) return;
  }
  if (headerMaps[index] != nullptr) FreeMapValues(*headerMaps[index], headers, true);
}

// Frees what the entries of one record own and sets the pointers to null, so a second run finds
// nothing. Items are released before the block that holds them. At the top level only response
// entries are touched, which leaves request values alone.
void CSoapRootHandler::FreeMapValues(const SoapDescriptionMap& map, void* record, bool topLevel) {
  if (map.Entries == nullptr || record == nullptr) return;
  for (const SoapDescriptionEntry* e = map.Entries; e->Hash != 0; ++e) {
    // Members of a structure that reading filled belong to it, whatever their direction flags.
    if (topLevel && !HasFlag(e->Flags, InResponse)) continue;
    BYTE* field = static_cast<BYTE*>(record) + e->Offset;
    const size_t elementSize = SoapElementSize(*e);
    if (HasFlag(e->Flags, PointerArray)) {
      BYTE* items = nullptr;
      std::memcpy(&items, field, sizeof items);
      if (items == nullptr) continue;
      const SoapDescriptionEntry* sizeEntry = SizeEntry(&map, *e);
      int64_t count = sizeEntry ? ReadCount(static_cast<BYTE*>(record) + sizeEntry->Offset, sizeEntry->Type) : 0;
      // The count field may have been overwritten after the items were read: never step past the block.
      if (elementSize > 0) count = std::min<int64_t>(count, static_cast<int64_t>(MemoryManager->GetSize(items) / elementSize));
      // Slots that never got an item are zero, so freeing them does nothing.
      for (int64_t i = 0; i < count && elementSize > 0; ++i) FreeValue(*e, items + elementSize * static_cast<size_t>(i));
      MemoryManager->Free(items);
      items = nullptr;
      std::memcpy(field, &items, sizeof items);
    } else if (IsParserArray(*e)) {
      // The items lie inside the record, so their contents are released but there is no block to
      // free.
      const int64_t count = InlineArrayCount(*e);
      for (int64_t i = 0; i < count && elementSize > 0; ++i) FreeValue(*e, field + elementSize * static_cast<size_t>(i));
    } else {
      FreeValue(*e, field);
    }
  }
}

void CSoapRootHandler::FreeValue(const SoapDescriptionEntry& entry, void* value) {
  if (entry.Type == XsdNested) {
    // An enumeration is a plain number with nothing to free, and the entries of its map are
    // constants, not fields.
    if (entry.NestedMap != nullptr && entry.NestedMap->Kind != MapEnumeration) {
      FreeMapValues(*entry.NestedMap, value, false);
    }
    return;
  }
  if (XsdIsStringType(entry.Type)) {
    BSTR* text = static_cast<BSTR*>(value);
    // SysFreeString accepts null, so a string that was never read needs no test.
    SysFreeString(*text);
    *text = nullptr;
    return;
  }
  if (entry.Type == XsdHexBinary || entry.Type == XsdBase64Binary) {
    auto* block = static_cast<SoapByteBlock*>(value);
    if (block->Bytes != nullptr) MemoryManager->Free(block->Bytes);
    block->Bytes = nullptr;
    block->Length = 0;
  }
}

}  // namespace quorvel
