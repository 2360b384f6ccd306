// fixed_string.h: CFixedStringT, a zero-terminated single-byte string that keeps up to
// N characters inside the object and moves longer values to the heap.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace quorvel {

template <size_t N>
class CFixedStringT {
 public:
  CFixedStringT() { inline_[0] = '\0'; }
  CFixedStringT(std::string_view text) { Assign(text); }  // NOLINT: keys convert implicitly
  CFixedStringT(const char* text) : CFixedStringT(std::string_view(text ? text : "")) {}
  CFixedStringT(const CFixedStringT& other) : CFixedStringT(other.View()) {}
  CFixedStringT& operator=(const CFixedStringT& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  CFixedStringT& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  // Throws std::bad_alloc when a long value cannot be stored; the old value is kept then.
  void Assign(std::string_view text) {
    if (text.size() <= N) {
      if (!text.empty()) std::memmove(inline_, text.data(), text.size());
      inline_[text.size()] = '\0';
      heap_.reset();
    } else {
      auto copy = std::make_unique<char[]>(text.size() + 1);
      std::memcpy(copy.get(), text.data(), text.size());
      copy[text.size()] = '\0';
      heap_ = std::move(copy);
    }
    length_ = text.size();
  }

  void Empty() { Assign({}); }
  const char* c_str() const { return heap_ ? heap_.get() : inline_; }
  size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::string_view View() const { return {c_str(), length_}; }
  operator const char*() const { return c_str(); }  // NOLINT: reads like the char* it stands for

 private:
  char inline_[N + 1];
  std::unique_ptr<char[]> heap_;
  size_t length_ = 0;
};

}  // namespace quorvel
