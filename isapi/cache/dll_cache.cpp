// dll_cache.cpp: the path compare of the handler-library cache.
#include "isapi/cache/dll_cache.h"

namespace quorvel {

int CompareIgnoringAsciiCase(LPCSTR a, LPCSTR b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
  for (;; ++a, ++b) {
    const int difference = lower(static_cast<unsigned char>(*a)) - lower(static_cast<unsigned char>(*b));
    if (difference != 0 || *a == '\0') return difference;
  }
}

}  // namespace quorvel
