// code_page.cpp: UTF-8 <-> UTF-16 with the platform's size-query, buffer and error rules.
#include "platform/win32/code_page.h"

#include <cstring>
#include <optional>

#include "platform/win32/last_error.h"

namespace {

// Converts text by decoding one code point at a time and encoding it again in the other form.
// ToUtf16 and ToUtf8 run that loop into a local string, and DeliverConverted then applies the
// caller's capacity, so a failed call leaves the caller's buffer untouched. The window-system
// style functions report failure as 0 plus a last error, and can replace bad input with U+FFFD.
// The helpers in quorvel::platform are strict and return only a bool.
constexpr char32_t kReplacement = 0xFFFD;

// The three "current" code pages count as UTF-8, in line with GetACP. Other code pages are refused
// by both conversion functions.
bool IsUtf8CodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP ||
         codePage == CP_UTF8;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes one UTF-8 sequence at text[*pos], advancing *pos past it. An invalid sequence
// gives nullopt and advances past its longest valid-looking prefix (at least one byte).
std::optional<char32_t> DecodeUtf8(std::string_view text, size_t* pos) {
  // Needs *pos < text.size(). The unsigned cast matters where char is signed: a byte such as 0xE2
  // would be negative and pass the ASCII test below.
  const auto lead = static_cast<unsigned char>(text[*pos]);
  ++*pos;
  if (lead < 0x80) return lead;
  int length = 0;
  // minimum is the smallest value that needs this many bytes. It exposes overlong forms: E0 80 80
  // decodes to 0, below 0x800.
  char32_t value = 0, minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;  // continuation byte, overlong lead C0/C1, or F5..FF
  }
  for (int i = 1; i < length; ++i) {
    if (*pos >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[*pos]);
    // The offending byte is not consumed, so it starts the next sequence: E2 41 gives one U+FFFD
    // and then the letter A.
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = value << 6 | (next & 0x3F);
    ++*pos;
  }
  // Catches what the lead byte alone cannot: ED A0 80 gives the surrogate 0xD800, and F4 90 80 80
  // gives 0x110000. The whole sequence is already consumed, so it yields a single replacement.
  if (value < minimum || value > 0x10FFFF || IsSurrogate(value)) return std::nullopt;
  return value;
}

// Decodes one code point at text[*pos]; a lone surrogate gives nullopt.
std::optional<char32_t> DecodeUtf16(std::u16string_view text, size_t* pos) {
  const char32_t unit = text[*pos];
  ++*pos;
  if (!IsSurrogate(unit)) return unit;
  // A low surrogate with no high one before it, or a high one at the end of the text.
  if (unit >= 0xDC00 || *pos >= text.size()) return std::nullopt;
  const char32_t low = text[*pos];
  // The unit after a lone high surrogate stays unread, so an ordinary character there is kept.
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
  ++*pos;
  // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Expects a decoded value or U+FFFD, hence no surrogate and nothing above 0x10FFFF. The range
// check is left to the decoders.
void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

// The lead byte carries the top bits and each later byte six more: U+00E9 becomes C3 (0xC0 | 3)
// and A9 (0x80 | 0x29).
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Converts all of `text`; invalid sequences fail when `strict`, else become U+FFFD.
bool ToUtf16(std::string_view text, bool strict, std::u16string* out) {
  for (size_t pos = 0; pos < text.size();) {
    const auto c = DecodeUtf8(text, &pos);
    // A strict failure leaves the part converted so far in *out, so callers pass a local string
    // and discard it.
    if (!c && strict) return false;
    AppendUtf16(c.value_or(kReplacement), out);
  }
  return true;
}

bool ToUtf8(std::u16string_view text, bool strict, std::string* out) {
  for (size_t pos = 0; pos < text.size();) {
    const auto c = DecodeUtf16(text, &pos);
    if (!c && strict) return false;
    AppendUtf8(c.value_or(kReplacement), out);
  }
  return true;
}

// Copies a converted result into the caller's buffer under the size-query rules.
template <class Char>
int DeliverConverted(const std::basic_string<Char>& converted, Char* buffer, int capacity) {
  // Sizes are returned as int, so a longer result could not be reported.
  if (converted.size() > static_cast<size_t>(INT32_MAX)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  const int needed = static_cast<int>(converted.size());
  // Capacity 0 asks for the size, so it must be handled before the capacity check. The answer
  // counts Char units, not bytes, and includes a terminator only if the input had one.
  if (capacity == 0) return needed;
  // A short buffer gets nothing at all, not a truncated text.
  if (needed > capacity) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, converted.data(), converted.size() * sizeof(Char));
  return needed;
}

}  // namespace

UINT GetACP() { return CP_UTF8; }

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  // Empty input is refused and other input gives at least one unit, so a return of 0 always means
  // failure.
  if (!IsUtf8CodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminating NUL is converted and counted too: "ab" gives 3. With an explicit
  // length no terminator is added.
  const size_t length =
      cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  std::u16string converted;
  if (!ToUtf16({lpMultiByteStr, length}, (dwFlags & MB_ERR_INVALID_CHARS) != 0, &converted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return DeliverConverted(converted, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar) {
  // Both default-character arguments must be null, since bad input becomes U+FFFD and not a
  // character chosen by the caller.
  if (!IsUtf8CodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr) || lpDefaultChar ||
      lpUsedDefaultChar) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((dwFlags & ~WC_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // For -1 this cast gives a huge value, which the branch below replaces before use.
  size_t length = static_cast<size_t>(cchWideChar);
  if (cchWideChar == -1) {
    length = 0;
    while (lpWideCharStr[length] != 0) ++length;
    ++length;
  }
  std::string converted;
  if (!ToUtf8({lpWideCharStr, length}, (dwFlags & WC_ERR_INVALID_CHARS) != 0, &converted)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return DeliverConverted(converted, lpMultiByteStr, cbMultiByte);
}

LPSTR CharNextExA(WORD /*CodePage*/, LPCSTR lpCurrentChar, DWORD /*dwFlags*/) {
  // At the terminator the pointer is returned unmoved, so a loop over the text cannot step past
  // its end.
  if (!lpCurrentChar || *lpCurrentChar == '\0') return const_cast<LPSTR>(lpCurrentChar);
  // Looks at most four bytes ahead and never past the terminating NUL.
  const size_t available = strnlen(lpCurrentChar, 4);
  size_t pos = 0;
  // An invalid sequence moves on by one byte only, even if the decoder had advanced further over a
  // valid-looking prefix.
  if (!DecodeUtf8({lpCurrentChar, available}, &pos)) pos = 1;
  return const_cast<LPSTR>(lpCurrentChar + pos);
}

LPSTR CharNextA(LPCSTR lpsz) { return CharNextExA(CP_ACP, lpsz, 0); }

namespace quorvel::platform {

bool Utf8ToUtf16(std::string_view utf8, std::u16string* out) {
  // Converting into a local keeps *out unchanged on failure. Empty input succeeds here, unlike in
  // MultiByteToWideChar.
  std::u16string converted;
  if (!ToUtf16(utf8, true, &converted)) return false;
  *out = std::move(converted);
  return true;
}

bool Utf16ToUtf8(std::u16string_view utf16, std::string* out) {
  // As above, *out changes only on success. A lone surrogate fails, while embedded NULs pass
  // through as ordinary characters.
  std::string converted;
  if (!ToUtf8(utf16, true, &converted)) return false;
  *out = std::move(converted);
  return true;
}

}  // namespace quorvel::platform
