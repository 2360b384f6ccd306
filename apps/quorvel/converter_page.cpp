// converter_page.cpp
#include "apps/quorvel/converter_page.h"

#include <cmath>

#include "apps/quorvel/temperature_operations.h"
#include "sdk/stencil/form_fields.h"
#include "soap/number_text.h"
#include "soap/soap_value_text.h"

namespace quorvel::service {
namespace {

// Longer inputs are refused before they are read as numbers.
constexpr size_t kMaxValueLength = 64;

// The same prompt the client's dialog shows for a value that is not a number.
constexpr char kEnterNumber[] = "Please enter a number.";
// Set when a direction is present but is neither "f2c" nor "c2f"; a missing direction is not an
// error.
constexpr char kChooseDirection[] = "Please choose Fahrenheit to Celsius or Celsius to Fahrenheit.";
constexpr char kOutOfRange[] = "The converted value is out of range.";

// The value as the SOAP service reads its arguments (an xsd:double, blanks around it), finite.
bool ReadValue(std::string_view text, double* value) {
  // The limit is inclusive: 64 bytes are still read, 65 are not.
  if (text.empty() || text.size() > kMaxValueLength) return false;
  std::u16string wide;
  bool blank = true;
  for (char c : text) {
    // The loop widens byte by byte, which is right only for ASCII; one multi-byte UTF-8 character
    // would become several wrong code units. The cast matters where char is signed.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    blank = blank && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    wide.push_back(static_cast<char16_t>(c));
  }
  // xsd:double has INF and NaN, so the finite test refuses them. On false, *value may already have
  // been written.
  return !blank && ParseSoapDouble(wide, value) && std::isfinite(*value);
}

DWORD WriteEscaped(stencil::StencilOutput* out, std::string_view text) {
  out->Write(EscapeXml(text));
  return HTTP_SUCCESS;
}

}  // namespace

const stencil::StencilMethod<CConverterPage> CConverterPage::kMethods[] = {
    {"Value", &CConverterPage::Value},
    {"FahrenheitToCelsius", &CConverterPage::FahrenheitToCelsius},
    {"CelsiusToFahrenheit", &CConverterPage::CelsiusToFahrenheit},
    {"HasError", &CConverterPage::HasError},
    {"Error", &CConverterPage::Error},
    {"HasResult", &CConverterPage::HasResult},
    {"Input", &CConverterPage::Input},
    {"Result", &CConverterPage::Result},
    {"FromUnit", &CConverterPage::FromUnit},
    {"ToUnit", &CConverterPage::ToUnit},
};

CConverterPage::CConverterPage() : CStencilHandler(kMethods, stencil::StencilHandlerSettings{.useCache = true}) {}

// GetQuery may give null, from which a string_view must not be built. Bad input still returns 0
// here; it shows up later through error_, which turns the status into 400.
DWORD CConverterPage::InitRequest(HostRequest* request, IServiceProvider*) {
  LPCSTR query = request->serverContext->GetQuery();
  ReadQuery(query ? query : "");
  return 0;
}

// Fields are set but never cleared, so this relies on their initial values and on one call per
// handler object.
void CConverterPage::ReadQuery(std::string_view query) {
  hasQuery_ = !query.empty();
  const std::optional<std::string> direction = stencil::FormField(query, "direction");
  celsiusToFahrenheit_ = direction == "c2f";
  const std::optional<std::string> value = stencil::FormField(query, "value");
  if (!value) return;  // the form alone, with the direction chosen
  value_ = *value;
  // The direction is checked first, so its message wins when both fields are bad. Without a
  // direction, value=212 converts from Fahrenheit and gives 100.
  if (direction && *direction != "f2c" && *direction != "c2f") {
    error_ = kChooseDirection;
  } else if (!ReadValue(value_, &input_)) {
    error_ = kEnterNumber;
  } else {
    // The service:: qualifier is needed because the member functions of the same names hide the
    // free ones.
    result_ = celsiusToFahrenheit_ ? service::CelsiusToFahrenheit(input_) : service::FahrenheitToCelsius(input_);
    // A finite input can still overflow: 1e308 Celsius is multiplied by 9 before the division and
    // becomes infinite.
    if (std::isfinite(result_)) {
      hasResult_ = true;
    } else {
      error_ = kOutOfRange;
    }
  }
}

std::string_view CConverterPage::ExtraHeaders() const {
  return hasQuery_ ? "Cache-Control: no-store\r\n" : "";
}

DWORD CConverterPage::Value(Output* out, std::string_view) { return WriteEscaped(out, value_); }
DWORD CConverterPage::Error(Output* out, std::string_view) { return WriteEscaped(out, error_); }
DWORD CConverterPage::Input(Output* out, std::string_view) { return WriteEscaped(out, FormatNumberText(input_)); }
DWORD CConverterPage::Result(Output* out, std::string_view) { return WriteEscaped(out, FormatNumberText(result_)); }

DWORD CConverterPage::FromUnit(Output* out, std::string_view) {
  // The literals are split because a hex escape takes every hex digit that follows, and C and F
  // are hex digits. The two bytes are the degree sign in UTF-8.
  out->Write(celsiusToFahrenheit_ ? "\xC2\xB0" "C" : "\xC2\xB0" "F");
  return HTTP_SUCCESS;
}

DWORD CConverterPage::ToUnit(Output* out, std::string_view) {
  out->Write(celsiusToFahrenheit_ ? "\xC2\xB0" "F" : "\xC2\xB0" "C");
  return HTTP_SUCCESS;
}

}  // namespace quorvel::service
