// temperature_operations.h: the conversion service's table: its two operations with their
// parameter names and formulas, from which the kit reads calls, answers and writes the WSDL.
#pragma once
#include "sdk/soap_service/soap_operation.h"

namespace quorvel::service {

double FahrenheitToCelsius(double fahrenheit);
double CelsiusToFahrenheit(double celsius);

// ConTempFah2Cel(dFahrenheit) and ConTempCel2Fah(dCelsius) in urn:QuorvelService, each
// answering one double "return", reached through the handler "Default".
const soap_service::SoapService& TemperatureService();

}  // namespace quorvel::service
