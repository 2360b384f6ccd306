// response_buffer.h: CResponseBuffer, the bytes of a response (inline until they outgrow
// 4096 bytes, always followed by a zero byte), and CChunkWorkBuffer, the window a chunked
// body is decoded through.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

namespace quorvel {

class CResponseBuffer {
 public:
  static constexpr DWORD kInlineSize = 4096;

  CResponseBuffer();
  ~CResponseBuffer();
  CResponseBuffer(const CResponseBuffer&) = delete;
  CResponseBuffer& operator=(const CResponseBuffer&) = delete;

  // Appends `count` bytes (-1: up to the first zero byte). False, with the held bytes
  // unchanged, when the size overflows or memory runs out.
  bool AppendData(const void* bytes, LONG count);
  void EmptyData();

  const BYTE* Data() const { return data_; }
  DWORD Length() const { return length_; }
  DWORD Capacity() const { return capacity_; }

 private:
  BYTE inline_[kInlineSize];
  BYTE* data_;
  DWORD length_ = 0;
  DWORD capacity_ = kInlineSize;
};

// Bytes from the socket waiting to be decoded. Its size limit is set by the largest chunk
// announced so far; storage grows only as bytes actually arrive, so an announced size alone
// never allocates.
class CChunkWorkBuffer {
 public:
  static constexpr size_t kInitialSize = 2048;

  CChunkWorkBuffer() = default;
  ~CChunkWorkBuffer();
  CChunkWorkBuffer(const CChunkWorkBuffer&) = delete;
  CChunkWorkBuffer& operator=(const CChunkWorkBuffer&) = delete;

  // Sets the size limit (never lowers it) and makes room for at least `held` bytes.
  bool Reserve(size_t limit, size_t held);
  // Grows storage towards the limit so that at least one more byte fits after `held`;
  // false when the limit is reached or memory runs out.
  bool MakeRoom(size_t held);
  BYTE* Data() { return data_; }
  size_t Size() const { return size_; }
  size_t Limit() const { return limit_; }

 private:
  bool Resize(size_t size);

  BYTE* data_ = nullptr;
  size_t size_ = 0;
  size_t limit_ = 0;
};

}  // namespace quorvel
