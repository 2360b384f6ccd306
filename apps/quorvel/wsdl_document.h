// wsdl_document.h: the service's WSDL 1.1 description (rpc/encoded binding, both operations).
#pragma once
#include <string>
#include <string_view>

namespace quorvel::service {

// The WSDL whose soap:address is `address` (an absolute http URL, written escaped).
std::string ServiceWsdl(std::string_view address);

}  // namespace quorvel::service
