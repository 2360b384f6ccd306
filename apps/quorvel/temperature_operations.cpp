// temperature_operations.cpp
#include "apps/quorvel/temperature_operations.h"

namespace quorvel::service {

double FahrenheitToCelsius(double fahrenheit) { return (fahrenheit - 32) * 5 / 9; }

double CelsiusToFahrenheit(double celsius) { return celsius * 9 / 5 + 32; }

std::span<const TemperatureOperation> TemperatureOperations() {
  static constexpr TemperatureOperation kOperations[] = {
      {"ConTempFah2Cel", u"ConTempFah2Cel", "dFahrenheit", u"dFahrenheit", &FahrenheitToCelsius},
      {"ConTempCel2Fah", u"ConTempCel2Fah", "dCelsius", u"dCelsius", &CelsiusToFahrenheit},
  };
  return kOperations;
}

const TemperatureOperation* FindOperation(std::u16string_view name) {
  for (const auto& operation : TemperatureOperations())
    if (operation.wideName == name) return &operation;
  return nullptr;
}

}  // namespace quorvel::service
