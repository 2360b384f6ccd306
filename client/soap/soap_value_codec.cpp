// soap_value_codec.cpp: numbers, booleans, byte blocks, strings and enumerations on the wire.
#include "client/soap/soap_value_codec.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "client/http/wide_text.h"
#include "platform/com/bstr.h"
#include "soap/soap_value_text.h"

namespace quorvel {
namespace {

// Converts single values between record fields and their text on the wire. WriteValue and
// ReadValue check their arguments, turn a failed allocation into E_OUTOFMEMORY and dispatch on the
// type code, which also fixes the size and layout of the field. Fixed types are handled in a
// switch first, then the integer and string families. The two enumeration lookups work on a
// description map instead, one from name to constant and one from number to constant.
constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

HRESULT AppendText(IWriteStream* stream, std::string_view text) {
  return stream->AppendBytes(text.data(), static_cast<int>(text.size()), nullptr);
}

// Parses into 64 bits first, then checks the range of the target type and stores at its width.
// "300" for an unsigned byte parses as 300, lies outside 0 to 255 and fails, leaving the field as
// it was.
HRESULT ReadInteger(void* field, const WCHAR* text, int length, int32_t type) {
  int64_t s = 0;
  uint64_t u = 0;
  // These types can exceed the signed 64-bit range, so their result is taken from u; the others
  // use s.
  const bool unsignedResult =
      type == XsdNonNegativeInteger || type == XsdUnsignedLong || type == XsdPositiveInteger;
  if (!ParseSoapInteger(std::u16string_view(text, static_cast<size_t>(length)), unsignedResult, &s, &u)) return E_FAIL;
  // The type of the argument sets how many bytes are written, so each case casts to the exact
  // field type before storing. A wider value would overwrite the neighbouring field.
  auto store = [field](auto value) { std::memcpy(field, &value, sizeof value); };
  auto inRange = [s](int64_t low, int64_t high) { return s >= low && s <= high; };
  switch (type) {
    case XsdNonNegativeInteger:
    case XsdUnsignedLong:
    case XsdPositiveInteger: store(u); return S_OK;
    case XsdInteger:
    case XsdNonPositiveInteger:
    case XsdNegativeInteger:
    case XsdLong: store(s); return S_OK;
    case XsdInt:
      if (!inRange(INT32_MIN, INT32_MAX)) return E_FAIL;
      store(static_cast<int32_t>(s));
      return S_OK;
    case XsdShort:
      if (!inRange(INT16_MIN, INT16_MAX)) return E_FAIL;
      store(static_cast<int16_t>(s));
      return S_OK;
    case XsdByte:
      if (!inRange(INT8_MIN, INT8_MAX)) return E_FAIL;
      store(static_cast<int8_t>(s));
      return S_OK;
    case XsdUnsignedInt:
      if (!inRange(0, UINT32_MAX)) return E_FAIL;
      store(static_cast<uint32_t>(s));
      return S_OK;
    case XsdUnsignedShort:
      if (!inRange(0, UINT16_MAX)) return E_FAIL;
      store(static_cast<uint16_t>(s));
      return S_OK;
    case XsdUnsignedByte:
      if (!inRange(0, UINT8_MAX)) return E_FAIL;
      store(static_cast<uint8_t>(s));
      return S_OK;
    default: return E_FAIL;
  }
}

std::string FormatInteger(const void* field, int32_t type) {
  // A 64-bit integer needs at most 20 characters with its sign, so the conversion cannot run out
  // of room.
  char buffer[32];
  auto format = [&buffer](auto value) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  };
  // The argument supplies only the type; its value is overwritten by the field's bytes.
  auto load = [field](auto value) {
    std::memcpy(&value, field, sizeof value);
    return value;
  };
  switch (type) {
    case XsdNonNegativeInteger:
    case XsdUnsignedLong:
    case XsdPositiveInteger: return format(load(uint64_t{}));
    case XsdInt: return format(load(int32_t{}));
    case XsdShort: return format(load(int16_t{}));
    case XsdByte: return format(load(int8_t{}));
    case XsdUnsignedInt: return format(load(uint32_t{}));
    case XsdUnsignedShort: return format(load(uint16_t{}));
    case XsdUnsignedByte: return format(load(uint8_t{}));
    // The remaining integer types are stored as signed 64-bit values, as in ReadInteger.
    default: return format(load(int64_t{}));
  }
}

// Answers come from every stack, so the infinities and NaN are read as any of them spell them.
HRESULT ParseDouble(const WCHAR* text, int length, double* out) {
  return ParseAnswerDouble(std::u16string_view(text, static_cast<size_t>(length)), out) ? S_OK : E_FAIL;
}

// The UTF-8 form of `length` code units (none for a negative length).
std::string Utf8FromUnits(const WCHAR* text, int length) {
  return Utf8FromUtf16(text, length > 0 ? static_cast<size_t>(length) : 0);
}

// Accepts both letter cases. The result is -1 for a character that is not a hex digit, which the
// caller tests before it combines digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Refuses a block that already has bytes, because overwriting the pointer would lose that memory.
// "4aF0" becomes the two bytes 0x4A and 0xF0.
HRESULT ReadHexBinary(IMemoryManager* memory, SoapByteBlock* block, const WCHAR* text, int length) {
  if (block->Bytes != nullptr) return E_INVALIDARG;
  const std::string utf8 = Utf8FromUnits(text, length);
  if (utf8.size() % 2 != 0) return S_OK;  // undecodable text leaves the value empty
  // All characters are checked before memory is taken, so text that cannot be decoded needs no
  // cleanup.
  for (char c : utf8) {
    if (HexValue(c) < 0) return S_OK;
  }
  // Takes one byte for each digit, twice what the value needs; Length below records the real size.
  auto* bytes = static_cast<BYTE*>(memory->Allocate(utf8.size()));
  if (bytes == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < utf8.size(); i += 2) {
    bytes[i / 2] = static_cast<BYTE>(HexValue(utf8[i]) << 4 | HexValue(utf8[i + 1]));
  }
  block->Bytes = bytes;
  block->Length = static_cast<int32_t>(utf8.size() / 2);
  return S_OK;
}

// The padding character '=' gives -1 like other characters outside the alphabet.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

HRESULT ReadBase64Binary(IMemoryManager* memory, SoapByteBlock* block, const WCHAR* text, int length) {
  if (block->Bytes != nullptr) return E_INVALIDARG;
  const std::string utf8 = Utf8FromUnits(text, length);
  // Four digits yield three bytes, so the text length is always enough room for the result.
  auto* bytes = static_cast<BYTE*>(memory->Allocate(utf8.size()));
  if (bytes == nullptr) return E_OUTOFMEMORY;
  size_t count = 0;
  uint32_t group = 0;
  int inGroup = 0;
  for (char c : utf8) {
    // A null character ends the data, even if more text follows.
    if (c == '\0') break;
    const int value = Base64Value(c);
    // Line breaks, spaces and padding are skipped, so text broken into lines decodes the same as
    // one long line.
    if (value < 0) continue;
    // Each digit adds six bits at the low end; after four digits the 24 bits make three whole
    // bytes.
    group = group << 6 | static_cast<uint32_t>(value);
    if (++inGroup == 4) {
      bytes[count++] = static_cast<BYTE>(group >> 16);
      bytes[count++] = static_cast<BYTE>(group >> 8);
      bytes[count++] = static_cast<BYTE>(group);
      group = 0;
      inGroup = 0;
    }
  }
  // Leftover digits give the last bytes, and their unused low bits are shifted out. In "TQ==" the
  // digits 19 and 16 make 1232, and 1232 >> 4 is 77, the byte 0x4D. Three digits hold 18 bits and
  // give two bytes; a single leftover digit holds too few bits for a byte and is dropped.
  if (inGroup == 2) {
    bytes[count++] = static_cast<BYTE>(group >> 4);
  } else if (inGroup == 3) {
    bytes[count++] = static_cast<BYTE>(group >> 10);
    bytes[count++] = static_cast<BYTE>(group >> 2);
  }
  block->Bytes = bytes;
  block->Length = static_cast<int32_t>(count);
  return S_OK;
}

// Makes the copy before it frees the old string, so the field keeps its value when memory runs
// out. The field must hold null or a valid BSTR on entry, since its old content is freed.
HRESULT ReadString(BSTR* field, const WCHAR* text, int length) {
  BSTR copy = SysAllocStringLen(text, static_cast<UINT>(length));
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*field);
  *field = copy;
  return S_OK;
}

