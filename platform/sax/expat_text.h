// expat_text.h: the UTF-16 form of the UTF-8 texts expat hands the reader (already checked by
// expat, so never invalid), and the namespace names a reader has converted before.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sax {

// Appends the UTF-16 form of `utf8`; runs of ASCII are widened eight bytes at a time.
// `utf8` must be valid, as expat hands it over.
void AppendUtf16(std::string_view utf8, std::u16string* out);

inline void AssignUtf16(std::string_view utf8, std::u16string* out) {
  out->clear();
  AppendUtf16(utf8, out);
}

// Namespace names come again in every element and every document of a kind: each is
// converted once and then copied. Bounded: when full it starts over.
class NamespaceNames {
 public:
  // Sets `out` to the UTF-16 form of `utf8`.
  void Assign(std::string_view utf8, std::u16string* out);

 private:
  static constexpr size_t kCapacity = 32;

  struct Entry {
    std::string utf8;
    std::u16string utf16;
  };

  std::vector<Entry> entries_;
};

}  // namespace quorvel::sax
