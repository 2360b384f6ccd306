// temperature_operations.cpp
#include "apps/quorvel/temperature_operations.h"

namespace quorvel::service {
namespace {

using soap_service::SoapArguments;
using soap_service::SoapOperation;
using soap_service::SoapService;
using soap_service::SoapType;
using soap_service::SoapValue;

// The operation and parameter names are repeated here by hand and must be kept in step with the
// table in TemperatureService.
constexpr char kGuidePage[] =
    "<!DOCTYPE html><html><head><title>Quorvel conversion service</title></head><body>"
    "<h1>Quorvel conversion service</h1>"
    "<p>POST a SOAP 1.1 request (rpc/encoded, namespace urn:QuorvelService) to this URL with a SOAPAction "
    "header. Operations: <code>ConTempFah2Cel(dFahrenheit)</code> and <code>ConTempCel2Fah(dCelsius)</code>, "
    "each answering one double named <code>return</code>.</p>"
    "<p>The service description is at <a href=\"?Handler=Default&amp;wsdl\">?Handler=Default&amp;wsdl</a>.</p>"
    "</body></html>";

// The lambda copies the function pointer, so it stays valid after this returns. Argument 0 is the
// single parameter declared beside it.
SoapOperation Conversion(const char* name, const char* parameter, double (*convert)(double)) {
  return {name, {{parameter, SoapType::Double}}, {"return", SoapType::Double},
          [convert](const SoapArguments& arguments) { return SoapValue(convert(arguments.Double(0))); }, ""};
}

}  // namespace

// Multiplies before dividing to stay in double; a grouped 5 / 9 would be integer division and give
// 0.
double FahrenheitToCelsius(double fahrenheit) { return (fahrenheit - 32) * 5 / 9; }

double CelsiusToFahrenheit(double celsius) { return celsius * 9 / 5 + 32; }

// Built on the first call, with thread-safe initialization, and kept until the program ends, so
// callers may hold the reference.
const SoapService& TemperatureService() {
  static const SoapService kService{
      "QuorvelService",
      "urn:QuorvelService",
      {Conversion("ConTempFah2Cel", "dFahrenheit", &FahrenheitToCelsius),
       Conversion("ConTempCel2Fah", "dCelsius", &CelsiusToFahrenheit)},
      "Default",
      kGuidePage};
  return kService;
}

}  // namespace quorvel::service
