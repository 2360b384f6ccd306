// wsdl_document.cpp
#include "apps/quorvel/wsdl_document.h"

#include "apps/quorvel/temperature_operations.h"
#include "sdk/soap_service/wsdl_document.h"

namespace quorvel::service {

// Supplies the conversion table; the qualifier selects the kit's two-argument function over this
// one.
std::string ServiceWsdl(std::string_view address) { return soap_service::ServiceWsdl(TemperatureService(), address); }

}  // namespace quorvel::service
