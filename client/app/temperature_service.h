// temperature_service.h: what the dialog needs of the conversion service: one proxy object
// per press of "Convert", with the two operations of the service contract.
#pragma once
#include <functional>
#include <memory>

#include "platform/win32/types.h"

class ITemperatureService {
 public:
  virtual ~ITemperatureService() = default;
  virtual HRESULT ConTempFah2Cel(double dFahrenheit, double* result) = 0;
  virtual HRESULT ConTempCel2Fah(double dCelsius, double* result) = 0;
};

using TemperatureServiceFactory = std::function<std::unique_ptr<ITemperatureService>()>;

// A new proxy of the remote service at the configured endpoint.
std::unique_ptr<ITemperatureService> CreateQuorvelService();
