// converter_page.h: CConverterPage, the "Page" handler of Quorvel.dll that serves the site's
// convert.srf: a form (value, direction) and, for ?direction=f2c&value=212, the converted
// value written as the client writes it. Invalid input answers 400 with the form and a
// message; the page without a query may be kept in the page cache.
#pragma once
#include <string>

#include "sdk/stencil/stencil_handler.h"

namespace quorvel::service {

class CConverterPage final : public stencil::CStencilHandler<CConverterPage> {
 public:
  CConverterPage();

  DWORD InitRequest(HostRequest* request, IServiceProvider* provider) override;

 protected:
  std::string_view ResponseStatus() const override { return error_.empty() ? "200 OK" : "400 Bad Request"; }
  std::string_view ExtraHeaders() const override;
  bool CacheableAnswer() const override { return !hasQuery_; }

 private:
  using Output = stencil::StencilOutput;
  DWORD Value(Output* out, std::string_view);
  DWORD FahrenheitToCelsius(Output*, std::string_view) { return Condition(!celsiusToFahrenheit_); }
  DWORD CelsiusToFahrenheit(Output*, std::string_view) { return Condition(celsiusToFahrenheit_); }
  DWORD HasError(Output*, std::string_view) { return Condition(!error_.empty()); }
  DWORD Error(Output* out, std::string_view);
  DWORD HasResult(Output*, std::string_view) { return Condition(hasResult_); }
  DWORD Input(Output* out, std::string_view);
  DWORD Result(Output* out, std::string_view);
  DWORD FromUnit(Output* out, std::string_view);
  DWORD ToUnit(Output* out, std::string_view);
  static DWORD Condition(bool holds) { return holds ? HTTP_SUCCESS : stencil::kConditionFalse; }
  // Takes the direction and the value from the query; a value that cannot be converted sets error_.
  void ReadQuery(std::string_view query);

  bool hasQuery_ = false;
  bool celsiusToFahrenheit_ = false;
  bool hasResult_ = false;
  std::string value_;  // as typed
  double input_ = 0;
  double result_ = 0;
  std::string error_;

  static const stencil::StencilMethod<CConverterPage> kMethods[];
};

}  // namespace quorvel::service
