// ascii_case.h: letter case of single-byte text where only ASCII letters fold (bytes of
// UTF-8 sequences compare as they are), as paths, extensions and cache keys need it.
#pragma once
#include <string_view>

namespace quorvel {

constexpr char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

// Like strcmp with ASCII letters folded to lower case: <0, 0 or >0.
constexpr int CompareIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int difference = static_cast<unsigned char>(AsciiToLower(*a)) - static_cast<unsigned char>(AsciiToLower(*b));
    if (difference != 0 || *a == '\0') return difference;
  }
}

}  // namespace quorvel
