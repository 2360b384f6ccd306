// http_request_options.h: HttpRequestOptions, the caller's settings for one HTTP exchange
// (verb, body, headers, send mode, time-out, callbacks), and the results of reading.
#pragma once
#include <cstdint>

#include "platform/win32/types.h"

namespace quorvel {

// Mode bits of HttpRequestOptions::ModeBits.
inline constexpr DWORD HttpOptFollowRedirects = 1;
inline constexpr DWORD HttpOptCheckStatus = 2;
inline constexpr DWORD HttpOptBodyFromCallback = 4;
inline constexpr DWORD HttpOptBodyInBlocks = 8;

// Supplies the next piece of the body: true with a buffer and a length above 0, or an end.
using HttpChunkSupplier = bool (*)(BYTE** buffer, DWORD* length, DWORD_PTR argument);
// Told the bytes of each send (or receive); false aborts where the exchange allows it.
using HttpAfterSendCallback = bool (*)(DWORD bytesSent, DWORD_PTR argument);
using HttpAfterReceiveCallback = bool (*)(DWORD bytesReceived, DWORD_PTR argument);

struct HttpRequestOptions {
  const char16_t* AdditionalHeaders = nullptr;  // whole lines, each ending in CR LF
  const char16_t* Verb = u"GET";
  const char16_t* ContentType = nullptr;
  DWORD BodyLength = 0;
  DWORD ModeBits = HttpOptFollowRedirects | HttpOptCheckStatus | HttpOptBodyInBlocks;
  DWORD TimeoutMs = 10000;
  DWORD SendBlockBytes = 4096;
  DWORD ReceiveBlockBytes = 4096;
  DWORD_PTR SendCallbackArg = 0;
  DWORD_PTR ReadCallbackArg = 0;
  DWORD_PTR ChunkCallbackArg = 0;
  uint16_t DefaultPort = 80;
  const BYTE* BodyBytes = nullptr;
  HttpChunkSupplier ChunkSupplier = nullptr;
  HttpAfterSendCallback AfterSendCallback = nullptr;
  HttpAfterReceiveCallback AfterReceiveCallback = nullptr;
};

enum HttpReadResult : int32_t {
  ReadOk = 0,
  ReadBadStatusLine = 2,
  ReadBadHeaders = 3,
  ReadSocketFailed = 4,
  ReadBodyFailed = 5,
  ReadChunkedBodyFailed = 6,
  ReadNotStarted = 7,
};

// An authentication scheme's answer to a challenge ("Basic realm=...", forProxy).
class IHttpAuthentication {
 public:
  virtual bool RespondToChallenge(const char16_t* challenge, bool forProxy) = 0;

 protected:
  ~IHttpAuthentication() = default;
};

}  // namespace quorvel
