// guid.h: 128-bit identifiers (GUID, IID, CLSID), their comparison, hashing and text form,
// and the one way to name an interface's identifier in code.
//
// Naming an interface's id: right after an interface's declaration, write
//     QUORVEL_INTERFACE_ID(IStream, "{0000000C-0000-0000-C000-000000000046}");
// which specialises InterfaceId<IStream>. Code then asks for IidOf<IStream>() (or uses
// IID_PPV_ARGS(&pointer) for the (riid, ppv) argument pair). A malformed text is a compile
// error, because the braced form is parsed in a constant expression. An interface that
// extends another than IUnknown also says so:
//     QUORVEL_INTERFACE_EXTENDS(IStream, ISequentialStream);
#pragma once
#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/win32/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace quorvel::com {

namespace detail {

constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `count` hex digits at `pos`; false when any is not a hex digit.
constexpr bool ReadHex(std::string_view text, size_t pos, size_t count, uint32_t* value) {
  uint32_t result = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = HexDigitValue(text[pos + i]);
    if (digit < 0) return false;
    result = result << 4 | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

}  // namespace detail

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case).
constexpr bool TryParseGuid(std::string_view text, GUID* out) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return false;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
  uint32_t data1 = 0, data2 = 0, data3 = 0, byte = 0;
  if (!detail::ReadHex(text, 1, 8, &data1) || !detail::ReadHex(text, 10, 4, &data2) ||
      !detail::ReadHex(text, 15, 4, &data3)) {
    return false;
  }
  GUID guid = {data1, static_cast<WORD>(data2), static_cast<WORD>(data3), {}};
  constexpr size_t kByteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!detail::ReadHex(text, kByteOffsets[i], 2, &byte)) return false;
    guid.Data4[i] = static_cast<BYTE>(byte);
  }
  *out = guid;
  return true;
}

// The braced text form as a constant; in a constant expression a malformed text does not compile.
consteval GUID ParseGuid(std::string_view text) {
  GUID guid = GUID_NULL;
  if (!TryParseGuid(text, &guid)) throw "malformed GUID text";
  return guid;
}

// "{079AA557-4A18-424A-8EEE-E39F0A8D41B9}": upper-case hex digits, braces included.
std::string FormatGuid(REFGUID guid);

// The id of interface T, specialised by QUORVEL_INTERFACE_ID next to T's declaration.
template <class T>
struct InterfaceId;

template <class T>
constexpr const IID& IidOf() {
  return InterfaceId<std::remove_cv_t<T>>::value;
}

// The interface T extends when that is not IUnknown (IStream extends ISequentialStream),
// specialised by QUORVEL_INTERFACE_EXTENDS; an object that implements T answers its id too.
template <class T>
struct ExtendedInterface {
  using type = void;
};

}  // namespace quorvel::com

#define QUORVEL_INTERFACE_ID(Interface, text)                       \
  template <>                                                       \
  struct quorvel::com::InterfaceId<Interface> {                     \
    static constexpr IID value = quorvel::com::ParseGuid(text);     \
  }

#define QUORVEL_INTERFACE_EXTENDS(Interface, Base)                  \
  template <>                                                       \
  struct quorvel::com::ExtendedInterface<Interface> {               \
    static_assert(std::is_base_of_v<Base, Interface>);              \
    using type = Base;                                              \
  }

// The (riid, ppv) pair for a typed out-pointer: QueryInterface(IID_PPV_ARGS(&stream)).
#define IID_PPV_ARGS(pp) \
  quorvel::com::IidOf<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>(), \
      reinterpret_cast<void**>(pp)

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& guid) const noexcept {
    uint64_t low = 0, high = 0;
    low = uint64_t{guid.Data1} << 32 | uint64_t{guid.Data2} << 16 | guid.Data3;
    for (BYTE b : guid.Data4) high = high << 8 | b;
    return std::hash<uint64_t>{}(low ^ (high * 0x9E3779B97F4A7C15ull));
  }
};

// Lets test frameworks print identifiers in their braced form.
void PrintTo(const GUID& guid, std::ostream* os);
