// quorvel_service_factory.cpp: the dialog's proxy of the remote service.
#include "client/app/quorvel_service.h"
#include "client/app/temperature_service.h"

namespace {

// Adapts the SOAP proxy to the interface the dialog calls, forwarding each conversion unchanged.
// The factory returns a new object each time, so its proxy picks up the host setting of that
// moment.
class RemoteTemperatureService final : public ITemperatureService {
 public:
  HRESULT ConTempFah2Cel(double dFahrenheit, double* result) override {
    return proxy_.ConTempFah2Cel(dFahrenheit, result);
  }
  HRESULT ConTempCel2Fah(double dCelsius, double* result) override { return proxy_.ConTempCel2Fah(dCelsius, result); }

 private:
  QuorvelService::CQuorvelService proxy_;
};

}  // namespace

std::unique_ptr<ITemperatureService> CreateQuorvelService() { return std::make_unique<RemoteTemperatureService>(); }
