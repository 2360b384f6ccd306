// write_stream.h: the byte sink the request writer appends the envelope to.
#pragma once
#include "platform/win32/types.h"

namespace quorvel {

class IWriteStream {
 public:
  // Appends `length` bytes (a negative length: up to the first zero byte); `written` may be null.
  virtual HRESULT AppendBytes(const char* data, int length, DWORD* written) = 0;
  virtual HRESULT FlushPending() = 0;
  virtual ~IWriteStream() = default;
};

}  // namespace quorvel
