// memory_socket.h: CMemorySocket, a socket class for CHttpClientT that answers from bytes
// held in memory: every send succeeds, receives hand the bytes out in pieces, and a
// receive past the end fails as a time-out would. For fuzzing and benchmarks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/http/evt_sync_socket.h"
#include "platform/win32/types.h"

namespace quorvel {

class CMemorySocket {
 public:
  // The size of the n-th receive (counted from 1); 0 makes that receive empty.
  using PieceSize = size_t (*)(unsigned receive, const void* context);

  // The bytes the next receives hand out, from the start; they must outlive the exchange.
  void Answer(const BYTE* data, size_t size) {
    data_ = data;
    size_ = size;
    position_ = 0;
    receives_ = 0;
  }
  void SetPieces(PieceSize pieces, const void* context) {
    pieces_ = pieces;
    context_ = context;
  }
  size_t BytesSent() const { return sent_; }

  bool ConnectToHost(const char16_t*, uint16_t) {
    connected_ = true;
    return true;
  }
  bool SendBuffers(const WSABUF* buffers, DWORD count, DWORD* sent, bool = false) {
    if (!connected_) return false;
    DWORD total = 0;
    for (DWORD i = 0; i < count; ++i) total += buffers[i].len;
    sent_ += total;
    *sent = total;
    return true;
  }
  bool ReceiveInto(BYTE* buffer, DWORD* length) {
    const size_t room = *length;
    *length = 0;
    if (position_ >= size_) return false;
    size_t piece = pieces_ != nullptr ? pieces_(++receives_, context_) : room;
    if (piece > room) piece = room;
    if (piece > size_ - position_) piece = size_ - position_;
    std::memcpy(buffer, data_ + position_, piece);
    position_ += piece;
    *length = static_cast<DWORD>(piece);
    return true;
  }
  void CloseConnection() { connected_ = false; }
  bool IsConnected() const { return connected_; }
  LONG GetLastSocketError() const { return 0; }

  DWORD TimeoutMs = 0;

 private:
  const BYTE* data_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
  unsigned receives_ = 0;
  size_t sent_ = 0;
  PieceSize pieces_ = nullptr;
  const void* context_ = nullptr;
  bool connected_ = false;
};

}  // namespace quorvel
