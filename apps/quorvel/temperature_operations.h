// temperature_operations.h: the two operations of the conversion service, with their
// parameter names and formulas, as one table the request dispatcher and the WSDL share.
#pragma once
#include <span>
#include <string_view>

namespace quorvel::service {

inline constexpr std::string_view kServiceNamespace = "urn:QuorvelService";

struct TemperatureOperation {
  std::string_view name;       // "ConTempFah2Cel"
  std::u16string_view wideName;
  std::string_view parameter;  // "dFahrenheit"
  std::u16string_view wideParameter;
  double (*convert)(double);
};

double FahrenheitToCelsius(double fahrenheit);
double CelsiusToFahrenheit(double celsius);

std::span<const TemperatureOperation> TemperatureOperations();

// The operation whose element name is `name`, or null.
const TemperatureOperation* FindOperation(std::u16string_view name);

}  // namespace quorvel::service
