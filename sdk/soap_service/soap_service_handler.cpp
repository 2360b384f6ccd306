// soap_service_handler.cpp
#include "sdk/soap_service/soap_service_handler.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/com/com_ptr.h"
#include "platform/sax/sax.h"
#include "platform/win32/clock.h"
#include "platform/win32/last_error.h"
#include "sdk/soap_service/soap_call_reader.h"
#include "sdk/soap_service/soap_dispatch.h"
#include "sdk/soap_service/soap_envelope.h"
#include "sdk/soap_service/wsdl_document.h"
#include "shared/packed_status.h"
#include "shared/page_cache_control.h"
#include "soap/soap_value_text.h"

namespace quorvel::soap_service {
namespace {

constexpr std::string_view kXmlType = "text/xml; charset=utf-8";
constexpr DWORD kFaultStatus = PackStatus(500, SUBERR_NO_PROCESS);  // fault already sent

// A SOAP 1.2 request names its action in this media type and sends no SOAPAction header.
bool IsSoap12MediaType(std::string_view type) {
  constexpr std::string_view kSoap12 = "application/soap+xml";
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return type.size() == kSoap12.size() && strncasecmp(type.data(), kSoap12.data(), kSoap12.size()) == 0;
}

std::string TooLargeText(DWORD limit) {
  return "The request body is larger than " + std::to_string(limit) + " bytes.";
}

// Sends a complete response: status line, type, length, any extra header lines, then the body.
void SendDocument(IHttpServerContext* context, const char* status, std::string_view type,
                  const std::string& body, bool keepConnection, std::string_view extraHeaders = {}) {
  constexpr std::string_view kTypeName = "Content-Type: ";
  constexpr std::string_view kLengthName = "\r\nContent-Length: ";
  char digits[24];
  const char* const digitsEnd = std::to_chars(digits, digits + sizeof digits, body.size()).ptr;
  std::string headers;
  headers.reserve(kTypeName.size() + type.size() + kLengthName.size() + sizeof digits + extraHeaders.size() + 4);
  headers += kTypeName;
  headers += type;
  headers += kLengthName;
  headers.append(digits, static_cast<size_t>(digitsEnd - digits));
  headers += "\r\n";
  headers += extraHeaders;
  headers += "\r\n";
  context->SendHeaders(headers.c_str(), status, keepConnection ? TRUE : FALSE);
  DWORD length = static_cast<DWORD>(body.size());
  context->Write(body.data(), &length);
}

// The server variable `name`, or false when the server has none by that name.
bool ServerVariable(IHttpServerContext* context, const char* name, std::string* value) {
  char buffer[512];
  DWORD size = sizeof buffer;
  if (context->ReadServerVariable(name, buffer, &size)) {
    value->assign(buffer, size && buffer[size - 1] == '\0' ? size - 1 : size);
    return true;
  }
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  std::string large(size, '\0');
  if (!context->ReadServerVariable(name, large.data(), &size)) return false;
  large.resize(size && large[size - 1] == '\0' ? size - 1 : size);
  *value = std::move(large);
  return true;
}

// True when the server has a variable `name`, whatever its value.
bool HasServerVariable(IHttpServerContext* context, const char* name) {
  char buffer[512];
  DWORD size = sizeof buffer;
  return context->ReadServerVariable(name, buffer, &size) || GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// True when a query parameter (or the bare query) is "wsdl", ASCII case ignored.
bool AsksForWsdl(std::string_view query) {
  while (!query.empty()) {
    const size_t end = query.find('&');
    std::string_view item = query.substr(0, end);
    item = item.substr(0, item.find('='));
    if (item.size() == 4 && strncasecmp(item.data(), "wsdl", 4) == 0) return true;
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return false;
}

// The one query form of the WSDL that the service documents (its guide page links it). Only
// that form is kept in the page cache: every other spelling, answered all the same, would be
// an entry (a file) per distinct query that any client could make.
std::string CanonicalWsdlQuery(const SoapService& service) { return "Handler=" + service.handlerName + "&wsdl"; }

// The page a GET without "wsdl" gets when the service names none: its operations and the WSDL.
std::string GuidePage(const SoapService& service) {
  if (!service.guidePage.empty()) return service.guidePage;
  const std::string name = EscapeXml(service.name);
  std::string page = "<!DOCTYPE html><html><head><title>" + name + "</title></head><body><h1>" + name +
                     "</h1><p>POST a SOAP 1.1 request (rpc/encoded, namespace " + EscapeXml(service.targetNamespace) +
                     ") to this URL with a SOAPAction header. Operations:</p><ul>";
  for (const SoapOperation& op : service.operations) {
    page += "<li><code>" + EscapeXml(op.name) + "(";
    for (size_t i = 0; i < op.parameters.size(); ++i) {
      page += (i ? ", " : "") + std::string(XsdName(op.parameters[i].type)) + " " + EscapeXml(op.parameters[i].name);
    }
    page += ") &rarr; " + std::string(XsdName(op.result.type)) + " " + EscapeXml(op.result.name) + "</code></li>";
  }
  const std::string wsdl = "?Handler=" + EscapeXml(service.handlerName) + "&amp;wsdl";
  return page + "</ul><p>The service description is at <a href=\"" + wsdl + "\">" + wsdl + "</a>.</p></body></html>";
}

// Names what the handler did in the server's access log; a page sent from the page cache
// never runs the handler, so its log line has no such note.
void NoteInLog(IHttpServerContext* context, std::string_view note) {
  std::string text(note);
  DWORD length = static_cast<DWORD>(text.size());
  context->AppendLog(text.c_str(), &length);
}

void KeepOutOfCache(IHttpServerContext* context) {
  com::ComPtr<IPageCacheControl> control;
  if (SUCCEEDED(context->QueryInterface(com::IidOf<IPageCacheControl>(), control.ReceiveVoid())))
    control->SetRecording(FALSE);
}

void SetCacheLifetime(IHttpServerContext* context, DWORD seconds) {
  com::ComPtr<IPageCacheControl> control;
  if (FAILED(context->QueryInterface(com::IidOf<IPageCacheControl>(), control.ReceiveVoid()))) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER expiry;
  expiry.u.LowPart = now.dwLowDateTime;
  expiry.u.HighPart = now.dwHighDateTime;
  expiry.QuadPart += ULONGLONG{seconds} * 10'000'000;
  control->SetExpiry(FILETIME{expiry.u.LowPart, expiry.u.HighPart});
}

}  // namespace

BOOL GetServiceHandler(const SoapService& service, const SoapServiceSettings& settings, LPCSTR name,
                       IUnknown** handler) {
  if (!handler) return FALSE;
  *handler = nullptr;
  if (!name || service.handlerName != name) return FALSE;
  *handler = new (std::nothrow) CSoapServiceHandler(service, settings);
  return *handler ? TRUE : FALSE;
}

DWORD CSoapServiceHandler::GetHandlerFlags(DWORD* flags) {
  if (!flags) return HTTP_FAIL;
  *flags = HF_USE_CACHE;  // only the WSDL stays recorded; every other answer opts out
  return HTTP_SUCCESS;
}

DWORD CSoapServiceHandler::InitRequest(HostRequest*, IServiceProvider*) { return HTTP_SUCCESS; }

DWORD CSoapServiceHandler::InitChildRequest(HostRequest*, IServiceProvider*, void*) { return HTTP_SUCCESS; }

DWORD CSoapServiceHandler::ServeRequest(HostRequest* request, IServiceProvider* provider) {
  if (!request || !request->serverContext) return HTTP_FAIL;
  IHttpServerContext* context = request->serverContext;
  try {
    const std::string_view method = context->GetMethod() ? context->GetMethod() : "";
    if (method == "POST") return ServeSoapCall(context, provider);
    if (method == "GET") {
      const char* query = context->GetQuery();
      return AsksForWsdl(query ? query : "") ? ServeWsdl(context) : ServeGuidePage(context);
    }
    return RefuseMethod(context);
  } catch (...) {
    return ServeUnexpectedFailure(context);
  }
}

DWORD CSoapServiceHandler::ServeUnexpectedFailure(IHttpServerContext* context) {
  try {
    KeepOutOfCache(context);
    const char* method = context->GetMethod();
    if (method && std::string_view(method) == "POST")
      return SendFault(context, "Server", "The service failed unexpectedly; try the call again.");
  } catch (...) {
  }
  return HTTP_FAIL;
}

DWORD CSoapServiceHandler::ServeSoapCall(IHttpServerContext* context, IServiceProvider* provider) {
  if (!HasServerVariable(context, "HTTP_SOAPACTION")) {
    // Answered as a fault the SOAP client can read, not as the host's page for sub-code 26.
    std::string type;
    if (ServerVariable(context, "CONTENT_TYPE", &type) && IsSoap12MediaType(type))
      return SendFault(context, "VersionMismatch",
                       "The service speaks SOAP 1.1 only: send text/xml with a SOAPAction header.");
    return SendFault(context, "Client", "The request has no SOAPAction header, which a SOAP 1.1 call must carry.");
  }

  const DWORD announced = context->GetContentLength();
  if (announced != HSE_UNKNOWN_CONTENT_LENGTH && announced > settings_.maxBodyBytes)
    return RefuseTooLarge(context);
  std::string copy, problem;
  std::string_view body;
  if (!ReadBody(context, &copy, &body, &problem)) return SendFault(context, "Client", problem);
  if (body.size() > settings_.maxBodyBytes) return RefuseTooLarge(context);

  com::ComPtr<ISAXXMLReader> reader;
  if (!provider || FAILED(provider->QueryService(com::IidOf<ISAXXMLReader>(), com::IidOf<ISAXXMLReader>(),
                                                 reader.ReceiveVoid())) || !reader)
    return SendFault(context, "Server", "The service has no XML reader on this thread.");

  SoapCall call;
  SoapRefusal refusal;
  CSoapCallReader callReader;
  if (!callReader.Read(reader.Get(), body, &call, &refusal))
    return SendFault(context, refusal.code, refusal.text, refusal.inBody);

  const SoapAnswer answer = Dispatch(service_, call);
  if (answer.fault) {
    SendDocument(context, "500 Internal Server Error", kXmlType, answer.document, false);
    return kFaultStatus;
  }
  NoteInLog(context, answer.operation->name);
  SendDocument(context, "200 OK", kXmlType, answer.document, true);
  return HTTP_SUCCESS;
}

// A body of unknown length (sent in chunks) is read until the host gives 0 bytes or is one
// byte past the limit, which is all that is ever read of a body too large. A body the host
// has already read whole is used where it lies.
bool CSoapServiceHandler::ReadBody(IHttpServerContext* context, std::string* body, std::string_view* bytes,
                                   std::string* problem) {
  const DWORD announced = context->GetContentLength();
  const bool known = announced != HSE_UNKNOWN_CONTENT_LENGTH;
  if (known && context->GetPreloadedLength() >= announced) {
    *bytes = std::string_view(reinterpret_cast<const char*>(context->GetPreloadedData()), announced);
    return true;
  }
  const size_t wanted = known ? announced : size_t{settings_.maxBodyBytes} + 1;
  body->resize(wanted);
  size_t have = std::min<size_t>(context->GetPreloadedLength(), wanted);
  if (have) std::memcpy(body->data(), context->GetPreloadedData(), have);
  while (have < wanted) {
    DWORD size = static_cast<DWORD>(wanted - have);
    if (!context->Read(body->data() + have, &size)) {
      *problem = known ? "The request body ended before its announced length." : "The request body broke off.";
      return false;
    }
    if (size == 0) break;
    have += size;
  }
  body->resize(have);
  *bytes = *body;
  if (known && have < wanted) {
    *problem = "The request body ended before its announced length.";
    return false;
  }
  return true;
}

// The host ends every error status by closing the connection (and a refused body may still be
// unread), so the fault says so in its head.
DWORD CSoapServiceHandler::SendFault(IHttpServerContext* context, std::string_view code, std::string_view text,
                                    bool withDetail) {
  SendDocument(context, "500 Internal Server Error", kXmlType, FaultEnvelope(code, text, withDetail), false);
  return kFaultStatus;
}

DWORD CSoapServiceHandler::RefuseTooLarge(IHttpServerContext* context) {
  const std::string fault = FaultEnvelope("Client", TooLargeText(settings_.maxBodyBytes), true);
  SendDocument(context, "413 Content Too Large", kXmlType, fault, false);
  return PackStatus(413, SUBERR_NO_PROCESS);
}

DWORD CSoapServiceHandler::ServeWsdl(IHttpServerContext* context) {
  std::string host, port, https;
  if (!ServerVariable(context, "SERVER_NAME", &host) || !ServerVariable(context, "SERVER_PORT", &port)) {
    KeepOutOfCache(context);
    return HTTP_FAIL;
  }
  // The server's settings, never the request's Host: a client must not choose where others call.
  const bool secure = ServerVariable(context, "HTTPS", &https) && strcasecmp(https.c_str(), "on") == 0;
  const std::string path = context->GetExtraPath() ? context->GetExtraPath() : "";
  const std::string address = ServiceAddress(host, port, secure, path + "?Handler=" + service_.handlerName);
  const char* query = context->GetQuery();
  if (query && query == CanonicalWsdlQuery(service_)) {
    SetCacheLifetime(context, settings_.wsdlLifetimeSeconds);
  } else {
    KeepOutOfCache(context);
  }
  NoteInLog(context, "wsdl");
  SendDocument(context, "200 OK", kXmlType, ServiceWsdl(service_, address), true);
  return HTTP_SUCCESS;
}

DWORD CSoapServiceHandler::ServeGuidePage(IHttpServerContext* context) {
  SendDocument(context, "200 OK", "text/html; charset=utf-8", GuidePage(service_), true);
  return HTTP_SUCCESS_NO_CACHE;
}

DWORD CSoapServiceHandler::RefuseMethod(IHttpServerContext* context) {
  static const std::string kPage =
      "<html><head><title>Method Not Allowed</title></head><body>Method Not Allowed</body></html>";
  KeepOutOfCache(context);
  SendDocument(context, "405 Method Not Allowed", "text/html", kPage, false, "Allow: GET, POST\r\n");
  return PackStatus(405, SUBERR_NO_PROCESS);
}

}  // namespace quorvel::soap_service
