// service_endpoint.cpp: the service host setting, its check, and the endpoint URL built from it.
#include "client/app/service_endpoint.h"

#include <charconv>

#ifndef QUORVEL_SERVICE_HOST
// A build can define its own default; it must be a string literal, as it initializes a
// std::string.
#define QUORVEL_SERVICE_HOST "localhost:8080"
#endif

namespace {
// The static is built on first use, so a static initializer elsewhere that asks for the host finds
// it ready.
std::string& HostSetting() {
  static std::string host = QUORVEL_SERVICE_HOST;
  return host;
}
}  // namespace

std::string ServiceHost() { return HostSetting(); }

void SetServiceHost(std::string host) { HostSetting() = std::move(host); }

bool IsValidServiceHost(std::string_view host) {
  // Splitting at the last colon leaves an earlier one in the name, where the character check
  // refuses it: "a:b:80" fails.
  const size_t colon = host.rfind(':');
  const std::string_view name = colon == std::string_view::npos ? host : host.substr(0, colon);
  if (name.empty()) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
    if (!allowed) return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view port = host.substr(colon + 1);
  unsigned value = 0;
  // The end check refuses trailing text: "80x" parses as 80 but stops at the x. Overflow comes
  // back in error.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return !port.empty() && error == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

std::u16string ServiceEndpointUrl() {
  const std::string url = "http://" + ServiceHost() + "/bin/Quorvel.dll?Handler=Default";
  return std::u16string(url.begin(), url.end());  // the host setting is ASCII
}
