// server_settings.h: what the connections and the extension's sessions read of the server's
// set-up: the site, the script map and the access log. Filled in before the server accepts
// its first connection and fixed from then on, so that any thread reads it without a lock.
#pragma once
#include <string>
#include <vector>

#include "webserver/request_info.h"

namespace quorvel::httpd {

class AccessLog;

struct ServerSettings {
  SiteInfo site;
  std::vector<std::string> scriptMap;   // extensions such as ".dll" whose paths go to the extension
  AccessLog* accessLog = nullptr;       // null: no access log
};

}  // namespace quorvel::httpd
