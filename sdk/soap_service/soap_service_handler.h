// soap_service_handler.h: CSoapServiceHandler, the handler that serves a SoapService table.
// POST: one SOAP 1.1 rpc/encoded call of one of its operations, answered with its response
// envelope or a SOAP fault. GET with "wsdl" in the query: the service's WSDL (kept in the page
// cache for its documented query "Handler=<name>&wsdl" only). Other GETs: the guide page.
// Successful calls and WSDL answers leave a note (operation name, "wsdl") in the access log.
#pragma once
#include <string>
#include <string_view>

#include "platform/com/com_object.h"
#include "sdk/soap_service/soap_operation.h"
#include "shared/http_server_context.h"
#include "shared/web_request_handler.h"

namespace quorvel::soap_service {

struct SoapServiceSettings {
  // Larger SOAP requests are refused with 413 and a fault. The reader's time grows with the square of
  // a request's longest token (an attribute value or a name: 1 MiB takes 0.1 s, 16 MiB 12 s;
  // bench/service/token_parse_time), so a limit above 512 KiB lets one request hold a thread
  // for more than 50 ms.
  DWORD maxBodyBytes = 64 * 1024;
  DWORD wsdlLifetimeSeconds = 600; // how long the page cache may answer the WSDL
};

class CSoapServiceHandler final : public com::ComObject<CSoapServiceHandler, IWebRequestHandler> {
 public:
  // `service` is the library's table: it must outlive every handler made from it.
  CSoapServiceHandler(const SoapService& service, const SoapServiceSettings& settings)
      : service_(service), settings_(settings) {}

  DWORD GetHandlerFlags(DWORD* flags) override;
  DWORD InitRequest(HostRequest* request, IServiceProvider* provider) override;
  DWORD InitChildRequest(HostRequest* child, IServiceProvider* provider, void* lookup) override;
  DWORD ServeRequest(HostRequest* request, IServiceProvider* provider) override;
  void EndRequest() override {}

 private:
  friend ComObject;
  ~CSoapServiceHandler() = default;

  DWORD ServeSoapCall(IHttpServerContext* context, IServiceProvider* provider);
  DWORD ServeWsdl(IHttpServerContext* context);
  DWORD ServeGuidePage(IHttpServerContext* context);
  DWORD RefuseMethod(IHttpServerContext* context);
  DWORD SendFault(IHttpServerContext* context, std::string_view code, std::string_view text,
                  bool withDetail = false);
  // 413 with a soap:Client fault: the body passes the service's limit.
  DWORD RefuseTooLarge(IHttpServerContext* context);
  // A soap:Server fault for a POST, the host's error page otherwise; never throws.
  DWORD ServeUnexpectedFailure(IHttpServerContext* context);
  // Sets `bytes` to the whole body, read into `body` unless the host holds all of it already;
  // false with `problem` set when it cannot.
  bool ReadBody(IHttpServerContext* context, std::string* body, std::string_view* bytes, std::string* problem);

  const SoapService& service_;
  const SoapServiceSettings settings_;
};

// GetHandlerByName's work for a library that serves `service`: TRUE with a new handler in
// *handler (the caller's reference) when `name` is the service's handler name; FALSE with
// *handler null for any other name or when memory runs out.
BOOL GetServiceHandler(const SoapService& service, const SoapServiceSettings& settings, LPCSTR name,
                       IUnknown** handler);

}  // namespace quorvel::soap_service
