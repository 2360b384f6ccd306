// response_buffer.cpp: growth rules of the response and chunk work buffers.
#include "client/http/response_buffer.h"

#include <cstdlib>
#include <cstring>

namespace quorvel {

// Collects bytes that arrive in pieces. The response buffer starts in its own inline array, moves
// to the heap when an append first does not fit and stays there, so data_ is freed only when it no
// longer points at the array. The chunk buffer is heap-only and grows under a limit: Reserve
// raises the limit and makes the first block, then MakeRoom enlarges it as it fills.
CResponseBuffer::CResponseBuffer() : data_(inline_) { inline_[0] = 0; }

CResponseBuffer::~CResponseBuffer() {
  if (data_ != inline_) std::free(data_);
}

bool CResponseBuffer::AppendData(const void* bytes, LONG count) {
  if (count < 0) {
    if (count != -1 || bytes == nullptr) return false;
    count = static_cast<LONG>(std::strlen(static_cast<const char*>(bytes)));
  }
  if (count > 0 && bytes == nullptr) return false;
  // The sum is taken in 64 bits so that it cannot wrap; the extra 1 is the closing zero byte.
  const uint64_t required = uint64_t{length_} + static_cast<uint64_t>(count) + 1;
  if (required > UINT32_MAX) return false;
  if (required > capacity_) {
    // Capacity rises by at least 4096: with 4000 bytes held, appending 200 needs 4201, so 4096
    // becomes 8192.
    const uint64_t step = static_cast<uint64_t>(count) + 1 > kInlineSize ? static_cast<uint64_t>(count) + 1 : kInlineSize;
    const uint64_t grown = uint64_t{capacity_} + step;
    if (grown > UINT32_MAX) return false;
    BYTE* block = nullptr;
    if (data_ == inline_) {
      block = static_cast<BYTE*>(std::malloc(grown));
      if (block == nullptr) return false;
      std::memcpy(block, inline_, length_ + 1);
    } else {
      block = static_cast<BYTE*>(std::realloc(data_, grown));
      if (block == nullptr) return false;
    }
    data_ = block;
    capacity_ = static_cast<DWORD>(grown);
  }
  if (count > 0) std::memcpy(data_ + length_, bytes, static_cast<size_t>(count));
  length_ += static_cast<DWORD>(count);
  data_[length_] = 0;
  return true;
}

void CResponseBuffer::EmptyData() {
  length_ = 0;
  data_[0] = 0;
}

CChunkWorkBuffer::~CChunkWorkBuffer() { std::free(data_); }

bool CChunkWorkBuffer::Resize(size_t size) {
  // The result goes to a local first, because a failed realloc leaves the old block valid and
  // data_ must keep owning it.
  BYTE* block = static_cast<BYTE*>(std::realloc(data_, size));
  if (block == nullptr) return false;
  data_ = block;
  size_ = size;
  return true;
}

bool CChunkWorkBuffer::Reserve(size_t limit, size_t held) {
  if (limit > limit_) limit_ = limit;
  if (held > limit_) limit_ = held;
  const size_t wanted = held > kInitialSize ? held : kInitialSize;
  return size_ >= wanted || Resize(wanted < limit_ ? wanted : limit_);
}

bool CChunkWorkBuffer::MakeRoom(size_t held) {
  if (held < size_) return true;
  if (size_ >= limit_) return false;
  // With a full 2048-byte block and a limit of 5000, successive calls give 4096, then 5000, then
  // false.
  const size_t doubled = size_ < kInitialSize ? kInitialSize : size_ * 2;
  return Resize(doubled < limit_ ? doubled : limit_);
}

}  // namespace quorvel
