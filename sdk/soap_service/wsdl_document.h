// wsdl_document.h: a service's WSDL 1.1 description (rpc/encoded binding, one operation per
// table entry) and the address it gives clients.
#pragma once
#include <string>
#include <string_view>

#include "sdk/soap_service/soap_operation.h"

namespace quorvel::soap_service {

// The WSDL of `service` whose soap:address is `address` (an absolute http or https URL,
// written escaped).
std::string ServiceWsdl(const SoapService& service, std::string_view address);

// The absolute URL of `path_and_query` on the public address the server names: https or http,
// `server_name` (an IPv6 address in brackets), and `port` unless it is the scheme's default.
std::string ServiceAddress(std::string_view server_name, std::string_view port, bool https,
                           std::string_view path_and_query);

}  // namespace quorvel::soap_service
