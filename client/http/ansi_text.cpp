// ansi_text.cpp: the two-pass size-then-convert calls of the code-page functions.
#include "client/http/ansi_text.h"

#include <climits>

#include "platform/win32/code_page.h"

namespace quorvel {

bool AnsiFromWide(std::u16string_view text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  // The API counts in int. Dividing by four leaves room for up to four bytes per UTF-16 unit in
  // the result.
  if (text.size() > INT_MAX / 4) return false;
  const int length = static_cast<int>(text.size());
  // A null output of size 0 asks only for the byte count; with an explicit length no terminator is
  // counted.
  const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out->resize(static_cast<size_t>(needed));
  // A second count that differs from the first is a failure, and clearing drops the partly written
  // text.
  if (WideCharToMultiByte(CP_ACP, 0, text.data(), length, out->data(), needed, nullptr, nullptr) != needed) {
    out->clear();
    return false;
  }
  return true;
}

bool WideFromAnsi(std::string_view text, std::u16string* out) {
  out->clear();
  if (text.empty()) return true;
  if (text.size() > INT_MAX) return false;
  const int length = static_cast<int>(text.size());
  // As above, this pass only measures, here in UTF-16 units.
  const int needed = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  out->resize(static_cast<size_t>(needed));
  if (MultiByteToWideChar(CP_ACP, 0, text.data(), length, out->data(), needed) != needed) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace quorvel
