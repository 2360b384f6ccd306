// client_throughput.cpp: quorvel_client_bench, the system client's conversions per second:
// one proxy making N calls one after another over its one keep-alive connection, each answer
// checked. Usage: quorvel_client_bench --host HOST:PORT [--calls N]
// Prints "conversions/s R"; exit 1 when a call fails or answers a wrong value.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/app/quorvel_service.h"
#include "client/app/service_endpoint.h"
#include "platform/com/com.h"

int main(int argc, char** argv) {
  std::string host;
  long calls = 20000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--host") host = argv[i + 1];
    else if (name == "--calls") calls = std::strtol(argv[i + 1], nullptr, 10);
  }
  if (host.empty() || !IsValidServiceHost(host) || calls <= 0) {
    std::fprintf(stderr, "Usage: %s --host HOST:PORT [--calls N]\n", argv[0]);
    return 2;
  }
  SetServiceHost(host);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int failures = 0;
  double seconds = 0;
  {
    QuorvelService::CQuorvelService proxy;
    const auto start = std::chrono::steady_clock::now();
    for (long call = 0; call < calls && failures == 0; ++call) {
      double result = 0;
      const bool toCelsius = call % 2 == 0;
      const HRESULT hr = toCelsius ? proxy.ConTempFah2Cel(212, &result) : proxy.ConTempCel2Fah(37.5, &result);
      if (FAILED(hr) || result != (toCelsius ? 100 : 99.5)) {
        std::fprintf(stderr, "call %ld failed: hr 0x%08X, result %.17g\n", call, static_cast<unsigned>(hr), result);
        ++failures;
      }
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  CoUninitialize();
  if (failures) return 1;
  std::printf("conversions/s %.0f\n", static_cast<double>(calls) / seconds);
  return 0;
}
