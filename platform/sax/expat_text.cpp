// expat_text.cpp: UTF-8 to UTF-16 for texts expat has checked, and the namespace name cache.
#include "platform/sax/expat_text.h"

#include <cstdint>
#include <cstring>

namespace quorvel::sax {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ULL;

bool IsAsciiBlock(const unsigned char* p) {
  uint64_t block;
  std::memcpy(&block, p, sizeof block);
  return (block & kHighBits) == 0;
}

}  // namespace

// Converted in chunks on the stack and appended, so the text is written once: no room made
// and cut back in `out`.
void AppendUtf16(std::string_view utf8, std::u16string* out) {
  constexpr size_t kChunkUnits = 256;
  char16_t chunk[kChunkUnits + 8];  // the slack takes a last block of eight or a surrogate pair
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* const end = p + utf8.size();
  while (p < end) {
    char16_t* w = chunk;
    while (p < end && w < chunk + kChunkUnits) {
      if (end - p >= 8 && IsAsciiBlock(p)) {
        for (int i = 0; i < 8; ++i) w[i] = p[i];
        p += 8;
        w += 8;
        continue;
      }
      uint32_t c = *p++;
      if (c < 0x80) {
        *w++ = static_cast<char16_t>(c);
        continue;
      }
      int more = 1;
      if (c >= 0xF0) {
        c &= 0x07;
        more = 3;
      } else if (c >= 0xE0) {
        c &= 0x0F;
        more = 2;
      } else {
        c &= 0x1F;
      }
      for (; more > 0 && p < end; --more) c = c << 6 | (*p++ & 0x3F);
      if (c >= 0x10000) {
        c -= 0x10000;
        *w++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *w++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      } else {
        *w++ = static_cast<char16_t>(c);
      }
    }
    out->append(chunk, static_cast<size_t>(w - chunk));
  }
}

void NamespaceNames::Assign(std::string_view utf8, std::u16string* out) {
  for (const Entry& entry : entries_) {
    if (entry.utf8 == utf8) {
      out->assign(entry.utf16);
      return;
    }
  }
  AssignUtf16(utf8, out);
  if (entries_.size() == kCapacity) entries_.clear();
  entries_.push_back({std::string(utf8), *out});
}

}  // namespace quorvel::sax