// Writes two upper-case digits for a byte, the high half first, so 0x4A becomes "4A". A null or
// empty block gives an empty text.
std::string HexBinaryText(const SoapByteBlock& block) {
  std::string out;
  if (block.Bytes == nullptr || block.Length <= 0) return out;
  out.reserve(static_cast<size_t>(block.Length) * 2);
  for (int32_t i = 0; i < block.Length; ++i) {
    out += kHexDigits[block.Bytes[i] >> 4];
    out += kHexDigits[block.Bytes[i] & 0xF];
  }
  return out;
}

HRESULT WriteValueText(IWriteStream* stream, int32_t type, const void* field) {
  switch (type) {
    case XsdBoolean: {
      BYTE b = 0;
      std::memcpy(&b, field, 1);
      // Only a stored 1 is written as true; other non-zero bytes come out as false.
      return AppendText(stream, b == 1 ? "true" : "false");
    }
    case XsdFloat: {
      float f = 0;
      std::memcpy(&f, field, sizeof f);
      // The float is widened to double, so both types share one formatter.
      return AppendText(stream, FormatSoapDouble(f));
    }
    case XsdDouble:
    case XsdDecimal: {
      double d = 0;
      std::memcpy(&d, field, sizeof d);
      return AppendText(stream, FormatSoapDouble(d));
    }
    case XsdHexBinary:
      return AppendText(stream, HexBinaryText(*static_cast<const SoapByteBlock*>(field)));
    case XsdBase64Binary: {
      const auto& block = *static_cast<const SoapByteBlock*>(field);
      // A block with nothing in it succeeds without touching the stream.
      if (block.Bytes == nullptr || block.Length <= 0) return S_OK;
      return AppendText(stream, EncodeBase64Lines(block.Bytes, static_cast<size_t>(block.Length)));
    }
    default:
      break;
  }
  if (XsdIsIntegerType(type)) return AppendText(stream, FormatInteger(field, type));
  if (XsdIsStringType(type)) {
    const BSTR text = *static_cast<const BSTR*>(field);
    if (text == nullptr) return S_OK;
    // The length comes from the BSTR itself, so a null character inside the string does not cut it
    // short.
    return AppendText(stream, EscapeSoapText(text, SysStringLen(text)));
  }
  return E_FAIL;
}

}  // namespace

