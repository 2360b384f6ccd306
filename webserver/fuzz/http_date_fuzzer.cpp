// http_date_fuzzer.cpp: arbitrary text as an If-Modified-Since date. Whatever instant a text
// is read as, the server's own form of that instant must read back as the same instant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "webserver/http_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::httpd;
  time_t when = 0;
  if (!ParseHttpDate(std::string_view(reinterpret_cast<const char*>(data), size), &when)) return 0;
  const std::string formatted = FormatHttpDate(when);
  time_t again = 0;
  if (!ParseHttpDate(formatted, &again) || again != when) __builtin_trap();
  return 0;
}
