// write_stream_on_cstring.h: a write stream that collects the bytes in one string, the body of
// the HTTP request.
#pragma once
#include <string>

#include "client/soap/write_stream.h"

namespace quorvel {

class CWriteStreamOnCString final : public IWriteStream {
 public:
  HRESULT AppendBytes(const char* data, int length, DWORD* written) override;
  HRESULT FlushPending() override { return S_OK; }

  const std::string& Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace quorvel
