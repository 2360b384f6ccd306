// http_client_bench.cpp: what the HTTP client costs apart from the network: parsing the
// endpoint URL, and reading responses of various sizes from an in-memory socket.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "client/http/http_client.h"
#include "client/testing/memory_socket.h"

namespace quorvel {
namespace {

void BM_ParseUrl(benchmark::State& state) {
  CParsedUrl url;
  for (auto _ : state) {
    // One object serves the whole run, so its parts are cleared before each parse and the measured
    // time covers the clearing as well.
    url.ResetParts();
    benchmark::DoNotOptimize(url.Parse(u"http://localhost:8080/bin/Quorvel.dll?Handler=Default"));
  }
}
BENCHMARK(BM_ParseUrl);

void BM_EscapeUrlText(benchmark::State& state) {
  char16_t out[CParsedUrl::kUrlBufferLength];
  DWORD length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CParsedUrl::EscapeUrlText(u"http://localhost/bin/Quorvel.dll?Handler=Default", out, &length));
  }
}
BENCHMARK(BM_EscapeUrlText);

std::string LengthResponse(size_t bodyBytes) {
  // The declared length and the filler come from the same number, so the body ends exactly where
  // the header says: 512 gives "Content-Length: 512" and 512 bytes of x.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(bodyBytes) + "\r\n\r\n" +
         std::string(bodyBytes, 'x');
}

std::string ChunkedResponse(size_t bodyBytes, size_t chunkBytes) {
  std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t left = bodyBytes; left > 0;) {
    const size_t n = left < chunkBytes ? left : chunkBytes;
    // A 64-bit size needs at most 16 hex digits, so with CR, LF and the terminating null 19 bytes
    // are enough.
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    text += size + std::string(n, 'x') + "\r\n";
    left -= n;
  }
  return text + "0\r\n\r\n";
}

void ReadResponses(benchmark::State& state, const std::string& response) {
  CParsedUrl url;
  url.ResetParts();
  // The URL is parsed once, ahead of the timed loop, which keeps that cost out of the read
  // figures.
  url.Parse(u"http://localhost:8080/bin/Quorvel.dll?Handler=Default");
  CHttpClientT<CMemorySocket> client;
  for (auto _ : state) {
    client.GetSocket().Answer(reinterpret_cast<const BYTE*>(response.data()), response.size());
    if (!client.ExecuteRequest(&url, nullptr)) state.SkipWithError("exchange failed");
    benchmark::DoNotOptimize(client.GetResponseBodyLength());
  }
  // The rate counts the whole response, headers and chunk framing included, not the body alone.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * response.size()));
}

void BM_ReadLengthBody(benchmark::State& state) { ReadResponses(state, LengthResponse(state.range(0))); }
BENCHMARK(BM_ReadLengthBody)->Arg(512)->Arg(64 << 10)->Arg(1 << 20);

// With 4096-byte chunks the three sizes below make 1, 16 and 256 chunks.
void BM_ReadChunkedBody(benchmark::State& state) { ReadResponses(state, ChunkedResponse(state.range(0), 4096)); }
BENCHMARK(BM_ReadChunkedBody)->Arg(512)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
