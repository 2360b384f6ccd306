// input_buffer.h: InputBuffer, what a connection has read from its client and the request
// parser has not taken yet, in one buffer of fixed size, taken when room is first made and
// given back while the connection idles. Only the connection's I/O thread uses it.
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "platform/win32/types.h"

namespace quorvel::httpd {

class InputBuffer {
 public:
  explicit InputBuffer(size_t capacity) : capacity_(capacity) {}

  std::string_view unparsed() const { return {bytes_.get() + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  void Consume(size_t count) { begin_ += count; }
  void DropUnparsed() { begin_ = end_; }

  // Makes room at the end for a read, taking the memory when it has none and moving the
  // unparsed bytes to the front when needed; false when they fill the buffer.
  bool MakeRoom();
  // Gives the memory back when nothing is buffered; the next MakeRoom takes it again.
  void Release();
  bool holdsMemory() const { return bytes_ != nullptr; }
  // The room at the end, for a read; `Commit` then adds what the read stored there.
  std::span<char> room() { return {bytes_.get() + end_, capacity_ - end_}; }
  void Commit(size_t count) { end_ += count; }

  // Waits on the socket `fd` itself for more input, up to `deadline`, and adds it: for a reader
  // on the I/O thread, where no posted read could complete meanwhile. Returns 0 or the error:
  // ERROR_NETNAME_DELETED when the client is gone, ERROR_TIMEOUT at the deadline,
  // ERROR_INVALID_DATA when no room is left.
  DWORD ReceiveNow(int fd, std::chrono::steady_clock::time_point deadline);

 private:
  const size_t capacity_;
  std::unique_ptr<char[]> bytes_;
  size_t begin_ = 0, end_ = 0;
};

}  // namespace quorvel::httpd
