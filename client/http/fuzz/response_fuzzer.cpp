// response_fuzzer.cpp: arbitrary bytes as the server's answer to one exchange, delivered
// in pieces of varying size by an in-process socket; the body is read back in full.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/http/evt_sync_socket.h"
#include "client/http/http_client.h"

namespace {

struct FuzzInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  unsigned receives = 0;
  uint8_t seed = 0;
};

FuzzInput g_input;

// The server side of the exchange: takes every send, answers with the input's bytes,
// and times out once they are used up.
class CFuzzSocket {
 public:
  bool ConnectToHost(const char16_t*, uint16_t) {
    connected_ = true;
    return true;
  }
  bool SendBuffers(const WSABUF* buffers, DWORD count, DWORD* sent) {
    DWORD total = 0;
    for (DWORD i = 0; i < count; ++i) total += buffers[i].len;
    *sent = total;
    return connected_;
  }
  bool ReceiveInto(BYTE* buffer, DWORD* length) {
    const DWORD room = *length;
    *length = 0;
    if (g_input.position >= g_input.size) return false;
    ++g_input.receives;
    if ((g_input.seed & 0x80) != 0 && g_input.receives % 7 == 0) return true;  // an empty receive now and then
    static constexpr size_t kPieces[] = {1, 2, 3, 5, 17, 64, 512, 4096};
    size_t piece = kPieces[(g_input.seed + g_input.receives) & 7];
    if (piece > room) piece = room;
    if (piece > g_input.size - g_input.position) piece = g_input.size - g_input.position;
    std::memcpy(buffer, g_input.data + g_input.position, piece);
    g_input.position += piece;
    *length = static_cast<DWORD>(piece);
    return true;
  }
  void CloseConnection() { connected_ = false; }
  bool IsConnected() const { return connected_; }
  LONG GetLastSocketError() const { return 0; }

  DWORD TimeoutMs = 0;

 private:
  bool connected_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_input = FuzzInput{data + 1, size - 1, 0, 0, data[0]};

  static const BYTE kBody[] = {'h', 'e', 'l', 'l', 'o'};
  quorvel::HttpRequestOptions options;
  options.Verb = u"POST";
  options.BodyBytes = kBody;
  options.BodyLength = sizeof kBody;
  options.ReceiveBlockBytes = (data[0] & 0x40) != 0 ? 100 : 4096;

  quorvel::CParsedUrl url;
  url.ResetParts();
  url.Parse(u"http://127.0.0.1:8080/a/b?q");
  quorvel::CHttpClientT<CFuzzSocket> client;
  client.ExecuteRequest(&url, &options);

  // Every byte the client says belongs to the body must be readable.
  const BYTE* body = client.GetResponseBody();
  unsigned sum = 0;
  for (DWORD i = 0; i < client.GetResponseBodyLength(); ++i) sum += body[i];
  const quorvel::CResponseBuffer& buffer = client.GetResponseBuffer();
  if (buffer.Data()[buffer.Length()] != 0) __builtin_trap();
  return static_cast<int>(sum & 0);
}
