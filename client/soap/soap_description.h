// soap_description.h: the constant description records that drive the SOAP engine (maps and
// entries), their flag bits, the XML Schema type codes with their wire names and stored sizes,
// and the name hash used to find names quickly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/win32/types.h"

namespace quorvel {

// Row numbers of the engine's type table; the three codes past the table are not values.
enum XsdTypeCode : int32_t {
  XsdString = 0,
  XsdBoolean = 1,
  XsdFloat = 2,
  XsdDouble = 3,
  XsdDecimal = 4,
  XsdDuration = 5,
  XsdHexBinary = 6,
  XsdBase64Binary = 7,
  XsdAnyUri = 8,
  XsdId = 9,
  XsdIdRef = 10,
  XsdEntity = 11,
  XsdNotation = 12,
  XsdQName = 13,
  XsdNormalizedString = 14,
  XsdToken = 15,
  XsdLanguage = 16,
  XsdIdRefs = 17,
  XsdEntities = 18,
  XsdNmToken = 19,
  XsdNmTokens = 20,
  XsdName = 21,
  XsdNcName = 22,
  XsdInteger = 23,
  XsdNonPositiveInteger = 24,
  XsdNegativeInteger = 25,
  XsdLong = 26,
  XsdInt = 27,
  XsdShort = 28,
  XsdByte = 29,
  XsdNonNegativeInteger = 30,
  XsdUnsignedLong = 31,
  XsdUnsignedInt = 32,
  XsdUnsignedShort = 33,
  XsdUnsignedByte = 34,
  XsdPositiveInteger = 35,
  XsdDateTime = 36,
  XsdTime = 37,
  XsdDate = 38,
  XsdGMonth = 39,
  XsdGYearMonth = 40,
  XsdGYear = 41,
  XsdGMonthDay = 42,
  XsdGDay = 43,
  XsdTypeCount = 44,
  XsdNested = -1,       // structure or enumeration described by the entry's NestedMap
  XsdUnusable = -2,     // cannot be written or read
  XsdUnusableAlt = 4096,
};

// Bits shared by maps and entries; GrowingArray, ValueFrame and TextIgnored only mark parser frames.
enum SoapFlag : uint32_t {
  InRequest = 0x1,
  InResponse = 0x2,
  NamedReturn = 0x4,
  PointerArray = 0x8,
  InlineArray = 0x10,
  HeaderMustUnderstand = 0x20,
  GrowingArray = 0x40,
  ValueFrame = 0x80,
  NeverWritten = 0x200,
  NilAllowed = 0x400,
  RpcStyle = 0x1000,
  SectionFiveEncoding = 0x4000,
  WrappedDocument = 0x8000,
  BareDocument = 0x10000,
  UnwrapStructParameter = 0x20000,
  TextIgnored = 0x40000,
};

enum SoapMapKind : int32_t {
  MapEnumeration = 1,
  MapOperation = 2,
  MapStructure = 3,
  MapHeaderSet = 5,
};

struct SoapDescriptionMap;

struct SoapDescriptionEntry {
  uint32_t Hash;  // 0 ends an entry list
  const char* Name;
  const WCHAR* WideName;
  int32_t NameLength;
  int32_t Type;  // an XsdTypeCode; an enumeration constant's integer value in enumeration maps
  uint32_t Flags;
  int32_t Offset;
  const int32_t* Dimensions;  // count of dimensions, then each size; null unless InlineArray
  const SoapDescriptionMap* NestedMap;
  int32_t SizeIndex;  // entry holding a PointerArray's element count, else -1
  uint32_t NamespaceHash;
  const char* Namespace;
  const WCHAR* WideNamespace;
  int32_t NamespaceLength;
};

struct SoapDescriptionMap {
  uint32_t Hash;
  const char* Name;
  const WCHAR* WideName;
  int32_t NameLength;
  int32_t WideNameLength;
  int32_t Kind;
  const SoapDescriptionEntry* Entries;
  int32_t RecordSize;
  int32_t ElementCount;
  int32_t ReturnIndex;
  uint32_t Flags;
  uint32_t NamespaceHash;
  const char* Namespace;
  const WCHAR* WideNamespace;
  int32_t NamespaceLength;
};

// A byte value (hexBinary, base64Binary) as it lies in a record.
struct SoapByteBlock {
  int32_t Length;
  BYTE* Bytes;
};

// h := h * 33 + unit over the text's units, modulo 2^32.
template <typename Char>
constexpr uint32_t SoapNameHash(const Char* text, size_t length) {
  uint32_t h = 0;
  for (size_t i = 0; i < length; ++i) h = h * 33 + static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
  return h;
}
template <typename Char, size_t N>
constexpr uint32_t SoapNameHash(const Char (&text)[N]) {
  return SoapNameHash(text, N - 1);
}

// The wire name of a type code ("double"), or null for codes outside the table.
const char* XsdTypeName(int32_t type);

// Bytes one value of a built-in type takes in a record; 0 for codes that are not values.
size_t XsdTypeSize(int32_t type);

// The stored size of one item of `entry` (the nested map's RecordSize for -1); 0 when it has none.
size_t SoapElementSize(const SoapDescriptionEntry& entry);

// True for the codes whose values are stored as a platform string (BSTR).
bool XsdIsStringType(int32_t type);

// True for the integer codes 23 to 35.
bool XsdIsIntegerType(int32_t type);

inline bool HasFlag(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }
inline bool IsRpcEncoded(uint32_t flags) {
  return HasFlag(flags, RpcStyle) && HasFlag(flags, SectionFiveEncoding);
}
inline bool IsArrayEntry(const SoapDescriptionEntry& e) {
  return HasFlag(e.Flags, PointerArray) || HasFlag(e.Flags, InlineArray);
}
// Entries that the response must or may carry: InResponse, or not marked as request-only.
inline bool IsResponseEntry(const SoapDescriptionEntry& e) {
  return HasFlag(e.Flags, InResponse) || !HasFlag(e.Flags, InRequest);
}

// The number of items of an inline array: the product of its dimension sizes.
int64_t InlineArrayCount(const SoapDescriptionEntry& entry);

// A count field of any integer width as a count; other types, and negative values, count 0.
int64_t ReadCount(const void* field, int32_t type);
// Stores a count with the width of its field's type (32 bits for a field of no integer type).
void WriteCount(void* field, int32_t type, int64_t count);

}  // namespace quorvel
