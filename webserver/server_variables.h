// server_variables.h: the values the extension reads through GetServerVariable.
#pragma once
#include <string>
#include <string_view>

#include "webserver/request_info.h"

namespace quorvel::httpd {

// The value of server variable `name` (ASCII case ignored); false when there is no such
// variable, also for an HTTP_<NAME> whose header the request does not carry.
bool LookupServerVariable(std::string_view name, const RequestInfo& request, const SiteInfo& site,
                          std::string* value);

}  // namespace quorvel::httpd
