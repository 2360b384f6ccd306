// cache_key_traits.h: hashing and comparison of cache keys. The page cache compares keys
// exactly, the stencil cache ignores ASCII letter case; both hash with h = h * 33 + c over
// the key's bytes taken as signed 8-bit values, wrapping at 32 bits.
#pragma once
#include <cstdint>
#include <string_view>

#include "isapi/base/ascii_case.h"
#include "platform/win32/types.h"

namespace quorvel {

// Character traits of the case-insensitive key compare: ASCII letters fold, bytes of
// multibyte (UTF-8) sequences compare as they are.
struct CDefaultCharTraits {
  static char CharToUpper(char c) { return AsciiToUpper(c); }
};

struct CStringElementTraits {
  static ULONG Hash(std::string_view key) {
    ULONG h = 0;
    for (char c : key) h = h * 33 + static_cast<ULONG>(static_cast<LONG>(static_cast<int8_t>(c)));
    return h;
  }
  static bool CompareElements(std::string_view a, std::string_view b) { return a == b; }
};

template <class CharTraits = CDefaultCharTraits>
struct CStringElementTraitsI {
  static ULONG Hash(std::string_view key) {
    ULONG h = 0;
    for (char c : key) {
      const int8_t upper = static_cast<int8_t>(CharTraits::CharToUpper(c));
      h = h * 33 + static_cast<ULONG>(static_cast<LONG>(upper));
    }
    return h;
  }
  static bool CompareElements(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (CharTraits::CharToUpper(a[i]) != CharTraits::CharToUpper(b[i])) return false;
    }
    return true;
  }
};

}  // namespace quorvel
