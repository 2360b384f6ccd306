// request_info.h: what the server knows about one request and about the site, as handed to
// the extension (control-block fields and server variables).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "webserver/request_target.h"

namespace quorvel::httpd {

// RequestInfo::bodyLength of a chunked body still arriving when the session starts.
constexpr uint64_t kUnknownBodyLength = ~uint64_t{0};

// Fixed for the life of the server.
struct SiteInfo {
  std::string root;            // the site folder, absolute, without a trailing "/"
  std::string serverName;      // SERVER_NAME
  uint16_t port = 0;           // SERVER_PORT
  std::string localHost;       // the listen address as text
  bool https = false;          // HTTPS "on", SERVER_PORT_SECURE "1"
};

struct RequestInfo {
  std::string method;
  std::string target;          // raw request target
  unsigned version = 11;       // 10 or 11
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  RequestTarget parsed;
  std::string pathTranslated;  // root joined with parsed.path
  std::string contentType;
  uint64_t bodyLength = 0;     // decoded request body size, or kUnknownBodyLength
  bool clientKeepAlive = true;
  std::string remoteAddr;
  uint16_t remotePort = 0;
  std::string localAddr;
  uint16_t localPort = 0;

  // The value of the first header named `name` (ASCII case ignored), joined with ", " when repeated.
  bool FindHeader(const std::string& name, std::string* value) const;
};

}  // namespace quorvel::httpd
