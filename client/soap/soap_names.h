// soap_names.h: the fixed namespaces and names the engine compares against, and the view of
// a reader text with its length.
#pragma once
#include <string_view>

#include "platform/win32/types.h"

namespace quorvel {

inline constexpr std::u16string_view kEnvelopeNamespace = u"http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::u16string_view kInstanceNamespace = u"http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::u16string_view kEncodingNamespace = u"http://schemas.xmlsoap.org/soap/encoding/";

inline std::u16string_view SoapText(const WCHAR* text, int length) {
  return text == nullptr || length <= 0 ? std::u16string_view() : std::u16string_view(text, static_cast<size_t>(length));
}

}  // namespace quorvel
