// soap_description.cpp: the type table and the size rules of the description records.
#include "client/soap/soap_description.h"

#include <cstring>
#include <limits>

namespace quorvel {
namespace {

constexpr const char* kTypeNames[XsdTypeCount] = {
    "string",  "boolean", "float",   "double", "decimal", "duration", "hexBinary",
    "base64Binary", "anyURI", "ID", "IDREF", "ENTITY", "NOTATION", "QName",
    "normalizedString", "token", "language", "IDREFS", "ENTITIES", "NMTOKEN", "NMTOKENS",
    "Name", "NCName", "integer", "nonPositiveInteger", "negativeInteger", "long", "int",
    "short", "byte", "nonNegativeInteger", "unsignedLong", "unsignedInt", "unsignedShort",
    "unsignedByte", "positiveInteger", "dateTime", "time", "date", "gMonth", "gYearMonth",
    "gYear", "gMonthDay", "gDay"};

}  // namespace

const char* XsdTypeName(int32_t type) {
  return type >= 0 && type < XsdTypeCount ? kTypeNames[type] : nullptr;
}

bool XsdIsIntegerType(int32_t type) { return type >= XsdInteger && type <= XsdPositiveInteger; }

bool XsdIsStringType(int32_t type) {
  return type == XsdString || type == XsdDuration || (type >= XsdAnyUri && type <= XsdNcName) ||
         (type >= XsdDateTime && type <= XsdGDay);
}

size_t XsdTypeSize(int32_t type) {
  switch (type) {
    case XsdBoolean: return 1;
    case XsdFloat: return 4;
    case XsdDouble:
    case XsdDecimal: return 8;
    case XsdHexBinary:
    case XsdBase64Binary: return sizeof(SoapByteBlock);
    case XsdInteger:
    case XsdNonPositiveInteger:
    case XsdNegativeInteger:
    case XsdLong:
    case XsdNonNegativeInteger:
    case XsdUnsignedLong:
    case XsdPositiveInteger: return 8;
    case XsdInt:
    case XsdUnsignedInt: return 4;
    case XsdShort:
    case XsdUnsignedShort: return 2;
    case XsdByte:
    case XsdUnsignedByte: return 1;
    default: return XsdIsStringType(type) ? sizeof(BSTR) : 0;
  }
}

size_t SoapElementSize(const SoapDescriptionEntry& entry) {
  if (entry.Type == XsdNested) {
    return entry.NestedMap != nullptr && entry.NestedMap->RecordSize > 0
               ? static_cast<size_t>(entry.NestedMap->RecordSize)
               : 0;
  }
  return XsdTypeSize(entry.Type);
}

int64_t InlineArrayCount(const SoapDescriptionEntry& entry) {
  if (entry.Dimensions == nullptr) return 0;
  int64_t count = 1;
  for (int32_t i = 1; i <= entry.Dimensions[0]; ++i) {
    if (entry.Dimensions[i] < 0) return 0;
    count *= entry.Dimensions[i];
    if (count > INT32_MAX) return 0;
  }
  return count;
}

int64_t ReadCount(const void* field, int32_t type) {
  if (!XsdIsIntegerType(type)) return 0;
  int64_t value = 0;
  switch (type) {
    case XsdInt: { int32_t v; std::memcpy(&v, field, 4); value = v; break; }
    case XsdUnsignedInt: { uint32_t v; std::memcpy(&v, field, 4); value = v; break; }
    case XsdShort: { int16_t v; std::memcpy(&v, field, 2); value = v; break; }
    case XsdUnsignedShort: { uint16_t v; std::memcpy(&v, field, 2); value = v; break; }
    case XsdByte: { int8_t v; std::memcpy(&v, field, 1); value = v; break; }
    case XsdUnsignedByte: { uint8_t v; std::memcpy(&v, field, 1); value = v; break; }
    default: {
      uint64_t v;
      std::memcpy(&v, field, 8);
      value = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(v);
    }
  }
  return value < 0 ? 0 : value;
}

void WriteCount(void* field, int32_t type, int64_t count) {
  switch (XsdIsIntegerType(type) ? XsdTypeSize(type) : 4) {
    case 1: { const auto v = static_cast<uint8_t>(count); std::memcpy(field, &v, 1); break; }
    case 2: { const auto v = static_cast<uint16_t>(count); std::memcpy(field, &v, 2); break; }
    case 8: std::memcpy(field, &count, 8); break;
    default: { const auto v = static_cast<int32_t>(count); std::memcpy(field, &v, 4); }
  }
}

}  // namespace quorvel
