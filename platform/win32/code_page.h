// code_page.h: conversions between the ANSI code page (UTF-8 on this platform) and UTF-16,
// character stepping, and strict UTF-8/UTF-16 helpers for the layer's own C++ code.
#pragma once
#include <string>
#include <string_view>

#include "platform/win32/types.h"

using LPCCH = const char*;
using LPCWCH = const char16_t*;

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_MACCP 2u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

// The ANSI code page of every thread: CP_UTF8.
UINT GetACP();

// UTF-8 (CP_ACP, CP_OEMCP, CP_THREAD_ACP, CP_UTF8) to UTF-16. `cbMultiByte` -1 converts up
// to and including the terminating NUL; `cchWideChar` 0 asks for the size needed. Invalid
// input (overlong forms, encoded surrogates, stray or missing continuation bytes, values
// past U+10FFFF) fails with ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS and
// becomes U+FFFD otherwise. A short buffer: 0 with ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);

// UTF-16 to UTF-8; a surrogate pair becomes one 4-byte sequence. A lone surrogate fails
// with ERROR_NO_UNICODE_TRANSLATION under WC_ERR_INVALID_CHARS and becomes U+FFFD otherwise.
// The default-character arguments must be NULL for UTF-8 (ERROR_INVALID_PARAMETER).
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCCH lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);

// The next character: one whole UTF-8 sequence further (one byte for an invalid one); the
// same pointer at the terminating NUL.
LPSTR CharNextExA(WORD CodePage, LPCSTR lpCurrentChar, DWORD dwFlags);
LPSTR CharNextA(LPCSTR lpsz);

namespace quorvel::platform {

// Strict conversions: false (and *out unchanged) for any invalid sequence.
bool Utf8ToUtf16(std::string_view utf8, std::u16string* out);
bool Utf16ToUtf8(std::u16string_view utf16, std::string* out);

}  // namespace quorvel::platform
