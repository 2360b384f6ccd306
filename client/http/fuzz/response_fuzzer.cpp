// response_fuzzer.cpp: arbitrary bytes as the server's answer to one exchange, handed out
// in pieces of varying size (the first byte picks the pattern); the body is read back.
#include <cstddef>
#include <cstdint>

#include "client/http/http_client.h"
#include "client/testing/memory_socket.h"

namespace {

size_t PieceSize(unsigned receive, const void* context) {
  const uint8_t seed = *static_cast<const uint8_t*>(context);
  if ((seed & 0x80) != 0 && receive % 7 == 0) return 0;  // an empty receive now and then
  static constexpr size_t kPieces[] = {1, 2, 3, 5, 17, 64, 512, 4096};
  return kPieces[(seed + receive) & 7];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const BYTE kBody[] = {'h', 'e', 'l', 'l', 'o'};
  quorvel::HttpRequestOptions options;
  options.Verb = u"POST";
  options.BodyBytes = kBody;
  options.BodyLength = sizeof kBody;
  options.ReceiveBlockBytes = (data[0] & 0x40) != 0 ? 100 : 4096;

  quorvel::CParsedUrl url;
  url.ResetParts();
  url.Parse(u"http://127.0.0.1:8080/a/b?q");
  quorvel::CHttpClientT<quorvel::CMemorySocket> client;
  client.GetSocket().Answer(data + 1, size - 1);
  client.GetSocket().SetPieces(&PieceSize, data);
  client.ExecuteRequest(&url, &options);

  // Every byte the client says belongs to the body must be readable.
  const BYTE* body = client.GetResponseBody();
  volatile unsigned sum = 0;
  for (DWORD i = 0; i < client.GetResponseBodyLength(); ++i) sum = sum + body[i];
  const quorvel::CResponseBuffer& buffer = client.GetResponseBuffer();
  if (buffer.Data()[buffer.Length()] != 0) __builtin_trap();
  return 0;
}