// Encodes in lines of 19 groups, that is 57 bytes or 76 characters, separated by CR LF.
std::string EncodeBase64Lines(const BYTE* bytes, size_t length) {
  std::string out;
  // Room for four characters per started group of three bytes and two per line break. For 58 bytes
  // this is 20 * 4 + 2 = 82, the exact size.
  out.reserve((length + 2) / 3 * 4 + length / 57 * 2);
  size_t groups = 0;
  for (size_t i = 0; i < length; i += 3) {
    // The break is written before the next group rather than after a full line, so 57 bytes end
    // without a trailing break.
    if (groups == 19) {
      out += "\r\n";
      groups = 0;
    }
    const size_t left = length - i;
    // Bytes beyond the end count as zero and are never read. The single byte 0x4D gives the digits
    // 19 and 16, and the padding below completes it to "TQ==".
    const uint32_t group = uint32_t{bytes[i]} << 16 | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{bytes[i + 2]} : 0);
    out += kBase64Alphabet[group >> 18 & 0x3F];
    out += kBase64Alphabet[group >> 12 & 0x3F];
    out += left > 1 ? kBase64Alphabet[group >> 6 & 0x3F] : '=';
    out += left > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    ++groups;
  }
  return out;
}

HRESULT WriteValue(IWriteStream* stream, int32_t type, const void* field) {
  if (stream == nullptr || field == nullptr) return E_INVALIDARG;
  try {
    return WriteValueText(stream, type, field);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The field must already be in a valid state: strings free the old value and byte blocks insist on
// being empty. Byte blocks take their memory from the given manager, strings from the BSTR
// allocator, so the two have to be released differently.
HRESULT ReadValue(IMemoryManager* memory, void* field, const WCHAR* text, int length, int32_t type) {
  if (field == nullptr || memory == nullptr || (text == nullptr && length > 0)) return E_POINTER;
  // A null text with length 0 is read as an empty string, which gives the helpers a pointer they
  // can use.
  if (text == nullptr) text = u"";
  if (length < 0) return E_INVALIDARG;
  try {
    switch (type) {
      case XsdBoolean: {
        bool b = false;
        if (!ReadSoapBoolean(text, length, &b)) return E_FAIL;
        *static_cast<BYTE*>(field) = b ? 1 : 0;
        return S_OK;
      }
      case XsdFloat: {
        // Parsed as a double and narrowed afterwards. Infinities and NaN from the text go through
        // the plain cast, while a finite 1e39 is too large for a float and takes the other branch.
        double d = 0;
        const HRESULT hr = ParseDouble(text, length, &d);
        if (SUCCEEDED(hr)) {
          // Narrowed without a range check: what does not fit becomes an infinity.
          const float f = std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()
                              ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d > 0 ? 1 : -1))
                              : static_cast<float>(d);
          std::memcpy(field, &f, sizeof f);
        }
        return hr;
      }
      case XsdDouble:
      case XsdDecimal: {
        double d = 0;
        const HRESULT hr = ParseDouble(text, length, &d);
        // The field is written only after a successful parse, so bad text leaves the old number in
        // place.
        if (SUCCEEDED(hr)) std::memcpy(field, &d, sizeof d);
        return hr;
      }
      case XsdHexBinary: return ReadHexBinary(memory, static_cast<SoapByteBlock*>(field), text, length);
      case XsdBase64Binary: return ReadBase64Binary(memory, static_cast<SoapByteBlock*>(field), text, length);
      default: break;
    }
    if (XsdIsIntegerType(type)) return ReadInteger(field, text, length, type);
    if (XsdIsStringType(type)) return ReadString(static_cast<BSTR*>(field), text, length);
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// Finds a constant by its exact, case-sensitive name. The result points into the map's own table
// and is null when no name matches.
const SoapDescriptionEntry* FindEnumConstant(const SoapDescriptionMap& map, const WCHAR* text, int length) {
  if (map.Entries == nullptr || length < 0) return nullptr;
  const uint32_t hash = SoapNameHash(text, static_cast<size_t>(length));
  for (const SoapDescriptionEntry* e = map.Entries; e->Hash != 0; ++e) {
    // The hash rules out most entries cheaply. The length and the text are compared as well,
    // because different names can share a hash.
    if (e->Hash == hash && e->NameLength == length && e->WideName != nullptr &&
        std::u16string_view(e->WideName, static_cast<size_t>(length)) ==
            std::u16string_view(text, static_cast<size_t>(length))) {
      return e;
    }
  }
  return nullptr;
}

// In an enumeration map the Type member holds the constant's number, not a type code. If two
// constants share a number, the first in the table is returned.
const SoapDescriptionEntry* FindEnumName(const SoapDescriptionMap& map, int32_t value) {
  if (map.Entries == nullptr) return nullptr;
  for (const SoapDescriptionEntry* e = map.Entries; e->Hash != 0; ++e) {
    if (e->Type == value) return e;
  }
  return nullptr;
}

}  // namespace quorvel
