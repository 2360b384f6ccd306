// ansi_text.h: conversions between the client's UTF-16 text and the thread's ANSI code
// page, through the platform's code-page functions.
#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// False when the conversion fails (out left empty); invalid units become U+FFFD.
bool AnsiFromWide(std::u16string_view text, std::string* out);
bool WideFromAnsi(std::string_view text, std::u16string* out);

}  // namespace quorvel
