// request_info.h: what the server knows about one request and about the site, as handed to
// the extension (control-block fields and server variables).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "webserver/request_target.h"

namespace quorvel::httpd {

// RequestInfo::body_length of a chunked body still arriving when the session starts.
constexpr uint64_t kUnknownBodyLength = ~uint64_t{0};

// Fixed for the life of the server.
struct SiteInfo {
  std::string root;            // the site folder, absolute, without a trailing "/"
  std::string server_name;     // SERVER_NAME
  uint16_t port = 0;           // SERVER_PORT
  std::string local_host;      // the listen address as text
  bool https = false;          // HTTPS "on", SERVER_PORT_SECURE "1"
};

struct RequestInfo {
  std::string method;
  std::string target;          // raw request target
  unsigned version = 11;       // 10 or 11
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  RequestTarget parsed;
  std::string path_translated; // root joined with parsed.path
  std::string content_type;
  uint64_t body_length = 0;    // decoded request body size, or kUnknownBodyLength
  bool client_keep_alive = true;
  std::string remote_addr;
  uint16_t remote_port = 0;
  std::string local_addr;
  uint16_t local_port = 0;

  // The value of the first header named `name` (ASCII case ignored), joined with ", " when repeated.
  bool FindHeader(const std::string& name, std::string* value) const;
};

}  // namespace quorvel::httpd
