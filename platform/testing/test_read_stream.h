// test_read_stream.h: an IStream over bytes in memory for tests of the reader and its users.
// Read hands out at most `chunk` bytes a call, so a document can be cut at any byte. The
// object lives on the test's stack; the reference count only checks that nobody leaks one.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/com/com.h"
#include "platform/com/read_only_stream.h"

namespace quorvel::sax::testing {

class TestReadStream final : public com::CReadOnlyStream {
 public:
  explicit TestReadStream(std::string bytes, ULONG chunk = 4096) : bytes_(std::move(bytes)), chunk_(chunk) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    ++reads_;
    const size_t count = std::min<size_t>({cb, chunk_, bytes_.size() - position_});
    std::memcpy(pv, bytes_.data() + position_, count);
    position_ += count;
    if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(count);
    return S_OK;
  }

  ULONG References() const { return refs_; }
  int Reads() const { return reads_; }
  bool AtEnd() const { return position_ == bytes_.size(); }

 private:
  std::string bytes_;
  size_t position_ = 0;
  ULONG chunk_;
  ULONG refs_ = 0;
  int reads_ = 0;
};

}  // namespace quorvel::sax::testing
