// url_fuzzer.cpp: arbitrary text through Parse, Compose and EscapeUrlText. A first byte of
// 0 makes the rest UTF-16 (little-endian pairs); otherwise every byte is one character.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/http/parsed_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  if (size > 0 && data[0] == 0) {
    for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  } else {
    for (size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
  }
  // The parser works on terminated text: stop at the first zero.
  text = text.substr(0, text.find(u'\0'));

  quorvel::CParsedUrl url;
  url.ResetParts();
  const bool parsed = url.Parse(text.c_str());
  if (!parsed && (url.GetScheme() != quorvel::SchemeUnknown || url.GetPort() != 0 || url.GetHostNameLength() != 0 ||
                  url.GetPathLength() != 0 || url.GetQueryPartLength() != 0)) {
    __builtin_trap();  // a failed parse must leave the empty state
  }
  // The room Compose asks for is enough for what it then writes.
  DWORD needed = 0;
  if (url.Compose(nullptr, &needed)) __builtin_trap();
  std::u16string composed(needed, u'\0');
  DWORD written = needed;
  if (!url.Compose(composed.data(), &written) || written >= needed || composed[written] != 0) __builtin_trap();

  char16_t escaped[quorvel::CParsedUrl::kUrlBufferLength];
  DWORD escapedLength = 0;
  if (quorvel::CParsedUrl::EscapeUrlText(text.c_str(), escaped, &escapedLength) &&
      escapedLength > quorvel::CParsedUrl::kMaxEscapedLength + 1) {
    __builtin_trap();
  }
  return 0;
}
