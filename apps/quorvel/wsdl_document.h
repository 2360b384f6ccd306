// wsdl_document.h: the conversion service's WSDL 1.1 description, as the kit writes it for the
// service's table.
#pragma once
#include <string>
#include <string_view>

namespace quorvel::service {

// The WSDL whose soap:address is `address` (an absolute http or https URL, written escaped).
std::string ServiceWsdl(std::string_view address);

}  // namespace quorvel::service
