// wide_text.h: small helpers for the client's UTF-16 text: lengths, the UTF-8 form, ASCII
// case folding, and the case-blind ordering of the header table and the authentication registry.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

inline size_t WideLength(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

constexpr char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

inline bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Orders texts as if both were lower case (ASCII letters only), for maps keyed case-blind.
struct LessIgnoreCase {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      const char16_t x = FoldAscii(a[i]);
      const char16_t y = FoldAscii(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// UTF-16 to UTF-8: a surrogate pair as one 4-byte sequence, any other unit (an unpaired
// surrogate included) as the UTF-8 form of its own value, so nothing is lost or refused.
std::string Utf8FromUtf16(const char16_t* text, size_t length);

// Blank, tab, CR, LF, vertical tab and form feed: the white space of C's isspace.
constexpr bool IsSpaceByte(unsigned c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace quorvel
