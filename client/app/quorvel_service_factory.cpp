// quorvel_service_factory.cpp: the dialog's proxy of the remote service.
#include "client/app/temperature_service.h"

namespace {
// Stands in until the transport is joined in: every call fails.
class UnreachableService final : public ITemperatureService {
 public:
  HRESULT ConTempFah2Cel(double, double*) override { return E_NOTIMPL; }
  HRESULT ConTempCel2Fah(double, double*) override { return E_NOTIMPL; }
};
}  // namespace

std::unique_ptr<ITemperatureService> CreateQuorvelService() { return std::make_unique<UnreachableService>(); }
