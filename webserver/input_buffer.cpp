// input_buffer.cpp: the connection's input buffer and its waiting receive.
#include "webserver/input_buffer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::httpd {

// Unparsed bytes lie between begin_ and end_: a read appends at end_ and the parser consumes from
// begin_. MakeRoom regains space by restarting an empty range or, once the end is reached, moving
// the remainder to the front, so views taken earlier no longer hold. ReceiveNow calls it first,
// then alternates recv and poll until bytes, an error or the deadline.
bool InputBuffer::MakeRoom() {
  if (!bytes_) bytes_ = std::make_unique_for_overwrite<char[]>(capacity_);
  if (begin_ == end_) begin_ = end_ = 0;
  if (end_ == capacity_ && begin_ > 0) {
    std::memmove(bytes_.get(), bytes_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return end_ < capacity_;
}

void InputBuffer::Release() {
  if (begin_ != end_) return;
  bytes_.reset();
  begin_ = end_ = 0;
}

DWORD InputBuffer::ReceiveNow(int fd, std::chrono::steady_clock::time_point deadline) {
  if (!MakeRoom()) return ERROR_INVALID_DATA;
  for (;;) {
    // Tried before the deadline is looked at, so bytes already waiting are taken even when it has
    // passed. MakeRoom guarantees a length above zero, so a result of 0 means the client closed.
    const ssize_t n = ::recv(fd, bytes_.get() + end_, capacity_ - end_, 0);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return 0;
    }
    if (n == 0) return ERROR_NETNAME_DELETED;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ERROR_NETNAME_DELETED;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Less than a whole millisecond truncates to 0 and counts as expired.
    if (left <= 0) return ERROR_TIMEOUT;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0 && errno != EINTR) return ERROR_GEN_FAILURE;
  }
}

}  // namespace quorvel::httpd
