// handler_exports.cpp: the three C exports through which the host finds the service's
// handlers: the kit's handler over the conversion table ("Default") and the converter page
// ("Page", for the site's convert.srf). The library keeps one set of settings, read from the
// environment when loaded.
#include <cstdlib>
#include <cstring>

#include "apps/quorvel/converter_page.h"
#include "apps/quorvel/temperature_operations.h"
#include "sdk/soap_service/soap_service_handler.h"
#include "shared/isapi_extension.h"

namespace {

quorvel::soap_service::SoapServiceSettings g_settings;

DWORD SettingFromEnvironment(const char* name, DWORD fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return *end == '\0' && value > 0 && value <= 0x7FFFFFFF ? static_cast<DWORD>(value) : fallback;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL InitializeHandlers(quorvel::IHttpServerContext*,
                                                                 quorvel::IIsapiExtension*) {
  g_settings.maxBodyBytes = SettingFromEnvironment("QUORVEL_MAX_SOAP_BODY", g_settings.maxBodyBytes);
  g_settings.wsdlLifetimeSeconds =
      SettingFromEnvironment("QUORVEL_WSDL_CACHE_SECONDS", g_settings.wsdlLifetimeSeconds);
  return TRUE;
}

__attribute__((visibility("default"))) BOOL GetHandlerByName(LPCSTR name, quorvel::IIsapiExtension*,
                                                               IUnknown** handler) {
  if (name != nullptr && std::strcmp(name, "Page") == 0) {
    return quorvel::GetHandlerNamed<quorvel::service::CConverterPage>("Page", name, handler);
  }
  return quorvel::soap_service::GetServiceHandler(quorvel::service::TemperatureService(), g_settings, name, handler);
}

__attribute__((visibility("default"))) void UninitializeHandlers() {}

}  // extern "C"
