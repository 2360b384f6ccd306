// token_parse_time.cpp: how long the service's reader takes over one SOAP request whose single
// token (an attribute value, a text node or an element name) is N bytes, N from 64 KiB up,
// and the largest request body whose slowest parse stays within a time budget. The reader
// takes a body in 16 KiB reads, and expat rescans an unfinished token at every read, so the
// time grows with the square of the token: this is what bounds the service's body limit.
//   token_parse_time [--budget-ms 50] [--max-bytes 16777216] [--runs 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/soap_service/soap_call_reader.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"

namespace {

using quorvel::soap_service::CSoapCallReader;

enum class Token { AttributeValue, TextNode, ElementName };
constexpr Token kTokens[] = {Token::AttributeValue, Token::TextNode, Token::ElementName};

const char* TokenName(Token token) {
  switch (token) {
    case Token::AttributeValue: return "attribute value";
    case Token::TextNode: return "text node";
    case Token::ElementName: return "element name";
  }
  return "";
}

// A ConTempFah2Cel request whose one long token is `size` bytes.
std::string Envelope(Token token, size_t size) {
  std::string text =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<soap:Body><q:ConTempFah2Cel xmlns:q=\"urn:QuorvelService\">";
  const std::string filler(size, 'a');
  switch (token) {
    case Token::AttributeValue: text += "<dFahrenheit pad=\"" + filler + "\">212</dFahrenheit>"; break;
    case Token::TextNode: text += "<dFahrenheit>" + filler + "</dFahrenheit>"; break;
    case Token::ElementName: text += "<d" + filler + "/>"; break;
  }
  return text + "</q:ConTempFah2Cel></soap:Body></soap:Envelope>";
}

struct Timing {
  double fastestMs;
  double slowestMs;
};

// Parses `body` as the service does, `runs` times (twice when one parse passes a second).
Timing TimeParse(ISAXXMLReader* reader, const std::string& body, int runs) {
  Timing timing{1e300, 0};
  for (int run = 0; run < runs; ++run) {
    quorvel::soap_service::SoapCall call;
    quorvel::soap_service::SoapRefusal refusal;
    CSoapCallReader callReader;
    const auto start = std::chrono::steady_clock::now();
    callReader.Read(reader, body, &call, &refusal);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    timing.fastestMs = std::min(timing.fastestMs, ms);
    timing.slowestMs = std::max(timing.slowestMs, ms);
    if (ms > 1000 && run >= 1) break;
  }
  return timing;
}

// The slowest parse of a `bodyBytes`-byte request over every kind of token.
double SlowestOverTokens(ISAXXMLReader* reader, size_t bodyBytes, int runs) {
  double slowest = 0;
  for (Token token : kTokens) {
    const size_t overhead = Envelope(token, 0).size();
    if (bodyBytes <= overhead) continue;
    slowest = std::max(slowest, TimeParse(reader, Envelope(token, bodyBytes - overhead), runs).slowestMs);
  }
  return slowest;
}

bool ReadOption(int argc, char** argv, int* i, const char* name, double* value) {
  if (std::strcmp(argv[*i], name) != 0 || *i + 1 >= argc) return false;
  *value = std::strtod(argv[++*i], nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double budgetMs = 50, maxBytes = 16 << 20, runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (ReadOption(argc, argv, &i, "--budget-ms", &budgetMs) || ReadOption(argc, argv, &i, "--max-bytes", &maxBytes) ||
        ReadOption(argc, argv, &i, "--runs", &runs)) {
      continue;
    }
    std::fprintf(stderr, "usage: %s [--budget-ms 50] [--max-bytes 16777216] [--runs 5]\n", argv[0]);
    return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  quorvel::com::ComPtr<ISAXXMLReader> reader;
  if (FAILED(CoCreateInstance(CLSID_SAXXMLReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(reader.Receive())))) {
    std::fprintf(stderr, "no SAX reader\n");
    return 1;
  }

  std::printf("%-16s %10s %12s %12s\n", "token", "bytes", "fastest ms", "slowest ms");
  size_t firstOver = static_cast<size_t>(maxBytes) * 2;
  for (Token token : kTokens) {
    for (size_t size = 64 << 10; size <= static_cast<size_t>(maxBytes); size *= 2) {
      const Timing timing = TimeParse(reader.Get(), Envelope(token, size), static_cast<int>(runs));
      std::printf("%-16s %10zu %12.2f %12.2f\n", TokenName(token), size, timing.fastestMs, timing.slowestMs);
      std::fflush(stdout);
      if (timing.slowestMs > budgetMs) firstOver = std::min(firstOver, Envelope(token, size).size());
    }
  }

  // The largest body within the budget, to 1 KiB, between the last size that passed and the first that did not.
  size_t within = std::min<size_t>(firstOver / 2, 64 << 10), over = firstOver;
  if (SlowestOverTokens(reader.Get(), within, static_cast<int>(runs)) > budgetMs) {
    std::printf("even a %zu-byte body takes more than %.0f ms\n", within, budgetMs);
    return 0;
  }
  while (over - within > 1024) {
    const size_t middle = within + (over - within) / 2;
    (SlowestOverTokens(reader.Get(), middle, static_cast<int>(runs)) > budgetMs ? over : within) = middle;
  }
  std::printf("largest body whose slowest parse stays within %.0f ms: %zu bytes\n", budgetMs, within);
  reader = {};
  CoUninitialize();
  return 0;
}
